"""VMEC equilibria in Boozer coordinates through the package: loading, surfaces,
and the two routes to one surface of li383 (our transform of the wout file,
and the boozmn spectrum of booz_xform)."""

import concurrent.futures
import gc
import math
import pathlib

import netCDF4
import numpy as np
import pytest

import _mivo
import mivo

DATA = pathlib.Path(__file__).parents[2] / "tests" / "data"
EXAMPLE_DATA = DATA.parents[1] / "python" / "mivo" / "data"
WOUT = EXAMPLE_DATA / "wout_li383_1.4m.nc"
BOOZMN = EXAMPLE_DATA / "boozmn_li383_1.4m.nc"
TOKAMAK = DATA / "wout_circular_tokamak.nc"
S_25 = 23.5 / 48  # a surface that booz_xform transformed


@pytest.fixture
def li383(li383_equilibrium):
    return li383_equilibrium


@pytest.fixture(scope="module")
def two_routes(li383_equilibrium):
    """Coefficients of the surface S_25 from both routes, with the same R and
    the same radius scaling (the boozmn spectrum has no |grad s|)."""
    with mivo.Flock(li383_equilibrium.surface(S_25)) as flock:
        ours = mivo.coefficients(flock)
    with mivo.Flock(mivo.FourierField.from_boozmn(BOOZMN, S_25)) as flock:
        booz_xform = mivo.coefficients(flock, major_radius=ours.major_radius, dr_datheta=ours.dr_datheta)
    return ours, booz_xform


def test_both_routes_give_the_same_surface(li383):
    ours, booz_xform = li383.surface(S_25), mivo.FourierField.from_boozmn(BOOZMN, S_25)
    assert ours.iota == pytest.approx(booz_xform.iota, rel=1e-4)
    assert ours.covariant_components == pytest.approx(booz_xform.covariant_components, rel=1e-4)
    assert ours.psi_edge == pytest.approx(booz_xform.psi_edge, rel=1e-12)
    assert ours.sign_sqrtg == booz_xform.sign_sqrtg
    theta, phi = np.meshgrid(np.linspace(0, 2 * np.pi, 16), np.linspace(0, 2 * np.pi / 3, 16))
    b = booz_xform.b_mod(theta, phi)
    assert np.max(np.abs(ours.b_mod(theta, phi) - b)) < 3e-3 * np.mean(b)


@pytest.mark.parametrize(
    "quantity, tolerance",
    [("lambda_s", 2e-3), ("lambda_lc", 2e-3), ("nu_star_crit", 0.5)],
)
def test_both_routes_agree_on_the_coefficients_that_the_transforms_resolve(two_routes, quantity, tolerance):
    ours, booz_xform = (getattr(result, quantity) for result in two_routes)
    assert ours == pytest.approx(booz_xform, rel=tolerance)


def test_deviations_are_small_in_both_routes(two_routes):
    """The deviations from omnigenity of this quasi-axisymmetric surface lie
    below what the two transforms resolve (|B| differs by ~1e-3 relative),
    so only their smallness is common to both."""
    for result in two_routes:
        for quantity in ("lambda_a", "lambda_b"):
            assert abs(getattr(result, quantity)) < 1e-3 * abs(result.lambda_s)
        assert abs(result.remainder) < 0.2 * abs(result.lambda_lc)


def test_surfaces_of_one_equilibrium_do_not_disturb_each_other(li383):
    inner, outer = li383.surface(0.25), li383.surface(0.75)
    b_inner = inner.b_mod(0.3, 0.2)
    assert outer.b_mod(0.3, 0.2) != b_inner
    assert inner.b_mod(0.3, 0.2) == b_inner
    assert inner.iota == pytest.approx(li383.iota(0.25))
    assert inner.iota != outer.iota


@pytest.mark.parametrize("frame", [
    mivo.Frame(theta_shift=math.pi, phi_shift=math.pi / 3),
    mivo.Frame(mirrored=True, phi_shift=0.1),
    mivo.Frame(reversed=True),
])
def test_a_surface_in_a_frame_is_the_surface_at_the_moved_angles(li383, frame):
    given = li383.surface(0.5)
    moved = given.in_frame(frame)
    theta, phi = 0.7, 0.25
    at = (theta + frame.theta_shift, frame.phi_sign * phi + frame.phi_shift)
    assert moved.b_mod(theta, phi) == given.b_mod(*at)
    derivatives = []
    for surface, angles in ((given, at), (moved, (theta, phi))):
        surface.fix()
        derivative = np.zeros(3)
        _mivo.f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea(surface, *angles, derivative)
        derivatives.append(derivative)
    assert derivatives[1][1] == derivatives[0][1] != 0
    assert derivatives[1][2] == frame.phi_sign * derivatives[0][2] != 0
    b_theta, b_phi = given.covariant_components
    assert moved.covariant_components == (frame.field_sign * b_theta, frame.field_sign * frame.phi_sign * b_phi)
    assert moved.iota == frame.phi_sign * given.iota
    assert moved.psi_edge == frame.field_sign * given.psi_edge
    assert moved.sign_sqrtg == frame.phi_sign * given.sign_sqrtg
    # The surfaces share the record: each evaluates in its own frame.
    assert given.b_mod(theta, phi) == li383.surface(0.5).b_mod(theta, phi)


def test_threads_change_nothing_bit_for_bit():
    """The load, the flock and the coefficients of a coarse transform on one
    and on two threads."""
    results = []
    for threads in (1, 2):
        with mivo.BoozerField.load(WOUT, 3, 3, 3, threads=threads) as equilibrium:
            surface = equilibrium.surface(0.5, helicity=(1, 0))
            with mivo.Flock(surface, max_lines=16, threads=threads) as flock:
                lines = (flock.b_max.tolist(), flock.radial_drift.tolist())
                results.append((surface.b_mod(0.3, 0.2), lines, mivo.coefficients(flock, n_eta=30, threads=threads)))
    assert results[0] == results[1]
    assert results[0][2].sanity_checks_passed
    with pytest.raises(ValueError, match="threads must be at least 1, not 0"):
        mivo.BoozerField.load(WOUT, threads=0)


def test_axisymmetric_files_are_refused_in_the_users_terms(run_python):
    with pytest.raises(mivo.MivoValueError) as caught:
        mivo.BoozerField.load(TOKAMAK)
    assert "axisymmetric equilibria (no toroidal variation) are not supported" in str(caught.value)
    assert "FourierField.from_boozmn" in str(caught.value)
    # The library itself keeps its own message.
    process = run_python(f"""
        import _mivo
        record = _mivo.f90wrap_boozer_field__boozer_field_t_initialise()
        _mivo.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(record, {str(TOKAMAK)!r})
    """)
    assert process.returncode != 0
    assert "Spline not supported for a Phi period of 1, exiting..." in process.stdout + process.stderr


def test_failed_load_raises_and_a_second_equilibrium_loads_beside_the_first(li383, tmp_path):
    # A netCDF file, but neither a wout nor a boozmn file: the package leaves
    # it to the library's reader, which refuses it after the record is made.
    other = tmp_path / "other.nc"
    with netCDF4.Dataset(other, "w") as data:
        data.createDimension("x", 1)
        data.createVariable("x", "f8", ("x",))[:] = 1.0
    handles = []
    original = mivo._raw.boozer_field_initialise

    def remembered():
        handles.append(original())
        return handles[-1]

    mivo._raw.boozer_field_initialise = remembered
    try:
        with pytest.raises(mivo.MivoError) as caught:
            mivo.BoozerField.load(other)
    finally:
        mivo._raw.boozer_field_initialise = original
    assert caught.value.lines == [" NetCDF: Variable not found"]
    del caught
    gc.collect()
    # The record made for the failed load was released.
    with pytest.raises(ValueError, match="does not designate a live record"):
        _mivo.f90wrap_boozer_field__boozer_field_t__get__nfp(handles[0])
    with pytest.raises(FileNotFoundError):
        mivo.BoozerField.load(DATA / "no_such_wout.nc")

    # A coarser transform of the same file: a second equilibrium, kept alive
    # by its surface, evaluated independently of the first.
    coarse = mivo.BoozerField.load(WOUT, radial_order=3, angular_order=3, refinement=3).surface(0.5)
    gc.collect()
    fine = li383.surface(0.5)
    b_coarse, b_fine = coarse.b_mod(0.3, 0.2), fine.b_mod(0.3, 0.2)
    assert b_coarse != b_fine and b_coarse == pytest.approx(b_fine, rel=1e-2)
    assert coarse.b_mod(0.3, 0.2) == b_coarse
    with pytest.raises(ValueError, match="s must lie in"):
        coarse.equilibrium.surface(0.0)


def test_surfaces_of_one_equilibrium_computed_by_two_python_threads_at_once():
    """The threaded routines release the interpreter lock while the record of
    the equilibrium is fixed to their surface: a second Python thread working
    on another surface of it must not move the record meanwhile."""
    surfaces = (0.3, 0.7)

    def compute(equilibrium, s):
        with mivo.Flock(equilibrium.surface(s, helicity=(1, 0)), max_lines=16, threads=2) as flock:
            return flock.b_max.tolist(), mivo.coefficients(flock, n_eta=30, threads=2)

    with mivo.BoozerField.load(WOUT, 3, 3, 2, threads=2) as equilibrium:
        expected = {s: compute(equilibrium, s) for s in surfaces}
        with concurrent.futures.ThreadPoolExecutor(len(surfaces)) as pool:
            for _ in range(3):
                futures = {s: pool.submit(compute, equilibrium, s) for s in surfaces}
                assert {s: future.result() for s, future in futures.items()} == expected
