"""Every bootstrap coefficient of one flux surface, from its Fourier modes.

    python examples/demo.py [surface.json]

The surface file holds the modes of |B| in Boozer angles and the geometry
(see examples/README.md); the default is the quasi-isodynamic model surface.
The README shows the same computation with the raw _mivo functions.
"""

import pathlib
import sys

import mivo

HERE = pathlib.Path(__file__).resolve().parent


def main(path=HERE / "qi_surface.json"):
    field = mivo.FourierField.from_json(path)
    print(f"mivo demo: {field.description}")
    b_theta, b_phi = field.covariant_components
    print(
        f"  {len(field.b_mn)} modes, nfp = {field.nfp}, iota = {field.iota}, "
        f"B_theta = {b_theta} T m, B_phi = {b_phi} T m, R = {field.major_radius} m"
    )
    with field, mivo.Flock(field) as flock:
        print(f"  flock of {len(flock)} field lines between neighbouring maxima of B"
              + (" (maxima split)" if flock.split_maxima else ""))
        print()
        result = mivo.coefficients(flock)
    for attribute, name, _, meaning in mivo.QUANTITIES:
        print(f"  {name:13s} = {getattr(result, attribute): .6e}   {meaning}")


if __name__ == "__main__":
    main(*sys.argv[1:])
