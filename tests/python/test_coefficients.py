"""Surface averages, deviations and bootstrap coefficients through the extension module,
checked against independent NumPy computations on the surface."""

import ctypes

import numpy as np
import pytest

import _mivo
from conftest import NFP, WELL

SA = "f90wrap_surface_average_mod__"
averages_of = getattr(_mivo, SA + "calc_surface_averages")
new_averages = getattr(_mivo, SA + "surface_average_t_initialise")
release_averages = getattr(_mivo, SA + "surface_average_t_finalise")
AVERAGE_COMPONENTS = {
    "normalization": ("get__normalb3be", "set__normal3fe3"),
    "b_squared": ("get__b_squared", "set__b_squared"),
    "lambda_b": ("get__lambda_b", "set__lambda_b"),
    "nabla_s": ("get__nabla_s", "set__nabla_s"),
}
deviation = _mivo.f90wrap_deviation__calc_deviation
nu_star_crit = _mivo.f90wrap_coefficients__calc_nu_star_crit
offset = _mivo.f90wrap_coefficients__calc_offset_coefficients
dr_datheta_of = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff
boundary_layer = _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction
lambda_lc = _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc
remainder = _mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder

get_line = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5
count_lines = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7


def average(name, handle):
    return getattr(_mivo, SA + "surface_average_t__" + AVERAGE_COMPONENTS[name][0])(handle)


def b_max_first(line):
    _, _, shape, address = _mivo.f90wrap_fieldline_mod__fieldline_t__array__b_max(line)
    return (ctypes.c_double * shape[0]).from_address(address)[0]


# A nearly quasi-isodynamic model surface: the well of the omnigenous field
# plus small helical modes, B_theta and B_phi of a large stellarator.
QI_MODES = WELL + [(1, 0, -0.004), (1, 1, 0.003), (1, -1, -0.002), (2, 1, -0.0007), (0, 2, 0.012)]
B_THETA, B_PHI, IOTA = 0.05, 5.5, 0.9


def b_on_grid(modes, theta, phi, nfp):
    """B summed directly from its modes on a grid of angles."""
    return sum(b * np.cos(m * theta - n * nfp * phi) for m, n, b in modes)


def surface_grid(nfp, points=400):
    theta = np.linspace(0, 2 * np.pi, points, endpoint=False)
    phi = np.linspace(0, 2 * np.pi / nfp, points, endpoint=False)
    return np.meshgrid(theta, phi, indexing="ij")


def flux_surface_average(values, b):
    """<A> with the Boozer Jacobian ~ 1/B^2, on an equidistant periodic grid."""
    return np.sum(values / b**2) / np.sum(1 / b**2)


@pytest.fixture
def qi(records):
    field = records.field(QI_MODES, nfp=NFP, b_theta=B_THETA, b_phi=B_PHI)
    flock, split = records.flock(field, IOTA, 0.0, NFP, NFP, max_n_fieldlines=64)
    assert split == 0
    return field, flock


def test_surface_average_records(qi):
    _, flock = qi
    first, second = averages_of(flock), averages_of(flock=flock)
    try:
        assert first != second
        for name in AVERAGE_COMPONENTS:
            assert average(name, first) == average(name, second)
        assert average("nabla_s", first) == pytest.approx(1.0, rel=1e-9)  # |grad s| = 1 here
        getattr(_mivo, SA + "surface_average_t__set__b_squared")(first, 2.5)
        assert average("b_squared", first) == 2.5
    finally:
        release_averages(first)
        release_averages(second)
    fresh = new_averages()
    try:
        assert [average(name, fresh) for name in AVERAGE_COMPONENTS] == [0.0] * 4
    finally:
        release_averages(fresh)


def test_b_squared_agrees_with_a_direct_surface_average(qi):
    _, flock = qi
    theta, phi = surface_grid(NFP)
    b = b_on_grid(QI_MODES, theta, phi, NFP)
    direct = flux_surface_average(b**2, b)
    record = averages_of(flock)
    try:
        assert average("b_squared", record) == pytest.approx(direct, rel=1e-6)
    finally:
        release_averages(record)


def test_trapped_fraction_agrees_with_the_effective_trapped_fraction(qi):
    """f_t = 1 - (3/4) <B^2> int_0^(1/B_max) lambda dlambda / <sqrt(1 - lambda B)>, on a fine grid."""
    field, flock = qi
    theta, phi = surface_grid(NFP)
    b = b_on_grid(QI_MODES, theta, phi, NFP)
    b_max = b.max()
    # lambda = (1 - t^4)/B_max crowds the nodes towards the square-root end point.
    t = np.linspace(0, 1, 801)
    lam = (1 - t**4) / b_max
    integrand = np.array([x / flux_surface_average(np.sqrt(1 - x * b), b) for x in lam]) * 4 * t**3 / b_max
    independent = 1 - 0.75 * flux_surface_average(b**2, b) * np.trapezoid(integrand, t)

    # lambda_LC = (B_phi m_pol + B_theta n_tor)/(m_pol iota - n_tor) dr_datheta f_t
    dr = 0.7
    flock_iota = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota(flock)
    geometry = (B_PHI * 0 + B_THETA * NFP) / (0 * flock_iota - NFP)
    trapped = lambda_lc(flock, field, 200, dr) / (geometry * dr)
    assert 0 < independent < 1
    assert trapped == pytest.approx(independent, rel=2e-5)


def test_deviations_measure_the_distance_from_quasi_symmetry(records):
    """B depending on one helical angle only is quasi-symmetric; a small
    non-symmetric perturbation makes both deviations grow by orders of magnitude."""
    symmetric = [(0, 0, 1.0), (1, 1, -0.1), (2, 2, 0.01)]
    perturbed = symmetric + [(1, 0, 0.003), (0, 1, 0.002)]
    results = []
    for modes in (symmetric, perturbed):
        field = records.field(modes, nfp=4, b_theta=0.3, b_phi=4.0)
        flock, _ = records.flock(field, 1.2, 1.0, 4.0, 4.0, max_n_fieldlines=30)
        results.append(np.abs(deviation(flock)))
    (a_qs, b_qs), (a_pert, b_pert) = results
    assert a_pert > 1e-9 and b_pert > 1e-6
    assert a_qs < 1e-4 * a_pert
    assert b_qs < 1e-4 * b_pert


def test_coefficients_follow_their_formulas(qi):
    field, flock = qi
    r, psi = 5.5, 0.35
    dr = dr_datheta_of(flock, psi, 1)
    # |grad s| = 1 for a Fourier-mode field: dr/dA_theta = sign/psi.
    assert dr == pytest.approx(1 / psi, rel=1e-9)
    assert dr_datheta_of(flock, psi, -1) == -dr

    dev_a, dev_b = deviation(flock)
    lambda_a, lambda_b = offset(flock, r, dr)
    assert lambda_a == pytest.approx(dev_a * dr * np.sqrt(r * 0.5 * np.pi), rel=1e-14)
    assert lambda_b == pytest.approx(0.5 * dev_b * r * np.pi * dr, rel=1e-14)
    assert offset(flock, r, 0.0) == (0.0, 0.0)

    i_ref = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref(flock)
    eta_b = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__eta_b(flock)
    b_min = min(b_max_first(get_line(flock, k)) for k in range(1, count_lines(flock) + 1))
    q = (i_ref / eta_b) / (2 * np.pi * r)
    assert nu_star_crit(flock, r) == pytest.approx(((eta_b - 1 / b_min) / eta_b) ** 2 / 8 / q, rel=1e-12)

    assert np.isfinite(boundary_layer(flock, field, r, dr))
    assert lambda_lc(flock, field, 50, 2 * dr) == pytest.approx(2 * lambda_lc(flock, field, 50, dr), rel=1e-14)
    assert np.isfinite(remainder(flock, field, 50, dr))


def test_integer_arguments_from_float_arrays(qi):
    field, flock = qi
    sign = np.array([1.0])
    assert dr_datheta_of(flock, 0.35, sign) == pytest.approx(1 / 0.35, rel=1e-9)
    assert sign.tolist() == [1.0]
    n_eta = np.array([50.9])
    assert lambda_lc(flock, field, n_eta, 1.0) == lambda_lc(flock, field, 50, 1.0)
    assert n_eta.tolist() == [50.0]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda f, fl: nu_star_crit(f, 1.0), TypeError, "Argument flock designates a fourier_field_t, not a flock_of_fieldlines_t"),
        (lambda f, fl: nu_star_crit(None, 1.0), TypeError, "Argument flock must be a Fortran derived-type instance"),
        (lambda f, fl: nu_star_crit(fl, "1"), TypeError, "Argument r must be a scalar number or NumPy array"),
        (lambda f, fl: offset(fl, 1.0, np.ones(2)), ValueError, "Argument dr_datheta must have exactly one element"),
        (lambda f, fl: dr_datheta_of(fl, 1.0, "1"), TypeError, "Argument sign_sqrtg must be a scalar number or NumPy array"),
        (lambda f, fl: boundary_layer(fl, fl, 1.0, 1.0), TypeError, "Argument field designates a flock_of_fieldlines_t"),
        (lambda f, fl: lambda_lc(fl, f, [50], 1.0), TypeError, "Argument n_eta must be a scalar number or NumPy array"),
        (lambda f, fl: remainder(fl, [1, 2], 50, 1.0), ValueError, "Argument field has an invalid handle length"),
        (lambda f, fl: deviation([1, 2, 3, 4, 5]), ValueError, "Argument flock has an invalid handle length"),
    ],
)
def test_argument_errors(qi, call, error, text):
    field, flock = qi
    with pytest.raises(error, match=f"^{text}"):
        call(field, flock)


@pytest.mark.parametrize(
    "call, lines",
    [
        (lambda f, fl: nu_star_crit(fl, 1e-17), [" error: major radius R must be positive.", " R ="]),
        (lambda f, fl: boundary_layer(fl, f, 0.0, 1.0), [" error: major radius R must be positive.", " R ="]),
        (lambda f, fl: boundary_layer(fl, f, 1.0, float("nan")), [" error: dr_dAtheta is NaN."]),
        (lambda f, fl: dr_datheta_of(fl, 1.0, 2), [" error: sign_sqrtg must be +1 or -1.", " sign_sqrtg ="]),
        (lambda f, fl: dr_datheta_of(fl, 0.0, 1), [" error: nabla_s * psi_tor_edge is zero.", " nabla_s =", " psi_tor_edge ="]),
        (lambda f, fl: lambda_lc(fl, f, 1, 1.0), [" Error in integrate_over_eta_grid: need at least 2 eta points."]),
    ],
)
def test_coefficient_errors_raise_in_raising_mode(qi, raising, call, lines):
    field, flock = qi
    with pytest.raises(raising) as caught:
        call(field, flock)
    assert len(caught.value.lines) == len(lines)
    for printed, expected in zip(caught.value.lines, lines):
        assert printed.startswith(expected)
    # The library goes on working afterwards.
    assert np.isfinite(nu_star_crit(flock, 1.0))


def test_coefficient_errors_end_the_process(run_python):
    result = run_python(
        """
        import numpy as np, _mivo
        field = _mivo.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.1, -0.1]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=5)
        flock, _ = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(20, 0.9, field, 0.0, 5.0, 5.0)
        print(_mivo.f90wrap_coefficients__calc_nu_star_crit(flock, 1e-15) >= 0, flush=True)
        _mivo.f90wrap_coefficients__calc_nu_star_crit(flock, 0.0)
        """
    )
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert lines[:2] == ["True", " error: major radius R must be positive."]
    assert lines[2].startswith(" R =") and float(lines[2].split("=")[1]) == 0.0


def test_realistic_quasi_axisymmetric_surface(records, capfd):
    """NCSX li383 at s = 0.49: contours close poloidally (M_pol = 1, N_tor = 0);
    its toroidal ripple gives some lines more than two maxima."""
    import json
    import pathlib

    data = json.loads((pathlib.Path(__file__).parents[2] / "python" / "mivo" / "data" / "li383_surface.json").read_text())
    field = records.field(
        list(zip(data["m"], data["n"], data["b_mn"])),
        nfp=data["nfp"],
        b_theta=data["b_theta_covariant"],
        b_phi=data["b_phi_covariant"],
    )
    flock, split = records.flock(field, data["iota"], data["m_pol"], data["n_tor"], data["nfp"], max_n_fieldlines=64)
    assert split == 1
    assert capfd.readouterr().out.count("warning in make_flock_from_labels") == 1
    dr = dr_datheta_of(flock, data["psi_tor_edge"], data["sign_sqrtg"])
    values = [nu_star_crit(flock, data["major_radius"]), *deviation(flock), lambda_lc(flock, field, 50, dr)]
    assert all(np.isfinite(values))
    assert not _mivo.f90wrap_error_handling__did_fail_any_sanity_check()
