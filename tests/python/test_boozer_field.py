"""Boozer fields of a VMEC equilibrium through the extension module.

Only one equilibrium can be loaded per process with boozer_field_init, so the
tests of that path run in a fresh interpreter; the others load private
equilibria through _mivo_support.load_boozer_equilibrium, at reduced
resolution where the resolution does not matter.
"""

import json
import math
import pathlib

import numpy as np
import pytest

import _mivo
import _mivo_support

ROOT = pathlib.Path(__file__).resolve().parents[2]
LI383 = str(ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc")
LI383_SURFACE = json.loads((ROOT / "python" / "mivo" / "data" / "li383_surface.json").read_text())

PREFIX = "f90wrap_boozer_field__"
construct = getattr(_mivo, PREFIX + "boozer_field_t_initialise")
finalise = getattr(_mivo, PREFIX + "boozer_field_t_finalise")
init = getattr(_mivo, PREFIX + "boozer_field_init__binding__boozer_fic826")
evaluate = getattr(_mivo, PREFIX + "evaluate__binding__boozer_field_t")
get_iota = getattr(_mivo, PREFIX + "get_iota__binding__boozer_field_t")
covariant = getattr(_mivo, PREFIX + "get_covariant_components__binding__bo0dee")
fix = getattr(_mivo, PREFIX + "fix_to_surface__binding__boozer_field_t")
b_mod = getattr(_mivo, PREFIX + "compute_b_mod__binding__boozer_field_t")
b_and_db = getattr(_mivo, PREFIX + "compute_b_and_db_dx__binding__boozer_95ea")
b_sqrtg_db = getattr(_mivo, PREFIX + "compute_b_sqrtg_db_dx__binding__booze2b3f")
nabla_s = getattr(_mivo, PREFIX + "compute_nabla_s__binding__boozer_field_t")
rel_accuracy = getattr(_mivo, PREFIX + "rel_accuracy_b__binding__boozer_field_t")


def get(component, handle):
    return getattr(_mivo, f"{PREFIX}boozer_field_t__get__{component}")(handle)


def put(component, handle, value):
    return getattr(_mivo, f"{PREFIX}boozer_field_t__set__{component}")(handle, value)


def outputs(dtype=float):
    return [np.zeros(3, dtype=dtype) for _ in range(4)]


@pytest.fixture
def records():
    """Makes Boozer-field records and destroys them at the end of the test."""
    made = []

    def make():
        made.append(construct())
        return made[-1]

    yield make
    for handle in made:
        finalise(handle)


@pytest.fixture(scope="module")
def li383():
    """li383 on a private equilibrium at the default spline orders and a coarse
    angular grid, fixed to s = 0.5."""
    handle = construct()
    _mivo_support.load_boozer_equilibrium(handle, LI383, grid_refinement=3)
    fix(handle, 0.5)
    yield handle
    finalise(handle)


def test_a_new_record_is_zero_and_its_components_can_be_written(records):
    field = records()
    assert [get(c, field) for c in ("fixed_to_surface", "fixed_stor", "nfp", "psi_tor_edge", "r")] == [
        False, 0.0, 0.0, 0.0, 0.0]
    put("fixed_to_surface", field, [1])
    put("fixed_stor", field, 0.3)
    put("r", field, 1.5)
    assert get("fixed_to_surface", field) is True
    assert (get("fixed_stor", field), get("r", field)) == (0.3, 1.5)
    assert rel_accuracy(field) == 1e-9


@pytest.mark.parametrize(
    "operation, arguments, text",
    [
        (b_mod, (0.1, 0.2), "compute_B_mod: call fix_stor first"),
        (b_and_db, (0.1, 0.2, np.zeros(3)), "compute_B_and_dB_dx: call fix_stor first"),
        (b_sqrtg_db, (0.1, 0.2, np.zeros(3)), "compute_B_sqrtg_dB_dx: call fix_stor first"),
        (covariant, (), "get_covariant_components: call fix_stor first"),
        (nabla_s, (0.1, 0.2), "compute_nabla_s: call fix_to_surface first"),
        (evaluate, (np.array([0.5, 0.1, 0.2]), *outputs()),
         "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"),
        (get_iota, (0.5,), "splint_boozer_coord: Aphi batch spline not initialized"),
    ],
)
def test_operations_before_fixing_or_loading_stop(records, raising, operation, arguments, text):
    with pytest.raises(raising) as failure:
        operation(records(), *arguments)
    assert failure.value.lines == [text]
    assert failure.value.stop_text


def test_argument_errors(records, li383):
    field = records()
    cases = [
        (lambda: init(field, None), TypeError, "Argument vmec_file cannot be None"),
        (lambda: init(field, 5), TypeError, "Argument vmec_file must be str, bytes, or numpy array"),
        (lambda: init(field, np.array([1, 2])), TypeError, "Argument vmec_file must be a string array"),
        (lambda: init(field, LI383, "3"), TypeError,
         "Argument radial_spline_order must be a scalar number or NumPy array"),
        (lambda: evaluate(li383, [0.5, 0.1, 0.2], *outputs()), TypeError, "Argument x must be a NumPy array"),
        (lambda: evaluate(li383, np.zeros(2), *outputs()), ValueError, "Argument x must have at least 3 elements"),
        (lambda: evaluate(li383, np.zeros(3), np.zeros(3), np.zeros(3), np.zeros(2), np.zeros(3)), ValueError,
         "Argument hctrvr must have at least 3 elements"),
        (lambda: get_iota(li383, np.zeros(2)), ValueError, "Argument stor must have exactly one element"),
        (lambda: fix(li383, "0.5"), TypeError, "Argument stor must be a scalar number or NumPy array"),
    ]
    for call, exception, text in cases:
        with pytest.raises(exception, match="^" + text + "$"):
            call()


def test_boozer_only_methods_refuse_other_records_but_interface_operations_take_any_field(li383, records):
    fourier = _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array([0]), n=np.array([0]), b_mn=np.array([1.0]), b_theta_covariant=0.0, b_phi_covariant=1.0)
    try:
        with pytest.raises(TypeError, match="designates a fourier_field_t, not a boozer_field_t"):
            fix(fourier, 0.5)
        assert b_mod(fourier, 0.1, 0.2) == pytest.approx(1.0)
        # A Boozer record through the Fourier-field names.
        assert _mivo.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t(li383, 0.1, 0.2) == b_mod(
            li383, 0.1, 0.2)
    finally:
        _mivo.f90wrap_fourier_field__fourier_field_t_finalise(fourier)


def test_evaluation_agrees_with_itself_and_with_the_reference_surface(li383):
    theta, phi = 0.1, 0.2
    bder, hcovar, hctrvr, hcurl = outputs()
    hcurl = np.zeros(3, dtype=np.float32)
    result = evaluate(li383, np.array([0.5, theta, phi]), bder, hcovar, hctrvr, hcurl)
    bmod, sqrtg = result[:2]
    assert result[2] is bder and result[5] is hcurl and hcurl.dtype == np.float32 and hcurl.any()
    assert get_iota(li383, 0.5) == pytest.approx(hctrvr[1] / hctrvr[2], rel=1e-14)
    assert hcovar @ hctrvr == pytest.approx(1.0, rel=1e-12)

    # The record is fixed to s = 0.5: its operations take the surface's cut,
    # which equals the full evaluation to rounding (derivatives to the
    # spline builders' rounding, 1e-10 of their size).
    b, db_dx = b_and_db(li383, theta, phi, np.zeros(3))
    assert b == pytest.approx(bmod, rel=1e-13)
    assert np.allclose(db_dx, bmod * bder, rtol=0, atol=1e-10 * np.abs(bmod * bder).max())
    assert b_sqrtg_db(li383, theta, phi, np.zeros(3))[1] == pytest.approx(sqrtg, rel=1e-13)
    assert b_mod(li383, theta, phi) == b
    assert nabla_s(li383, theta, phi) > 0

    # The Fourier spectrum of python/mivo/data/li383_surface.json was taken from the
    # same equilibrium by an independent Boozer code at s = 0.4896.
    s = LI383_SURFACE
    fix(li383, 0.4895833333333333)
    try:
        b_theta, b_phi = covariant(li383)
        assert get_iota(li383, 0.4895833333333333) == pytest.approx(s["iota"], abs=2e-5)
        assert (b_theta, b_phi) == pytest.approx((s["b_theta_covariant"], s["b_phi_covariant"]), abs=2e-4)
        assert get("psi_tor_edge", li383) == pytest.approx(s["psi_tor_edge"], rel=1e-12)
        assert get("r", li383) == pytest.approx(s["major_radius"], rel=1e-12)
        assert get("nfp", li383) == s["nfp"]
    finally:
        fix(li383, 0.5)


def test_private_equilibria_coexist_and_live_as_long_as_a_record_uses_them(li383, records, raising):
    coarse = construct()
    _mivo_support.load_boozer_equilibrium(coarse, LI383, 3, 3, 2)
    fix(coarse, 0.5)
    a, b = b_mod(li383, 0.3, 0.4), b_mod(coarse, 0.3, 0.4)
    assert a != b and a == pytest.approx(b, rel=1e-2)
    # Releasing one record releases its equilibrium only: the other one and a
    # new load of the same settings (on two threads: the same bit for bit)
    # are unaffected.
    finalise(coarse)
    again = records()
    _mivo_support.load_boozer_equilibrium(again, LI383, 3, 3, 2, threads=2)
    fix(again, 0.5)
    assert b_mod(again, 0.3, 0.4) == b
    assert b_mod(li383, 0.3, 0.4) == a

    # The process-wide equilibrium stays unloaded: a record without one of its
    # own cannot be evaluated, and boozer_field_init stays available.
    plain = records()
    fix(plain, 0.5)
    with pytest.raises(raising, match="field not initialized"):
        b_mod(plain, 0.3, 0.4)


def test_a_failed_load_raises_and_leaves_nothing_loaded(records, raising):
    field = records()
    with pytest.raises(raising) as failure:
        init(field, str(ROOT / "tests" / "data" / "no_such_wout.nc"))
    assert failure.value.lines[0].strip() == "new_allocate_vmec_stuff: could not find VMEC NetCDF file"
    assert get("nfp", field) == 0.0
    with pytest.raises(raising) as failure:
        _mivo_support.load_boozer_equilibrium(field, str(ROOT / "tests" / "data" / "no_such_wout.nc"))
    assert get("nfp", field) == 0.0
    with pytest.raises(ValueError, match="threads must be at least 1, got 0"):
        _mivo_support.load_boozer_equilibrium(field, LI383, threads=0)
    assert get("nfp", field) == 0.0


def test_flock_and_every_coefficient_of_a_li383_surface(li383):
    iota = get_iota(li383, 0.5)
    nfp = int(get("nfp", li383))
    r = get("r", li383)
    bder, hcovar, hctrvr, hcurl = outputs()
    sqrtg = evaluate(li383, np.array([0.5, 0.0, 0.0]), bder, hcovar, hctrvr, hcurl)[1]
    flock, _ = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(32, iota, li383, 1, 0, nfp)
    try:
        dr = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(
            flock, get("psi_tor_edge", li383), int(math.copysign(1, sqrtg)))
        results = [
            dr,
            _mivo.f90wrap_coefficients__calc_nu_star_crit(flock, r),
            *_mivo.f90wrap_deviation__calc_deviation(flock),
            *_mivo.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr),
            _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, li383, r, dr),
            _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, li383, 20, dr),
            _mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, li383, 20, dr),
        ]
    finally:
        _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    assert all(math.isfinite(value) for value in results)
    assert results[1] > 0


def test_boozer_field_init_loads_once_per_process(run_python):
    result = run_python(
        f"""
        import numpy as np, _mivo
        P = "f90wrap_boozer_field__"
        f = getattr(_mivo, P + "boozer_field_t_initialise")()
        order = np.array([3.0])
        getattr(_mivo, P + "boozer_field_init__binding__boozer_fic826")(f, {LI383!r}, order, 3, 2)
        assert order.dtype == float and order[0] == 3.0
        assert getattr(_mivo, P + "boozer_field_t__get__nfp")(f) == 3.0
        getattr(_mivo, P + "fix_to_surface__binding__boozer_field_t")(f, 0.5)
        out = [np.zeros(3) for _ in range(4)]
        getattr(_mivo, P + "evaluate__binding__boozer_field_t")(f, np.array([0.5, 0.1, 0.2]), *out)
        iota = getattr(_mivo, P + "get_iota__binding__boozer_field_t")(f, 0.5)
        assert abs(iota - out[2][1] / out[2][2]) < 1e-14 * abs(iota)
        # A record never loaded evaluates the process-wide equilibrium too.
        g = getattr(_mivo, P + "boozer_field_t_initialise")()
        getattr(_mivo, P + "fix_to_surface__binding__boozer_field_t")(g, 0.5)
        b = getattr(_mivo, P + "compute_b_mod__binding__boozer_field_t")
        assert b(g, 0.1, 0.2) == b(f, 0.1, 0.2)
        getattr(_mivo, P + "boozer_field_t_finalise")(f)
        print("second load", flush=True)
        getattr(_mivo, P + "boozer_field_init__binding__boozer_fic826")(g, {LI383!r})
        print("not reached")
        """
    )
    assert result.returncode == 1
    assert result.stdout.rstrip().endswith("second load")
    assert result.stderr.strip().endswith(
        "boozer_field_init: a Boozer field is already loaded; only one can be active at a time (singleton)."
    )
