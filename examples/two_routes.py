"""
One surface by two routes: wout and boozmn
==========================================

One surface of NCSX li383 by two routes: the library's own Boozer transform
of the VMEC file, and the Boozer spectrum that booz_xform wrote (boozmn)::

    python examples/two_routes.py

Nothing is passed but the files: the boozmn route takes |grad s| and the
major radius from the geometry of the transformed surfaces, so the
differences come from the two transforms (this file's |B| spectrum lacks
2e-3 to 7e-3 of |B|, see python/mivo/data/README.md), and each result says where
its inputs came from and whether to trust it.
"""

import numpy as np

import mivo

S = 23.5 / 48  # surface 25 of the half grid, transformed by booz_xform


def main():
    ours = mivo.BoozerField.load(mivo.example("wout_li383_1.4m.nc")).surface(S)
    booz_xform = mivo.FourierField.from_boozmn(mivo.example("boozmn_li383_1.4m.nc"), S)
    theta, phi = np.meshgrid(np.linspace(0, 2 * np.pi, 32), np.linspace(0, 2 * np.pi / ours.nfp, 32))
    b = booz_xform.b_mod(theta, phi)
    print(f"surface s = {S:.6f}: max |B_ours - B_booz_xform| / <B> = "
          f"{np.max(np.abs(ours.b_mod(theta, phi) - b)) / b.mean():.2e}, iota {ours.iota:.8f} vs {booz_xform.iota:.8f}")
    with mivo.Flock(ours) as flock:
        first = mivo.coefficients(flock)
    with mivo.Flock(booz_xform) as flock:
        second = mivo.coefficients(flock)
    print(f"  {'name':13s} {'VMEC file':>14s} {'boozmn file':>14s}  relative difference")
    for attribute, name, _, _ in mivo.QUANTITIES:
        a, b = getattr(first, attribute), getattr(second, attribute)
        print(f"  {name:13s} {a: .7e} {b: .7e}  {abs(a - b) / abs(b):.1e}")
    for label, result in (("VMEC file", first), ("boozmn file", second)):
        print(f"  {label}: trusted {result.trusted}" + (f" ({result.reasons})" if result.reasons else ""))


if __name__ == "__main__":
    main()
