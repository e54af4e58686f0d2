"""Flocks of field lines, field lines and maxima lists through the extension module."""

import ctypes

import numpy as np
import pytest

import _mivo
from conftest import NFP, WELL

P = "f90wrap_fieldline_mod__"
get_line = getattr(_mivo, P + "flock_of_fieldlines_t__array_getitem1fb5")
set_line = getattr(_mivo, P + "flock_of_fieldlines_t__array_setitemca52")
count_lines = getattr(_mivo, P + "flock_of_fieldlines_t__array_len__fidbe7")
new_line = getattr(_mivo, P + "fieldline_t_initialise")
release_line = getattr(_mivo, P + "fieldline_t_finalise")
release_flock = getattr(_mivo, P + "flock_of_fieldlines_t_finalise")
new_maxima = _mivo.f90wrap_make_fieldline__maxima_t_initialise
release_maxima = _mivo.f90wrap_make_fieldline__maxima_t_finalise

LINE_COMPONENTS = {
    "xi_0": ("get__xi_0", "set__xi_0"),
    "theta_0": ("get__theta_0", "set__theta_0"),
    "phi_0": ("get__phi_0", "set__phi_0"),
    "iota": ("get__iota", "set__iota"),
    "eta_b": ("get__eta_b", "set__eta_b"),
    "delta_eta": ("get__delta_eta", "set__delta_eta"),
    "integral_lambda_b_over_b_squared": ("get__integral_lambda_b_35fa", "set__integral_lambda_b_3ad8"),
    "delta_aspect_ratio": ("get__delta_aspect_ratio", "set__delta_aspect_ratio"),
    "integral_one_over_b_squared": ("get__integral_one_over_a7fb", "set__integral_one_over_c570"),
    "radial_drift": ("get__radial_drift", "set__radial_drift"),
    "integral_nabla_s_over_b_squared": ("get__integral_nabla_s_o78e4", "set__integral_nabla_s_o728f"),
}

def line_get(name, handle):
    return getattr(_mivo, P + "fieldline_t__" + LINE_COMPONENTS[name][0])(handle)

def line_set(name, handle, value):
    return getattr(_mivo, P + "fieldline_t__" + LINE_COMPONENTS[name][1])(handle, value)

def flock_get(name, handle):
    return getattr(_mivo, f"{P}flock_of_fieldlines_t__get__{name}")(handle)

def view(function, handle):
    return getattr(_mivo, function)(handle)

def values_at(view_tuple):
    """The doubles an array view designates, copied out of the record."""
    rank, type_code, shape, address = view_tuple
    assert (rank, type_code) == (1, 11)
    if shape[0] == 0:
        return np.zeros(0)
    return np.array((ctypes.c_double * shape[0]).from_address(address))

@pytest.fixture
def well_flock(records):
    field = records.field(WELL, nfp=NFP, b_theta=0.0, b_phi=1.0)
    flock, split = records.flock(field, 0.9, 0.0, NFP, NFP, max_n_fieldlines=20)
    return field, flock, split

def test_flock_of_the_symmetric_well(well_flock):
    _, flock, split = well_flock
    assert split == 0
    assert count_lines(flock) == 11
    assert flock_get("iota", flock) == pytest.approx(10 / 11, rel=1e-14)
    assert flock_get("iota_p", flock) == pytest.approx(2 * np.pi / 11, rel=1e-12)
    assert flock_get("m_pol", flock) == 0.0 and flock_get("nfp", flock) == NFP
    i_ref = flock_get("i_ref", flock)
    eta_b = flock_get("eta_b", flock)
    delta_etas = set()
    for index in range(1, 12):
        line = get_line(flock, index)
        phi_max = values_at(view(P + "fieldline_t__array__phi_max", line))
        errors = values_at(view(P + "fieldline_t__array__phi_max_error", line))
        b_max = values_at(view(P + "fieldline_t__array__b_max", line))
        # The maxima of the well, found to within their error estimates and
        # then moved inward by them.
        assert np.all((errors > 0) & (errors < 1e-6))
        assert phi_max == pytest.approx([-np.pi / NFP + errors[0], np.pi / NFP - errors[1]], abs=errors.max())
        assert -np.pi / NFP < phi_max[0] and phi_max[1] < np.pi / NFP
        assert b_max == pytest.approx([1.2, 1.2], abs=1e-10)
        assert line_get("phi_0", line) == 0.0
        assert line_get("xi_0", line) == pytest.approx(2 * np.pi * (index - 1) / 11, abs=1e-14)
        assert line_get("eta_b", line) == eta_b
        delta_etas.add(round(line_get("delta_eta", line), 12))
        bounce = 1.0 * line_get("integral_lambda_b_over_b_squared", line)
        assert bounce == pytest.approx(i_ref, rel=1e-9)
        assert line_get("delta_aspect_ratio", line) == pytest.approx(0.0, abs=1e-9)
    assert len(delta_etas) == 1

def test_split_flag_comes_back_in_an_array_too(records):
    field = records.field(WELL, nfp=NFP)
    split = np.array([7], dtype=np.int32)
    flock, flag = records.flock(field, 0.9, 0.0, NFP, NFP, split_maxima=split)
    assert flag == 0 and split[0] == 0

def test_element_access(well_flock):
    _, flock, _ = well_flock
    records_total = count_lines(flock)
    for bad in (0, records_total + 1, -1):
        with pytest.raises(RuntimeError, match="^array index out of range$"):
            get_line(flock, bad)
        with pytest.raises(RuntimeError, match="^array index out of range$"):
            set_line(flock, bad, new_line())

    first, second = get_line(flock, 1), get_line(flock, 1)
    assert first != second
    line_set("xi_0", first, 42.0)
    assert line_get("xi_0", second) == 42.0
    assert line_get("xi_0", get_line(flock, index=1)) == 42.0
    # Two views of one line share the address of the reals inside the record.
    assert view(P + "fieldline_t__array__phi_max", first) == view(P + "fieldline_t__array__phi_max", second)

def test_element_write_copies_every_component(well_flock):
    _, flock, _ = well_flock
    source = new_line()
    try:
        for k, name in enumerate(LINE_COMPONENTS):
            line_set(name, source, 0.5 + k)
        np.testing.assert_array_equal(values_at(view(P + "fieldline_t__array__b_max", source)), [0.0, 0.0])
        assert set_line(flock, 2, source) is None
        line_set("xi_0", source, -1.0)
        target = get_line(flock, 2)
        for k, name in enumerate(LINE_COMPONENTS):
            assert line_get(name, target) == 0.5 + k
        np.testing.assert_array_equal(values_at(view(P + "fieldline_t__array__phi_max", target)), [0.0, 0.0])

        class Holder:
            _handle = source

        set_line(flock, 3, Holder())
        assert line_get("xi_0", get_line(flock, 3)) == -1.0
    finally:
        release_line(source)

@pytest.mark.parametrize(
    "value, error, text",
    [
        (3.0, TypeError, "Value must be a handle sequence or object with _handle"),
        ([1, 2], ValueError, "Unexpected handle length"),
        ([0, 0, 0, 0], ValueError, "Argument value does not designate a live record"),
    ],
)
def test_element_write_value_errors(well_flock, value, error, text):
    _, flock, _ = well_flock
    with pytest.raises(error, match=f"^{text}"):
        set_line(flock, 1, value)

def test_borrowed_lines_live_and_die_with_their_flock(records):
    field = records.field(WELL, nfp=NFP)
    flock, _ = make_flock_raw(field)
    line = get_line(flock, 1)
    with pytest.raises(ValueError, match="borrowed from another record"):
        release_line(line)
    assert line_get("phi_0", line) == 0.0  # still there
    with pytest.raises(TypeError, match="designates a fieldline_t, not a flock_of_fieldlines_t"):
        release_flock(line)
    release_flock(flock)
    with pytest.raises(ValueError, match="^Handle does not designate a live record"):
        line_get("phi_0", line)
    with pytest.raises(ValueError, match="^Argument this does not designate a live record"):
        release_flock(flock)

def make_flock_raw(field):
    return _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(8, 0.9, field, 0.0, NFP, NFP)

def test_flock_length_follows_max_n_fieldlines(records):
    field = records.field(WELL, nfp=NFP)
    flock, _ = records.flock(field, 0.9, 0.0, NFP, NFP, max_n_fieldlines=8)
    assert count_lines(flock) == 8

def test_fresh_records(records):
    line = new_line()
    maxima = new_maxima()
    try:
        for name in LINE_COMPONENTS:
            assert line_get(name, line) == 0.0
        for component in ("phi_max", "phi_max_error", "b_max"):
            rank, code, shape, address = view(P + "fieldline_t__array__" + component, line)
            assert (rank, code, shape) == (1, 11, (2,)) and address != 0
        assert _mivo.f90wrap_make_fieldline__maxima_t__get__n(maxima) == 0
        _mivo.f90wrap_make_fieldline__maxima_t__set__n(maxima, 3)
        assert _mivo.f90wrap_make_fieldline__maxima_t__get__n(maxima) == 3
        for component in ("phi", "b", "b_error", "phi_error"):
            assert view(f"f90wrap_make_fieldline__maxima_t__array__{component}", maxima) == (1, 11, (0,), 0)
        with pytest.raises(TypeError, match="designates a maxima_t, not a fieldline_t"):
            line_get("xi_0", maxima)
    finally:
        release_line(line)
        release_maxima(maxima)
    with pytest.raises(ValueError, match="does not designate a live record"):
        release_maxima(maxima)

@pytest.mark.parametrize(
    "changes, error, text",
    [
        (dict(field=None), TypeError, "Argument field must be a Fortran derived-type instance"),
        (dict(field=[1, 2, 3]), ValueError, "Argument field has an invalid handle length"),
        (dict(max_n_fieldlines="20"), TypeError, "Argument max_n_fieldlines must be a scalar number or NumPy array"),
        (dict(iota=np.zeros(2)), ValueError, "Argument iota must have exactly one element"),
        (dict(nfp="5"), TypeError, "Argument nfp must be a scalar number or NumPy array"),
        (dict(split_maxima=np.zeros(2, dtype=np.int32)), ValueError, "Argument split_maxima must have exactly one element"),
        (dict(m_pol="x", field=None), TypeError, "Argument field must be a Fortran derived-type instance"),
    ],
)
def test_flock_argument_errors(records, changes, error, text):
    field = records.field(WELL, nfp=NFP)
    arguments = dict(max_n_fieldlines=20, iota=0.9, field=field, m_pol=0.0, n_tor=NFP, nfp=NFP)
    arguments.update(changes)
    with pytest.raises(error, match=f"^{text}$"):
        _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(**arguments)

def test_a_flock_is_not_a_field(well_flock):
    _, flock, _ = well_flock
    with pytest.raises(TypeError, match="^Argument field designates a flock_of_fieldlines_t, not a fourier_field_t"):
        _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(20, 0.9, flock, 0.0, NFP, NFP)

def test_invalid_contour_numbers_stop_after_every_line(run_python):
    result = run_python(
        """
        import numpy as np, _mivo
        field = _mivo.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.1, -0.1]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=5)
        _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(20, 0.9, field, 0.0, 3.0, 5.0)
        """
    )
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert lines[0] == " nonzero N_tor must be equal nfp"
    assert lines[1] == " Error: not valid input:"
    assert [line.split(":")[0] for line in lines[2:]] == [" M_pol", " N_tor", " nfp", " iota"]
    assert float(lines[3].split(":")[1]) == 3.0

def test_unsafe_mode_builds_a_flock_on_a_field_with_a_maximum_at_the_origin(records, capfd):
    _mivo.f90wrap_error_handling__set_unsafe_mode(True)
    field = records.field([(0, 0, 1.0), (0, 2, 0.1)], nfp=NFP)
    flock, split = records.flock(field, 0.9, 0.0, NFP, NFP)
    assert _mivo.f90wrap_error_handling__did_fail_any_sanity_check()
    assert split == 1
    printed = capfd.readouterr().out
    assert " error: The origin of the IDEAL omnigenous configuration" in printed
    assert printed.count(" warning in make_flock_from_labels: ") == 1
    # Three equal maxima per line (phi = 0, +-pi/5): each side takes the one
    # closest to phi_0 = 0, so one end sits on the maximum at the origin.
    line = get_line(flock, 1)
    phi_max = values_at(view(P + "fieldline_t__array__phi_max", line))
    b_max = values_at(view(P + "fieldline_t__array__b_max", line))
    assert b_max == pytest.approx([1.1, 1.1], abs=1e-12)
    assert phi_max[0] < phi_max[1]
    assert min(abs(phi_max)) < 1e-6 and max(abs(phi_max)) == pytest.approx(np.pi / NFP, abs=1e-6)

def test_covariant_factor_is_checked_after_the_integrals(records, raising):
    field = records.field(WELL, nfp=NFP, b_theta=0.0, b_phi=0.0)
    with pytest.raises(raising) as caught:
        records.flock(field, 0.9, 0.0, NFP, NFP)
    assert caught.value.lines[0] == " error: covariant factor B_phi + iota*B_theta must be positive."
    assert len(caught.value.lines) == 4
