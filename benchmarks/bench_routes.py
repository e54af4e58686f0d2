"""The two routes to one answer: each surface transformed by booz_xform (a
boozmn file) computed from that file and from the VMEC wout file it was made
from, with nothing passed but the files, at the package's defaults (`Flock`'s
64 lines) and at the command line's 256 lines, error bars on.

For each pair and surface it prints the relative difference of each
coefficient between the routes, the goal it is held to, and whether the
error bars (the two routes' bars added) cover the difference. Then what
drives nu_star_crit: it goes with the square of the gap between the global
maximum of B and the lowest maximum that bounds a line, so the two routes'
gaps and the largest difference of |B| over the surface are printed with
the nu_star_crit difference that the gaps alone predict, and the largest |B|
of the wout file's own spectrum, which booz_xform transforms. The library's
own lines go to standard error, the figures to standard output.
"""

import math
import pathlib
import warnings

import netCDF4
import numpy as np

import mivo
from mivo.boozmn import _read
from mivo.cli.options import library_output_to_stderr

ROOT = pathlib.Path(__file__).parents[1]
CORPUS = ROOT / "tests" / "data" / "corpus"
PAIRS = {
    "li383, full |B| spectrum": (CORPUS / "boozmn_li383_fullspectrum.nc", CORPUS / "wout_li383_fullspectrum.nc"),
    "li383, shipped example": (ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc", ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"),
    "non-symmetric (lasym)": (CORPUS / "boozmn_lasym_LandremanSenguptaPlunk_5p3_lowres.nc",
                              CORPUS / "wout_lasym_LandremanSenguptaPlunk_5p3_lowres.nc"),
}
# (quantity, goal on the relative difference; None: printed, no goal)
GOALS = (("dr_datheta", 2e-3), ("lambda_s", 2e-3), ("lambda_lc", 2e-3), ("nu_star_crit", 5e-2),
         ("deviation_a", None), ("deviation_b", None), ("remainder", None))
LINES = (64, 256)  # Flock's default, the command line's default
# A grid of angles on which the two fields' |B| are compared.
THETA = np.linspace(0.0, 2 * math.pi, 49)[:-1]


def transformed_surfaces(boozmn):
    """The s of the surfaces booz_xform transformed (half-grid points)."""
    data = _read(boozmn)
    ns = int(data["ns_b"])
    return [(float(j) - 1.5) / (ns - 1) for j in data["jlist"]]


def gap(flock):
    """(global maximum of B, lowest first maximum of a line), in T."""
    return 1.0 / flock.eta_b, float(np.min(np.asarray(flock.b_max)[:, 0]))


def computed(field, lines):
    """(results with error bars, (B_max, lowest first maximum)); the coarse
    load of a wout file for the error bars reports on standard error."""
    with library_output_to_stderr(), mivo.Flock(field, max_lines=lines) as flock:
        return mivo.coefficients(flock, error_bars=True), gap(flock)


def largest_b_of_the_wout_spectrum(wout, s):
    """The largest |B| of the wout file's own |B| spectrum (bmnc, bmns) on
    the half-grid surface s, on a fine grid of VMEC angles: what booz_xform
    transforms."""
    with netCDF4.Dataset(wout) as data:
        ns, nfp = int(data["ns"][...]), int(data["nfp"][...])
        j = int(round(s * (ns - 1) + 0.5))
        m, n = np.asarray(data["xm_nyq"][:]), np.asarray(data["xn_nyq"][:])
        cosine = np.asarray(data["bmnc"][j])
        sine = np.asarray(data["bmns"][j]) if "bmns" in data.variables else np.zeros_like(cosine)
    theta, phi = np.meshgrid(np.linspace(0, 2 * math.pi, 721), np.linspace(0, 2 * math.pi / nfp, 241))
    angle = m[:, None] * theta.ravel() - n[:, None] * phi.ravel()
    return float(np.max(cosine @ np.cos(angle) + sine @ np.sin(angle)))


def largest_b_difference(boozmn_field, wout_field):
    phi = np.linspace(0.0, 2 * math.pi / boozmn_field.nfp, 37)[:-1]
    b = np.array([[boozmn_field.b_mod(t, p) for p in phi] for t in THETA])
    w = np.array([[wout_field.b_mod(t, p) for p in phi] for t in THETA])
    return float(np.max(np.abs(b - w)) / np.mean(w))


def compare(name, boozmn, wout):
    print(f"\n== {name}: {boozmn.name} against {wout.name}")
    misses = 0
    with library_output_to_stderr():
        equilibrium = mivo.BoozerField.load(wout)
    with equilibrium:
        for s in transformed_surfaces(boozmn):
            if not 0.0 < s < 1.0:
                continue
            from_boozmn = mivo.FourierField.from_boozmn(boozmn, s)
            from_wout = equilibrium.surface(s, helicity=from_boozmn.helicity)
            print(f"s = {s:.4f}: max |B_boozmn - B_wout|/<B> = {largest_b_difference(from_boozmn, from_wout):.1e}, "
                  f"iota {from_boozmn.iota:.6f} (boozmn) {from_wout.iota:.6f} (wout)")
            for lines in LINES:
                (b, b_gap), (w, w_gap) = computed(from_boozmn, lines), computed(from_wout, lines)
                for quantity, goal in GOALS:
                    value_b, value_w = getattr(b, quantity), getattr(w, quantity)
                    difference = abs(value_b - value_w) / abs(value_w)
                    bars = (b.error(quantity) + w.error(quantity)) / abs(value_w)
                    met = goal is None or difference <= goal
                    misses += not met
                    verdict = "no goal" if goal is None else f"goal {goal:.0e} {'met' if met else 'MISSED'}"
                    print(f"  {lines:3d} lines {quantity:13s} {value_b: .6e} {value_w: .6e}  difference "
                          f"{difference:.1e} ({verdict})  error bars "
                          f"{bars:.1e} {'cover it' if bars >= difference else 'do not cover it'}")
                gaps = [high - low for high, low in (b_gap, w_gap)]
                predicted = (gaps[0] / gaps[1]) ** 2 - 1
                print(f"  {lines:3d} lines nu_star_crit: B_max {b_gap[0]:.6f} {w_gap[0]:.6f} T (of the wout's own "
                      f"spectrum {largest_b_of_the_wout_spectrum(wout, s):.6f} T), lowest first "
                      f"maximum {b_gap[1]:.6f} {w_gap[1]:.6f} T, gap {gaps[0]:.3e} {gaps[1]:.3e} T: (gap ratio)^2 - 1 "
                      f"= {predicted:+.1e}, nu_star_crit ratio - 1 = {b.nu_star_crit / w.nu_star_crit - 1:+.1e}")
    return misses


def main():
    misses = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, (boozmn, wout) in PAIRS.items():
            misses += compare(name, boozmn, wout)
    print(f"\n{misses} route differences above their goals")


if __name__ == "__main__":
    main()
