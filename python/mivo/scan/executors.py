"""Spreading the chunks of a scan: in this process, on a local pool of fresh
interpreters, on workers forked after this process loaded the files they
share, or on any executor (a Dask cluster's); the rows of a lost worker are
computed again."""

import concurrent.futures
import contextlib
import dataclasses
import multiprocessing
import os
import sys
import threading
from concurrent.futures.process import BrokenProcessPool

from .interrupts import ScanInterrupted, ignore_interrupts, interrupted_with, raise_noted_interrupt
from .table import error_text, failed_rows
from .worker import PROCESS_LOCK, SHARED_LOADS, failed_load_rows, load_chunk_file, run_chunk, run_shared_chunk


class WorkersCouldNotStart(RuntimeError):
    """The local worker processes ended while they started, before any chunk
    ran: a `RuntimeError`.

    A script that scans with workers at its top level, without the guard
    `if __name__ == "__main__":`, makes each worker run the script again;
    the message says so in one line.
    """

    # Raised and documented as mivo.scan's, where it is imported from.
    __module__ = "mivo.scan"


# A worker process ends with this status when it finds itself importing the
# parent's main script, which is calling `scan` at its top level.
_UNGUARDED_SCRIPT_STATUS = 87

_UNGUARDED_SCRIPT_TEXT = (
    "the worker processes could not start: a script that calls mivo.scan with workers must make the call "
    "under 'if __name__ == \"__main__\":' (every worker process imports the script)")


def refuse_in_a_starting_worker():
    """Ends a spawned worker process quietly, with a status that its parent
    recognises, when the worker finds itself importing a script that calls
    `scan` at its top level: the worker would start a scan of its own."""
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        raise SystemExit(_UNGUARDED_SCRIPT_STATUS)


def parallelism_of(executor):
    """How many chunks the executor runs at once, as far as it tells."""
    workers = getattr(executor, "_max_workers", None)
    if workers:
        return int(workers)
    client = getattr(executor, "_client", None)  # dask.distributed's ClientExecutor
    if client is not None:
        return max(1, len(client.nthreads()))
    return os.cpu_count() or 1


def spread_over_executor(chunks, parallelism):
    """The chunks for an executor that runs `parallelism` chunks at once.

    With fewer chunks (files) than that, each file's surfaces are cut into
    contiguous pieces of one thread each, at most parallelism // files per
    file, so that every worker of the executor computes: a whole file on one
    worker left the others idle, its threads sharing one worker's cores. Each
    piece loads its file once, a fraction of the time of its surfaces; the
    rows keep their order.

    Parameters
    ----------
    chunks : list of Chunk
        One chunk per file, as `plan_chunks` makes them.
    parallelism : int
        How many chunks the executor runs at once.

    Returns
    -------
    list of Chunk
        The chunks to submit, in row order.
    """
    if len(chunks) >= parallelism:
        return list(chunks)
    per_file = parallelism // len(chunks)
    spread = []
    for chunk in chunks:
        count = min(per_file, len(chunk.surfaces))
        bounds = [round(k * len(chunk.surfaces) / max(count, 1)) for k in range(max(count, 1) + 1)]
        if count <= 1:
            spread.append(chunk)
            continue
        spread.extend(dataclasses.replace(chunk, surfaces=chunk.surfaces[low:high], threads=1)
                      for low, high in zip(bounds[:-1], bounds[1:]))
    return spread


def can_share_loads():
    """Whether workers can be forked from this process, so that they share
    the equilibria it loaded (Linux only: elsewhere fork is unsafe or
    missing)."""
    return sys.platform.startswith("linux") and "fork" in multiprocessing.get_all_start_methods()


def run_serially(chunks, settings, progress):
    results = []
    try:
        for chunk in chunks:
            results.append(run_chunk(chunk, settings, progress.surfaces_done))
            progress.chunk_done(chunk)
    except KeyboardInterrupt as interrupt:
        raise interrupted_with(results, interrupt) from None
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
            raise_noted_interrupt()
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
        raise interrupted_with([None if index in lost else rows for index, rows in enumerate(results)],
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
    with local_pool(1) as alone, _ending_workers_on_interrupt(alone):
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


def local_pool(workers):
    """A pool of fresh interpreters: a forked worker would inherit this
    process's threads (a progress bar's monitor, a pool's manager) and the
    library's state mid-way."""
    return concurrent.futures.ProcessPoolExecutor(int(workers), mp_context=multiprocessing.get_context("spawn"),
                                                  initializer=ignore_interrupts)


def run_chunks(chunks, settings, progress, executor, workers):
    """The rows of every chunk: on the executor, on a local pool of at most
    `workers` processes, or in this process. A single chunk with local
    workers runs here on its threads: a pool would only add the start of an
    interpreter. The chunks of files that are missing or not recognised fail
    here, before any local worker starts (an executor's workers may see
    other files)."""
    if executor is not None:
        return run_on_executor(executor, chunks, settings, progress)
    if workers is None or len(chunks) == 1:
        return run_serially(chunks, settings, progress)
    results = [None] * len(chunks)
    readable = [index for index, chunk in enumerate(chunks) if chunk.kind is not None]
    try:
        for index in set(range(len(chunks))) - set(readable):
            results[index] = run_chunk(chunks[index], settings)
            progress.chunk_computed(chunks[index])
        if len(readable) == 1:
            results[readable[0]], = run_serially([chunks[readable[0]]], settings, progress)
        elif readable:
            with local_pool(min(workers, len(readable))) as pool, _ending_workers_on_interrupt(pool):
                computed = run_on_executor(pool, [chunks[index] for index in readable], settings, progress)
            for index, rows in zip(readable, computed):
                results[index] = rows
    except ScanInterrupted as interrupt:
        for index, rows in zip(readable, interrupt.chunk_results):
            results[index] = rows
        raise interrupted_with(results, interrupt) from None
    return results


# One scan on shared loads at a time: SHARED_LOADS belongs to the process.
SHARING_LOCK = threading.Lock()


def run_on_shared_loads(chunks, settings, progress, workers):
    """The rows of every chunk, each file loaded once here on `workers`
    threads and its chunks computed by a pool of `workers` processes forked
    afterwards, which share the loaded equilibria instead of loading them
    again. A failed load fails the rows of its chunks here."""
    results = [None] * len(chunks)
    try:
        with PROCESS_LOCK:
            for chunk in chunks:
                if chunk.path not in SHARED_LOADS:
                    SHARED_LOADS[chunk.path] = load_chunk_file(dataclasses.replace(chunk, threads=workers), settings)
        waiting = []
        for index, chunk in enumerate(chunks):
            opened, load_error, load_warnings = SHARED_LOADS[chunk.path]
            if opened is None:
                results[index] = failed_load_rows(chunk, load_error, load_warnings)
                progress.chunk_computed(chunk)
            else:
                waiting.append(index)
        if waiting:
            context = multiprocessing.get_context("fork")
            pool = concurrent.futures.ProcessPoolExecutor(min(workers, len(waiting)), mp_context=context,
                                                          initializer=ignore_interrupts)
            try:
                with _ending_workers_on_interrupt(pool):
                    computed = run_on_executor(pool, [chunks[index] for index in waiting], settings, progress,
                                               task=run_shared_chunk)
            except ScanInterrupted as interrupt:
                for index, rows in zip(waiting, interrupt.chunk_results):
                    results[index] = rows
                raise interrupted_with(results, interrupt) from None
            finally:
                # Every result is in: the workers release their share of the
                # equilibria and end in the background, while this process
                # goes on.
                pool.shutdown(wait=False)
            for index, rows in zip(waiting, computed):
                results[index] = rows
    finally:
        for opened, _, _ in SHARED_LOADS.values():
            if opened is not None:
                opened.close()
        SHARED_LOADS.clear()
    return results
