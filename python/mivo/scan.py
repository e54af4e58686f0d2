"""Radial profiles and databases: every coefficient on many flux surfaces of
many files, in one process or spread over a process pool or a Dask cluster.

    import mivo
    frame = mivo.scan(["wout_a.nc", "boozmn_b.nc"], s=16, helicity=(1, 0))
    frame.to_csv("profile.csv")

The work goes out in chunks, one per file: a worker loads the equilibrium
of its chunk once and computes every surface of the chunk on it. With fewer
files than parallel workers, a chunk takes several threads (for the load, the
field lines and the Shaing-Callen integrals) instead of being split into
pieces that would each load the file again. Rows come back in the order of
the files and surfaces asked for, whatever the executor, so that the frame
does not depend on how the work was spread.
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import contextlib
import math
import multiprocessing
import os
import signal
import sys
import threading
import time
import warnings
from concurrent.futures.process import BrokenProcessPool

import numpy as np

from .coefficients import Coefficients, coarse_equilibrium, coarse_surface, coefficients
from .fields import FourierField
from .files import file_kind
from .flock import Flock

RESULT_COLUMNS = tuple(field.name for field in dataclasses.fields(Coefficients))
# One row per (file, surface), in this order.
COLUMNS = ("file", "kind", "s", "iota", "iota_flock", "B_theta", "B_phi", "m_pol", "n_tor", "lines",
           *RESULT_COLUMNS, "warnings", "error", "seconds")
_INTEGER_COLUMNS = ("m_pol", "n_tor", "lines", "sign_sqrtg", "n_eta")
_FLAG_COLUMNS = ("sanity_checks_passed", "split_maxima", "reversed", "trusted")
_TEXT_COLUMNS = ("file", "kind", "warnings", "error", "frame", "reasons", "unresolved", "major_radius_source",
                 "psi_edge_source", "sign_sqrtg_source", "dr_datheta_source")
_FLOAT_COLUMNS = tuple(column for column in COLUMNS
                       if column not in (*_INTEGER_COLUMNS, *_FLAG_COLUMNS, *_TEXT_COLUMNS))

# The library's state (raising and unsafe mode, the failed-check counter) and
# the warning filters are per process: chunks of one process run one at a
# time even when an executor gives a process several threads.
_PROCESS_LOCK = threading.Lock()

# The smallest `lines` that always gives a flock three lines or more, as the
# derivatives over the label need (the flock takes the largest multiple of
# the denominator of its rationalised iota up to `lines`).
MIN_LINES = 4


@dataclasses.dataclass(frozen=True)
class RunSettings:
    """The parameters of every surface of a scan (shipped with each chunk)."""

    helicity: tuple[int, int] | None = None
    lines: int = 256
    n_eta: int = 100
    error_bars: bool = False


@dataclasses.dataclass(frozen=True)
class Chunk:
    """Surfaces of one file that one worker computes on one load of it, on
    `threads` threads. `kind` is the file's recognised kind, None when it was
    not recognised (the worker then reports the reason on every row)."""

    path: str
    kind: str | None
    surfaces: tuple[float, ...]
    threads: int = 1


class ScanInterrupted(KeyboardInterrupt):
    """Ctrl-C (SIGINT) during a scan. The workers are ended; `frame` holds
    the rows that were finished before it, in the order asked for, and
    `surfaces` the number of rows the whole scan would have had.

    On its way out of the scan it carries `chunk_results`, the rows of each
    chunk (None for a chunk that did not finish), and `partial`, the rows
    finished of the chunk that this process was computing."""

    def __init__(self, chunk_results=(), partial=()):
        super().__init__("the scan was interrupted")
        self.chunk_results = list(chunk_results)
        self.partial = list(partial)
        self.surfaces = None
        self.frame = None

    @property
    def rows(self):
        """The finished rows: whole chunks, then those of the chunk in progress."""
        return [row for rows in self.chunk_results if rows is not None for row in rows] + self.partial


class WorkersCouldNotStart(RuntimeError):
    """The local worker processes ended while they started, before any chunk
    ran: a script that scans with workers at its top level, without the
    guard, makes each worker run the script again."""


# A worker process ends with this status when it finds itself importing the
# parent's main script, which is calling `scan` at its top level.
_UNGUARDED_SCRIPT_STATUS = 87
_UNGUARDED_SCRIPT_TEXT = (
    "the worker processes could not start: a script that calls mivo.scan with workers must make the call "
    "under 'if __name__ == \"__main__\":' (every worker process imports the script)")


def _interrupted(results, interrupt=None):
    """ScanInterrupted with the rows of each chunk in `results` (None for a
    chunk that did not finish) and the rows that `interrupt`, raised while
    a chunk was computed here, says were finished of it."""
    return ScanInterrupted(results, getattr(interrupt, "partial", ()))


# -- the surfaces ------------------------------------------------------------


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


# -- Ctrl-C that others swallow -------------------------------------------------


class _NotedInterrupt:
    seen = False


@contextlib.contextmanager
def _noting_interrupts():
    """While a scan runs on the main thread under Python's own Ctrl-C
    handler, a Ctrl-C is also noted: the netCDF reader can swallow the
    KeyboardInterrupt raised inside it (a boozmn file is read for every
    surface), and the noted one then ends the scan after the surface at
    hand. Any other handler (a notebook's, the caller's own) is left alone."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return

    def note_and_raise(signum, frame):
        _NotedInterrupt.seen = True
        signal.default_int_handler(signum, frame)

    _NotedInterrupt.seen = False
    signal.signal(signal.SIGINT, note_and_raise)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        _NotedInterrupt.seen = False


def _raise_noted_interrupt():
    if _NotedInterrupt.seen:
        raise KeyboardInterrupt


# -- one worker's share ------------------------------------------------------


class _OpenedFile:
    """One file opened for the surfaces of a chunk: a VMEC equilibrium is
    read and transformed once, a boozmn spectrum interpolated per surface, a
    JSON mode list is its own single surface. The load runs on `threads`
    threads; the surfaces take theirs from their chunk. With error bars, a
    VMEC equilibrium is also loaded once at the coarse grid refinement, as
    `coefficients` would for each surface."""

    def __init__(self, path, kind, threads=1, error_bars=False):
        self.path, self.kind = path, kind
        self.equilibrium = self.coarse_equilibrium = None
        if kind == "wout":
            from .fields import BoozerField

            self.equilibrium = BoozerField.load(path, threads=threads)
            if error_bars:
                self.coarse_equilibrium = coarse_equilibrium(path, threads)

    def surface(self, s):
        if self.kind == "json":
            return FourierField.from_json(self.path)
        if self.kind == "boozmn":
            return FourierField.from_boozmn(self.path, s)
        return self.equilibrium.surface(s)

    def close(self):
        for equilibrium in (self.equilibrium, self.coarse_equilibrium):
            if equilibrium is not None:
                equilibrium.close()


def error_text(error):
    """One line naming what went wrong: the exception's lines joined, without
    the rules of dashes that frame the library's messages."""
    text = " ".join(line.strip() for line in str(error).splitlines() if line.strip().strip("-"))
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def _empty_row(path, kind, s):
    row = dict.fromkeys(COLUMNS)
    row.update(file=path, kind=kind, s=s, warnings=None, error=None, seconds=0.0)
    return row


def _warning_texts(caught):
    return [str(warning.message) for warning in caught]


def _compute_surface(opened, s, settings, threads):
    """The results of one surface as the entries of its row."""
    m_pol, n_tor = settings.helicity if settings.helicity else (None, None)
    with opened.surface(s) as field:
        b_theta, b_phi = field.covariant_components
        with Flock(field, m_pol=m_pol, n_tor=n_tor, max_lines=settings.lines, threads=threads) as flock:
            results = coefficients(flock, n_eta=settings.n_eta, threads=threads, error_bars=settings.error_bars,
                                   coarse_field=coarse_surface(field, opened.coarse_equilibrium))
            entries = {"m_pol": flock.m_pol, "n_tor": flock.n_tor, "lines": len(flock), "iota_flock": flock.iota}
        # A JSON surface is the file's own: its s, when the file gives one.
        own_s = field.s if field.s is not None else math.nan
        entries.update(s=own_s if opened.kind == "json" else s, iota=field.iota, B_theta=b_theta,
                       B_phi=b_phi, **results.to_dict())
    return entries


def _surface_row(opened, s, settings, load_warnings, threads):
    row = _empty_row(opened.path, opened.kind, s)
    start = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            row.update(_compute_surface(opened, s, settings, threads))
        except Exception as error:  # any failure of one surface stays in its row
            row["error"] = error_text(error)
    texts = load_warnings + _warning_texts(caught)
    row["warnings"] = "; ".join(texts) if texts else None
    row["seconds"] = time.perf_counter() - start
    return row


def _load(chunk, settings):
    """(opened file or None, error text or None, warnings of the load)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            kind = chunk.kind or file_kind(chunk.path)
            return _OpenedFile(chunk.path, kind, chunk.threads, settings.error_bars), None, _warning_texts(caught)
        except Exception as error:  # any failure of the load stays in the rows of its chunk
            return None, error_text(error), _warning_texts(caught)


def failed_rows(chunk, text):
    """The rows of a chunk that could not be computed, each with `text`."""
    rows = [_empty_row(chunk.path, chunk.kind, s) for s in chunk.surfaces]
    for row in rows:
        row["error"] = text
    return rows


def _failed_load_rows(chunk, load_error, load_warnings):
    rows = failed_rows(chunk, load_error)
    for row in rows:
        row["warnings"] = "; ".join(load_warnings) or None
    return rows


def _chunk_rows(opened, chunk, settings, load_warnings, on_surface):
    """The rows of the surfaces of a chunk on its opened file."""
    rows = []
    try:
        for s in chunk.surfaces:
            rows.append(_surface_row(opened, s, settings, load_warnings, chunk.threads))
            _raise_noted_interrupt()
            if on_surface:
                on_surface(1)
    except KeyboardInterrupt:
        raise ScanInterrupted(partial=rows) from None
    return rows


def run_chunk(chunk, settings, on_surface=None):
    """The rows of one chunk: its file loaded once, then every surface. A
    failed load fails every row of the chunk, a failed surface only its own
    row. `on_surface` is called after each surface (progress)."""
    with _PROCESS_LOCK:
        opened, load_error, load_warnings = _load(chunk, settings)
        if opened is None:
            rows = _failed_load_rows(chunk, load_error, load_warnings)
            if on_surface:
                on_surface(len(rows))
            return rows
        try:
            return _chunk_rows(opened, chunk, settings, load_warnings, on_surface)
        finally:
            opened.close()


# Files this process loaded before it forked the workers that share them:
# path -> (opened file, error text, warnings of the load); one scan at a time.
_SHARED_LOADS = {}
_SHARING_LOCK = threading.Lock()


def run_shared_chunk(chunk, settings, on_surface=None):
    """The rows of a chunk whose file the process that forked this one has
    loaded; `run_chunk` for any other (a chunk run again in a fresh
    interpreter after its pool broke). A forked worker has one thread, and
    the lock it inherited may have been held by another thread of its
    parent, so it is not taken here."""
    shared = _SHARED_LOADS.get(chunk.path)
    if shared is None:
        return run_chunk(chunk, settings, on_surface)
    opened, _, load_warnings = shared
    return _chunk_rows(opened, chunk, settings, load_warnings, on_surface)


# -- spreading the work ------------------------------------------------------


def _recognised_kind(path):
    try:
        return file_kind(path)
    except (ValueError, OSError):
        return None


def _parallelism(executor):
    """How many chunks the executor runs at once, as far as it tells."""
    workers = getattr(executor, "_max_workers", None)
    if workers:
        return int(workers)
    client = getattr(executor, "_client", None)  # dask.distributed's ClientExecutor
    if client is not None:
        return max(1, len(client.nthreads()))
    return os.cpu_count() or 1


def can_share_loads():
    """Whether workers can be forked from this process, so that they share
    the equilibria it loaded (Linux only: elsewhere fork is unsafe or
    missing)."""
    return sys.platform.startswith("linux") and "fork" in multiprocessing.get_all_start_methods()


def surfaces_of_file(path, kind, surfaces, clip=False):
    """The surfaces of one file: its own single one for a JSON file; with
    `clip`, those of a boozmn file that lie within its transformed surfaces
    (the others it cannot give)."""
    if kind == "json":
        return (math.nan,)
    if clip and kind == "boozmn":
        from .boozmn import transformed_surfaces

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


def _progress_bar(total, files, progress):
    from tqdm import tqdm

    class Bar(tqdm):
        monitor_interval = 0  # no monitor thread: workers may be forked meanwhile

    # None: a bar only on a terminal; True: always; False: never.
    disable = None if progress is None else not progress
    return Bar(total=total, disable=disable, unit="surface", desc="mivo scan", file=sys.stderr,
               postfix={"files": f"0/{files}"})


class ScanProgress:
    """Counts surfaces, and files once all their chunks are in."""

    def __init__(self, chunks, progress):
        self.chunks_left = {}
        for chunk in chunks:
            self.chunks_left[chunk.path] = self.chunks_left.get(chunk.path, 0) + 1
        self.files_done = 0
        self.bar = _progress_bar(sum(len(chunk.surfaces) for chunk in chunks), len(self.chunks_left), progress)

    def surfaces_done(self, count):
        self.bar.update(count)

    def chunk_done(self, chunk):
        self.chunks_left[chunk.path] -= 1
        if not self.chunks_left[chunk.path]:
            self.files_done += 1
            self.bar.set_postfix(files=f"{self.files_done}/{len(self.chunks_left)}")

    def chunk_computed(self, chunk):
        """A chunk whose surfaces were not counted one by one is in."""
        self.surfaces_done(len(chunk.surfaces))
        self.chunk_done(chunk)

    def close(self):
        self.bar.close()


def _run_serially(chunks, settings, progress):
    results = []
    try:
        for chunk in chunks:
            results.append(run_chunk(chunk, settings, progress.surfaces_done))
            progress.chunk_done(chunk)
    except KeyboardInterrupt as interrupt:
        raise _interrupted(results, interrupt) from None
    return results


def _lost_worker_text(error):
    return f"the worker computing this chunk failed ({error_text(error)})"


def _outcome(future, chunk):
    """(rows, lost): the rows of a finished chunk, or rows with the reason
    when its worker failed; lost tells that a local process died."""
    try:
        return future.result(), False
    except Exception as error:  # whatever the executor reports for a lost task
        return failed_rows(chunk, _lost_worker_text(error)), isinstance(error, BrokenProcessPool)


def run_on_executor(executor, chunks, settings, progress, task=None):
    """Every chunk through the executor (`task` runs one, `run_chunk` by
    default); a chunk whose worker failed (a lost cluster worker, a process
    that died) gets rows with the reason. A process that dies takes its
    whole pool down with the chunks still waiting: those chunks are run
    again, see `_rerun_lost`."""
    task = task or run_chunk
    results, lost = [None] * len(chunks), []
    futures = {}
    try:
        futures.update({executor.submit(task, chunk, settings): index for index, chunk in enumerate(chunks)})
        for future in concurrent.futures.as_completed(futures):
            _raise_noted_interrupt()
            index = futures[future]
            results[index], died = _outcome(future, chunks[index])
            if died:
                _check_workers_started(executor)
                lost.append(index)
            else:
                progress.chunk_computed(chunks[index])
        _rerun_lost([chunks[index] for index in sorted(lost)], sorted(lost), results, settings, progress, task)
    except KeyboardInterrupt as interrupt:
        for future in futures:
            future.cancel()
        raise _interrupted([None if index in lost else rows for index, rows in enumerate(results)],
                           interrupt) from None
    return results


def _check_workers_started(executor):
    """WorkersCouldNotStart when a local worker ended with the status of a
    worker that was importing an unguarded script."""
    processes = list((getattr(executor, "_processes", None) or {}).values())
    for process in processes:
        process.join(timeout=1.0)
    if any(process.exitcode == _UNGUARDED_SCRIPT_STATUS for process in processes):
        raise WorkersCouldNotStart(_UNGUARDED_SCRIPT_TEXT)


def _ignore_interrupts():
    """A local worker leaves Ctrl-C to the scanning process, which ends it:
    at a terminal, SIGINT reaches every process of the group."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _end_workers(pool):
    """Ends the processes of a local pool at once (their chunks are given
    up) and waits for them, up to a second each."""
    processes = list((getattr(pool, "_processes", None) or {}).values())
    for process in processes:
        with contextlib.suppress(OSError, ValueError, AttributeError):
            process.kill()
    for process in processes:
        with contextlib.suppress(OSError, ValueError, AssertionError):
            process.join(timeout=1.0)
    pool.shutdown(wait=False, cancel_futures=True)


@contextlib.contextmanager
def _ending_workers_on_interrupt(pool):
    """On Ctrl-C, or any other failure of the scanning process, the pool's
    workers are ended instead of finishing their chunks."""
    try:
        yield pool
    except BaseException:
        _end_workers(pool)
        raise


def _rerun_lost(lost_chunks, indices, results, settings, progress, task):
    """Runs the lost chunks of each file again together: one chunk in one
    fresh process, which loads the file once. Should that process die too,
    each half of them is run again the same way, so that in the end only the
    chunk that kills its process fails, after a few loads instead of one
    per chunk."""
    by_file = {}
    for chunk, index in zip(lost_chunks, indices):
        by_file.setdefault(chunk.path, []).append((chunk, index))
    for group in by_file.values():
        for (chunk, index), rows in zip(group, _rerun_together([chunk for chunk, _ in group], settings, task)):
            results[index] = rows
            progress.chunk_computed(chunk)


def _rerun_together(chunks, settings, task):
    """The rows of each of these chunks of one file, run as one."""
    together = merged_chunk(chunks)
    with _local_pool(1) as alone, _ending_workers_on_interrupt(alone):
        rows, died = _outcome(alone.submit(task, together, settings), together)
    if not died or len(chunks) == 1:
        return split_rows(rows, chunks)
    half = len(chunks) // 2
    return _rerun_together(chunks[:half], settings, task) + _rerun_together(chunks[half:], settings, task)


def merged_chunk(chunks):
    """One chunk of the surfaces of several chunks of one file, in order."""
    surfaces = tuple(s for chunk in chunks for s in chunk.surfaces)
    return dataclasses.replace(chunks[0], surfaces=surfaces)


def split_rows(rows, chunks):
    """The rows of a merged chunk, cut back into those of its chunks."""
    parts, start = [], 0
    for chunk in chunks:
        parts.append(rows[start:start + len(chunk.surfaces)])
        start += len(chunk.surfaces)
    return parts


def _local_pool(workers):
    """A pool of fresh interpreters: a forked worker would inherit this
    process's threads (a progress bar's monitor, a pool's manager) and the
    library's state mid-way."""
    return concurrent.futures.ProcessPoolExecutor(int(workers), mp_context=multiprocessing.get_context("spawn"),
                                                  initializer=_ignore_interrupts)


def _count(value, name):
    """A number of workers or threads asked for, as int (at least 1)."""
    if int(value) < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")
    return int(value)


def _workers(workers):
    """The number of local workers asked for, as int (at least 1)."""
    return _count(workers, "workers")


def _run_chunks(chunks, settings, progress, executor, workers):
    """The rows of every chunk: on the executor, on a local pool of at most
    `workers` processes, or in this process. A single chunk with local
    workers runs here on its threads: a pool would only add the start of an
    interpreter. The chunks of files that are missing or not recognised fail
    here, before any local worker starts (an executor's workers may see
    other files)."""
    if executor is not None:
        return run_on_executor(executor, chunks, settings, progress)
    if workers is None or len(chunks) == 1:
        return _run_serially(chunks, settings, progress)
    results = [None] * len(chunks)
    readable = [index for index, chunk in enumerate(chunks) if chunk.kind is not None]
    try:
        for index in set(range(len(chunks))) - set(readable):
            results[index] = run_chunk(chunks[index], settings)
            progress.chunk_computed(chunks[index])
        if len(readable) == 1:
            results[readable[0]], = _run_serially([chunks[readable[0]]], settings, progress)
        elif readable:
            with _local_pool(min(workers, len(readable))) as pool, _ending_workers_on_interrupt(pool):
                computed = run_on_executor(pool, [chunks[index] for index in readable], settings, progress)
            for index, rows in zip(readable, computed):
                results[index] = rows
    except ScanInterrupted as interrupt:
        for index, rows in zip(readable, interrupt.chunk_results):
            results[index] = rows
        raise _interrupted(results, interrupt) from None
    return results


def _run_on_shared_loads(chunks, settings, progress, workers):
    """The rows of every chunk, each file loaded once here on `workers`
    threads and its chunks computed by a pool of `workers` processes forked
    afterwards, which share the loaded equilibria instead of loading them
    again. A failed load fails the rows of its chunks here."""
    results = [None] * len(chunks)
    try:
        with _PROCESS_LOCK:
            for chunk in chunks:
                if chunk.path not in _SHARED_LOADS:
                    _SHARED_LOADS[chunk.path] = _load(dataclasses.replace(chunk, threads=workers), settings)
        waiting = []
        for index, chunk in enumerate(chunks):
            opened, load_error, load_warnings = _SHARED_LOADS[chunk.path]
            if opened is None:
                results[index] = _failed_load_rows(chunk, load_error, load_warnings)
                progress.chunk_computed(chunk)
            else:
                waiting.append(index)
        if waiting:
            context = multiprocessing.get_context("fork")
            pool = concurrent.futures.ProcessPoolExecutor(min(workers, len(waiting)), mp_context=context,
                                                          initializer=_ignore_interrupts)
            try:
                with _ending_workers_on_interrupt(pool):
                    computed = run_on_executor(pool, [chunks[index] for index in waiting], settings, progress,
                                               task=run_shared_chunk)
            except ScanInterrupted as interrupt:
                for index, rows in zip(waiting, interrupt.chunk_results):
                    results[index] = rows
                raise _interrupted(results, interrupt) from None
            finally:
                # Every result is in: the workers release their share of the
                # equilibria and end in the background, while this process
                # goes on.
                pool.shutdown(wait=False)
            for index, rows in zip(waiting, computed):
                results[index] = rows
    finally:
        for opened, _, _ in _SHARED_LOADS.values():
            if opened is not None:
                opened.close()
        _SHARED_LOADS.clear()
    return results


def _frame(rows):
    import pandas as pd

    frame = pd.DataFrame.from_records(rows, columns=list(COLUMNS))
    for column in _INTEGER_COLUMNS:
        frame[column] = frame[column].astype("Int64")
    for column in _FLAG_COLUMNS:
        frame[column] = frame[column].astype("boolean")
    for column in _FLOAT_COLUMNS:
        frame[column] = frame[column].astype(float)
    return frame


def _paths(files):
    if isinstance(files, (str, os.PathLike)):
        files = [files]
    paths = [os.fspath(path) for path in files]
    if not paths:
        raise ValueError("no files to scan")
    return paths


def helicity_problem(m_pol, n_tor):
    """What is wrong with the helicity (M_pol, N_tor) of the contours of
    maximum B before any file is read, or None."""
    if n_tor == 0 and m_pol != 1:
        return f"M_pol must be 1 if N_tor=0 (contours of maximum B that close poloidally), not ({m_pol}, {n_tor})"
    return None


def _settings(helicity, lines, n_eta):
    if helicity is not None:
        if len(helicity) != 2:
            raise ValueError(f"helicity must be (M_pol, N_tor), not {helicity!r}")
        helicity = (int(helicity[0]), int(helicity[1]))
        if helicity_problem(*helicity):
            raise ValueError(helicity_problem(*helicity))
    if int(lines) < MIN_LINES or int(n_eta) < 2:
        raise ValueError(f"lines must be at least {MIN_LINES} and n_eta at least 2, not {lines} and {n_eta}")
    return RunSettings(helicity=helicity, lines=int(lines), n_eta=int(n_eta))


DEFAULT_SURFACE_COUNT = 10


def scan(files, s=None, helicity=None, lines=256, n_eta=100, executor=None, workers=None, progress=None, *,
         threads=None, error_bars=False, clip=None):
    """Every coefficient on the surfaces `s` of every file, as a
    `pandas.DataFrame` with one row per (file, surface).

    files: one path or many; VMEC wout, boozmn or JSON mode-list files,
    recognised by their content. s: the surfaces (normalised toroidal flux):
    a count n (s = 1/n, 2/n, ..., 1), one number or a list; by default 10
    surfaces, without those a file cannot give (of a boozmn file, those
    outside its transformed surfaces, such as s = 1; `clip` True or False
    decides this for any s). error_bars: estimate
    the error bar of every coefficient (see `coefficients`; about doubles
    the cost). A JSON file holds
    one surface: it gives one row, whose s is the file's own "s" entry, NaN
    when it has none. helicity: (M_pol, N_tor) of the contours of maximum B,
    by default from the file or from the largest mode of |B|. lines: largest
    number of field lines (default 256: converged to 1e-3), n_eta: points of
    the pitch grid.

    executor: any `concurrent.futures.Executor` (a `ProcessPoolExecutor`, or
    a Dask cluster's `Client.get_executor()`; the files must be readable
    where the workers run); `workers=N` computes on N cores for the call.
    Without either, the scan runs in this process on one thread. Each file
    is loaded once. With `workers=N` and at least N files, every file is a
    chunk that one of N local processes loads and computes. With fewer files
    than workers, this process loads each file on N threads and then forks
    N workers that share the loaded equilibria and split the surfaces (on
    Linux; elsewhere the file's chunk runs here on N threads). With an
    executor, every file is one chunk, loaded once by the worker that
    computes all its surfaces; with fewer files than the executor's workers,
    each chunk takes workers // files threads (for the load, the field lines
    and the Shaing-Callen integrals). The rows are the same whatever the
    executor, the workers and the threads. Give process workers of an
    executor one thread each: chunks of one process run one at a time.
    threads: the threads of each file's computation (the load of a wout
    file, the field lines, the Shaing-Callen integrals) instead of those
    planned above. progress: a bar over the surfaces on standard error, by
    default only when that is a terminal; True always, False never.

    Files that are missing or not recognised, surfaces outside (0, 1] and a
    malformed helicity are found here, before any worker starts. A script
    that scans with local workers must call `scan` under
    `if __name__ == "__main__":`, since each worker imports the script;
    without it, `WorkersCouldNotStart` says so. Ctrl-C ends the workers
    within a second and raises `ScanInterrupted` (a `KeyboardInterrupt`),
    whose `frame` holds the rows finished before it.

    Columns: file, kind ('wout', 'boozmn', 'json', or empty when the file
    was not recognised), s, iota (the surface's), iota_flock (the
    rationalised one of the flock), B_theta and B_phi (T m), m_pol, n_tor
    and lines of the flock, every field of `Coefficients` (the coefficients, the
    sanity-check flag, split_maxima and the inputs R, psi_edge, sign_sqrtg,
    n_eta), warnings (the texts of the warnings raised, joined by '; '),
    error (the failure, one line; the results are then empty) and seconds
    (the time of the surface, the load of its file excluded). A failed
    surface or file never stops the others.
    """
    _refuse_in_a_starting_worker()
    paths = _paths(files)
    surfaces = surfaces_of(DEFAULT_SURFACE_COUNT if s is None else s)
    settings = dataclasses.replace(_settings(helicity, lines, n_eta), error_bars=bool(error_bars))
    if executor is not None and workers is not None:
        raise ValueError("give an executor or a number of workers, not both")
    workers = _workers(workers) if workers is not None else None
    parallelism = workers or (_parallelism(executor) if executor is not None else 1)
    shared = executor is None and workers is not None and len(paths) < workers and can_share_loads()
    clip = s is None if clip is None else bool(clip)
    chunks = (plan_shared_pieces(paths, surfaces, workers, clip) if shared
              else plan_chunks(paths, surfaces, parallelism, clip))
    if threads is not None:
        chunks = [dataclasses.replace(chunk, threads=_count(threads, "threads")) for chunk in chunks]
    progress_bar = ScanProgress(chunks, progress)
    try:
        with _noting_interrupts():
            if shared:
                with _SHARING_LOCK:
                    results = _run_on_shared_loads(chunks, settings, progress_bar, workers)
            else:
                results = _run_chunks(chunks, settings, progress_bar, executor, workers)
    except KeyboardInterrupt as interrupt:
        interrupted = interrupt if isinstance(interrupt, ScanInterrupted) else ScanInterrupted()
        interrupted.surfaces = sum(len(chunk.surfaces) for chunk in chunks)
        interrupted.frame = _frame(interrupted.rows)
        raise interrupted from None
    finally:
        progress_bar.close()
    return _frame([row for rows in results for row in rows])


def _refuse_in_a_starting_worker():
    """Ends a spawned worker process quietly, with a status that its parent
    recognises, when the worker finds itself importing a script that calls
    `scan` at its top level: the worker would start a scan of its own."""
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        raise SystemExit(_UNGUARDED_SCRIPT_STATUS)
