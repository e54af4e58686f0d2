"""A radial profile of li383 from its VMEC file: serial (one thread) against
`workers=2` (one load on two threads, then two forked workers that share it
and split the surfaces), the load of the equilibrium on one thread against
two, and the time of one surface against the time of a load.

The two sides of each comparison run in turn, several times, the one that
goes first alternating from round to round (so that neither always inherits
the other's caches and freed memory); the ratio is judged on the medians and
the spread of each side is printed. The library's
own lines go to standard error, the figures to standard output.
"""

import pathlib
import statistics
import time

import mivo
from mivo.cli.options import library_output_to_stderr

WOUT = pathlib.Path(__file__).parents[1] / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"
SURFACES = 32
REPEATS = 5
# The scan's defaults (256 lines, n_eta 100): the load now costs a few
# surfaces, and lighter surfaces would leave mostly the start of the workers.
OPTIONS = {"s": SURFACES, "helicity": (1, 0), "progress": False}


def timed_scan(**options):
    start = time.perf_counter()
    with library_output_to_stderr():
        frame = mivo.scan(WOUT, **OPTIONS, **options)
    return time.perf_counter() - start, frame


def spread(times):
    return f"median {statistics.median(times):6.1f} s (min {min(times):.1f}, max {max(times):.1f})"


def timed_load(threads):
    start = time.perf_counter()
    with library_output_to_stderr():
        mivo.BoozerField.load(WOUT, threads=threads).close()
    return time.perf_counter() - start


def report(title, walls, goal):
    """The spread of both sides and the ratio of their medians."""
    print(title)
    for name, values in walls.items():
        print(f"  {name:9s} {spread(values)}")
    slow, fast = (statistics.median(values) for values in walls.values())
    print(f"  speed-up: {slow / fast:.2f}x ({goal})")


def in_turn(round_number, sides):
    """The (name, run) pairs of a comparison, in this round's order."""
    return sides if round_number % 2 == 0 else sides[::-1]


def main():
    walls = {"serial": [], "2 workers": []}
    loads = {"1 thread": [], "2 threads": []}
    surface_seconds = []
    for round_number in range(REPEATS):
        for name, workers in in_turn(round_number, [("serial", None), ("2 workers", 2)]):
            wall, frame = timed_scan(workers=workers)
            walls[name].append(wall)
            assert frame["error"].isna().all(), frame["error"].dropna().tolist()
            if workers is None:
                surface_seconds.extend(frame["seconds"])
        for name, threads in in_turn(round_number, [("1 thread", 1), ("2 threads", 2)]):
            loads[name].append(timed_load(threads))
    report(f"{SURFACES} surfaces of li383 at the scan's defaults:", walls,
           "goal: at least 1.9x on 2 cores of an idle machine")
    report("one load of li383 (read, splines, Boozer transform):", loads, "two threads over one")
    surface, load = statistics.median(surface_seconds), statistics.median(loads["1 thread"])
    print(f"one surface once loaded, one thread: median {surface:.2f} s (min {min(surface_seconds):.2f}, "
          f"max {max(surface_seconds):.2f}); a load on one thread costs {load / surface:.1f} surfaces")
    dask_workers_used()


def dask_workers_used():
    """A scan of one file on a local Dask cluster of two single-threaded
    workers: which workers computed (goal: every one)."""
    try:
        from dask.distributed import Client, get_worker
    except ImportError:
        print("dask.distributed is not installed: the Dask scan is skipped")
        return
    with Client(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as client:
        executor = client.get_executor()
        start = time.perf_counter()
        with library_output_to_stderr():
            mivo.scan(WOUT, s=8, helicity=(1, 0), lines=64, progress=False, executor=executor)
        wall = time.perf_counter() - start
        busy = client.run(lambda: get_worker().state.executed_count)
    used = sum(1 for count in busy.values() if count)
    print(f"8 surfaces of li383 (64 lines) on a Dask cluster of {len(busy)} workers: {wall:.1f} s, tasks per worker"
          f" {sorted(busy.values())}; every worker used: {'PASS' if used == len(busy) else 'FAIL'}")


if __name__ == "__main__":
    main()
