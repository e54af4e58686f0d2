import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _mivo
import _mivo_support


@pytest.fixture(autouse=True)
def load_time_state():
    """Every test starts from the library's state at load, except that fatal
    errors raise instead of ending the test process; tests of the default,
    process-ending behaviour run a fresh interpreter (run_python)."""
    _mivo.f90wrap_error_handling__set_unsafe_mode(False)
    _mivo.f90wrap_error_handling__reset_failed_check_counter()
    _mivo_support.set_raising_mode(True)
    yield
    _mivo_support.set_raising_mode(False)
    _mivo.f90wrap_error_handling__set_unsafe_mode(False)
    _mivo.f90wrap_error_handling__reset_failed_check_counter()


LI383_WOUT = pathlib.Path(__file__).parents[2] / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"


@pytest.fixture(scope="session")
def li383_equilibrium():
    """The li383 equilibrium at the default orders, loaded once for the tests
    that only read it (each load takes seconds)."""
    import mivo

    with mivo.BoozerField.load(LI383_WOUT) as equilibrium:
        yield equilibrium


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


@pytest.fixture
def raising():
    """The exception of library failures (raising mode is on in every test)."""
    assert _mivo_support.raising_mode()
    return _mivo_support.FatalError


def fourier_field(modes, nfp=1, b_theta=0.0, b_phi=1.0, **options):
    """A Fourier-mode field from (m, n, b) triples."""
    m, n, b = zip(*modes)
    return _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array(m),
        n=np.array(n),
        b_mn=np.array(b, dtype=float),
        b_theta_covariant=b_theta,
        b_phi_covariant=b_phi,
        nfp=nfp,
        **options,
    )


def release_field(handle):
    _mivo.f90wrap_fourier_field__fourier_field_t_finalise(handle)


def release_flock(handle):
    _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(handle)


def make_flock(field, iota, m_pol, n_tor, nfp, max_n_fieldlines=20, **options):
    return _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines, iota, field, m_pol, n_tor, nfp, **options
    )


@pytest.fixture
def records():
    """Collects fields and flocks made by a test and releases them afterwards."""
    made = []

    class Records:
        def field(self, *args, **kwargs):
            handle = fourier_field(*args, **kwargs)
            made.append((release_field, handle))
            return handle

        def flock(self, *args, **kwargs):
            handle, split = make_flock(*args, **kwargs)
            made.append((release_flock, handle))
            return handle, split

    yield Records()
    for release, handle in reversed(made):
        release(handle)


# B = B0 (1 + eps (1 - cos(nfp phi))): an exactly omnigenous well with its
# maxima at phi = +-pi/nfp and its minimum at the origin.
NFP = 5
WELL = [(0, 0, 1.1), (0, 1, -0.1)]
