"""Time and memory of the load of a VMEC equilibrium in Boozer coordinates.

    python benchmarks/bench_load.py [repeats]

- The whole load of li383 on one thread at the default orders and
  refinement, against booz_xform at its defaults (the PyPI package, called
  as a black box: read_wout, then run; skipped with a message when it is not
  installed). The two run alternately; the verdict is on the median ratio
  (goal: ours at least 3 times faster).
- Peak resident memory of a whole process `mivo coefficients li383 --s 0.5`
  (goal: at most 150 MB), and of a process that loads li383 at refinement 5
  and 10 and cuts one surface (goal at 10: at most 300 MB, and at most twice
  the load time of refinement 5).
- Scaling: load time and peak memory against ns x n_theta x n_phi, for li383
  and two li383-like equilibria at ns = 145 and 241.
- 20 load/close cycles of a BoozerField in one process: the resident memory
  after each must stay flat.

The time of each stage of the load is printed by bench_load_stages, the
scan on two workers against serial by bench_scan.py. Every child process is
measured by its own peak resident set (getrusage of a waited child).
"""

import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
LI383 = ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"
SCALING = [LI383, ROOT / "benchmarks" / "data" / "wout_li383like_ns145.nc",
           ROOT / "benchmarks" / "data" / "wout_li383like_ns241.nc"]

try:
    import booz_xform
except ImportError:
    booz_xform = None

# One load (and one cut surface) in a fresh process; prints its load time,
# its grid size and its peak resident memory in MB.
LOAD_ONE = """
import resource, sys, time, mivo
from mivo.cli.options import library_output_to_stderr
path, refinement = sys.argv[1], int(sys.argv[2])
start = time.perf_counter()
with library_output_to_stderr():
    field = mivo.BoozerField.load(path, refinement=refinement)
seconds = time.perf_counter() - start
surface = field.surface(0.5)
surface.b_mod(0.1, 0.2)
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def spread(values, unit=""):
    return (f"median {statistics.median(values):.3g}{unit} "
            f"(min {min(values):.3g}, max {max(values):.3g}, {len(values)} runs)")


def load_in_child(path, refinement):
    out = subprocess.run([sys.executable, "-c", LOAD_ONE, str(path), str(refinement)], capture_output=True,
                         text=True, cwd=ROOT, check=True).stdout.split()
    return float(out[0]), float(out[1])


# The process-wide load of _mivo, then `evaluate` at points of several
# surfaces: each makes only the radial node of the |B| spline it reads.
EVALUATE_ANYWHERE = """
import resource, sys, numpy as np, _mivo
from mivo.cli.options import library_output_to_stderr
prefix = "f90wrap_boozer_field__"
record = getattr(_mivo, prefix + "boozer_field_t_initialise")()
with library_output_to_stderr():
    getattr(_mivo, prefix + "boozer_field_init__binding__boozer_fic826")(record, sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
out = [np.zeros(3) for _ in range(4)]
for s in (0.05, 0.31, 0.5, 0.77, 0.99):
    getattr(_mivo, prefix + "evaluate__binding__boozer_field_t")(record, np.array([s, 0.1, 0.2]), *out)
print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def evaluate_anywhere_peak():
    out = subprocess.run([sys.executable, "-c", EVALUATE_ANYWHERE, str(LI383)], capture_output=True, text=True,
                         cwd=ROOT, check=True).stdout.split()
    print(f"boozer_field_init of li383 then evaluate on 5 surfaces: peak RSS {float(out[0]):.0f} MB after the load,"
          f" {float(out[1]):.0f} MB after the evaluations (each makes one radial node of the 3D spline)")


def coefficients_peak():
    """Peak RSS of `mivo coefficients li383 --s 0.5` as a whole process (MB)."""
    script = ("import resource, subprocess, sys\n"
              "subprocess.run([sys.executable, '-m', 'mivo', 'coefficients', sys.argv[1], '--s', '0.5'],"
              " stdout=subprocess.DEVNULL, check=True)\n"
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024)")
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", script, str(LI383)], capture_output=True, text=True, cwd=ROOT,
                         check=True).stdout
    return float(out), time.perf_counter() - start


def grid_size(path, refinement):
    """ns x n_theta x n_phi of the load's grid, from the file's mode numbers."""
    from scipy.io import netcdf_file
    with netcdf_file(str(path), "r", mmap=False) as f:
        ns = int(f.variables["ns"].data)
        m_max = int(max(f.variables["xm"].data))
        n_max = int(max(f.variables["xn"].data))  # the phi grid resolves the largest n*nfp over one period
    return ns, refinement * m_max + 1, refinement * n_max + 1


def whole_load_against_peer(repeats):
    import mivo
    from mivo.cli.options import library_output_to_stderr
    ours, theirs, ratios = [], [], []
    for _ in range(repeats):
        start = time.perf_counter()
        with library_output_to_stderr():
            field = mivo.BoozerField.load(LI383)
        ours.append(time.perf_counter() - start)
        field.close()
        if booz_xform is not None:
            start = time.perf_counter()
            peer = booz_xform.Booz_xform()
            peer.verbose = 0
            peer.read_wout(str(LI383))
            peer.run()
            theirs.append(time.perf_counter() - start)
            ratios.append(theirs[-1] / ours[-1])
    print("whole load of li383 on one thread, default orders and refinement")
    print(f"  ours:       {spread(ours, ' s')}")
    if booz_xform is None:
        print("  booz_xform is not installed (pip install booz_xform): the comparison is skipped")
        return
    print(f"  booz_xform: {spread(theirs, ' s')}")
    verdict = statistics.median(ratios)
    print(f"  booz_xform time / our time: {spread(ratios)}; goal >= 3: {'PASS' if verdict >= 3 else 'FAIL'}")


def memory_of_coefficients():
    peak, seconds = coefficients_peak()
    print(f"peak RSS of `mivo coefficients wout_li383_1.4m.nc --s 0.5`: {peak:.0f} MB ({seconds:.1f} s);"
          f" goal <= 150 MB: {'PASS' if peak <= 150 else 'FAIL'}")


def refinement_ten(repeats):
    times = {5: [], 10: []}
    peaks = {5: [], 10: []}
    for k in range(repeats):
        for refinement in ((5, 10) if k % 2 == 0 else (10, 5)):
            seconds, peak = load_in_child(LI383, refinement)
            times[refinement].append(seconds)
            peaks[refinement].append(peak)
    ratios = [ten / five for ten, five in zip(times[10], times[5])]
    for refinement in (5, 10):
        print(f"li383 at refinement {refinement:2d}: load {spread(times[refinement], ' s')},"
              f" peak RSS {statistics.median(peaks[refinement]):.0f} MB")
    peak = statistics.median(peaks[10])
    ratio = statistics.median(ratios)
    print(f"  refinement 10: peak {peak:.0f} MB, goal <= 300 MB: {'PASS' if peak <= 300 else 'FAIL'};"
          f" load time / refinement 5: {spread(ratios)}, goal <= 2: {'PASS' if ratio <= 2 else 'FAIL'}")


def scaling(repeats):
    print("scaling of the load (one thread) with the grid ns x n_theta x n_phi")
    rows = []
    for refinement in (5, 10):
        for path in SCALING:
            ns, n_theta, n_phi = grid_size(path, refinement)
            nodes = ns * n_theta * n_phi
            runs = [load_in_child(path, refinement) for _ in range(repeats)]
            seconds = statistics.median(run[0] for run in runs)
            peak = statistics.median(run[1] for run in runs)
            rows.append((path.name, refinement, ns, n_theta, n_phi, nodes, seconds, peak))
            print(f"  {path.name:28s} refinement {refinement:2d}: {ns} x {n_theta} x {n_phi} = {nodes:8d} nodes,"
                  f" load {seconds:6.2f} s ({1e6 * seconds / nodes:5.2f} us per node),"
                  f" peak RSS {peak:6.0f} MB")
    return rows


def load_close_cycles(cycles=20):
    import mivo
    from mivo.cli.options import library_output_to_stderr

    def resident_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20

    resident = []
    for _ in range(cycles):
        with library_output_to_stderr():
            field = mivo.BoozerField.load(LI383)
        field.surface(0.5)
        field.close()
        resident.append(resident_mb())
    growth = resident[-1] - resident[0]
    print(f"{cycles} load/close cycles of a BoozerField (li383): resident after the first {resident[0]:.0f} MB,"
          f" after the last {resident[-1]:.0f} MB, largest {max(resident):.0f} MB;"
          f" growth {growth:+.1f} MB: {'FLAT' if growth <= 5 else 'GROWING'}")


def main(repeats=5):
    repeats = int(repeats)
    whole_load_against_peer(repeats)
    memory_of_coefficients()
    evaluate_anywhere_peak()
    refinement_ten(3)
    scaling(1)
    load_close_cycles()


if __name__ == "__main__":
    main(*sys.argv[1:])
