"""The library's messages in Python: each finding once, each thread its own,
and never in the way of an exception."""

import collections
import pathlib
import threading
import warnings

import pytest

import _mivo_support
import mivo
from mivo._library import library_call

DATA = pathlib.Path(__file__).parents[2] / "tests" / "data"
# Two surfaces whose computations warn differently: both have lines with
# split maxima, the non-symmetric one also fails the symmetry checks.
SPLIT_MAXIMA = (DATA.parents[1] / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc", 0.4896)
NOT_SYMMETRIC = (DATA / "corpus" / "boozmn_lasym_LandremanSenguptaPlunk_5p3_lowres.nc", 0.5)


def compute(surface):
    path, s = surface
    field = mivo.FourierField.from_boozmn(path, s)
    with mivo.Flock(field, max_lines=32) as flock:
        mivo.coefficients(flock)


class WarningsByThread:
    """Every warning shown while it is active, as (category, text), listed
    under the thread that raised it."""

    def __enter__(self):
        self.seen = collections.defaultdict(list)
        self._caught = warnings.catch_warnings()
        self._caught.__enter__()
        warnings.simplefilter("always")
        warnings.showwarning = self._show
        return self.seen

    def _show(self, message, category, *_):
        self.seen[threading.get_ident()].append((category, str(message)))

    def __exit__(self, *exc_info):
        self._caught.__exit__(*exc_info)


def test_each_finding_is_one_warning_and_a_failed_check_one_sanity_warning():
    with WarningsByThread() as seen:
        compute(NOT_SYMMETRIC)
    (shown,) = seen.values()
    symmetry = [(category, text) for category, text in shown if "symmetry too strongly" in text]
    assert len(symmetry) == 1
    category, text = symmetry[0]
    assert category is mivo.SanityCheckWarning and "building the flock" in text
    assert issubclass(mivo.SanityCheckWarning, mivo.LibraryWarning)
    assert len(set(shown)) == len(shown)


def test_error_bars_add_no_warnings_of_their_own():
    # The repeats at a coarser resolution find what the computation found,
    # with other numbers; only the computation's own findings are shown.
    path, s = SPLIT_MAXIMA
    shown = {}
    for error_bars in (False, True):
        field = mivo.FourierField.from_boozmn(path, s)
        with WarningsByThread() as seen, mivo.Flock(field, max_lines=32) as flock:
            results = mivo.coefficients(flock, error_bars=error_bars)
        (shown[error_bars],) = seen.values()
    assert results.lambda_lc_error > 0
    assert shown[True] == shown[False] and shown[False]


def test_two_threads_computing_at_once_each_get_exactly_their_own_warnings():
    surfaces = (SPLIT_MAXIMA, NOT_SYMMETRIC)
    alone = []
    for surface in surfaces:
        with WarningsByThread() as seen:
            compute(surface)
        alone.append(sorted(next(iter(seen.values())), key=str))
    assert set(alone[0]) - set(alone[1]) or set(alone[1]) - set(alone[0])

    rounds = 3
    start = threading.Barrier(len(surfaces))
    failures = []

    def run(surface):
        try:
            for _ in range(rounds):
                start.wait()
                compute(surface)
        except BaseException as error:  # reported by the main thread
            failures.append(error)
            start.abort()

    with WarningsByThread() as seen:
        threads = [threading.Thread(target=run, args=(surface,)) for surface in surfaces]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not failures, failures
    for thread, expected in zip(threads, alone):
        assert sorted(seen[thread.ident], key=str) == sorted(expected * rounds, key=str)


def test_no_warning_takes_the_place_of_an_exception():
    """With library warnings turned into errors, a call that warned and then
    failed still raises its failure, with the messages attached."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", mivo.LibraryWarning)
        with pytest.raises(mivo.MivoError, match="the failure") as caught:
            with library_call("a test"):
                _mivo_support.selftest_warning(["a warning first"])
                _mivo_support.selftest_sanity_check(["error: a counted check"])
                _mivo_support.selftest_fatal(["the failure"])
        assert caught.value.library_messages == ["a warning first", "error: a counted check"]
        if hasattr(caught.value, "__notes__"):
            assert caught.value.__notes__ == ["library message: a warning first",
                                              "library message: error: a counted check"]
        # On the normal path the same warning is raised, as the filter asks.
        with pytest.raises(mivo.LibraryWarning, match="alone"):
            with library_call("a test"):
                _mivo_support.selftest_warning(["alone"])


def raise_selftest_input_text():
    _mivo_support.selftest_fatal(["Error: nfp must be positive!"])


@pytest.mark.parametrize("fail, strict, kind, exception", [
    # The text of an input error, raised as an internal failure: the text decides nothing.
    (raise_selftest_input_text, False, "internal", mivo.MivoError),
    (lambda: mivo.FourierField([0], [0], [1.0], 0.0, 1.0, nfp=0), False, "input", mivo.MivoValueError),
    (lambda: _mivo_support.selftest_sanity_check(["error: any check"]), True, "sanity_check",
     mivo.SanityCheckError),
])
def test_the_exception_follows_the_kind_of_the_failure_not_its_text(fail, strict, kind, exception):
    with pytest.raises(mivo.MivoError) as caught, library_call("a test", strict=strict):
        fail()
    assert type(caught.value) is exception and caught.value.kind == kind


def test_the_stages_of_a_load_arrive_as_progress_notes():
    record = mivo._raw.boozer_field_initialise()
    _mivo_support.collect_messages(True)
    try:
        _mivo_support.load_boozer_equilibrium(record, str(mivo.example("wout_li383_1.4m.nc")), radial_spline_order=5,
                                              angular_spline_order=5, grid_refinement=2, threads=1)
        messages = _mivo_support.take_messages()
    finally:
        _mivo_support.collect_messages(False)
        mivo._raw.boozer_field_finalise(record)
    kinds = {lines[0].split(":")[0].strip(): kind for kind, lines in messages}
    assert kinds["Splining VMEC data"] == "progress" and kinds["done"] == "progress"
    assert set(kinds.values()) == {"progress"}
