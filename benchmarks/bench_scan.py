"""A radial profile of li383 from its VMEC file: serial against a local pool
of two processes, and the time of one surface against the time of loading
the equilibrium.

The two sides run in turn, several times; the ratio is judged on the medians
and the spread of each side is printed. The library's own lines go to
standard error, the figures to standard output.
"""

import pathlib
import statistics
import time

import mivo
from mivo.cli import library_output_to_stderr

WOUT = pathlib.Path(__file__).parents[1] / "tests" / "data" / "wout_li383_1.4m.nc"
SURFACES = 32
REPEATS = 3
# Lighter than the defaults (64 lines, n_eta 100), so that a run stays within
# minutes on a loaded machine; the surfaces still outweigh the load.
OPTIONS = {"s": SURFACES, "helicity": (1, 0), "lines": 32, "n_eta": 50, "progress": False}


def timed_scan(**options):
    start = time.perf_counter()
    with library_output_to_stderr():
        frame = mivo.scan(WOUT, **OPTIONS, **options)
    return time.perf_counter() - start, frame


def spread(times):
    return f"median {statistics.median(times):6.1f} s (min {min(times):.1f}, max {max(times):.1f})"


def main():
    walls = {"serial": [], "2 workers": []}
    surface_seconds, loads = [], []
    for _ in range(REPEATS):
        wall, frame = timed_scan()
        walls["serial"].append(wall)
        # In one process the wall time is the load plus the surfaces.
        surface_seconds.extend(frame["seconds"])
        loads.append(wall - frame["seconds"].sum())
        assert frame["error"].isna().all(), frame["error"].dropna().tolist()
        walls["2 workers"].append(timed_scan(workers=2)[0])
    print(f"{SURFACES} surfaces of li383, {OPTIONS['lines']} lines, n_eta {OPTIONS['n_eta']}:")
    for name, values in walls.items():
        print(f"  {name:9s} {spread(values)}")
    ratio = statistics.median(walls["serial"]) / statistics.median(walls["2 workers"])
    print(f"  speed-up of 2 workers over serial: {ratio:.2f}x (goal: at least 1.7x on 2 cores)")
    surface, load = statistics.median(surface_seconds), statistics.median(loads)
    print(f"  one surface once loaded: median {surface:.2f} s (min {min(surface_seconds):.2f}, "
          f"max {max(surface_seconds):.2f}); one load (read, spline, Boozer transform): {spread(loads)}")
    print(f"  a load costs {load / surface:.1f} surfaces")


if __name__ == "__main__":
    main()
