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

The parts, each below the next: `table` (the rows and their columns),
`plan` (surfaces, settings and chunks), `interrupts` (Ctrl-C), `worker`
(one chunk's rows), `progress` (the bar), `executors` (where the chunks run).
"""

import dataclasses

from .executors import (SHARING_LOCK, WorkersCouldNotStart, can_share_loads, parallelism_of,
                        refuse_in_a_starting_worker, run_chunks, run_on_shared_loads, spread_over_executor)
from .interrupts import ScanInterrupted, noting_interrupts
from .plan import (DEFAULT_SURFACE_COUNT, at_least_one, paths_of, plan_chunks, plan_shared_pieces, run_settings,
                   surfaces_of)
from .progress import ScanProgress
from .table import frame_of


__all__ = ["ScanInterrupted", "WorkersCouldNotStart", "scan", "surfaces_of"]


def scan(files, s=None, helicity=None, lines=256, n_eta=100, executor=None, workers=None, progress=None, *,
         threads=None, error_bars=False, clip=None, verbose=False, helicity_convention="mivo"):
    """Every coefficient on the surfaces `s` of every file, as a
    `pandas.DataFrame` with one row per (file, surface).

    Each file is loaded once. Without an executor or workers, the scan runs
    in this process on one thread. With `workers=N` and at least N files,
    every file is a chunk that one of N local processes loads and computes.
    With fewer files than workers, this process loads each file on N
    threads and then forks N workers that share the loaded equilibria and
    split the surfaces (on Linux; elsewhere the file's chunk runs here on N
    threads). With an executor, every file is one chunk, loaded once by the
    worker that computes all its surfaces; with fewer files than the
    executor's workers, each file's surfaces are cut into up to
    workers // files contiguous pieces, one worker each, so that every
    worker computes (each piece loads its file once). The rows are
    the same whatever the executor, the workers and the threads. Give
    process workers of an executor one thread each: chunks of one process
    run one at a time.

    Files that are missing or not recognised, surfaces outside (0, 1] and a
    malformed helicity are found here, before any worker starts. A script
    that scans with local workers must call `scan` under
    `if __name__ == "__main__":`, since each worker imports the script. A
    failed surface or file never stops the others.

    Parameters
    ----------
    files : str, path-like or sequence of them
        VMEC wout, boozmn or JSON mode-list files, recognised by their
        content. A JSON file holds one surface: it gives one row, whose s is
        the file's own "s" entry, NaN when it has none.
    s : int, float or sequence of float, optional
        The surfaces (normalised toroidal flux): a count n (s = 1/n, 2/n,
        ..., 1), one number or a list; by default 10 surfaces, without
        those a file cannot give (of a boozmn file, those outside its
        transformed surfaces, such as s = 1).
    helicity : tuple of int, optional
        (M_pol, N_tor) of the contours of maximum B; by default from the
        file or from the largest mode of |B|.
    lines : int, optional
        Largest number of field lines (default 256: converged to 1e-3).
    n_eta : int, optional
        Points of the pitch grid (default 100).
    executor : concurrent.futures.Executor, optional
        Where the chunks run: a `ProcessPoolExecutor`, or a Dask cluster's
        `Client.get_executor()`; the files must be readable where the
        workers run.
    workers : int, optional
        Compute on this many local cores for the call; not with `executor`.
    progress : bool, optional
        A bar over the surfaces on standard error; by default only when
        that is a terminal; True always, False never.
    threads : int, optional
        The threads of each file's computation (the load of a wout file,
        the field lines, the Shaing-Callen integrals) instead of those
        planned above.
    error_bars : bool, optional
        Estimate the error bar of every coefficient (see `coefficients`;
        about doubles the cost; the coarse equilibrium is loaded once per
        file).
    clip : bool, optional
        Leave out the surfaces a file cannot give (True) or fail them (False);
        by default True for the default surfaces only.
    verbose : bool, optional
        Show the stages of the loads of wout files on standard error.
    helicity_convention : {"mivo", "per-period"}, optional
        How `helicity` is written: mivo's (M_pol, N_tor) (the default), or
        per field period as simsopt writes it, (M, N) with B constant on
        M theta - N nfp phi.

    Returns
    -------
    pandas.DataFrame
        Columns: file, kind ('wout', 'boozmn', 'json', or empty when the
        file was not recognised), s, iota (the surface's), iota_flock (the
        rationalised one of the flock), B_theta and B_phi (T m), m_pol,
        n_tor and lines of the flock, every field of `Coefficients` (the
        coefficients, the sanity-check flag, split_maxima, the inputs R,
        psi_edge, sign_sqrtg, n_eta, the verdict, the sources and the error
        bars), warnings (the texts of the warnings raised, joined by '; '),
        error (the failure, one line; the results are then empty) and
        seconds (the time of the surface, the load of its file excluded).

    Raises
    ------
    ValueError
        For surfaces outside (0, 1], bad counts of lines, pitch points,
        workers or threads, a malformed helicity, or both `executor` and
        `workers`.
    WorkersCouldNotStart
        When the local workers end as they start: a script without the
        `if __name__ == "__main__":` guard.
    ScanInterrupted
        On Ctrl-C, which ends the workers within a second; its `frame`
        holds the rows finished before it.

    Examples
    --------
    >>> import mivo
    >>> frame = mivo.scan(mivo.example("boozmn_li383_1.4m.nc"), s=[0.3, 0.6], lines=16)
    >>> list(frame["s"])
    [0.3, 0.6]
    """
    refuse_in_a_starting_worker()
    paths = paths_of(files)
    surfaces = surfaces_of(DEFAULT_SURFACE_COUNT if s is None else s)
    settings = dataclasses.replace(run_settings(helicity, lines, n_eta, helicity_convention),
                                   error_bars=bool(error_bars),
                                   verbose=bool(verbose))
    if executor is not None and workers is not None:
        raise ValueError("give an executor or a number of workers, not both")
    workers = at_least_one(workers, "workers") if workers is not None else None
    parallelism = workers or (parallelism_of(executor) if executor is not None else 1)
    shared = executor is None and workers is not None and len(paths) < workers and can_share_loads()
    clip = s is None if clip is None else bool(clip)
    chunks = (plan_shared_pieces(paths, surfaces, workers, clip) if shared
              else plan_chunks(paths, surfaces, parallelism, clip))
    if executor is not None:
        chunks = spread_over_executor(chunks, parallelism)
    if threads is not None:
        chunks = [dataclasses.replace(chunk, threads=at_least_one(threads, "threads")) for chunk in chunks]
    progress_bar = ScanProgress(chunks, progress)
    try:
        with noting_interrupts():
            if shared:
                with SHARING_LOCK:
                    results = run_on_shared_loads(chunks, settings, progress_bar, workers)
            else:
                results = run_chunks(chunks, settings, progress_bar, executor, workers)
    except KeyboardInterrupt as interrupt:
        interrupted = interrupt if isinstance(interrupt, ScanInterrupted) else ScanInterrupted()
        interrupted.surfaces = sum(len(chunk.surfaces) for chunk in chunks)
        interrupted.frame = frame_of(interrupted.rows)
        raise interrupted from None
    finally:
        progress_bar.close()
    return frame_of([row for rows in results for row in rows])
