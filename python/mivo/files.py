"""Surfaces from files, recognised by their content: a VMEC equilibrium
(wout, netCDF), a Boozer spectrum (boozmn, netCDF) or a JSON mode list."""

import warnings

from ._checks import input_file
from .fields import BoozerField, FourierField


def load_surface(path, s=None, n_grid=None, *, index=None, threads=1, verbose=False):
    """The surface field of any supported file: the JSON surface as it is,
    the surface s of a boozmn or wout file (default 0.5), or the `index`-th
    transformed surface of a boozmn file. n_grid: the grid of the spline of
    a Fourier-mode field (default 200, or the JSON file's). threads: the load
    of a wout file runs on up to this many threads (default one), with the
    same results for any count. verbose: show the stages of the load of a
    wout file on standard error.

    A JSON mode list holds one surface: s given for it is not used, and a
    warning says so; `index` is only for a boozmn file."""
    checked = input_file(path)
    if index is not None and checked.kind != "boozmn":
        raise ValueError(f"{checked.path}: a {checked.kind} file has no transformed surfaces to pick by index; "
                         "give s")
    if checked.kind == "json":
        field = FourierField.from_json(checked, n_grid=n_grid)
        if s is not None and s != field.s:
            warnings.warn(f"{checked.path}: a JSON mode list holds one surface (s = {field.s}); s = {s} is not used",
                          stacklevel=2)
        return field
    if index is None:
        s = 0.5 if s is None else s
        if not 0.0 < float(s) <= 1.0:  # before the load, which takes seconds
            raise ValueError(f"s is the normalised toroidal flux, in (0, 1], not {s}")
    if checked.kind == "boozmn":
        return FourierField.from_boozmn(checked, s if index is None else None, n_grid=n_grid or 200, index=index)
    return BoozerField.load(checked, threads=threads, verbose=verbose).surface(s)
