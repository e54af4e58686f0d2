"""The package's hold on the library: raising mode, unsafe mode and the
translation of library failures into the package's exceptions.

Every call of the package into `_mivo` that can fail runs inside
`library_call`. The library's process-wide switches that the package sets are
kept in one state object, `LIBRARY`, with its own `reset`.
"""

import contextlib
import os
import sys
import threading
import warnings

import _mivo_support

from . import _raw


class MivoError(_mivo_support.FatalError):
    """A fatal error of the library, raised instead of ending the process.

    A `RuntimeError` (through `_mivo_support.FatalError`). `str(error)` is
    the lines joined by line feeds, without the leading blanks. After it the
    library is ready for the next field, flock or load.

    Parameters
    ----------
    message : str, optional
        The message.
    lines : list of str, optional
        The message lines; by default those of `message`, each with a
        leading blank.
    exit_status : int, optional
        The status with which the process would have ended (default 1).
    stop_text : bool, optional
        The message was a stop text (default False).
    kind : str, optional
        What failed; by default the class's `KIND`.

    Attributes
    ----------
    lines : list of str
        The message lines exactly as the library would have printed them
        (each with its leading blank).
    exit_status : int
        The status with which the process would have ended.
    stop_text : bool
        Whether the message was a stop text (standard error) rather than
        lines on standard output.
    kind : str
        What the library says failed: "input" (an argument or input it
        refuses), "sanity_check" (a plausibility check in strict mode) or
        "internal"; the subclass follows from it.
    """

    KIND = "internal"

    def __init__(self, message="", lines=None, exit_status=1, stop_text=False, kind=None):
        super().__init__(message)
        self.lines = list(lines) if lines is not None else [" " + line for line in message.splitlines()]
        self.exit_status = exit_status
        self.stop_text = stop_text
        self.kind = self.KIND if kind is None else kind


class MivoValueError(MivoError, ValueError):
    """The library rejected an argument (a mode number, a radius, a count):
    a `ValueError` that also carries the library's message lines."""

    KIND = "input"


class SanityCheckError(MivoError):
    """A physics plausibility check of the library failed in strict mode: the
    field breaks stellarator symmetry too strongly, its origin is not the
    minimum of B, or a quantity that must be even in the field-line label is
    not."""

    KIND = "sanity_check"


class LibraryWarning(UserWarning):
    """A warning of the library (its message lines, joined), raised once the
    call that produced it returns: what the library alone writes to standard
    output."""


class SanityCheckWarning(LibraryWarning):
    """A physics plausibility check of the library failed; the computation went
    on (the default, unsafe mode) and its results may not be trusted. The
    text is the library's lines of the check, then what the package was
    doing. One finding, one warning: it is a `LibraryWarning` too."""


# The exception of each kind of library failure (`FatalError.kind`); any
# other kind is a plain `MivoError`.
ERROR_CLASSES = {error_class.KIND: error_class for error_class in (MivoValueError, SanityCheckError)}


def translate(error):
    """The package's exception for a `_mivo_support.FatalError`."""
    kind = getattr(error, "kind", "internal")
    return ERROR_CLASSES.get(kind, MivoError)(str(error), list(getattr(error, "lines", [])),
                                              getattr(error, "exit_status", 1), getattr(error, "stop_text", False),
                                              kind)


class LibraryState:
    """The library switches that the package sets for the whole process.

    Raising mode is on whenever the package calls the library (switched on at
    import, and again before a call if someone switched it off), so that
    fatal errors become exceptions. Unsafe mode is set anew for every
    computation (on, unless strict) and the failed-check counter is reset
    before it.
    """

    def __init__(self):
        self.unsafe = False

    def reset(self):
        """Raising mode on, unsafe mode off, counter zero: the package's start."""
        self.ensure_raising()
        self.set_unsafe(False)
        _raw.reset_failed_check_counter()

    @staticmethod
    def ensure_raising():
        if not _mivo_support.raising_mode():
            _mivo_support.set_raising_mode(True)

    def set_unsafe(self, on):
        _raw.set_unsafe_mode(bool(on))
        self.unsafe = bool(on)


LIBRARY = LibraryState()


def _first_level_outside_package():
    """The stack level of warnings.warn that names the package's caller."""
    package = os.path.dirname(__file__)

    def inside(frame):
        filename = frame.f_code.co_filename
        return os.path.dirname(filename) == package or filename == contextlib.__file__

    frame, level = sys._getframe(1), 1
    while frame is not None and inside(frame):
        frame, level = frame.f_back, level + 1
    return level


class CallOutcome:
    """What a finished library call reports besides its results: whether the
    sanity checks passed, and the library's messages, each a pair (kind:
    'warning', 'sanity_check' or 'progress', tuple of lines)."""

    def __init__(self):
        self.messages = []

    @property
    def sanity_checks_passed(self):
        return not any(kind == "sanity_check" for kind, _ in self.messages)


def message_text(lines):
    """One message of the library as text: its lines without their leading
    blank and without the rules of dashes that frame some messages."""
    kept = [line[1:] if line.startswith(" ") else line for line in lines]
    return "\n".join(line.rstrip() for line in kept if line.strip().strip("-"))


class _ThreadCollections(threading.local):
    """The messages of the package calls running on this thread, innermost
    last: the library collects a thread's messages apart from those of
    other threads (and of its own helper threads working for this one)."""

    def __init__(self):
        self.open = []
        self.repeating = 0


_COLLECTIONS = _ThreadCollections()


@contextlib.contextmanager
def repeated_at_coarser_resolution():
    """Library calls of the block raise no warnings: they repeat a
    computation at a coarser resolution (error bars), and their findings are
    those of the computation itself with other numbers. Progress reports are
    still written."""
    _COLLECTIONS.repeating += 1
    try:
        yield
    finally:
        _COLLECTIONS.repeating -= 1


@contextlib.contextmanager
def _collected_messages():
    """Collects the library's messages of the block into the list yielded,
    complete once the block is left. A call inside another takes only its
    own: what the enclosing call collected so far is handed to it first."""
    open_calls = _COLLECTIONS.open
    if open_calls:
        open_calls[-1].extend(_mivo_support.take_messages())
    else:
        _mivo_support.collect_messages(True)
    own = []
    open_calls.append(own)
    try:
        yield own
    finally:
        own.extend(_mivo_support.take_messages())
        open_calls.pop()
        if not open_calls:
            _mivo_support.collect_messages(False)


def _show_progress(lines, verbose):
    """A progress note of the library (the stages of a load) on standard
    error when `verbose`, never between the results on standard output;
    dropped otherwise."""
    if verbose:
        print("\n".join(line.strip() for line in lines), file=sys.stderr, flush=True)


def _raise_messages(messages, what, verbose):
    """Each message once (the library repeats a finding when a routine runs
    another that it has run before, as the offset coefficients do the
    deviations): a counted sanity check as a `SanityCheckWarning`, any other
    as a `LibraryWarning`, progress notes shown when `verbose`."""
    for kind, lines in dict.fromkeys(messages):
        level = _first_level_outside_package()
        if kind == "progress":
            _show_progress(lines, verbose)
        elif _COLLECTIONS.repeating:
            continue
        elif kind == "sanity_check":
            note = (f"(a sanity check of the library failed while {what}; the computation went on (unsafe mode) "
                    "and its results may not be trusted)")
            text = message_text(lines)
            warnings.warn(f"{text}\n{note}" if text else note, SanityCheckWarning, stacklevel=level)
        else:
            warnings.warn(message_text(lines), LibraryWarning, stacklevel=level)


def _attach_messages(error, messages, verbose):
    """The library's messages of a call that failed, kept on its exception
    (`library_messages`, and its notes where exceptions take notes) rather
    than raised as warnings, which a filter could turn into an exception
    that would take the place of this one."""
    texts = []
    for kind, lines in dict.fromkeys(messages):
        if kind == "progress":
            _show_progress(lines, verbose)
        else:
            texts.append(message_text(lines))
    if not texts:
        return
    try:
        error.library_messages = [*getattr(error, "library_messages", ()), *texts]
    except AttributeError:  # an exception type that takes no attributes
        return
    if hasattr(error, "add_note"):
        for text in texts:
            error.add_note(f"library message: {text}")


@contextlib.contextmanager
def library_call(what, strict=False, verbose=False):
    """Runs library work, `what` naming it in a sanity-check warning.

    Yields a `CallOutcome`, complete once the block is left. A fatal error of
    the library leaves as `MivoError` (or one of its subclasses). A failed
    sanity check raises `SanityCheckError` when `strict` (the check is then
    fatal in the library) and otherwise, with unsafe mode on, is counted and
    reported by a `SanityCheckWarning` once the work is done. The library's
    other messages of the block follow as `LibraryWarning`s when it ends
    normally; when it raises, they travel with the exception instead
    (`library_messages`). Its progress notes (the stages of a load) go to
    standard error when `verbose`, and nowhere otherwise.
    """
    LIBRARY.ensure_raising()
    LIBRARY.set_unsafe(not strict)
    _raw.reset_failed_check_counter()
    outcome = CallOutcome()
    try:
        with _collected_messages() as outcome.messages:
            yield outcome
    except _mivo_support.FatalError as error:
        translated = error if isinstance(error, MivoError) else translate(error)
        _attach_messages(translated, outcome.messages, verbose)
        if translated is error:
            raise
        raise translated.with_traceback(error.__traceback__) from None
    except BaseException as error:
        _attach_messages(error, outcome.messages, verbose)
        raise
    _raise_messages(outcome.messages, what, verbose)
