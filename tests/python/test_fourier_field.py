"""Fourier-mode fields through the extension module."""

import numpy as np
import pytest

import _mivo
import _mivo_support

PREFIX = "f90wrap_fourier_field__"
init = getattr(_mivo, PREFIX + "fourier_field_init")
finalise = getattr(_mivo, PREFIX + "fourier_field_t_finalise")
b_mod = getattr(_mivo, PREFIX + "compute_b_mod__binding__fourier_field_t")
b_and_db = getattr(_mivo, PREFIX + "compute_b_and_db_dx__binding__fourie42a9")
b_sqrtg_db = getattr(_mivo, PREFIX + "compute_b_sqrtg_db_dx__binding__four1e51")
nabla_s = getattr(_mivo, PREFIX + "compute_nabla_s__binding__fourier_fi8d29")
rel_accuracy = getattr(_mivo, PREFIX + "rel_accuracy_b__binding__fourier_field_t")
covariant = getattr(_mivo, PREFIX + "get_covariant_components__binding__f0a87")


def get(component, handle):
    return getattr(_mivo, f"{PREFIX}fourier_field_t__get__{component}")(handle)


def put(component, handle, value):
    return getattr(_mivo, f"{PREFIX}fourier_field_t__set__{component}")(handle, value)


def make_field(m=(0, 1), n=(0, 0), b=(1.0, 0.1), b_theta=0.0, b_phi=1.0, **options):
    return init(
        m=np.array(m),
        n=np.array(n),
        b_mn=np.array(b, dtype=float),
        b_theta_covariant=b_theta,
        b_phi_covariant=b_phi,
        **options,
    )


@pytest.fixture
def fields():
    """Builds fields and releases every one at the end of the test."""
    made = []

    def build(*args, **kwargs):
        made.append(make_field(*args, **kwargs))
        return made[-1]

    yield build
    for handle in made:
        finalise(handle)


class Holder:
    """An object of the Python layer: it keeps its handle in `_handle`."""

    def __init__(self, handle):
        self._handle = handle


def test_defaults_and_values(fields):
    field = fields()
    assert get("nfp", field) == 1.0 and isinstance(get("nfp", field), float)
    assert get("n_grid", field) == 200
    assert get("mn_max", field) == 1
    assert get("initialized", field) is True
    assert get("b_theta_covariant", field) == 0.0
    assert get("b_phi_covariant", field) == 1.0
    assert b_mod(field, 0.0, 0.0) == pytest.approx(1.1, abs=1e-12)
    assert covariant(field) == (0.0, 1.0)
    assert nabla_s(field, 0.7, -2.0) == 1.0
    assert rel_accuracy(field) == pytest.approx((1 / 200) ** 6, rel=1e-14)


def test_field_periods_and_periodicity(fields):
    field = fields(nfp=5)
    assert get("nfp", field) == 5.0
    assert b_mod(field, 0.0, 0.0) == pytest.approx(1.1, abs=1e-12)
    assert b_mod(field, np.pi, 0.0) == pytest.approx(0.9, abs=1e-12)
    rng = np.random.default_rng(1)
    for theta, phi in rng.uniform(-4, 4, size=(5, 2)):
        b = b_mod(field, theta, phi)
        assert b_mod(field, theta + 2 * np.pi, phi) == pytest.approx(b, abs=1e-12)
        assert b_mod(field, theta, phi + 2 * np.pi / 5) == pytest.approx(b, abs=1e-12)
        assert b == pytest.approx(1 + 0.1 * np.cos(theta), abs=1e-10)


def test_toroidal_mode_and_derivatives(fields):
    field = fields(m=(0, 0), n=(1, 0), b=(0.1, 1.0), nfp=3)
    db_dx = np.zeros(3)
    b, returned = b_and_db(field, 0.0, np.pi / 6, db_dx)
    assert returned is db_dx
    assert b == pytest.approx(1 + 0.1 * np.cos(np.pi / 2), abs=1e-10)
    assert db_dx[0] == 0.0
    assert db_dx[1] == pytest.approx(0.0, abs=1e-10)
    assert db_dx[2] == pytest.approx(-0.3, abs=1e-9)
    assert b == b_mod(field, 0.0, np.pi / 6)


def test_synthesis_matches_the_direct_sum_of_modes(fields):
    rng = np.random.default_rng(7)
    m = rng.integers(0, 6, size=20)
    n = rng.integers(-4, 5, size=20)
    b = rng.normal(scale=0.05, size=20)
    b[0], m[0], n[0] = 1.0, 0, 0
    field = fields(m=m, n=n, b=b, nfp=4, n_grid=80)
    for theta, phi in rng.uniform(0, 2 * np.pi, size=(10, 2)):
        direct = np.sum(b * np.cos(m * theta - n * 4 * phi))
        assert b_mod(field, theta, phi) == pytest.approx(direct, abs=1e-6)


def test_float_mode_numbers_are_truncated_and_left_unchanged(fields):
    m = np.array([0.0, 1.9])
    field = init(m=m, n=np.array([0, 0]), b_mn=np.array([1.0, 0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0)
    try:
        assert get("mn_max", field) == 1
        assert b_mod(field, np.pi, 0.0) == pytest.approx(0.9, abs=1e-12)
        assert m.tolist() == [0.0, 1.9]
    finally:
        finalise(field)


def test_float32_output_is_filled_and_returned(fields):
    field = fields()
    db_dx = np.full(3, 7.0, dtype=np.float32)
    b, returned = b_and_db(field, 1.0, 0.3, db_dx)
    assert returned is db_dx
    assert db_dx.dtype == np.float32
    assert db_dx[0] == 0.0
    assert db_dx[1] == pytest.approx(-0.1 * np.sin(1.0), abs=1e-6)
    assert db_dx[2] == pytest.approx(0.0, abs=1e-6)


def test_component_writes_change_the_value_only(fields):
    field = fields()
    b = b_mod(field, 0.4, 0.2)
    assert put("n_grid", field, 100) is None
    assert rel_accuracy(field) == pytest.approx(1e-12, rel=1e-12)
    put("mn_max", field, 4)
    put("n_grid", field, 40)
    assert rel_accuracy(field) == pytest.approx(1e-6, rel=1e-12)
    put("nfp", field, 3.0)
    put("b_theta_covariant", field, 0.5)
    assert b_mod(field, 0.4, 0.2) == b
    assert covariant(field) == (0.5, 1.0)
    put("initialized", field, [1])  # any object, by its truth value
    assert get("initialized", field) is True
    with pytest.raises(TypeError):
        put("n_grid", field, 1.5)
    with pytest.raises(TypeError):
        put("nfp", field, "3")


def test_handle_forms(fields):
    field = fields()
    b = b_mod(field, 0.0, 0.0)
    assert b_mod(tuple(field), 0.0, 0.0) == b
    assert b_mod(Holder(field), 0.0, 0.0) == b
    assert get("n_grid", tuple(field)) == 200
    with pytest.raises(TypeError, match="^Handle must be a sequence$"):
        get("n_grid", Holder(field))


@pytest.mark.parametrize(
    "self, error, text",
    [
        (None, TypeError, "Argument self must be a Fortran derived-type instance"),
        (3.0, TypeError, "Argument self must be a Fortran derived-type instance"),
        ([1, 2, 3], ValueError, "Argument self has an invalid handle length"),
        ([1, 2, 3, 4, 5], ValueError, "Argument self has an invalid handle length"),
        (Holder(7), TypeError, "Failed to access handle sequence"),
        (Holder([1, 2]), ValueError, "Argument self has an invalid handle length"),
        ([0, 0, 0, 0], ValueError, "Argument self does not designate a live record"),
    ],
)
def test_method_handle_errors(self, error, text):
    with pytest.raises(error, match=f"^{text}"):
        b_mod(self, 0.0, 0.0)


@pytest.mark.parametrize(
    "handle, error, text",
    [
        (None, TypeError, "Handle must be a sequence"),
        ([1, 2, 3], ValueError, "Unexpected handle length"),
        ((1, 2, 3, 4, 5), ValueError, "Unexpected handle length"),
        ([12345, 0, 0, 0], ValueError, "Handle does not designate a live record"),
    ],
)
def test_component_handle_errors(handle, error, text):
    with pytest.raises(error, match=f"^{text}"):
        get("nfp", handle)


def test_destroyed_handles_raise_instead_of_crashing():
    field = make_field()
    finalise(field)
    stale = "does not designate a live record: it was destroyed, or was never made by this module"
    with pytest.raises(ValueError, match=f"^Argument self {stale}$"):
        b_mod(field, 0.0, 0.0)
    with pytest.raises(ValueError, match=f"^Handle {stale}$"):
        get("nfp", field)
    with pytest.raises(ValueError, match=f"^Argument this {stale}$"):
        finalise(field)
    # A handle whose upper words are not zero was never made here.
    live = make_field()
    try:
        with pytest.raises(ValueError, match="does not designate a live record"):
            b_mod(live[:2] + [0, 1], 0.0, 0.0)
    finally:
        finalise(live)


@pytest.mark.parametrize(
    "theta, error, text",
    [
        (np.array([2.0]), None, None),
        (np.float64(2.0), None, None),
        (2, None, None),
        (np.array([[2.0]], dtype=np.float32), None, None),
        (np.array([2.0, 3.0]), ValueError, "Argument theta must have exactly one element"),
        ("2", TypeError, "Argument theta must be a scalar number or NumPy array"),
        (None, TypeError, "Argument theta must be a scalar number or NumPy array"),
    ],
)
def test_scalar_arguments(fields, theta, error, text):
    field = fields()
    if error is None:
        assert b_mod(field, theta, 0.0) == pytest.approx(1 + 0.1 * np.cos(2.0), abs=1e-10)
    else:
        with pytest.raises(error, match=f"^{text}$"):
            b_mod(field, theta, 0.0)


def test_integer_scalar_from_float_array_is_cast_and_written_back(fields):
    nfp = np.array([5.7])
    field = fields(nfp=nfp)
    assert get("nfp", field) == 5.0
    assert nfp.tolist() == [5.0]


BASE = dict(m=np.array([0, 1]), n=np.array([0, 0]), b_mn=np.array([1.0, 0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0)


@pytest.mark.parametrize(
    "changes, error, text",
    [
        (dict(m=[0, 1]), TypeError, "Argument m must be a NumPy array"),
        (dict(n=(0, 0)), TypeError, "Argument n must be a NumPy array"),
        (dict(b_mn=1.0), TypeError, "Argument b_mn must be a NumPy array"),
        (dict(b_theta_covariant="0"), TypeError, "Argument b_theta_covariant must be a scalar number or NumPy array"),
        (dict(b_phi_covariant=np.ones(2)), ValueError, "Argument b_phi_covariant must have exactly one element"),
        (dict(nfp="5"), TypeError, "Argument nfp must be a scalar number or NumPy array"),
        (dict(n_grid=np.ones(3)), ValueError, "Argument n_grid must have exactly one element"),
        # Errors are detected in keyword order: m before b_phi_covariant.
        (dict(m="x", b_phi_covariant="x"), TypeError, "Argument m must be a NumPy array"),
        (dict(b_mn=None), TypeError, "missing required argument 'b_mn'"),
    ],
)
def test_init_argument_errors(changes, error, text):
    arguments = {**BASE, **changes}
    arguments = {key: value for key, value in arguments.items() if value is not None}
    with pytest.raises(error, match=f"^{text}$"):
        init(**arguments)


def test_init_ignores_the_extent_arguments(fields):
    field = init(1, 2, 3, **BASE)
    try:
        assert b_mod(field, 0.0, 0.0) == pytest.approx(1.1, abs=1e-12)
    finally:
        finalise(field)


def test_short_derivative_array_is_refused(fields):
    field = fields()
    for function in (b_and_db, b_sqrtg_db):
        with pytest.raises(ValueError, match="^Argument db_dx must have at least 3 elements$"):
            function(field, 0.0, 0.0, np.zeros(2))
        with pytest.raises(TypeError, match="^Argument db_dx must be a NumPy array$"):
            function(field, 0.0, 0.0, [0.0, 0.0, 0.0])


def test_library_errors_raise_in_raising_mode():
    cases = [
        (dict(nfp=0), " Error: nfp must be positive!"),
        (dict(n_grid=1), " Error: n_grid must be at least 2!"),
        (dict(nfp=0, n_grid=1), " Error: nfp must be positive!"),
        (dict(m=np.array([0, 1, 2])), " Error: m, n and b_mn must have the same length!"),
    ]
    for changes, first_line in cases:
        with pytest.raises(_mivo_support.FatalError) as caught:
            init(**{**BASE, **changes})
        assert caught.value.lines[0] == first_line
        assert caught.value.exit_status == 1


STOP_SNIPPET = """
import numpy as np, _mivo
p = "f90wrap_fourier_field__"
field = getattr(_mivo, p + "fourier_field_init")(
    m=np.array([0, 1]), n=np.array([0, 0]), b_mn=np.array([1.0, 0.1]),
    b_theta_covariant=0.0, b_phi_covariant=1.0)
print("built", flush=True)
{prepare}
{call}
print("not reached")
"""

UNINITIALIZE = 'getattr(_mivo, p + "fourier_field_t__set__initialized")(field, False)'


@pytest.mark.parametrize(
    "prepare, call, stream, text",
    [
        (UNINITIALIZE, 'getattr(_mivo, p + "compute_b_mod__binding__fourier_field_t")(field, 0.0, 0.0)',
         "stderr", "compute_B_and_dB_dx: fourier_field_t not initialized"),
        (UNINITIALIZE, 'getattr(_mivo, p + "compute_b_and_db_dx__binding__fourie42a9")(field, 0.0, 0.0, np.zeros(3))',
         "stderr", "compute_B_and_dB_dx: fourier_field_t not initialized"),
        (UNINITIALIZE, 'getattr(_mivo, p + "compute_b_sqrtg_db_dx__binding__four1e51")(field, 0.0, 0.0, np.zeros(3))',
         "stderr", "compute_B_sqrtg_dB_dx: fourier_field_t not initialized"),
        (UNINITIALIZE, 'getattr(_mivo, p + "get_covariant_components__binding__f0a87")(field)',
         "stderr", "get_covariant_components: fourier_field_t not initialized"),
        (UNINITIALIZE, 'getattr(_mivo, p + "compute_nabla_s__binding__fourier_fi8d29")(field, 0.0, 0.0)',
         "stderr", "compute_nabla_s: fourier_field_t not initialized"),
        ("", 'getattr(_mivo, p + "compute_b_sqrtg_db_dx__binding__four1e51")(field, 0.0, 0.0, np.zeros(3))',
         "stdout", " fourier_field_t does not provide sqrtg. Use compute_B_mod or compute_B_and_dB_dx instead!"),
        ("", 'getattr(_mivo, p + "fourier_field_init")(m=np.array([0]), n=np.array([0]), b_mn=np.array([1.0]),'
             ' b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=0)',
         "stdout", " Error: nfp must be positive!"),
        ("", 'getattr(_mivo, p + "fourier_field_init")(m=np.array([0]), n=np.array([0]), b_mn=np.array([1.0]),'
             ' b_theta_covariant=0.0, b_phi_covariant=1.0, n_grid=1)',
         "stdout", " Error: n_grid must be at least 2!"),
    ],
)
def test_library_stops_end_the_process(run_python, prepare, call, stream, text):
    result = run_python(STOP_SNIPPET.format(prepare=prepare, call=call))
    assert result.returncode == 1
    expected_stdout = "built\n" + (text + "\n" if stream == "stdout" else "")
    assert result.stdout == expected_stdout
    assert result.stderr == (text + "\n" if stream == "stderr" else "")


def test_rebuilding_keeps_fields_independent(fields):
    first = fields(b=(1.0, 0.1))
    second = fields(b=(2.0, 0.2))
    assert b_mod(first, 0.0, 0.0) == pytest.approx(1.1, abs=1e-12)
    assert b_mod(second, 0.0, 0.0) == pytest.approx(2.2, abs=1e-12)
    assert first != second
