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
    """{file name: path} of every bundled example file."""
    return {name: DIRECTORY / name for name in EXAMPLES}


def example(name):
    """The path of the bundled example file `name` (see `examples()`);
    ValueError naming the bundled files for any other name."""
    if name not in EXAMPLES:
        raise ValueError(f"no bundled example {name!r}; the examples are {', '.join(EXAMPLES)}")
    return DIRECTORY / name
