"""Surfaces from files, recognised by their content: a VMEC equilibrium
(wout, netCDF), a Boozer spectrum (boozmn, netCDF) or a JSON mode list."""

from ._checks import input_file
from .fields import BoozerField, FourierField


def load_surface(path, s=0.5, n_grid=None, *, threads=1, verbose=False):
    """The surface field of any supported file: the JSON surface as it is,
    the surface s of a boozmn or wout file. n_grid: the grid of the spline of
    a Fourier-mode field (default 200, or the JSON file's). threads: the load
    of a wout file runs on up to this many threads (default one), with the
    same results for any count. verbose: show the stages of the load of a
    wout file on standard error."""
    checked = input_file(path)
    if checked.kind == "json":
        return FourierField.from_json(checked, n_grid=n_grid)
    if not 0.0 < float(s) <= 1.0:  # before the load, which takes seconds
        raise ValueError(f"s is the normalised toroidal flux, in (0, 1], not {s}")
    if checked.kind == "boozmn":
        return FourierField.from_boozmn(checked, s, n_grid=n_grid or 200)
    return BoozerField.load(checked, threads=threads, verbose=verbose).surface(s)
