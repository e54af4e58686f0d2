"""The whole load of a VMEC equilibrium in Boozer coordinates, against an
independent Boozer-coordinate code.

    python benchmarks/bench_boozer.py [repeats]
    python benchmarks/bench_boozer.py --resolutions    accuracy by orders and refinement

Our side: read li383, spline the VMEC data, transform, build the Boozer
splines (_mivo_support.load_boozer_equilibrium, the same work as
boozer_field_init, which may run once per process only). The peer is the
PyPI package booz_xform, called as a black box at its default resolution
(read_wout, then run); it is not a dependency of this project and the
comparison is skipped when it is not installed. The two sides run
alternately; the verdict is on the median ratio (goal: ours 5 times faster).

Accuracy of both against the reference spectrum python/mivo/data/boozmn_li383_1.4m.nc
(made by booz_xform with mboz = nboz = 32): the largest |B - B_ref| over a
grid of Boozer angles relative to the largest B_ref, per reference surface.
"""

import contextlib
import os
import pathlib
import statistics
import sys
import time

import numpy as np
from scipy.io import netcdf_file

import _mivo
import _mivo_support

DATA = pathlib.Path(__file__).resolve().parents[1] / "python" / "mivo" / "data"
WOUT = str(DATA / "wout_li383_1.4m.nc")
BOOZMN = str(DATA / "boozmn_li383_1.4m.nc")
PREFIX = "f90wrap_boozer_field__"
N_ANGLES = 24

try:
    import booz_xform
except ImportError:
    booz_xform = None


@contextlib.contextmanager
def quiet():
    """Silences the progress lines written to the process's standard output."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def reference():
    with netcdf_file(BOOZMN, "r", mmap=False) as f:
        ns = int(f.variables["ns_b"].data)
        surfaces = np.array(f.variables["jlist"].data)
        return {
            "s": (surfaces - 1.5) / (ns - 1),
            "m": np.array(f.variables["ixm_b"].data, dtype=float),
            "n": np.array(f.variables["ixn_b"].data, dtype=float),
            "bmnc": np.array(f.variables["bmnc_b"].data),
            "nfp": int(f.variables["nfp_b"].data),
            "jlist": surfaces,
        }


def angle_grid(nfp):
    theta, zeta = np.meshgrid(
        2 * np.pi * (np.arange(N_ANGLES) + 0.25) / N_ANGLES,
        2 * np.pi / nfp * (np.arange(N_ANGLES) + 0.25) / N_ANGLES,
        indexing="ij",
    )
    return theta.ravel(), zeta.ravel()


def spectrum(m, n, bmnc, theta, zeta):
    return np.cos(np.outer(theta, m) - np.outer(zeta, n)) @ bmnc


def relative_deviation(ours, theirs):
    return np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs))


def load_ours(*resolution):
    record = getattr(_mivo, PREFIX + "boozer_field_t_initialise")()
    with quiet():
        _mivo_support.load_boozer_equilibrium(record, WOUT, *resolution)
    return record


def run_peer():
    b = booz_xform.Booz_xform()
    b.verbose = 0
    b.read_wout(WOUT)
    b.run()
    return b


def our_accuracy(record, ref):
    evaluate = getattr(_mivo, PREFIX + "evaluate__binding__boozer_field_t")
    theta, zeta = angle_grid(ref["nfp"])
    out = [np.zeros(3) for _ in range(4)]
    result = []
    for k, s in enumerate(ref["s"]):
        ours = np.array([evaluate(record, np.array([s, t, z]), *out)[0] for t, z in zip(theta, zeta)])
        result.append(relative_deviation(ours, spectrum(ref["m"], ref["n"], ref["bmnc"][k], theta, zeta)))
    return result


def peer_accuracy(peer, ref):
    theta, zeta = angle_grid(ref["nfp"])
    # The peer transforms the half-grid surfaces 2 .. ns, in that order.
    surfaces = list(np.array(peer.compute_surfs) + 2)
    result = []
    for k, j in enumerate(ref["jlist"]):
        column = surfaces.index(j)
        theirs = spectrum(np.array(peer.xm_b, float), np.array(peer.xn_b, float), np.array(peer.bmnc_b)[:, column],
                          theta, zeta)
        result.append(relative_deviation(theirs, spectrum(ref["m"], ref["n"], ref["bmnc"][k], theta, zeta)))
    return result


def main(repeats=3):
    repeats = int(repeats)
    ref = reference()
    ours_times, peer_times, ratios = [], [], []
    record = peer = None
    for _ in range(repeats):
        if record is not None:
            getattr(_mivo, PREFIX + "boozer_field_t_finalise")(record)
        start = time.perf_counter()
        record = load_ours()
        ours_times.append(time.perf_counter() - start)
        if booz_xform is not None:
            start = time.perf_counter()
            peer = run_peer()
            peer_times.append(time.perf_counter() - start)
            ratios.append(peer_times[-1] / ours_times[-1])

    def spread(values):
        return f"median {statistics.median(values):.3f} (min {min(values):.3f}, max {max(values):.3f}, {len(values)} runs)"

    print("whole load of li383 (read, VMEC splines, transform, Boozer splines), default orders and refinement")
    print(f"  ours:       {spread(ours_times)} s")
    accuracy = our_accuracy(record, ref)
    if booz_xform is None:
        print("  booz_xform is not installed: the comparison with the peer is skipped")
    else:
        print(f"  booz_xform: {spread(peer_times)} s   (mboz {peer.mboz}, nboz {peer.nboz}, "
              f"{len(peer.compute_surfs)} surfaces)")
        verdict = statistics.median(ratios)
        print(f"  peer time / our time: {spread(ratios)}; goal >= 5: {'PASS' if verdict >= 5 else 'FAIL'}")
        peer_accuracy_values = peer_accuracy(peer, ref)
    print("max |B - B_ref| / max B_ref against the reference spectrum:")
    for k, s in enumerate(ref["s"]):
        line = f"  s = {s:.6f}: ours {accuracy[k]:.2e}"
        if booz_xform is not None:
            line += f", booz_xform {peer_accuracy_values[k]:.2e}"
        print(line)
    getattr(_mivo, PREFIX + "boozer_field_t_finalise")(record)


def resolutions():
    """Accuracy against the reference by (radial order, angular order, refinement)."""
    ref = reference()
    print("max |B - B_ref| / max B_ref by (radial order, angular order, grid_refinement), load time")
    print("  surfaces s = " + ", ".join(f"{s:.4f}" for s in ref["s"]))
    # Angular order 4 is refused on this grid (an even number of intervals).
    for resolution in [(5, 5, 2), (5, 5, 3), (5, 5, 5), (5, 5, 8), (3, 3, 5), (4, 5, 5), (3, 5, 5)]:
        start = time.perf_counter()
        record = load_ours(*resolution)
        load = time.perf_counter() - start
        values = ", ".join(f"{v:.2e}" for v in our_accuracy(record, ref))
        print(f"  {resolution}: {values}   ({load:.1f} s)")
        getattr(_mivo, PREFIX + "boozer_field_t_finalise")(record)


if __name__ == "__main__":
    if sys.argv[1:] == ["--resolutions"]:
        resolutions()
    else:
        main(*sys.argv[1:])
