"""The faster routes agree with the adaptive ones within the tolerance of
the adaptive integrals: the flock on fixed node sets with the maxima refined
by derivative steps, the Shaing-Callen pitch integrals as one dense sum per
line, and the load on the per-period toroidal grid, on li383, the QI
example and two corpus equilibria."""

import pathlib

import numpy as np
import pytest

import _mivo_support
import mivo

ROOT = pathlib.Path(__file__).parents[2]
CORPUS = ROOT / "tests" / "data" / "corpus"
QUIET = pytest.mark.filterwarnings("ignore::mivo.LibraryWarning", "ignore::mivo.SanityCheckWarning")

# (surface, helicity or None for the file's): li383 at s = 0.5, the QI
# example, a quasi-helical and a quasi-axisymmetric corpus equilibrium.
SURFACES = {
    "li383": (mivo.example("wout_li383_1.4m.nc"), 0.5, (1, 0)),
    "qi": (mivo.example("qi_surface.json"), None, None),
    "qh": (CORPUS / "wout_QH_LandremanSengupta2019_5p4.nc", 0.5, (1, 4)),
    "precise_qa": (CORPUS / "wout_precise_QA_reactor_lowres.nc", 0.5, (1, 0)),
}
# Relative tolerance of the adaptive integrals, twice: both routes are
# within it of the exact integral.
TOLERANCE = 2e-6
LINE_INTEGRALS = ("integral_lambda_b_over_b_squared", "integral_one_over_b_squared",
                  "integral_nabla_s_over_b_squared")


@pytest.fixture(scope="module", params=sorted(SURFACES))
def surface(request):
    path, s, helicity = SURFACES[request.param]
    if s is None:
        yield mivo.FourierField.from_json(path)
        return
    with mivo.BoozerField.load(path) as equilibrium:
        yield equilibrium.surface(s, helicity=helicity)


def both_routes(surface, lines=64):
    results = {}
    for quadrature in ("adaptive", "fixed_nodes"):
        with mivo.Flock(surface, max_lines=lines, quadrature=quadrature) as flock:
            lines_of = {name: getattr(flock, name) for name in
                        (*LINE_INTEGRALS, "radial_drift", "phi_max", "b_max", "phi_max_error")}
            results[quadrature] = (lines_of, mivo.coefficients(flock, error_bars=False), flock.eta_b)
    return results


@QUIET
def test_flock_and_coefficients_agree_within_the_tolerance(surface):
    results = both_routes(surface)
    (adaptive, slow, eta_slow), (fixed, fast, eta_fast) = results["adaptive"], results["fixed_nodes"]
    # The ends move by about the value grids' error estimates (1e-8 to 2e-6
    # rad here), by which the adaptive route moved them inward and within
    # which values of B tie; b_max and eta_b by rounding.
    moved = np.abs(fixed["phi_max"] - adaptive["phi_max"])
    assert np.max(moved) < 1e-5
    assert np.max(np.abs(fixed["b_max"] / adaptive["b_max"] - 1)) < 1e-12
    assert abs(eta_fast / eta_slow - 1) < 1e-12
    assert np.median(fixed["phi_max_error"]) <= 1e-10
    for name in LINE_INTEGRALS:
        assert np.max(np.abs(fixed[name] / adaptive[name] - 1)) < TOLERANCE, name
    # The drift cancels along symmetric lines: held to its natural scale.
    scale = np.max(np.abs(adaptive["radial_drift"])) + 1e-300
    assert np.max(np.abs(fixed["radial_drift"] - adaptive["radial_drift"])) < 1e-3 * scale
    for name in ("lambda_lc", "lambda_s", "dr_datheta", "nu_star_crit"):
        assert getattr(fast, name) == pytest.approx(getattr(slow, name), rel=TOLERANCE), name
    assert fast.remainder == pytest.approx(slow.remainder, rel=1e-4, abs=1e-6 * abs(slow.lambda_lc))
    # The deviations and offsets are differences between lines, which
    # magnify the integrals' differences (up to 6e-5 on these surfaces).
    for name in ("deviation_a", "deviation_b", "lambda_a", "lambda_b"):
        assert getattr(fast, name) == pytest.approx(getattr(slow, name), rel=2e-4), name


@QUIET
def test_dense_pitch_kernel_without_the_flocks_nodes(surface):
    """A flock of the adaptive route has no node sets: the kernel chooses its
    own per line, for the pitch grid, and agrees as well."""
    with mivo.Flock(surface, max_lines=32, quadrature="adaptive") as flock, surface._evaluating() as handle:
        adaptive = _mivo_support.shaing_callen_both(flock, handle, 100, 1.0)
        fixed = _mivo_support.shaing_callen_both(flock, handle, 100, 1.0, quadrature="fixed_nodes")
    assert fixed[0] == pytest.approx(adaptive[0], rel=TOLERANCE)
    assert fixed[1] == pytest.approx(adaptive[1], rel=1e-4, abs=1e-6 * abs(adaptive[0]))


def test_unknown_quadrature_is_refused():
    field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    with pytest.raises(ValueError, match="quadrature"):
        mivo.Flock(field, quadrature="trapezoid")
    with pytest.raises(ValueError, match="quadrature must be 'adaptive' or 'fixed_nodes'"):
        _mivo_support.make_flock_of_fieldlines(8, field.iota, field, 0.0, float(field.nfp), float(field.nfp),
                                               quadrature="simpson")


# -- the load's grid --------------------------------------------------------

def test_default_grid_is_closer_to_a_fine_reference_than_the_per_turn_grid():
    """li383 (nfp 3): the package's default load (per-period grid,
    refinement 7, 0.65 times the nodes) is closer to the per-turn load at
    refinement 8 than the per-turn load at 5 is, in |B| and in lambda_LC,
    Lambda_S and dr/dA_theta of s = 0.5."""
    path = mivo.example("wout_li383_1.4m.nc")
    theta, phi = np.meshgrid(np.linspace(0, 2 * np.pi, 17), np.linspace(0, 2 * np.pi / 3, 17))
    values = {}
    for name, options in {"reference": dict(refinement=8, toroidal_grid="per_turn"),
                          "per_turn": dict(refinement=5, toroidal_grid="per_turn"), "default": {}}.items():
        with mivo.BoozerField.load(path, **options) as equilibrium:
            surface = equilibrium.surface(0.5, helicity=(1, 0))
            with mivo.Flock(surface) as flock:
                values[name] = (surface.b_mod(theta, phi), mivo.coefficients(flock, error_bars=False))
    b_ref, reference = values["reference"]
    for name in ("per_turn", "default"):
        values[name] = (np.max(np.abs(values[name][0] - b_ref)),
                        {q: abs(getattr(values[name][1], q) / getattr(reference, q) - 1)
                         for q in ("lambda_lc", "lambda_s", "dr_datheta")})
    assert values["default"][0] < values["per_turn"][0]
    for q in ("lambda_lc", "lambda_s", "dr_datheta"):
        assert values["default"][1][q] <= values["per_turn"][1][q], q


def test_raw_load_keeps_the_per_turn_grid_by_default():
    """The companion's load without toroidal_grid is the per-turn load, bit
    for bit; an unknown grid is refused."""
    import _mivo

    path = str(mivo.example("wout_li383_1.4m.nc"))
    prefix = "f90wrap_boozer_field__"
    b = []
    for options in ({}, {"toroidal_grid": "per_turn"}):
        record = getattr(_mivo, prefix + "boozer_field_t_initialise")()
        _mivo_support.load_boozer_equilibrium(record, path, **options)
        getattr(_mivo, prefix + "fix_to_surface__binding__boozer_field_t")(record, 0.5)
        values = np.empty(5)
        _mivo_support.b_mod_many(record, np.linspace(0, 6, 5), np.linspace(0, 2, 5), values)
        b.append(values)
        getattr(_mivo, prefix + "boozer_field_t_finalise")(record)
    assert np.array_equal(b[0], b[1])
    record = getattr(_mivo, prefix + "boozer_field_t_initialise")()
    with pytest.raises(ValueError, match="toroidal_grid must be 'per_turn' or 'per_period'"):
        _mivo_support.load_boozer_equilibrium(record, path, toroidal_grid="fine")
    getattr(_mivo, prefix + "boozer_field_t_finalise")(record)
    with pytest.raises(ValueError, match="toroidal_grid"):
        mivo.BoozerField.load(path, toroidal_grid="fine")


# -- the load without a file ------------------------------------------------

def _wout(path):
    vmecpp = pytest.importorskip("vmecpp")
    return vmecpp.VmecWOut.from_wout_file(str(path))


@pytest.mark.parametrize("path", [mivo.example("wout_li383_1.4m.nc"),
                                  CORPUS / "wout_lasym_LandremanSenguptaPlunk_5p3_lowres.nc"])
def test_an_equilibrium_in_memory_loads_as_its_file_does(path):
    """The wout arrays handed over in memory give the equilibrium of the
    file, bit for bit (with and without stellarator symmetry)."""
    theta, phi = np.meshgrid(np.linspace(0, 2 * np.pi, 9), np.linspace(0, 2, 9))
    b = []
    for load in (lambda: mivo.BoozerField.load(path), lambda: mivo.BoozerField.from_wout(_wout(path))):
        with load() as equilibrium:
            surface = equilibrium.surface(0.5)
            b.append((surface.b_mod(theta, phi), equilibrium.major_radius, equilibrium.psi_edge, surface.iota))
    assert np.array_equal(b[0][0], b[1][0])
    assert b[0][1:] == b[1][1:]


def test_an_equilibrium_in_memory_is_checked_as_a_file_is():
    wout = _wout(mivo.example("wout_li383_1.4m.nc"))
    arrays = dict(nfp=wout.nfp, xm=wout.xm, xn=wout.xn, phi=wout.phi, iotaf=wout.iotaf, rmnc=wout.rmnc,
                  zmns=wout.zmns, lmns=wout.lmns)
    with pytest.raises(mivo.MivoError, match="zmns of the equilibrium in memory holds"):
        mivo.BoozerField.from_arrays(**{**arrays, "zmns": wout.zmns[:, :-1]})
    with pytest.raises(mivo.MivoError, match="iotaf"):
        mivo.BoozerField.from_arrays(**{**arrays, "iotaf": np.full_like(wout.iotaf, np.nan)})
    with pytest.raises(ValueError, match="rmns, zmnc and lmnc together"):
        mivo.BoozerField.from_arrays(**arrays, rmns=np.zeros_like(wout.rmnc))


@QUIET
def test_fixed_nodes_the_same_bit_for_bit_for_any_thread_count():
    field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    results = []
    for threads in (1, 2, 3):
        with mivo.Flock(field, max_lines=24, threads=threads) as flock:
            lines = [getattr(flock, name).tolist() for name in (*LINE_INTEGRALS, "radial_drift", "phi_max")]
            results.append((lines, mivo.coefficients(flock, threads=threads, error_bars=False).to_dict()))
    # assert_equal: exact, with NaN (the error bars not computed) equal to NaN.
    np.testing.assert_equal(results[1], results[0])
    np.testing.assert_equal(results[2], results[0])


@QUIET
def test_a_mirrored_surface_gives_the_mirrored_results_to_rounding():
    """phi -> -phi: every line becomes its mirror image, whose node set is
    the mirrored one; the coefficients come back to 1e-10 (Lambda_B, made of
    differences between lines, included)."""
    import dataclasses

    with mivo.BoozerField.load(CORPUS / "wout_li383_fullspectrum.nc") as equilibrium:
        surface = equilibrium.surface(0.5, helicity=(1, 0))
        mirror = mivo.Frame(mirrored=True)
        with mivo.Flock(surface, max_lines=24) as flock:
            direct = mivo.coefficients(flock, n_eta=24, error_bars=False)
        m_pol, n_tor = mirror.helicity(1, 0)
        with mivo.Flock(surface.in_frame(mirror), m_pol=m_pol, n_tor=n_tor, max_lines=24) as flock:
            mirrored = mirror.results_back(dataclasses.asdict(mivo.coefficients(flock, n_eta=24, error_bars=False)))
    for name in ("lambda_lc", "lambda_s", "lambda_a", "lambda_b", "nu_star_crit", "dr_datheta"):
        assert mirrored[name] == pytest.approx(getattr(direct, name), rel=1e-10), name
