"""What a scan computes and how it is cut into chunks: the surfaces asked
for, the settings of every surface, and the chunks of work, in row order."""

from __future__ import annotations

import dataclasses
import math
import os

import numpy as np

from .._checks import HELICITY_CONVENTIONS, MIN_LINES, file_kind, helicity_problem


@dataclasses.dataclass(frozen=True)
class RunSettings:
    """The parameters of every surface of a scan (shipped with each chunk)."""

    helicity: tuple[int, int] | None = None
    helicity_convention: str = "mivo"
    lines: int = 256
    n_eta: int = 100
    error_bars: bool = False
    verbose: bool = False


@dataclasses.dataclass(frozen=True)
class Chunk:
    """Surfaces of one file that one worker computes on one load of it, on
    `threads` threads. `kind` is the file's recognised kind, None when it was
    not recognised (the worker then reports the reason on every row)."""

    path: str
    kind: str | None
    surfaces: tuple[float, ...]
    threads: int = 1


def surfaces_of(s):
    """The surfaces asked for, as a tuple of floats in (0, 1].

    A count n spreads n surfaces evenly over (0, 1]: s = 1/n, 2/n, ..., 1. A
    number is one surface, a sequence lists them."""
    if isinstance(s, (int, np.integer)) and not isinstance(s, bool):
        if s < 1:
            raise ValueError(f"the number of surfaces must be at least 1, not {s}")
        _require_countable(int(s))
        return tuple(float(k) / int(s) for k in range(1, int(s) + 1))
    if hasattr(s, "__len__"):
        _require_countable(len(s))
    values = np.atleast_1d(np.asarray(s, dtype=float))
    if values.ndim != 1 or values.size == 0:
        raise ValueError("s must be a count, a number or a list of numbers in (0, 1]")
    outside = values[~((values > 0.0) & (values <= 1.0))]
    if outside.size:
        raise ValueError(f"every s must lie in (0, 1] (normalised toroidal flux), not {outside[0]:g}")
    return tuple(float(value) for value in values)


# More surfaces than any equilibrium resolves (VMEC runs have at most a few
# hundred): a count beyond it is a mistake, refused before a row is made.
MAX_SURFACES = 100_000


def _require_countable(count):
    if count > MAX_SURFACES:
        raise ValueError(f"{count} surfaces asked for; a scan takes at most {MAX_SURFACES} per file")


def _recognised_kind(path):
    try:
        return file_kind(path)
    except (ValueError, OSError):
        return None


def surfaces_of_file(path, kind, surfaces, clip=False):
    """The surfaces of one file: its own single one for a JSON file; with
    `clip`, those of a boozmn file that lie within its transformed surfaces
    (the others it cannot give)."""
    if kind == "json":
        return (math.nan,)
    if clip and kind == "boozmn":
        # netCDF4 is imported when a boozmn file is first read, not with mivo.
        from ..boozmn import transformed_surfaces

        try:
            first, last = transformed_surfaces(path)[[0, -1]]
        except (ValueError, OSError, KeyError):  # the worker reports what is wrong with the file
            return tuple(surfaces)
        return tuple(s for s in surfaces if first <= s <= last)
    return tuple(surfaces)


def plan_shared_pieces(paths, surfaces, workers, clip=False):
    """The chunks of a scan whose files are loaded once in this process and
    shared by forked workers, in row order: one surface each, one thread
    each. A shared file costs a worker nothing to take up, so the surfaces
    are handed out one at a time as workers come free: surfaces of unequal
    cost then even out to within one surface at the end of the scan
    (contiguous pieces of several surfaces left a worker idle for up to a
    piece), and an interrupted scan loses at most the surface each worker
    was computing. `workers` does not change the plan."""
    chunks = []
    for path in paths:
        kind = _recognised_kind(path)
        for s in surfaces_of_file(path, kind, surfaces, clip):
            chunks.append(Chunk(path, kind, (float(s),), 1))
    return chunks


def plan_chunks(paths, surfaces, parallelism=1, clip=False):
    """The chunks of a scan, in row order: one per file, never split, so that
    every file is loaded once. With fewer files than parallel workers, the
    workers left over become threads of the chunks: each chunk takes
    parallelism // files threads (the results do not depend on them)."""
    threads = max(1, parallelism // len(paths)) if len(paths) < parallelism else 1
    chunks = []
    for path in paths:
        kind = _recognised_kind(path)
        chunks.append(Chunk(path, kind, surfaces_of_file(path, kind, surfaces, clip), threads))
    return chunks


def paths_of(files):
    if isinstance(files, (str, os.PathLike)):
        files = [files]
    paths = [os.fspath(path) for path in files]
    if not paths:
        raise ValueError("no files to scan")
    return paths


def run_settings(helicity, lines, n_eta, helicity_convention="mivo"):
    if helicity is not None:
        if len(helicity) != 2:
            raise ValueError(f"helicity must be (M_pol, N_tor), not {helicity!r}")
        helicity = (int(helicity[0]), int(helicity[1]))
        if helicity_problem(*helicity):
            raise ValueError(helicity_problem(*helicity))
    if int(lines) < MIN_LINES or int(n_eta) < 2:
        raise ValueError(f"lines must be at least {MIN_LINES} and n_eta at least 2, not {lines} and {n_eta}")
    if helicity_convention not in HELICITY_CONVENTIONS:
        raise ValueError(f"helicity_convention is one of {', '.join(HELICITY_CONVENTIONS)}, not {helicity_convention!r}")
    return RunSettings(helicity=helicity, helicity_convention=helicity_convention, lines=int(lines),
                       n_eta=int(n_eta))


def at_least_one(value, name):
    """A number of workers or threads asked for, as int (at least 1)."""
    if int(value) < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")
    return int(value)


DEFAULT_SURFACE_COUNT = 10
