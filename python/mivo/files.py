"""Surfaces from files, recognised by their content: a VMEC equilibrium
(wout, netCDF), a Boozer spectrum (boozmn, netCDF) or a JSON mode list."""

from ._checks import input_file
from .fields import BoozerField, FourierField


def load_surface(path, s=0.5, n_grid=None, *, threads=1):
    """The surface field of any supported file, recognised by its content.

    A JSON mode list gives its surface as it is, a boozmn file its surface s
    (`FourierField.from_boozmn`), a VMEC wout file its surface s after the
    transform to Boozer coordinates (`BoozerField.load`).

    Parameters
    ----------
    path : str or path-like
        A VMEC wout file, a boozmn file or a JSON mode list.
    s : float, optional
        Normalised toroidal flux of the surface, 0 < s <= 1 (default 0.5);
        ignored for a JSON mode list.
    n_grid : int, optional
        The grid of the spline of a Fourier-mode field (default 200, or the
        JSON file's).
    threads : int, optional
        The load of a wout file runs on up to this many threads (default
        one), with the same results for any count.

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
        For s outside (0, 1], a special file, or a file of no recognised
        kind.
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
    if checked.kind == "json":
        return FourierField.from_json(checked, n_grid=n_grid)
    if not 0.0 < float(s) <= 1.0:  # before the load, which takes seconds
        raise ValueError(f"s is the normalised toroidal flux, in (0, 1], not {s}")
    if checked.kind == "boozmn":
        return FourierField.from_boozmn(checked, s, n_grid=n_grid or 200)
    return BoozerField.load(checked, threads=threads).surface(s)
