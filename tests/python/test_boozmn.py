"""A surface of a boozmn file (Boozer spectrum of booz_xform) as a Fourier-mode field."""

import json
import pathlib
import warnings

import netCDF4
import numpy as np
import pytest

import mivo
from mivo.boozmn import BoozmnWarning

ROOT = pathlib.Path(__file__).parents[2]
BOOZMN = ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc"
# Extracted independently from the same file (surface index 25 of jlist).
LI383_SURFACE = json.loads((ROOT / "python" / "mivo" / "data" / "li383_surface.json").read_text())
# Transformed half-grid surfaces j = 2, 3, 4, 25, 49 of ns = 49.
SURFACES = [(j - 1.5) / 48 for j in (2, 3, 4, 25, 49)]


def test_surface_of_the_file_matches_the_extracted_surface():
    with mivo.FourierField.from_boozmn(BOOZMN, LI383_SURFACE["s"], min_amplitude=1e-5) as field:
        expected = sorted(zip(LI383_SURFACE["m"], LI383_SURFACE["n"], LI383_SURFACE["b_mn"]))
        modes = sorted(zip(field.m.tolist(), field.n.tolist(), field.b_mn.tolist()))
        assert [mode[:2] for mode in modes] == [mode[:2] for mode in expected]
        assert np.allclose([mode[2] for mode in modes], [mode[2] for mode in expected], rtol=1e-12, atol=0)
        assert field.nfp == LI383_SURFACE["nfp"]
        assert field.iota == pytest.approx(LI383_SURFACE["iota"], rel=1e-12)
        assert field.covariant_components == pytest.approx(
            (LI383_SURFACE["b_theta_covariant"], LI383_SURFACE["b_phi_covariant"]), rel=1e-12)
        assert field.psi_edge == pytest.approx(LI383_SURFACE["psi_tor_edge"], rel=1e-12)
        assert field.sign_sqrtg == LI383_SURFACE["sign_sqrtg"]
        assert field.helicity == (LI383_SURFACE["m_pol"], LI383_SURFACE["n_tor"])
        # The file has no major radius of VMEC's kind: R_00 of the surface.
        assert field.major_radius == pytest.approx(LI383_SURFACE["major_radius"], rel=0.01)


def test_between_two_transformed_surfaces_the_spectrum_is_interpolated_linearly():
    with netCDF4.Dataset(BOOZMN) as data:
        rows = np.array(data["bmnc_b"][:])
    s = 0.25 * SURFACES[2] + 0.75 * SURFACES[3]
    with mivo.FourierField.from_boozmn(BOOZMN, s, n_grid=16) as field:
        assert np.allclose(field.b_mn, 0.25 * rows[2] + 0.75 * rows[3], rtol=1e-12, atol=1e-15)


# Beyond the distance within which s is taken as the transformed surface.
@pytest.mark.parametrize("s", [SURFACES[0] - 2e-3, SURFACES[-1] + 2e-3, float("nan")])
def test_surfaces_outside_the_transformed_range_are_refused(s):
    with pytest.raises(ValueError, match="outside the transformed surfaces"):
        mivo.FourierField.from_boozmn(BOOZMN, s)


def test_a_netcdf_file_without_a_boozer_spectrum_is_refused():
    with pytest.raises(ValueError, match="not a boozmn file"):
        mivo.FourierField.from_boozmn(ROOT / "tests" / "data" / "wout_circular_tokamak.nc", 0.5)


@pytest.mark.parametrize("s", [0.49, 0.4896, 0.489583333, SURFACES[3]])
def test_s_printed_to_a_few_digits_is_the_transformed_surface_it_names(s):
    with mivo.FourierField.from_boozmn(BOOZMN, index=3, n_grid=16) as exact:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            field = mivo.FourierField.from_boozmn(BOOZMN, s, n_grid=16)
        with field:
            assert field.s == SURFACES[3] and np.array_equal(field.b_mn, exact.b_mn)
    said = [str(warning.message) for warning in caught if "taken as the transformed surface" in str(warning.message)]
    assert len(said) == (s != SURFACES[3])


def test_a_surface_farther_than_the_tolerance_is_interpolated_and_an_index_must_exist():
    with warnings.catch_warnings():
        warnings.simplefilter("error", BoozmnWarning)
        with mivo.FourierField.from_boozmn(BOOZMN, SURFACES[3] + 2e-3, n_grid=16) as field:
            assert field.s == SURFACES[3] + 2e-3
    with pytest.raises(ValueError, match="surface index 5 outside 0 ... 4"):
        mivo.FourierField.from_boozmn(BOOZMN, index=5)
    with pytest.raises(ValueError, match="by s or by index"):
        mivo.FourierField.from_boozmn(BOOZMN, 0.5, index=3)


@pytest.mark.parametrize("name, kind, surfaces", [
    ("boozmn_li383_1.4m.nc", "boozmn", SURFACES),
    ("wout_li383_1.4m.nc", "wout", []),
    ("qi_surface.json", "json", []),
])
def test_info_lists_what_a_file_holds(name, kind, surfaces):
    info = mivo.file_info(mivo.example(name))
    assert info.kind == kind and info.nfp == (5 if kind == "json" else 3) and info.stellarator_symmetric
    assert list(info.surfaces) == pytest.approx(surfaces, abs=1e-15)
    # li383 is quasi-axisymmetric, the model surface quasi-isodynamic: the largest mode says so.
    assert info.candidates[0].helicity == ((0, 5) if kind == "json" else (1, 0))
    assert info.candidates[0].amplitude == max(candidate.amplitude for candidate in info.candidates)


def test_a_booz_xform_object_in_memory_gives_the_surfaces_of_the_file_it_writes(tmp_path):
    booz_xform = pytest.importorskip("booz_xform")
    booz = booz_xform.Booz_xform()
    booz.verbose = 0
    booz.read_wout(str(ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"))
    booz.compute_surfs, booz.mboz, booz.nboz = [5, 23, 40], 12, 8
    booz.run()
    booz.write_boozmn(str(tmp_path / "boozmn.nc"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", BoozmnWarning)  # the flux, recovered on both sides
        pairs = [(mivo.FourierField.from_booz_xform(booz, 1, n_grid=16),
                  mivo.FourierField.from_boozmn(tmp_path / "boozmn.nc", index=1, n_grid=16)),
                 (mivo.FourierField.from_booz_xform(booz, s=0.3, n_grid=16),
                  mivo.FourierField.from_boozmn(tmp_path / "boozmn.nc", 0.3, n_grid=16))]
    for ours, written in pairs:
        with ours, written:
            assert np.array_equal(ours.b_mn, written.b_mn) and (ours.s, ours.iota) == (written.s, written.iota)
            assert ours.covariant_components == written.covariant_components
            assert (ours.major_radius, ours.psi_edge, ours.sign_sqrtg) == pytest.approx(
                (written.major_radius, written.psi_edge, written.sign_sqrtg), rel=1e-14)
    with pytest.raises(ValueError, match="call its run"):
        mivo.FourierField.from_booz_xform(booz_xform.Booz_xform(), 0)
