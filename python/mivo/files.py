"""Surfaces from files, recognised by their content: a VMEC equilibrium
(wout, netCDF), a Boozer spectrum (boozmn, netCDF) or a JSON mode list."""

import warnings

from ._checks import input_file
from .fields import BoozerField, FourierField


def load_surface(path, s=None, n_grid=None, *, index=None, threads=1, verbose=False):
    """The surface field of any supported file, recognised by its content.

    A JSON mode list gives its surface as it is, a boozmn file its surface s
    or its `index`-th transformed surface (`FourierField.from_boozmn`), a
    VMEC wout file its surface s after the transform to Boozer coordinates
    (`BoozerField.load`).

    Parameters
    ----------
    path : str or path-like
        A VMEC wout file, a boozmn file or a JSON mode list.
    s : float, optional
        Normalised toroidal flux of the surface, 0 < s <= 1 (default 0.5).
        A JSON mode list holds one surface: s given for it is not used, and
        a warning says so.
    n_grid : int, optional
        The grid of the spline of a Fourier-mode field (default 200, or the
        JSON file's).
    index : int, optional
        The index-th transformed surface of a boozmn file, in increasing s
        (`mivo.file_info(path).surfaces` lists them), instead of s.
    threads : int, optional
        The load of a wout file runs on up to this many threads (default
        one), with the same results for any count.
    verbose : bool, optional
        Show the stages of the load of a wout file on standard error.

    Returns
    -------
    FourierField or BoozerSurface
        The field on the surface; a `BoozerSurface` keeps its equilibrium
        alive.

    Raises
    ------
    FileNotFoundError
        When there is no such file.
    ValueError
        For s outside (0, 1], an index for a file that is not a boozmn file,
        a special file, or a file of no recognised kind.
    MivoValueError
        When the library refuses the equilibrium.

    Examples
    --------
    >>> import mivo
    >>> field = mivo.load_surface(mivo.example("boozmn_li383_1.4m.nc"), s=0.5)
    >>> field.description
    'boozmn_li383_1.4m.nc, s = 0.5'
    """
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
