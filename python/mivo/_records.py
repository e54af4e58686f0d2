"""Python objects that own one library record each."""

import threading
import weakref

# Two threads closing one object must not both run its destructor.
_CLOSING = threading.Lock()


def _release(destructor, handle):
    if destructor is not None:
        destructor(handle)


class Record:
    """Owns one library record, designated by the handle in `_handle`.

    The record is released exactly once: by `close()`, at the end of a `with`
    block, or when the object is garbage-collected, whichever comes first.
    Without a destructor the object borrows a record that another object
    owns, and closing it only ends its own use.
    Since the object carries `_handle`, it can be passed to the `_mivo`
    functions as it is.
    """

    _kind = "record"

    def __init__(self, handle, destructor):
        self._handle = handle
        # The finaliser holds the handle and the destructor, never the object.
        self._finalizer = weakref.finalize(self, _release, destructor, handle)

    @property
    def closed(self):
        """True once the record has been released."""
        return not self._finalizer.alive

    def close(self):
        """Release the record now; later calls do nothing.

        Raises
        ------
        ValueError
            When a running call uses the record (another thread's flock, a
            computation of the package): it is not released, and the object
            stays open, to be closed once that call has ended.
        """
        with _CLOSING:
            state = self._finalizer.peek()
            if state is None:
                return
            _, release, arguments, _ = state
            # The destructor raises while the record is in use; only once it
            # has succeeded is the finaliser spent.
            release(*arguments)
            self._finalizer.detach()

    def _live(self):
        """The handle, or ValueError when the record was released."""
        if self.closed:
            raise ValueError(f"this {self._kind} was closed; its record is released")
        return self._handle

    def __repr__(self):
        if self.closed:
            return f"<{type(self).__name__}, closed>"
        return f"<{type(self).__name__}: {self._summary()}>"

    def _summary(self):
        """What the object holds, in a few words, for its repr."""
        return f"handle {self._handle}"

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        return False
