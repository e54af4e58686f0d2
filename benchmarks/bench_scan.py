"""A radial profile of li383: serial against a local pool of two processes,
and the cost of one surface against the cost of loading the equilibrium.

The two sides of each comparison run in turn, several times; the ratio is
judged on the medians and the spread of each side is printed.
"""

import pathlib
import statistics
import time

import mivo
from mivo.scan import Chunk, RunSettings, run_chunk

WOUT = pathlib.Path(__file__).parents[1] / "tests" / "data" / "wout_li383_1.4m.nc"
SURFACES = 32
REPEATS = 3
# Lighter than the defaults (64 lines, n_eta 100), so that a run stays within
# minutes on a loaded machine; the surfaces still outweigh the load.
OPTIONS = {"s": SURFACES, "helicity": (1, 0), "lines": 32, "n_eta": 50, "progress": False}


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def spread(times):
    return f"median {statistics.median(times):7.2f} s (min {min(times):.2f}, max {max(times):.2f})"


def interleaved(sides, repeats):
    times = {name: [] for name in sides}
    for _ in range(repeats):
        for name, work in sides.items():
            times[name].append(seconds(work))
    return times


def serial_against_pool():
    times = interleaved({"serial": lambda: mivo.scan(WOUT, **OPTIONS),
                         "2 workers": lambda: mivo.scan(WOUT, workers=2, **OPTIONS)}, REPEATS)
    for name, values in times.items():
        print(f"{SURFACES} surfaces of li383, {name:9s}: {spread(values)}")
    ratio = statistics.median(times["serial"]) / statistics.median(times["2 workers"])
    print(f"speed-up of 2 workers over serial: {ratio:.2f}x (goal: at least 1.7x on 2 cores)")


def surface_against_load():
    settings = RunSettings(helicity=(1, 0))
    load_only = Chunk(str(WOUT), "wout", ())
    one_surface = Chunk(str(WOUT), "wout", (0.5,))
    times = interleaved({"load": lambda: run_chunk(load_only, settings),
                         "load + 1 surface": lambda: run_chunk(one_surface, settings)}, REPEATS)
    load = statistics.median(times["load"])
    surface = statistics.median(times["load + 1 surface"]) - load
    print(f"load of li383 (read, spline, Boozer transform): {spread(times['load'])}")
    print(f"one surface once loaded (64 lines, n_eta 100): {surface:.3f} s = {surface / load:.2f} loads")


if __name__ == "__main__":
    surface_against_load()
    serial_against_pool()
