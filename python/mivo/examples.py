"""The example files installed with the package, where the README's examples
and `mivo demo` find them.

    import mivo
    field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
"""

import pathlib

DIRECTORY = pathlib.Path(__file__).parent / "data"

# name -> what the file holds, in the order `mivo demo --list` shows them.
EXAMPLES = {
    "qi_surface.json": "a quasi-isodynamic model surface (JSON mode list): five field periods, a 10% mirror "
                       "well, small modes that break omnigenity",
    "li383_surface.json": "the surface s = 0.49 of NCSX li383 (JSON mode list, 126 modes), quasi-axisymmetric",
    "wout_li383_1.4m.nc": "the NCSX li383 VMEC equilibrium, R = 1.4 m (wout, netCDF)",
    "boozmn_li383_1.4m.nc": "the same equilibrium in Boozer coordinates by booz_xform (boozmn, netCDF)",
}


def examples():
    """Every bundled example file.

    Returns
    -------
    dict
        File name -> pathlib.Path, in the order `mivo demo --list` shows.

    Examples
    --------
    >>> import mivo
    >>> list(mivo.examples())
    ['qi_surface.json', 'li383_surface.json', 'wout_li383_1.4m.nc', 'boozmn_li383_1.4m.nc']
    """
    return {name: DIRECTORY / name for name in EXAMPLES}


def example(name):
    """The path of one bundled example file.

    Parameters
    ----------
    name : str
        A file name of `examples()`.

    Returns
    -------
    pathlib.Path

    Raises
    ------
    ValueError
        For any other name; the message names the bundled files.

    Examples
    --------
    >>> import mivo
    >>> mivo.example("qi_surface.json").name
    'qi_surface.json'
    """
    if name not in EXAMPLES:
        raise ValueError(f"no bundled example {name!r}; the examples are {', '.join(EXAMPLES)}")
    return DIRECTORY / name
