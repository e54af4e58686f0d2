"""
Every coefficient of one flux surface
=====================================

Every bootstrap coefficient of one flux surface, through the mivo package::

    python examples/demo.py                     both cases below
    python examples/demo.py surface.json        |B| from its Fourier modes
    python examples/demo.py wout.nc [s]         |B| of a VMEC equilibrium, in Boozer coordinates

The surface file holds the modes of |B| in Boozer angles and the geometry
(see python/mivo/data/README.md); the default is the quasi-isodynamic model
surface. The VMEC case reads the equilibrium, transforms it to Boozer
coordinates and takes the surface s (default 0.5); the default is the
bundled NCSX li383 equilibrium, a quasi-axisymmetric device. The developer
page of the manual shows the same computation with the raw _mivo functions.
"""

import sys

import mivo


def show(path, s=0.5):
    field = mivo.load_surface(path, float(s))
    print(f"mivo demo: {field.description}")
    b_theta, b_phi = field.covariant_components
    print(f"  nfp = {field.nfp}, iota = {field.iota:.6f}, B_theta = {b_theta:.6f} T m, "
          f"B_phi = {b_phi:.6f} T m, R = {field.major_radius:.4f} m")
    with field, mivo.Flock(field) as flock:
        print(f"  flock of {len(flock)} field lines between neighbouring maxima of B"
              + (" (maxima split)" if flock.split_maxima else ""))
        print()
        result = mivo.coefficients(flock)
    for attribute, name, _, meaning in mivo.QUANTITIES:
        print(f"  {name:13s} = {getattr(result, attribute): .6e}   {meaning}")


def main(*arguments):
    if arguments:
        show(*arguments)
        return
    show(mivo.example("qi_surface.json"))
    print()
    show(mivo.example("wout_li383_1.4m.nc"))


if __name__ == "__main__":
    main(*sys.argv[1:])
