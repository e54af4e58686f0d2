"""One surface, the adaptive route against the fixed node sets, and the
whole `mivo coefficients` command.

    python benchmarks/bench_surface_routes.py [rounds]

- Library time (processor time) of one li383 surface (wout route, s = 0.5,
  loaded once) at 64 lines on one thread, without error bars: the flock
  (maxima and line integrals) and the Shaing-Callen pair (n_eta 100), by
  the adaptive quadrature and by the fixed node sets, rounds interleaved;
  medians with the spread and the ratio. Goal: at most 10 ms for the
  surface.
- `mivo coefficients` of the li383 wout file at s = 0.5 as a whole process
  (the package's defaults: 256 lines, error bars), median of the rounds.
"""

import pathlib
import statistics
import subprocess
import sys
import time

import _mivo_support
import mivo
from mivo.cli.options import library_output_to_stderr

ROOT = pathlib.Path(__file__).resolve().parents[1]
LI383 = mivo.example("wout_li383_1.4m.nc")


def spread(values, unit="", scale=1.0):
    values = [v * scale for v in values]
    return f"{statistics.median(values):.3g}{unit} [{min(values):.3g}, {max(values):.3g}]"


def one_surface(surface, quadrature, lines=64, n_eta=100):
    """(flock seconds, Shaing-Callen seconds) of the library calls, in
    processor time of this process: on a shared machine the wall time
    mostly tells how long the calls waited for a core."""
    start = time.process_time()
    with mivo.Flock(surface, max_lines=lines, quadrature=quadrature, orient=False) as flock:
        built = time.process_time()
        with surface._evaluating() as handle:
            _mivo_support.shaing_callen_both(flock, handle, n_eta, 1.0, quadrature=quadrature)
        done = time.process_time()
    return built - start, done - built


def surface_times(rounds):
    with library_output_to_stderr():
        equilibrium = mivo.BoozerField.load(LI383)
    with equilibrium:
        surface = equilibrium.surface(0.5, helicity=(1, 0))
        times = {"adaptive": [], "fixed_nodes": []}
        for _ in range(rounds):
            for quadrature in times:
                times[quadrature].append(one_surface(surface, quadrature))
    print("li383 s = 0.5, 64 lines, one thread, n_eta 100, processor time (median [min, max] of interleaved"
          " rounds):")
    totals = {}
    for quadrature, runs in times.items():
        flock = [r[0] for r in runs]
        pitch = [r[1] for r in runs]
        totals[quadrature] = [f + p for f, p in runs]
        print(f"  {quadrature:11s}: flock {spread(flock, ' ms', 1e3)}, Shaing-Callen {spread(pitch, ' ms', 1e3)},"
              f" surface {spread(totals[quadrature], ' ms', 1e3)}")
    ratios = [a / f for a, f in zip(totals["adaptive"], totals["fixed_nodes"])]
    surface_ms = statistics.median(totals["fixed_nodes"]) * 1e3
    print(f"  adaptive / fixed_nodes: {spread(ratios)}; fixed_nodes surface {surface_ms:.1f} ms,"
          f" goal <= 10 ms: {'PASS' if surface_ms <= 10 else 'FAIL'}")


def command_time(rounds):
    runs = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-m", "mivo", "coefficients", str(LI383), "--s", "0.5"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, cwd=ROOT)
        runs.append(time.perf_counter() - start)
    print(f"`mivo coefficients wout_li383_1.4m.nc --s 0.5` (256 lines, error bars): {spread(runs, ' s')}")


def main(rounds=5):
    rounds = int(rounds)
    surface_times(rounds)
    command_time(min(rounds, 3))


if __name__ == "__main__":
    main(*sys.argv[1:])
