"""Sanity checks, unsafe mode and the library's failure paths."""

import numpy as np
import pytest

import _mivo
import _mivo_support

set_unsafe_mode = _mivo.f90wrap_error_handling__set_unsafe_mode
reset_counter = _mivo.f90wrap_error_handling__reset_failed_check_counter
did_fail = _mivo.f90wrap_error_handling__did_fail_any_sanity_check


def unsafe_mode_is_on():
    """Unsafe mode is on exactly when a failed sanity check is only counted
    (raising mode, on in every test, turns the stop into an exception)."""
    try:
        _mivo_support.selftest_sanity_check(["probe"])
        return True
    except _mivo_support.FatalError:
        return False


def test_help_texts():
    assert set_unsafe_mode.__doc__ == "Toggle unsafe mode for sanity checks.\n\n"
    assert reset_counter.__doc__ == "Reset the failed sanity check counter to zero.\n\n"
    assert did_fail.__doc__ == "Return .true. if any sanity check has failed since the last reset.\n\n"


def test_nothing_failed_right_after_import(run_python):
    result = run_python(
        """
        import _mivo
        print(_mivo.f90wrap_error_handling__did_fail_any_sanity_check())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False\n"


@pytest.mark.parametrize(
    "value, on",
    [
        (True, True),
        (np.array([1], dtype=np.int32), True),
        (np.array([1], dtype=np.int64), True),
        (1, True),
        (np.float64(2.0), True),
        (0.0, False),
        (False, False),
        (np.array([0]), False),
    ],
)
def test_set_unsafe_mode_accepts_numbers_and_one_element_arrays(value, on):
    set_unsafe_mode(not on)
    assert set_unsafe_mode(value) is None
    assert unsafe_mode_is_on() is on


@pytest.mark.parametrize(
    "value, error, text",
    [
        (np.array([1, 0]), ValueError, "Argument value must have exactly one element"),
        (np.zeros((0,)), ValueError, "Argument value must have exactly one element"),
        ("1", TypeError, "Argument value must be a scalar number or NumPy array"),
        (None, TypeError, "Argument value must be a scalar number or NumPy array"),
        ([1], TypeError, "Argument value must be a scalar number or NumPy array"),
    ],
)
def test_set_unsafe_mode_rejects_what_is_not_one_number(value, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        set_unsafe_mode(value)
    assert not unsafe_mode_is_on()


def test_set_unsafe_mode_keywords():
    set_unsafe_mode(value=True)
    assert unsafe_mode_is_on()
    with pytest.raises(TypeError):
        set_unsafe_mode()
    with pytest.raises(TypeError):
        set_unsafe_mode(flag=True)


def test_logical_given_as_float_array_is_cast_and_written_back():
    value = np.array([1.7])
    set_unsafe_mode(value)
    assert unsafe_mode_is_on()
    # The library saw the truncated integer 1; the caller's array holds it now.
    assert value.dtype == np.float64
    assert value[0] == 1.0


def test_counter_counts_failed_checks_in_unsafe_mode_only():
    set_unsafe_mode(True)
    assert not did_fail()
    _mivo_support.selftest_sanity_check(["first"])
    _mivo_support.selftest_sanity_check(["second"])
    assert did_fail() is True

    # Turning unsafe mode off keeps the count; resetting keeps the mode.
    set_unsafe_mode(False)
    assert did_fail()
    set_unsafe_mode(True)
    reset_counter()
    assert did_fail() is False
    assert unsafe_mode_is_on()


def test_functions_without_arguments_ignore_what_they_are_given():
    assert reset_counter(1, 2, x=3) is None
    assert did_fail("anything") is False


def test_raising_mode_turns_a_fatal_error_into_an_exception():
    _mivo_support.set_raising_mode(False)
    assert not _mivo_support.raising_mode()
    _mivo_support.set_raising_mode(True)
    with pytest.raises(_mivo_support.FatalError) as caught:
        _mivo_support.selftest_fatal(["Error in linspace: n must be at least 2."])
    assert isinstance(caught.value, RuntimeError)
    assert str(caught.value) == "Error in linspace: n must be at least 2."
    assert caught.value.lines == [" Error in linspace: n must be at least 2."]
    assert caught.value.exit_status == 1
    assert caught.value.stop_text is False

    with pytest.raises(_mivo_support.FatalError) as caught:
        _mivo_support.selftest_stop(["max_denom must be positive"])
    assert caught.value.stop_text is True
    with pytest.raises(_mivo_support.FatalError) as caught:
        _mivo_support.selftest_exit_status(["failed"], -1)
    assert caught.value.exit_status == -1

    # The library goes on working afterwards, still in raising mode.
    assert _mivo_support.raising_mode()
    assert did_fail() is False


def test_fatal_error_prints_its_lines_after_everything_printed_before(run_python):
    result = run_python(
        """
        import sys
        import _mivo, _mivo_support
        print("printed by Python first")
        sys.stderr.write("python stderr\\n")
        _mivo_support.selftest_fatal(["Integration result is NaN!", "second line"])
        print("never reached")
        """
    )
    assert result.returncode == 1
    assert result.stdout == "printed by Python first\n Integration result is NaN!\n second line\n"
    assert result.stderr == "python stderr\n"


def test_stop_text_goes_to_standard_error(run_python):
    result = run_python(
        """
        import _mivo, _mivo_support
        print("before")
        _mivo_support.selftest_stop(["max_denom must be positive"])
        """
    )
    assert result.returncode == 1
    assert result.stdout == "before\n"
    assert result.stderr == "max_denom must be positive\n"


def test_exit_status_minus_one_is_seen_as_255(run_python):
    result = run_python(
        """
        import _mivo, _mivo_support
        _mivo_support.selftest_exit_status(["cannot continue"], -1)
        """
    )
    assert result.returncode == 255
    assert result.stdout == " cannot continue\n"


def test_warning_lines_keep_their_place_and_the_process_goes_on(run_python):
    result = run_python(
        """
        import _mivo, _mivo_support
        print("one")
        _mivo_support.selftest_warning(["warning: careful", "second"])
        print("two")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "one\n warning: careful\n second\ntwo\n"


def test_failed_sanity_check_stops_unless_unsafe(run_python):
    stopped = run_python(
        """
        import _mivo, _mivo_support
        _mivo_support.selftest_sanity_check(["error: provided field violates stellarator symmetry too strongly!"])
        print("never reached")
        """
    )
    assert stopped.returncode == 1
    assert stopped.stdout == " error: provided field violates stellarator symmetry too strongly!\n"

    counted = run_python(
        """
        import _mivo, _mivo_support
        _mivo.f90wrap_error_handling__set_unsafe_mode(True)
        _mivo_support.selftest_sanity_check(["error: origin"])
        print(_mivo.f90wrap_error_handling__did_fail_any_sanity_check())
        """
    )
    assert counted.returncode == 0, counted.stderr
    assert counted.stdout == " error: origin\nTrue\n"


HIDE_NUMPY_CORE = """
import sys
import importlib, importlib.abc
import numpy
umath = numpy._core._multiarray_umath

class Hide(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name in HIDDEN:
            raise ModuleNotFoundError(name)
        return None

for name in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath"):
    sys.modules.pop(name, None)
sys.meta_path.insert(0, Hide())
try:
    importlib.import_module("numpy._core._multiarray_umath")
    raise SystemExit("numpy._core is still importable")
except ModuleNotFoundError:
    pass
"""


def test_import_falls_back_to_numpy_core(run_python):
    """A NumPy without numpy._core but with numpy.core still imports."""
    result = run_python(
        'HIDDEN = {"numpy._core._multiarray_umath"}\n'
        + HIDE_NUMPY_CORE
        + 'sys.modules["numpy.core._multiarray_umath"] = umath\n'
        + "import _mivo\n"
        + "print(_mivo.f90wrap_error_handling__did_fail_any_sanity_check())\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False\n"


def test_import_without_numpy_core_fails_with_import_error(run_python):
    result = run_python(
        'HIDDEN = {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}\n'
        + HIDE_NUMPY_CORE
        + "try:\n"
        + "    import _mivo\n"
        + "except ImportError as error:\n"
        + "    print(error)\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "numpy._core.multiarray failed to import\n"
