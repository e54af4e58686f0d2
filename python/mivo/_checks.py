"""Checks of the inputs that every part of the package shares: arguments
(integers, thread counts, flux labels, helicities, numbers of lines) and
input files (a regular file, and which kind it is).

This module sits below the rest of the package and imports nothing of it.
"""

from __future__ import annotations

import dataclasses
import errno
import numbers
import os
import pathlib
import stat

import numpy as np

# -- arguments -----------------------------------------------------------------


def integer(value, name):
    """An integral argument as int: TypeError for a non-integer."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, np.integer)):
        if not (isinstance(value, (numbers.Real, np.floating)) and float(value).is_integer()):
            raise TypeError(f"{name} must be an integer, not {value!r}")
    return int(value)


def thread_count(value):
    """A thread count as int: TypeError for a non-integer, ValueError below 1."""
    threads = integer(value, "threads")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return threads


def optional_float(value):
    """None stays None; anything else is converted to float."""
    return None if value is None else float(value)


def flux_label(value, name, closed):
    """A normalised toroidal flux as float: ValueError outside [0, 1]
    (closed) or (0, 1], NaN included."""
    value = float(value)
    inside = 0.0 <= value <= 1.0 if closed else 0.0 < value <= 1.0
    if not inside:
        raise ValueError(f"{name} must lie in {'[0, 1]' if closed else '(0, 1]'}, not {value}")
    return value


# The smallest `lines` that always gives a flock three lines or more, as the
# derivatives over the label need (the flock takes the largest multiple of
# the denominator of its rationalised iota up to `lines`).
MIN_LINES = 4


def helicity_problem(m_pol, n_tor):
    """What is wrong with the helicity (M_pol, N_tor) of the contours of
    maximum B before any file is read, or None."""
    if n_tor == 0 and m_pol != 1:
        return f"M_pol must be 1 if N_tor=0 (contours of maximum B that close poloidally), not ({m_pol}, {n_tor})"
    return None


def helicity_of_mode(m, n, nfp):
    """(M_pol, N_tor) of the contours of a dominant mode cos(m theta - n nfp phi).

    n = 0: contours closing poloidally (quasi-axisymmetric), (1, 0). m = 0:
    contours closing toroidally (quasi-isodynamic), (0, nfp). Otherwise the
    contours m theta - n nfp phi = const, that is (m/n, nfp) when n divides m.
    """
    m, n = int(m), int(n)
    if n == 0:
        return 1, 0
    if m == 0:
        return 0, nfp
    if m % n:
        raise ValueError(
            f"the dominant mode (m, n) = ({m}, {n}) gives no integer helicity: give m_pol and n_tor"
        )
    return m // n, nfp


# How a helicity is written: mivo's (M_pol, N_tor), the contours of maximum B
# being M_pol theta - N_tor phi = const with N_tor = 0 or nfp (DESC writes it
# so too, and also with N = -nfp: the same contours as (-M, nfp)); or per
# field period, as simsopt writes it: (M, N) with B constant on
# M theta - N nfp phi.
HELICITY_CONVENTIONS = ("mivo", "per-period")


def helicity_for(helicity, nfp, convention="mivo"):
    """(M_pol, N_tor) in mivo's convention of `helicity` written in
    `convention` (one of HELICITY_CONVENTIONS) for a field of `nfp` periods;
    (M, -nfp), the same contours, becomes (-M, nfp). ValueError, in one line
    with the valid pairs and the translation, for a pair that the flock
    cannot take."""
    m, n = (int(value) for value in helicity)
    if convention == "per-period":
        if n not in (-1, 0, 1) or (n == 0 and m != 1):
            raise ValueError(f"helicity ({m}, {n}) per field period: mivo takes quasi-axisymmetric (1, 0), "
                             "quasi-isodynamic (0, 1) and quasi-helical (M, 1) or (M, -1)")
        return helicity_of_mode(m, n, nfp)
    if convention != "mivo":
        raise ValueError(f"the helicity convention is one of {', '.join(HELICITY_CONVENTIONS)}, not {convention!r}")
    if n == -nfp:
        m, n = -m, nfp
    if n in (0, nfp) and not helicity_problem(m, n):
        return m, n
    translated = ""
    if n in (-1, 1):
        translated = (f"; per field period, as simsopt writes it, ({m}, {n}) is mivo's "
                      f"{helicity_of_mode(m, n, nfp)}: give that, or name the convention per-period")
    raise ValueError(f"helicity ({m}, {n}) for nfp = {nfp}: mivo writes (M_pol, N_tor) with N_tor = 0 (then M_pol "
                     f"= 1) or N_tor = nfp, e.g. (1, 0), (0, {nfp}), (1, {nfp}), (-1, {nfp}){translated}")


# The vertical axes of a profile plot (`mivo.profile_plot`).
PLOT_SCALES = ("linear", "symlog")


# -- files -----------------------------------------------------------------------

_SPECIAL_FILES = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                  (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"))


def regular_file(path):
    """`path` as a pathlib.Path once it names a regular file (links
    followed): FileNotFoundError when nothing is there, ValueError for a
    directory, FIFO, socket or device. Reading a FIFO waits for a writer,
    inside the netCDF library where Ctrl-C cannot reach it. A file that
    `input_file` has checked is not checked again."""
    if isinstance(path, InputFile):
        return path.path
    path = pathlib.Path(path)
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, "No such file or directory", str(path)) from None
    if not stat.S_ISREG(mode):
        kind = next((name for test, name in _SPECIAL_FILES if test(mode)), "a special file")
        raise ValueError(f"{path}: is {kind}, not a regular file")
    return path


_NETCDF_SIGNATURES = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF")


@dataclasses.dataclass(frozen=True)
class InputFile:
    """A file checked on its way in: a regular file, of a recognised kind
    ('wout', 'boozmn' or 'json'). For a wout file, `toroidal_modes` is its
    `ntor` (None when the file does not say)."""

    path: pathlib.Path
    kind: str
    toroidal_modes: int | None = None

    # Wherever a path goes (open, messages), the checked file goes as its path.
    def __fspath__(self):
        return os.fspath(self.path)

    def __str__(self):
        return str(self.path)


def input_file(path):
    """The `InputFile` of `path`: ValueError for a file of no kind that the
    package reads, FileNotFoundError when there is none. The one check of a
    file on its way in: what it finds travels with the file."""
    if isinstance(path, InputFile):
        return path
    path = regular_file(path)
    with path.open("rb") as stream:
        head = stream.read(8)
    if head.startswith(_NETCDF_SIGNATURES):
        return _netcdf_input(path)
    if head.lstrip()[:1] == b"{":
        return InputFile(path, "json")
    raise ValueError(f"{path}: not a VMEC wout, boozmn or JSON surface file")


def file_kind(path):
    """The kind of an input file, from its content (not its name).

    Parameters
    ----------
    path : str or path-like
        The file.

    Returns
    -------
    str
        'wout' (a VMEC equilibrium), 'boozmn' (a booz_xform spectrum) or
        'json' (a mode list).

    Raises
    ------
    FileNotFoundError
        When there is no such file.
    ValueError
        For a directory, FIFO, socket or device, and for a file of any
        other kind.

    Examples
    --------
    >>> import mivo
    >>> mivo.file_kind(mivo.example("wout_li383_1.4m.nc"))
    'wout'
    """
    return input_file(path).kind


def _netcdf_input(path):
    """The `InputFile` of a netCDF file; a file that the netCDF library
    cannot read is a ValueError naming it."""
    # netCDF4 is imported when a netCDF file is first read, not with mivo.
    import netCDF4

    try:
        with netCDF4.Dataset(path) as data:
            names = set(data.variables)
            if "bmnc_b" in names:
                return InputFile(path, "boozmn")
            if {"rmnc", "bmnc", "phi"} <= names:
                return InputFile(path, "wout", _toroidal_modes(data))
    except (OSError, RuntimeError, UnicodeDecodeError) as error:
        raise ValueError(f"{path}: not a readable netCDF file ({error})") from None
    raise ValueError(f"{path}: a netCDF file, but neither a VMEC wout nor a boozmn file")


def _toroidal_modes(data):
    """`ntor` of a wout file as int, None when absent or not one number."""
    if "ntor" not in data.variables:
        return None
    value = np.asarray(data.variables["ntor"][...])
    return int(value) if value.size == 1 else None
