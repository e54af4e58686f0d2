"""One worker's share of a scan: a file opened once for the surfaces of a
chunk, and the row of every surface. A failed surface fails only its row."""

import math
import threading
import time
import warnings

from .._checks import file_kind, helicity_for
from ..coefficients import coarse_equilibrium, coarse_surface, coefficients
from ..fields import BoozerField, FourierField
from ..flock import Flock
from .interrupts import ScanInterrupted, raise_noted_interrupt
from .table import empty_row, error_text, failed_rows


# The library's state (raising and unsafe mode, the failed-check counter) and
# the warning filters are per process: chunks of one process run one at a
# time even when an executor gives a process several threads.
PROCESS_LOCK = threading.Lock()


class OpenedFile:
    """One file opened for the surfaces of a chunk: a VMEC equilibrium is
    read and transformed once, a boozmn spectrum interpolated per surface, a
    JSON mode list is its own single surface. The load runs on `threads`
    threads; the surfaces take theirs from their chunk. With error bars, a
    VMEC equilibrium is also loaded once at the coarse grid refinement, as
    `coefficients` would for each surface."""

    def __init__(self, path, kind, threads=1, error_bars=False, verbose=False):
        self.path, self.kind = path, kind
        self.equilibrium = self.coarse_equilibrium = None
        if kind == "wout":
            self.equilibrium = BoozerField.load(path, threads=threads, verbose=verbose)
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


def _warning_texts(caught):
    return [str(warning.message) for warning in caught]


def _compute_surface(opened, s, settings, threads):
    """The results of one surface as the entries of its row."""
    with opened.surface(s) as field:
        m_pol, n_tor = (helicity_for(settings.helicity, field.nfp, settings.helicity_convention) if settings.helicity
                        else (None, None))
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
    row = empty_row(opened.path, opened.kind, s)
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


def load_chunk_file(chunk, settings):
    """(opened file or None, error text or None, warnings of the load)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            kind = chunk.kind or file_kind(chunk.path)
            opened = OpenedFile(chunk.path, kind, chunk.threads, settings.error_bars, settings.verbose)
            return opened, None, _warning_texts(caught)
        except Exception as error:  # any failure of the load stays in the rows of its chunk
            return None, error_text(error), _warning_texts(caught)


def failed_load_rows(chunk, load_error, load_warnings):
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
            raise_noted_interrupt()
            if on_surface:
                on_surface(1)
    except KeyboardInterrupt:
        raise ScanInterrupted(partial=rows) from None
    return rows


def run_chunk(chunk, settings, on_surface=None):
    """The rows of one chunk: its file loaded once, then every surface. A
    failed load fails every row of the chunk, a failed surface only its own
    row. `on_surface` is called after each surface (progress)."""
    with PROCESS_LOCK:
        opened, load_error, load_warnings = load_chunk_file(chunk, settings)
        if opened is None:
            rows = failed_load_rows(chunk, load_error, load_warnings)
            if on_surface:
                on_surface(len(rows))
            return rows
        try:
            return _chunk_rows(opened, chunk, settings, load_warnings, on_surface)
        finally:
            opened.close()


# Files this process loaded before it forked the workers that share them:
# path -> (opened file, error text, warnings of the load); one scan at a time.
SHARED_LOADS = {}


def run_shared_chunk(chunk, settings, on_surface=None):
    """The rows of a chunk whose file the process that forked this one has
    loaded; `run_chunk` for any other (a chunk run again in a fresh
    interpreter after its pool broke). A forked worker has one thread, and
    the lock it inherited may have been held by another thread of its
    parent, so it is not taken here."""
    shared = SHARED_LOADS.get(chunk.path)
    if shared is None:
        return run_chunk(chunk, settings, on_surface)
    opened, _, load_warnings = shared
    return _chunk_rows(opened, chunk, settings, load_warnings, on_surface)
