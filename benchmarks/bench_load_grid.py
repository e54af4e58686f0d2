"""The load's grid: accuracy against a fine reference, time and memory, and
booz_xform side by side at its defaults and at our Boozer resolution.

    python benchmarks/bench_load_grid.py [rounds] [all | timing | accuracy]

Grids: "per_turn" is the toroidal grid of `_mivo`'s boozer_field_init
(refinement intervals per period of the highest toroidal harmonic n*nfp,
over one field period), "per_period" counts the harmonic of one field
period (n), nfp times fewer toroidal nodes; the package loads per_period.

Accuracy: against the per_turn load at refinement 8 (finer than every
candidate in both angles), the largest |B - B_ref| over 5 surfaces x 24 x 24
Boozer angles relative to the largest B_ref, and the relative change of
lambda_LC, Lambda_S and dr/dA_theta of one surface (64 lines).

Time and memory: every load in a process of its own (the import of the
package not timed), the rounds interleaved (ours per_turn at 5, ours
per_period at the package's default, booz_xform at our Boozer resolution,
booz_xform at its defaults); medians of the ratios booz_xform / ours with
their spread. "Our Boozer resolution", two ways: grid-matched, mboz and
nboz such that booz_xform's real-space grid, 2(2 mboz + 1) x 2(2 nboz + 1)
points per field period, has at least as many points per period as our
grid in each angle; spectrum-matched, mboz and nboz the highest harmonics
our grid resolves ((n - 1)/2 of its n nodes per period in each angle),
which booz_xform computes on a grid twice as fine. Peak memory is each
child's peak resident set.
"""

import math
import pathlib
import statistics
import subprocess
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = ROOT / "tests" / "data" / "corpus"
# (file, helicity, surface of the coefficients)
FILES = [
    (ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc", (1, 0), 0.5),
    (ROOT / "benchmarks" / "data" / "wout_li383like_ns241.nc", (1, 0), 0.5),
    (CORPUS / "wout_w7x_reduced.nc", (0, 5), 0.5),
    (ROOT / "benchmarks" / "data" / "wout_W7-X_desc.nc", (0, 5), 0.2),
    (CORPUS / "wout_QH_LandremanSengupta2019_5p4.nc", (1, 4), 0.5),
    (CORPUS / "wout_precise_QA_reactor_lowres.nc", (1, 0), 0.5),
]
SURFACES = (0.1, 0.25, 0.5, 0.75, 0.9)
N_ANGLES = 24
CANDIDATES = [("per_turn", 5), ("per_period", 5), ("per_period", 6), ("per_period", 7), ("per_period", 8)]
REFERENCE = ("per_turn", 8)
# The package's default grid, timed against the peer.
DEFAULT = ("per_period", 7)

LOAD_ONE = """
import resource, sys, time, mivo
from mivo.cli.options import library_output_to_stderr
path, grid, refinement = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.perf_counter()
with library_output_to_stderr():
    field = mivo.BoozerField.load(path, refinement=refinement, toroidal_grid=grid)
print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""

PEER_ONE = """
import resource, sys, time, booz_xform
path, mboz, nboz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = time.perf_counter()
b = booz_xform.Booz_xform()
b.verbose = 0
b.read_wout(path)
if mboz > 0:
    b.mboz, b.nboz = mboz, nboz
b.run()
print(time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, b.mboz, b.nboz)
"""


def spread(values, digits=3):
    return (f"{statistics.median(values):.{digits}g} [{min(values):.{digits}g}, {max(values):.{digits}g}]")


def child(script, *args):
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                         cwd=ROOT, check=True).stdout.split()
    return [float(x) for x in out]


def grid_of(path, grid, refinement):
    """(ns, n_theta, n_phi) of our load's grid."""
    from scipy.io import netcdf_file
    with netcdf_file(str(path), "r", mmap=False) as f:
        ns = int(f.variables["ns"].data)
        nfp = int(f.variables["nfp"].data)
        m_max = int(max(f.variables["xm"].data))
        n_max = int(max(abs(f.variables["xn"].data)))
    harmonic = n_max if grid == "per_turn" else math.ceil(n_max / nfp)
    return ns, refinement * m_max + 1, refinement * harmonic + 1


def matched_peer_resolution(path, grid, refinement, spectrum=False):
    """(mboz, nboz) of booz_xform at our grid's resolution (see the module text)."""
    _, n_theta, n_phi = grid_of(path, grid, refinement)
    if spectrum:
        return max(1, (n_theta - 1) // 2), max(1, (n_phi - 1) // 2)
    mboz = max(1, math.ceil(((n_theta - 1) / 2 - 1) / 2))
    nboz = max(1, math.ceil(((n_phi - 1) / 2 - 1) / 2))
    return mboz, nboz


def b_on_surfaces(field, nfp):
    theta, phi = np.meshgrid(2 * np.pi * (np.arange(N_ANGLES) + 0.25) / N_ANGLES,
                             2 * np.pi / nfp * (np.arange(N_ANGLES) + 0.25) / N_ANGLES, indexing="ij")
    return np.array([field.surface(s).b_mod(theta, phi) for s in SURFACES])


def coefficients_of(field, helicity, s):
    import mivo
    surface = field.surface(s, helicity=helicity)
    try:
        with mivo.Flock(surface, max_lines=64) as flock:
            r = mivo.coefficients(flock, error_bars=False)
    except Exception as error:  # a surface the library refuses is reported, not fatal to the table
        return {"failed": str(error).splitlines()[0]}
    return {"lambda_lc": r.lambda_lc, "lambda_s": r.lambda_s, "dr_datheta": r.dr_datheta}


def accuracy(path, helicity, s):
    import mivo
    from mivo.cli.options import library_output_to_stderr
    rows = {}
    for grid, refinement in [REFERENCE, *CANDIDATES]:
        with library_output_to_stderr():
            field = mivo.BoozerField.load(path, refinement=refinement, toroidal_grid=grid)
        with field:
            rows[(grid, refinement)] = (b_on_surfaces(field, field.nfp), coefficients_of(field, helicity, s))
    b_ref, c_ref = rows[REFERENCE]
    print(f"{path.name} (coefficients at s = {s}), against {REFERENCE[0]} at refinement {REFERENCE[1]}:")
    for key in CANDIDATES:
        b, c = rows[key]
        error = np.max(np.abs(b - b_ref)) / np.max(np.abs(b_ref))
        line = f"  {key[0]:10s} {key[1]}: |B| {error:.1e}"
        if "failed" in c or "failed" in c_ref:
            line += f"; coefficients: {c.get('failed') or c_ref.get('failed')}"
        else:
            for name in ("lambda_lc", "lambda_s", "dr_datheta"):
                line += f", {name} {abs(c[name] - c_ref[name]) / abs(c_ref[name]):.1e}"
        print(line)


def timing(path, rounds):
    import booz_xform  # noqa: F401  (only to fail early when the peer is missing)
    peers = {"peer grid-matched": matched_peer_resolution(path, *DEFAULT),
             "peer spectrum-matched": matched_peer_resolution(path, *DEFAULT, spectrum=True),
             "peer defaults": (0, 0)}
    runs = {"ours per_turn 5": (LOAD_ONE, (path, "per_turn", 5)),
            f"ours {DEFAULT[0]} {DEFAULT[1]}": (LOAD_ONE, (path, *DEFAULT)),
            **{name: (PEER_ONE, (path, *resolution)) for name, resolution in peers.items()}}
    sides = {name: [] for name in runs}
    memory = {name: [] for name in sides}
    for _ in range(rounds):
        for name, (script, args) in runs.items():
            out = child(script, *args)
            sides[name].append(out[0])
            memory[name].append(out[1])
    ours = sides[f"ours {DEFAULT[0]} {DEFAULT[1]}"]
    print(f"{path.name}: load in s (median [min, max] of {rounds} interleaved rounds), peak RSS in MB")
    for name, times in sides.items():
        print(f"  {name:22s} {spread(times)} s, {statistics.median(memory[name]):.0f} MB")
    for peer, (mboz, nboz) in peers.items():
        ratios = [t / o for t, o in zip(sides[peer], ours)]
        verdict = statistics.median(ratios)
        resolution = f"mboz {mboz}, nboz {nboz}" if mboz else "its defaults"
        goal = f"; goal >= 3: {'PASS' if verdict >= 3 else 'FAIL'}" if "matched" in peer else ""
        print(f"  {peer} ({resolution}) / ours (default grid): {spread(ratios)}{goal}")
    today = [t / o for t, o in zip(sides["ours per_turn 5"], ours)]
    print(f"  per_turn 5 / default grid: {spread(today)}")


def main(rounds=5, part="all"):
    rounds = int(rounds)
    # The timing first, while this process is small: a child's peak resident
    # set counts from its parent's at the fork.
    if part in ("all", "timing"):
        try:
            import booz_xform  # noqa: F401
        except ImportError:
            print("booz_xform is not installed (pip install booz_xform): the timing against it is skipped")
        else:
            for path, _, _ in FILES:
                timing(path, rounds)
    if part in ("all", "accuracy"):
        for path, helicity, s in FILES:
            accuracy(path, helicity, s)


if __name__ == "__main__":
    main(*sys.argv[1:])
