"""The mivo package: objects that own library records, exceptions, and the
coefficients against the raw functions."""

import gc
import math
import pathlib
import re
import warnings

import numpy as np
import pytest

import _mivo
import _mivo_support
import mivo

ROOT = pathlib.Path(__file__).parents[2]
QI_SURFACE = ROOT / "python" / "mivo" / "data" / "qi_surface.json"
LI383_SURFACE = ROOT / "python" / "mivo" / "data" / "li383_surface.json"

read_nfp = _mivo.f90wrap_fourier_field__fourier_field_t__get__nfp
read_flock_iota = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota

# An exactly omnigenous mirror well with its minimum at the origin, and a
# field whose origin is a maximum of B (a failed sanity check).
NFP = 5
WELL = dict(m=[0, 0], n=[0, 1], b_mn=[1.1, -0.1], b_theta=0.0, b_phi=1.0, nfp=NFP, iota=0.9)
ORIGIN_MAXIMUM = dict(m=[0, 0], n=[0, 2], b_mn=[1.0, 0.1], b_theta=0.0, b_phi=1.0, nfp=NFP, iota=0.9)


def well(**options):
    return mivo.FourierField(**{**WELL, **options})


def is_live(handle, read=read_nfp):
    try:
        read(handle)
        return True
    except ValueError as error:
        assert "does not designate a live record" in str(error)
        return False


@pytest.fixture(scope="module")
def qi():
    field = mivo.FourierField.from_json(QI_SURFACE)
    flock = mivo.Flock(field)
    return field, flock, mivo.coefficients(flock)


# ---------------------------------------------------------------------------
# Lifetime of records


def test_record_released_exactly_once_by_close_with_or_collection():
    field = well(n_grid=8)
    handle = field._handle
    field.close()
    assert field.closed and not is_live(handle)
    field.close()  # a second close does nothing
    with pytest.raises(ValueError, match="closed"):
        field.b_mod(0.0, 0.0)

    with well(n_grid=8) as field:
        handle = field._handle
        assert is_live(handle)
    assert not is_live(handle)

    field = well(n_grid=8)
    handle = field._handle
    del field
    gc.collect()
    assert not is_live(handle)


def test_no_record_outlives_ten_thousand_dropped_objects():
    handles = []
    for _ in range(10_000):
        handles.append(well(n_grid=4)._handle)
    gc.collect()
    assert not any(is_live(handle) for handle in handles)


def test_flock_keeps_its_field_alive_and_releases_its_own_record():
    flock = mivo.Flock(well())
    field_handle = flock.field._handle
    gc.collect()
    assert is_live(field_handle)
    assert mivo.coefficients(flock, major_radius=1.0, psi_edge=0.1).deviation_b == pytest.approx(0.0, abs=1e-12)

    flock_handle = flock._handle
    del flock
    gc.collect()
    assert not is_live(flock_handle, read_flock_iota)
    assert not is_live(field_handle)


def test_objects_are_accepted_by_the_raw_functions_as_they_are():
    with well() as field:
        b = _mivo.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t(field, 0.0, math.pi / NFP)
        assert b == pytest.approx(1.2) == field.b_mod(0.0, math.pi / NFP)
        with mivo.Flock(field) as flock:
            assert _mivo.f90wrap_deviation__calc_deviation(flock) == pytest.approx((0.0, 0.0), abs=1e-12)


def test_flock_lines_are_read_only_arrays_in_label_order():
    with mivo.Flock(well(), max_lines=20) as flock:
        # iota = 0.9 with M = 0, N = nfp = 5 is rationalised to 10/11: 11 lines.
        assert len(flock) == 11 and flock.iota == pytest.approx(10 / 11)
        assert np.allclose(flock.labels, 2 * np.pi * np.arange(11) / 11)
        assert flock.phi_max.shape == flock.b_max.shape == (11, 2)
        # Maxima of the well at phi = -+pi/nfp, moved inward by their errors.
        assert np.allclose(flock.phi_max, [-np.pi / NFP, np.pi / NFP], atol=1e-6)
        assert np.allclose(flock.b_max, 1.2)
        assert np.allclose(flock.delta_aspect_ratio, 0.0, atol=1e-12)
        for values in (flock.labels, flock.phi_max, flock.radial_drift):
            with pytest.raises(ValueError):
                values[0] = 1.0


# ---------------------------------------------------------------------------
# Exceptions


def raw_failure(call):
    """The lines and status with which the raw function fails."""
    with pytest.raises(_mivo_support.FatalError) as caught:
        call()
    return caught.value.lines, caught.value.exit_status


def fourier_init(**arguments):
    return lambda: _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array([0]), n=np.array([0]), b_mn=np.array([1.0]), b_theta_covariant=0.0, b_phi_covariant=1.0,
        **arguments)


@pytest.mark.parametrize(
    "arguments, first_line",
    [
        (dict(nfp=0), " Error: nfp must be positive!"),
        (dict(n_grid=1), " Error: n_grid must be at least 2!"),
    ],
)
def test_rejected_field_arguments_raise_value_errors_with_the_library_lines(arguments, first_line):
    lines, status = raw_failure(fourier_init(**arguments))
    with pytest.raises(mivo.MivoValueError) as caught:
        mivo.FourierField([0], [0], [1.0], 0.0, 1.0, **arguments)
    error = caught.value
    assert isinstance(error, ValueError) and isinstance(error, RuntimeError) and isinstance(error, mivo.MivoError)
    assert error.lines == lines and error.lines[0] == first_line
    assert error.exit_status == status == 1
    assert str(error) == first_line.strip()


@pytest.mark.parametrize(
    "arguments",
    [dict(m_pol=1, n_tor=4), dict(m_pol=2, n_tor=0), dict(max_lines=1)],
    ids=["N_tor not nfp", "M_pol not 1", "one line"],
)
def test_rejected_flock_arguments_raise_value_errors_with_the_library_lines(arguments):
    options = {"m_pol": 0, "n_tor": NFP, "max_lines": 20, **arguments}
    with well() as field:
        lines, _ = raw_failure(lambda: _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(
            options["max_lines"], 0.9, field, options["m_pol"], options["n_tor"], NFP))
        with pytest.raises(mivo.MivoValueError) as caught:
            mivo.Flock(field, **options)
        assert caught.value.lines == lines


@pytest.mark.parametrize(
    "arguments, first_line",
    [
        (dict(major_radius=0.0), " error: major radius R must be positive."),
        (dict(sign_sqrtg=2), " error: sign_sqrtg must be +1 or -1."),
        (dict(psi_edge=0.0), " error: nabla_s * psi_tor_edge is zero."),
    ],
)
def test_rejected_coefficient_arguments_raise_value_errors(qi, arguments, first_line):
    _, flock, _ = qi
    with pytest.raises(mivo.MivoValueError) as caught:
        mivo.coefficients(flock, **arguments)
    assert caught.value.lines[0] == first_line


def test_mode_lists_of_different_lengths_are_rejected_by_the_library():
    with pytest.raises(mivo.MivoValueError) as caught:
        mivo.FourierField([0, 1], [0], [1.0, 0.1], 0.0, 1.0)
    assert caught.value.lines[0] == " Error: m, n and b_mn must have the same length!"


def test_arguments_the_package_checks_itself():
    with pytest.raises(TypeError, match="nfp must be an integer"):
        mivo.FourierField([0], [0], [1.0], 0.0, 1.0, nfp=2.5)
    with pytest.raises(ValueError, match="one-dimensional"):
        mivo.FourierField([[0]], [0], [1.0], 0.0, 1.0)
    with pytest.raises(TypeError, match="mivo field"):
        mivo.Flock([0, 0, 0, 0], iota=0.9, m_pol=0, n_tor=5)
    with well(iota=None) as field:
        with pytest.raises(ValueError, match="give iota"):
            mivo.Flock(field)
        with mivo.Flock(field, iota=0.9) as flock:
            with pytest.raises(ValueError, match="give major_radius"):
                mivo.coefficients(flock)
            with pytest.raises(ValueError, match="threads must be at least 1, not 0"):
                mivo.coefficients(flock, major_radius=1.0, psi_edge=1.0, threads=0)
    with well() as field:
        with pytest.raises(TypeError, match="threads must be an integer"):
            mivo.Flock(field, m_pol=0, n_tor=NFP, threads=1.5)
        with pytest.raises(ValueError, match="threads must be at least 1, not -2"):
            mivo.Flock(field, m_pol=0, n_tor=NFP, threads=-2)


@pytest.mark.parametrize("threads", [1, 3])
def test_failed_sanity_check_warns_by_default_and_raises_when_strict(capfd, threads):
    with mivo.FourierField(**ORIGIN_MAXIMUM) as field:
        with pytest.warns(mivo.LibraryWarning) as caught:
            flock = mivo.Flock(field, m_pol=0, n_tor=NFP, threads=threads)
        # One warning for the failed check: the library's lines, then what failed.
        (origin,) = [str(w.message) for w in caught if "The origin of the IDEAL" in str(w.message)]
        assert re.search("(?m)^error: The origin of the IDEAL omnigenous configuration$", origin)
        assert "building the flock" in origin
        assert [w.category for w in caught if str(w.message) == origin] == [mivo.SanityCheckWarning]
        assert not flock.sanity_checks_passed and flock.split_maxima
        # The library's lines reach Python as warnings, not standard output.
        assert "The origin" not in capfd.readouterr().out
        flock.close()

        with pytest.raises(mivo.SanityCheckError) as caught:
            mivo.Flock(field, m_pol=0, n_tor=NFP, strict=True, threads=threads)
        assert caught.value.lines[-3:] == [
            " error: The origin of the IDEAL omnigenous configuration",
            " (theta=phi=0) must be a global and local minimum!",
            " Origin of provided field suggests that this is not the case!",
        ]


def test_library_is_usable_after_every_kind_of_exception(qi):
    _, _, expected = qi
    for failing in (
        lambda: mivo.FourierField([0], [0], [1.0], 0.0, 1.0, nfp=0),
        lambda: mivo.Flock(well(), m_pol=1, n_tor=4),
        lambda: mivo.Flock(mivo.FourierField(**ORIGIN_MAXIMUM), m_pol=0, n_tor=NFP, strict=True),
    ):
        with pytest.raises(mivo.MivoError):
            failing()
        field = mivo.FourierField.from_json(QI_SURFACE)
        with mivo.Flock(field) as flock:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                assert mivo.coefficients(flock) == expected


def test_raising_mode_is_restored_when_someone_switched_it_off():
    _mivo_support.set_raising_mode(False)
    with pytest.raises(mivo.MivoValueError):
        mivo.FourierField([0], [0], [1.0], 0.0, 1.0, n_grid=1)
    assert _mivo_support.raising_mode()


# ---------------------------------------------------------------------------
# Coefficients


def raw_coefficients(path):
    """Every coefficient through the raw functions, as in the README."""
    import json

    s = json.loads(pathlib.Path(path).read_text())
    field = _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array(s["m"]), n=np.array(s["n"]), b_mn=np.array(s["b_mn"]),
        b_theta_covariant=s["b_theta_covariant"], b_phi_covariant=s["b_phi_covariant"], nfp=s["nfp"])
    flock, _ = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(
        64, s["iota"], field, s["m_pol"], s["n_tor"], s["nfp"])
    r = s["major_radius"]
    # A surface that gives its dr/dA_theta is computed with it.
    dr = s.get("dr_datheta") or _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(
        flock, s["psi_tor_edge"], s["sign_sqrtg"])
    lambda_a, lambda_b = _mivo.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr)
    deviation_a, deviation_b = _mivo.f90wrap_deviation__calc_deviation(flock)
    values = dict(
        nu_star_crit=_mivo.f90wrap_coefficients__calc_nu_star_crit(flock, r),
        deviation_a=deviation_a, deviation_b=deviation_b, lambda_a=lambda_a, lambda_b=lambda_b, dr_datheta=dr,
        lambda_s=_mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, r, dr),
        lambda_lc=_mivo.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 100, dr),
        remainder=_mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 100, dr),
        major_radius=r, psi_edge=s["psi_tor_edge"], sign_sqrtg=s["sign_sqrtg"])
    _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    _mivo.f90wrap_fourier_field__fourier_field_t_finalise(field)
    return values


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("path", [QI_SURFACE, LI383_SURFACE], ids=["qi", "li383"])
def test_coefficients_equal_the_raw_computation(path, threads):
    """Bit for bit, the flock and lambda_LC with the remainder in one pass
    included, whatever the thread count, on the adaptive integrals that the
    raw functions take (the default fixed node sets agree within their
    tolerance: test_fixed_nodes.py)."""
    expected = raw_coefficients(path)
    field = mivo.FourierField.from_json(path)
    with mivo.Flock(field, threads=threads, quadrature="adaptive") as flock:
        result = mivo.coefficients(flock, threads=threads)
    assert {key: result.to_dict()[key] for key in expected} == expected
    assert result.sanity_checks_passed
    assert result.n_eta == 100


def test_coefficients_are_a_frozen_record_with_their_meaning(qi):
    _, _, result = qi
    with pytest.raises(AttributeError):
        result.lambda_lc = 0.0
    names = [attribute for attribute, *_ in mivo.QUANTITIES]
    assert set(names) <= set(result.to_dict())
    for attribute, _, unit, _ in mivo.QUANTITIES:
        assert f"{attribute} [{unit}]" in mivo.Coefficients.__doc__


def test_arguments_override_what_the_field_knows(qi):
    _, flock, result = qi
    flipped = mivo.coefficients(flock, sign_sqrtg=-1)
    assert flipped.dr_datheta == -result.dr_datheta
    assert flipped.lambda_s == -result.lambda_s
    larger = mivo.coefficients(flock, major_radius=2 * result.major_radius)
    # q = (i_ref/eta_b)/(2 pi R): the critical collisionality grows with R.
    assert larger.nu_star_crit == pytest.approx(2 * result.nu_star_crit)


# ---------------------------------------------------------------------------
# Fields


def test_helicity_is_read_off_the_largest_mode_when_not_given():
    quasi_isodynamic = dict(b_theta=0.0, b_phi=1.0, nfp=4)
    cases = [
        ([0, 0, 1], [0, 1, 0], [1.0, 0.1, 0.01], (0, 4)),  # mirror term dominates
        ([0, 1, 0], [0, 0, 1], [1.0, -0.1, 0.01], (1, 0)),  # axisymmetric term dominates
        ([0, 1, 0], [0, 1, 1], [1.0, 0.1, 0.01], (1, 4)),  # helical term dominates
        ([0, 2, 0], [0, -1, 1], [1.0, 0.1, 0.01], (-2, 4)),
    ]
    for m, n, b_mn, helicity in cases:
        with mivo.FourierField(m, n, b_mn, n_grid=64, **quasi_isodynamic) as field:
            assert field.helicity == helicity
    with mivo.FourierField([0, 3], [0, 2], [1.0, 0.1], 0.0, 1.0, n_grid=64) as field:
        with pytest.raises(ValueError, match="give m_pol and n_tor"):
            field.helicity


def test_json_surface_carries_what_the_file_says(qi):
    field, flock, result = qi
    assert field.nfp == 5 and field.iota == 0.9 and field.helicity == (0, 5)
    assert (result.major_radius, result.psi_edge, result.sign_sqrtg) == (5.5, 0.35, 1)
    assert field.covariant_components == (0.05, 13.75)
    assert field.rel_accuracy == pytest.approx((4 / 200) ** 6)  # largest mode number 4
    assert field.b_mod(np.zeros((2, 3)), np.zeros((2, 3))).shape == (2, 3)


def test_json_without_the_mode_lists_is_refused(tmp_path):
    path = tmp_path / "surface.json"
    path.write_text('{"m": [0], "n": [0]}')
    with pytest.raises(ValueError, match="missing b_mn, b_theta_covariant, b_phi_covariant"):
        mivo.FourierField.from_json(path)
    path.write_text("{not json")
    with pytest.raises(ValueError, match="not a JSON file"):
        mivo.FourierField.from_json(path)
