"""Surfaces from files, recognised by their content: a VMEC equilibrium
(wout, netCDF), a Boozer spectrum (boozmn, netCDF) or a JSON mode list."""

import pathlib

from ._inputs import regular_file
from .fields import BoozerField, FourierField

_NETCDF_SIGNATURES = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF")


def file_kind(path):
    """'wout', 'boozmn' or 'json', from the file's content; ValueError for
    anything else."""
    path = regular_file(path)
    with path.open("rb") as stream:
        head = stream.read(8)
    if head.startswith(_NETCDF_SIGNATURES):
        names = _variable_names(path)
        if "bmnc_b" in names:
            return "boozmn"
        if {"rmnc", "bmnc", "phi"} <= names:
            return "wout"
        raise ValueError(f"{path}: a netCDF file, but neither a VMEC wout nor a boozmn file")
    if head.lstrip()[:1] == b"{":
        return "json"
    raise ValueError(f"{path}: not a VMEC wout, boozmn or JSON surface file")


def _variable_names(path):
    """The variable names of a netCDF file; a file that the netCDF library
    cannot read is a ValueError naming it."""
    import netCDF4

    try:
        with netCDF4.Dataset(path) as data:
            return set(data.variables)
    except (OSError, RuntimeError, UnicodeDecodeError) as error:
        raise ValueError(f"{path}: not a readable netCDF file ({error})") from None


def load_surface(path, s=0.5, n_grid=None, *, threads=1):
    """The surface field of any supported file: the JSON surface as it is,
    the surface s of a boozmn or wout file. n_grid: the grid of the spline of
    a Fourier-mode field (default 200, or the JSON file's). threads: the load
    of a wout file runs on up to this many threads (default one), with the
    same results for any count."""
    kind = file_kind(path)
    if kind == "json":
        return FourierField.from_json(path, n_grid=n_grid)
    if not 0.0 < float(s) <= 1.0:  # before the load, which takes seconds
        raise ValueError(f"s is the normalised toroidal flux, in (0, 1], not {s}")
    if kind == "boozmn":
        return FourierField.from_boozmn(path, s, n_grid=n_grid or 200)
    return BoozerField.load(path, threads=threads).surface(s)
