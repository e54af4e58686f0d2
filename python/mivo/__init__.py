"""mivo: distance from omnigenity and bootstrap-current coefficients of one
stellarator flux surface.

    import mivo
    field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    with mivo.Flock(field) as flock:
        result = mivo.coefficients(flock)
    print(result.lambda_lc)

Importing the package switches the library into raising mode: its fatal
errors raise `MivoError` instead of ending the process, also for the raw
`_mivo` functions called in the same process (as `_mivo_support.FatalError`).
"""

import os as _os

# NumPy's BLAS on one thread unless the environment chooses otherwise: the
# package's matrix products are small, and BLAS threads spinning between
# them took half the CPU of a command without making it faster. This takes
# effect where mivo is imported before NumPy (the command line, the scan's
# workers, scripts that import mivo first); OPENBLAS_NUM_THREADS set in the
# environment wins.
_os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from ._checks import file_kind  # noqa: E402 - after the BLAS setting
from ._library import LIBRARY, LibraryWarning, MivoError, MivoValueError, SanityCheckError, SanityCheckWarning
from ._version import __version__  # noqa: F401 - the package's version
from .coefficients import QUANTITIES, Coefficients, coefficients
from .examples import example, examples
from .files import load_surface
from .fields import BoozerField, BoozerSurface, FourierField, SurfaceField
from .flock import Flock
from .inventory import file_info
from .orientation import Frame
from .scan import ScanInterrupted, WorkersCouldNotStart, scan

__all__ = [
    "BoozerField",
    "BoozerSurface",
    "Coefficients",
    "Flock",
    "Frame",
    "FourierField",
    "LibraryWarning",
    "MivoError",
    "MivoValueError",
    "QUANTITIES",
    "SanityCheckError",
    "SanityCheckWarning",
    "ScanInterrupted",
    "SurfaceField",
    "WorkersCouldNotStart",
    "coefficients",
    "example",
    "examples",
    "file_info",
    "file_kind",
    "load_surface",
    "scan",
]

LIBRARY.reset()
