"""One equilibrium, one answer: the wout and boozmn routes of the same
equilibrium, the inputs recovered from a boozmn file, the trust verdict and
the error bars, on real equilibria of other codes."""

import json
import math
import pathlib
import subprocess
import sys
import warnings

import netCDF4
import numpy as np
import pytest

import mivo
from mivo import boozmn_geometry
from mivo.boozmn import BoozmnWarning, _read

DATA = pathlib.Path(__file__).parents[2] / "tests" / "data"
CORPUS = DATA / "corpus"
EXAMPLE_DATA = pathlib.Path(__file__).parents[2] / "python" / "mivo" / "data"
LI383_FULL = "li383_fullspectrum"
LASYM = "lasym_LandremanSenguptaPlunk_5p3_lowres"
QUIET = pytest.mark.filterwarnings("ignore::mivo.LibraryWarning", "ignore::mivo.SanityCheckWarning",
                                   "ignore:.*phi_b is zero")


def pair(name):
    return CORPUS / f"boozmn_{name}.nc", CORPUS / f"wout_{name}.nc"


def wout_variable(path, name):
    with netCDF4.Dataset(path) as data:
        return np.array(data.variables[name][...])


def transformed(path, index):
    """(s, spectra, data) of the transformed surface `index` (in file order)."""
    data = _read(path)
    s = (float(data["jlist"][index]) - 1.5) / (int(data["ns_b"]) - 1)
    return s, boozmn_geometry.surface_spectra(data, index, data["ixm_b"], data["ixn_b"]), data


# -- the geometry of a boozmn file -------------------------------------------

@pytest.mark.parametrize("name", [LI383_FULL, LASYM, "w7x_reduced", "QH_nfp4_warm_start"])
def test_b_from_the_geometry_matches_the_spectrum_of_b(name):
    """|d_zeta r + iota d_theta r|/|sqrt g| = |B|: the conventions of R, Z,
    nu and sqrt(g) read from the file (a wrong sign of nu or of iota is off
    by several per cent)."""
    path, _ = pair(name)
    s, spectra, data = transformed(path, 1)
    theta, zeta = np.linspace(0.1, 6.0, 9), np.linspace(0.05, 1.9, 9)
    angle = data["ixm_b"][:, None] * theta - data["ixn_b"][:, None] * zeta
    b = data["bmnc_b"][1] @ np.cos(angle)
    with netCDF4.Dataset(path) as file:
        if "bmns_b" in file.variables:
            b = b + np.asarray(file["bmns_b"][1]) @ np.sin(angle)
    iota = float(data["iota_b"][int(data["jlist"][1]) - 1])
    from_geometry = boozmn_geometry.b_from_geometry(spectra, iota, theta, zeta)
    assert np.max(np.abs(from_geometry / b - 1)) < 3e-3


@pytest.mark.parametrize("name", [LI383_FULL, LASYM, "w7x_reduced", "cth_like_fixed_bdy", "QH_nfp4_warm_start",
                                  "precise_QA_reactor_lowres"])
def test_zero_flux_of_a_boozmn_file_is_recovered_with_the_wout_files_sign(name):
    boozmn, wout = pair(name)
    with pytest.warns(BoozmnWarning, match="phi_b is zero"):
        field = mivo.FourierField.from_boozmn(boozmn, 0.5, n_grid=40)
    expected = wout_variable(wout, "phi")[-1] / (2 * math.pi)
    assert field.psi_edge == pytest.approx(expected, rel=2e-4)
    assert "recovered" in field.sources["psi_edge"]
    # The boundary's major radius, extrapolated, as the wout file states it.
    assert field.major_radius == pytest.approx(float(wout_variable(wout, "Rmajor_p")), rel=5e-4)


def test_a_boozmn_file_with_its_flux_keeps_it_and_does_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        field = mivo.FourierField.from_boozmn(EXAMPLE_DATA / "boozmn_li383_1.4m.nc", 23.5 / 48, n_grid=40)
    assert field.psi_edge == pytest.approx(0.5143860000000003 / 6.28318530717958, rel=1e-12)
    assert field.sources["psi_edge"] == "phi_b of the file"


# -- the two routes ----------------------------------------------------------

def routes(boozmn, wout, s):
    """(boozmn results, wout results) of surface s, nothing passed but the
    files, at the package's defaults."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        field = mivo.FourierField.from_boozmn(boozmn, s)
        with mivo.Flock(field) as flock:
            from_boozmn = mivo.coefficients(flock)
        with mivo.BoozerField.load(wout) as equilibrium:
            surface = equilibrium.surface(s, helicity=field.helicity)
            with mivo.Flock(surface) as flock:
                from_wout = mivo.coefficients(flock)
    return from_boozmn, from_wout


# nu_star_crit goes with the square of the gap between the global maximum of
# B and the lowest maximum bounding a line. booz_xform transforms the wout
# file's own |B| spectrum, whose maxima lie 0.8e-4 to 3e-4 below those of the
# library's |B| from the geometry (the minima agree to 5e-5; the same at
# ns = 145 and 241); on li383 at s = 0.51 that moves the gap by 2.7 % and
# nu_star_crit by 5.6 %. The shipped li383 boozmn file was made from a wout
# file that holds |B| only on the modes of R and Z: its maxima miss more, and
# nu_star_crit differs by 22 %.
@pytest.mark.parametrize("boozmn, wout, index, nu_star_tolerance", [
    (*pair(LI383_FULL), 2, 7e-2),
    (EXAMPLE_DATA / "boozmn_li383_1.4m.nc", EXAMPLE_DATA / "wout_li383_1.4m.nc", 3, None),
    (*pair(LASYM), 2, 5e-2),
], ids=["li383 full spectrum", "li383 shipped", "non-symmetric"])
def test_routes_agree_on_a_transformed_surface(boozmn, wout, index, nu_star_tolerance):
    s, _, _ = transformed(boozmn, index)
    from_boozmn, from_wout = routes(boozmn, wout, s)
    for name in ("dr_datheta", "lambda_s", "lambda_lc"):
        assert getattr(from_boozmn, name) == pytest.approx(getattr(from_wout, name), rel=2e-3), name
    if nu_star_tolerance is not None:
        assert from_boozmn.nu_star_crit == pytest.approx(from_wout.nu_star_crit, rel=nu_star_tolerance)
    assert "rmnc_b" in from_boozmn.dr_datheta_source
    assert from_boozmn.major_radius == pytest.approx(from_wout.major_radius, rel=5e-4)


# -- the trust verdict and the messages ----------------------------------------

def test_split_maxima_reach_python_as_a_warning_with_the_library_text_and_untrust(capfd):
    with pytest.warns(mivo.LibraryWarning, match="can not be trusted"):
        field = mivo.FourierField.from_boozmn(EXAMPLE_DATA / "boozmn_li383_1.4m.nc", 0.4896, n_grid=80)
        with mivo.Flock(field, max_lines=16) as flock:
            results = mivo.coefficients(flock)
    assert results.split_maxima and not results.trusted
    assert "more than two maxima" in results.reasons
    assert "Final result" not in capfd.readouterr().out


def test_raw_library_warning_still_prints_outside_package_calls(capfd):
    import _mivo_support

    _mivo_support.selftest_warning(["on standard output"])
    assert capfd.readouterr().out == " on standard output\n"
    with pytest.warns(mivo.LibraryWarning, match="^collected$"):
        with mivo._library.library_call("a test"):
            _mivo_support.selftest_warning(["collected"])
    assert capfd.readouterr().out == ""


@QUIET
def test_error_bars_of_the_qi_example_resolve_the_principal_coefficients():
    field = mivo.FourierField.from_json(EXAMPLE_DATA / "qi_surface.json")
    with mivo.Flock(field) as flock:
        plain = mivo.coefficients(flock)
        results = mivo.coefficients(flock, error_bars=True)
    assert math.isnan(plain.lambda_lc_error)
    for name in ("lambda_lc", "lambda_s", "dr_datheta"):
        assert getattr(results, name) == getattr(plain, name)
        assert 0 <= results.error(name) < 1e-3 * abs(getattr(results, name)), name
    assert results.trusted, results.reasons


@QUIET
@pytest.mark.parametrize("name", ["precise_QA_reactor_lowres", "QH_LandremanSengupta2019_5p4"])
def test_quasi_symmetric_offsets_are_unresolved_or_small_against_their_error_bars(name):
    boozmn, _ = pair(name)
    s, _, _ = transformed(boozmn, 2)
    field = mivo.FourierField.from_boozmn(boozmn, s)
    with mivo.Flock(field) as flock:
        results = mivo.coefficients(flock, error_bars=True)
    for vanishing in ("deviation_a", "deviation_b", "lambda_a", "lambda_b"):
        value, error = getattr(results, vanishing), results.error(vanishing)
        assert vanishing in results.unresolved or abs(value) < 1e-2 * abs(results.lambda_lc), vanishing
        assert error >= 0
    assert abs(results.lambda_lc) > results.lambda_lc_error


def test_json_surface_carries_grad_s_modes_or_the_scaling_factor(tmp_path):
    surface = json.loads((EXAMPLE_DATA / "qi_surface.json").read_text())
    results = {}
    for label, extra in (("plain", {}), ("doubled", {"nabla_s_m": [0], "nabla_s_n": [0], "nabla_s_mn": [2.0]}),
                         ("given", {"dr_datheta": -7.5})):
        path = tmp_path / f"{label}.json"
        path.write_text(json.dumps({**surface, **extra}))
        field = mivo.FourierField.from_json(path)
        with mivo.Flock(field, max_lines=16) as flock:
            results[label] = mivo.coefficients(flock)
    assert results["doubled"].dr_datheta == pytest.approx(results["plain"].dr_datheta / 2, rel=1e-12)
    assert results["doubled"].lambda_s == pytest.approx(results["plain"].lambda_s / 2, rel=1e-12)
    assert results["given"].dr_datheta == -7.5
    assert "modes of |grad s|" in results["doubled"].dr_datheta_source


# -- the command line and the scan -------------------------------------------

def test_command_line_on_a_boozmn_file_with_zero_flux_works_and_warns_once():
    boozmn, _ = pair("QH_LandremanSengupta2019_5p4")
    done = subprocess.run([sys.executable, "-m", "mivo", "coefficients", str(boozmn), "--s", "0.5",
                           "--lines", "16", "--no-error-bars"], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stderr.count("phi_b is zero") == 1
    assert "psi_edge from: recovered" in done.stdout
    assert "dr_datheta from:" in done.stdout


@QUIET
def test_scan_drops_surfaces_a_boozmn_file_cannot_give_and_has_the_verdict():
    frame = mivo.scan([EXAMPLE_DATA / "boozmn_li383_1.4m.nc"], lines=8, n_eta=10)
    assert frame["s"].max() < 1.0 and frame["error"].isna().all()
    assert {"trusted", "reasons"} <= set(frame.columns)
    untrusted = frame[frame["trusted"] == False]  # noqa: E712 - a nullable column
    assert (untrusted["reasons"].str.len() > 0).all()
    explicit = mivo.scan([EXAMPLE_DATA / "boozmn_li383_1.4m.nc"], s=[1.0], lines=8, n_eta=10)
    assert explicit["error"].notna().all()


@QUIET
def test_scan_error_bars_are_those_of_coefficients_with_one_coarse_load_per_file(monkeypatch):
    """Both include the change on the file loaded again at the coarse grid
    refinement; the scan loads it once for all its surfaces."""
    scan_module = sys.modules["mivo.scan.worker"]
    loads = []
    load = scan_module.coarse_equilibrium
    monkeypatch.setattr(scan_module, "coarse_equilibrium", lambda *args: loads.append(args) or load(*args))
    wout, surfaces, lines, n_eta = EXAMPLE_DATA / "wout_li383_1.4m.nc", [0.3, 0.6], 16, 20
    frame = mivo.scan([wout], s=surfaces, lines=lines, n_eta=n_eta, error_bars=True)
    assert len(loads) == 1
    with mivo.BoozerField.load(wout) as equilibrium:
        for s, row in zip(surfaces, frame.itertuples()):
            with mivo.Flock(equilibrium.surface(s), max_lines=lines) as flock:
                results = mivo.coefficients(flock, n_eta=n_eta, error_bars=True)
            for name, *_ in mivo.QUANTITIES:
                assert getattr(row, f"{name}_error") == pytest.approx(results.error(name), rel=1e-9, abs=0), name
                assert results.error(name) > 0 or name == "dr_datheta", name
