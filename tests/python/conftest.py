import subprocess
import sys
import textwrap

import pytest

import _mivo
import _mivo_support


@pytest.fixture(autouse=True)
def load_time_state():
    """Every test starts and ends with the library's state at load."""

    def reset():
        _mivo_support.set_raising_mode(False)
        _mivo.f90wrap_error_handling__set_unsafe_mode(False)
        _mivo.f90wrap_error_handling__reset_failed_check_counter()

    reset()
    yield
    reset()


@pytest.fixture
def run_python():
    """Run a snippet in a fresh interpreter; fatal errors end that process only."""

    def run(code):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=120,
        )

    return run
