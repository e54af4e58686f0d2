"""Ctrl-C during a scan: the exception that carries the finished rows, and
the interrupts that the netCDF reader swallows, noted so that they still end
the scan."""

import contextlib
import signal
import threading


class ScanInterrupted(KeyboardInterrupt):
    """Ctrl-C (SIGINT) during a scan: a `KeyboardInterrupt`. The workers
    are ended.

    Parameters
    ----------
    chunk_results : sequence, optional
        The rows of each chunk (None for a chunk that did not finish).
    partial : sequence, optional
        The rows finished of the chunk that this process was computing.

    Attributes
    ----------
    frame : pandas.DataFrame
        The rows that were finished before the interrupt, in the order asked
        for: whole files, or whole pieces of a file with workers, every
        surface done when serial.
    surfaces : int
        The number of rows the whole scan would have had.
    chunk_results, partial : list
        What the scan carries on its way out (see Parameters).
    """

    # Raised and documented as mivo.scan's, where it is imported from.
    __module__ = "mivo.scan"

    def __init__(self, chunk_results=(), partial=()):
        super().__init__("the scan was interrupted")
        self.chunk_results = list(chunk_results)
        self.partial = list(partial)
        self.surfaces = None
        self.frame = None

    @property
    def rows(self):
        """The finished rows (list of dict): whole chunks, then those of the chunk in progress."""
        return [row for rows in self.chunk_results if rows is not None for row in rows] + self.partial


def interrupted_with(results, interrupt=None):
    """ScanInterrupted with the rows of each chunk in `results` (None for a
    chunk that did not finish) and the rows that `interrupt`, raised while
    a chunk was computed here, says were finished of it."""
    return ScanInterrupted(results, getattr(interrupt, "partial", ()))


class _NotedInterrupt:
    seen = False


@contextlib.contextmanager
def noting_interrupts():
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


def raise_noted_interrupt():
    if _NotedInterrupt.seen:
        raise KeyboardInterrupt


def ignore_interrupts():
    """A local worker leaves Ctrl-C to the scanning process, which ends it:
    at a terminal, SIGINT reaches every process of the group."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
