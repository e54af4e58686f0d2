"""Calls every exported function of _mivo with hostile arguments.

Run as a script (by test_fuzz.py), one process per batch, so that a crash
ends this process and not the test run:

    python fuzz_driver.py --seed 7 --calls 1000 --report report.json

Arguments are arbitrary objects, NumPy arrays of every dtype and shape, live,
destroyed, forged and wrong-type handles, and objects whose conversion runs
Python code that destroys or makes records or calls the module again. Every
exception is an acceptable outcome except SystemError (an internal error of
the module); fatal errors raise because raising mode is on. The process must
never die of a signal: arrays that are read-only (NumPy's flag, and memory
maps of files opened read-only, where a write is SIGSEGV) must never be
written. The report counts the calls and the outcomes.
"""

import argparse
import collections
import faulthandler
import functools
import itertools
import json
import os
import sys
import tempfile
import warnings

import numpy as np
from hypothesis import HealthCheck, Phase, given, seed, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _mivo
import _mivo_support

FUNCTIONS = sorted(name for name in dir(_mivo) if name.startswith("f90wrap_"))
P = "f90wrap_fieldline_mod__"
MAKE_FLOCK = "f90wrap_make_fieldline__make_flock_of_fieldlines"
FIELD_INIT = "f90wrap_fourier_field__fourier_field_init"

# Positions of the arguments that set how much work a call does. Only sizes
# that are quick, or so large that they are refused at once, go there; any
# other argument may be anything.
SIZE_ARGUMENTS = {
    MAKE_FLOCK: 0,
    "f90wrap_shaing_callen_mod__calc_lambda_lc": 2,
    "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder": 2,
    FIELD_INIT: 9,
}
QUICK_SIZES = [-(2**31), -1, 0, 1, 2, 3, 4, 8, 2**32 + 3, 2**31 - 1, 2**31, 2**63, -(2**63) - 1]
EDGE_INTEGERS = QUICK_SIZES + [5, 7, 11, 20, 2**30, -5, 10**18]
EDGE_FLOATS = [0.0, -0.0, 0.9, 1.0, 5.0, -1.5, 1e-300, 1e300, float("inf"), float("-inf"), float("nan")]
DTYPES = [np.dtype(c) for c in "?bhilqBHILQefdgFDG"] + [np.dtype("S4"), np.dtype("U3"), np.dtype(object)]
WELL = dict(m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.1, -0.1]))
MAX_NESTING = 2


class FuzzRaised(Exception):
    """Raised on purpose by a hostile conversion."""


def arity(name):
    """How many positional arguments a function accepts, from its own error."""
    try:
        getattr(_mivo, name)(*[None] * 30)
    except TypeError as error:
        text = str(error)
        if "at most" in text:
            return int(text.split("at most ")[1].split()[0])
    except Exception:
        pass
    return 2


# ---------------------------------------------------------------------------
# The records a batch plays with


class Pool:
    """Handles of every kind, live and destroyed; hostile code acts on it."""

    KINDS = ["field", "flock", "line", "element", "maxima", "averages"]
    RELEASE = {
        "field": "f90wrap_fourier_field__fourier_field_t_finalise",
        "flock": P + "flock_of_fieldlines_t_finalise",
        "line": P + "fieldline_t_finalise",
        "element": P + "fieldline_t_finalise",
        "maxima": "f90wrap_make_fieldline__maxima_t_finalise",
        "averages": "f90wrap_surface_average_mod__surface_average_t_finalise",
    }

    def __init__(self):
        self.handles = []  # (kind, handle), never removed: destroyed ones stay stale

    def make(self, kind):
        try:
            handle = self._new(kind)
        except Exception:
            return
        self.handles.append((kind, handle))

    def add_boozer_field(self):
        """The process's Boozer field, loaded once: too slow to make per
        batch. The pool never releases it; hostile code may, and it is
        loaded again for the next batch."""
        try:
            _mivo.f90wrap_boozer_field__boozer_field_t__get__nfp(BOOZER.handle)
        except ValueError:
            BOOZER.load()
        self.handles.append(("boozer", BOOZER.handle))

    def _new(self, kind):
        if kind == "field":
            return getattr(_mivo, FIELD_INIT)(**WELL, b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=5, n_grid=24)
        if kind == "line":
            return getattr(_mivo, P + "fieldline_t_initialise")()
        if kind == "maxima":
            return _mivo.f90wrap_make_fieldline__maxima_t_initialise()
        flocks = [h for k, h in self.handles if k == "flock"]
        if kind == "flock":
            fields = [h for k, h in self.handles if k == "field"]
            return getattr(_mivo, MAKE_FLOCK)(8, 0.9, fields[-1], 0.0, 5.0, 5.0)[0]
        if kind == "element":
            return getattr(_mivo, P + "flock_of_fieldlines_t__array_getitem1fb5")(flocks[-1], 2)
        return _mivo.f90wrap_surface_average_mod__calc_surface_averages(flocks[-1])

    def pick(self, index, kind=None):
        handles = [entry for entry in self.handles if entry[0] == kind] or self.handles
        return handles[index % len(handles)] if handles else ("none", [0, 0, 0, 0])

    def destroy(self, index):
        kind, handle = self.pick(index)
        if kind in self.RELEASE:
            getattr(_mivo, self.RELEASE[kind])(handle)

    def release_all(self):
        for kind, handle in reversed(self.handles):
            if kind in self.RELEASE and kind != "element":
                try:
                    getattr(_mivo, self.RELEASE[kind])(handle)
                except (ValueError, TypeError):
                    pass


POOL = Pool()


class BoozerRecord:
    """A coarse Boozer field of li383 on an equilibrium of its own, made on
    first use; its evaluations write the outputs that read-only arrays
    must not reach."""

    WOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "mivo", "data", "wout_li383_1.4m.nc")

    def __init__(self):
        self.handle = [0, 0, 0, 0]

    def load(self):
        handle = _mivo.f90wrap_boozer_field__boozer_field_t_initialise()
        _mivo_support.load_boozer_equilibrium(handle, self.WOUT, 3, 3, 2)
        _mivo.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(handle, 0.5)
        self.handle = handle


BOOZER = BoozerRecord()


# ---------------------------------------------------------------------------
# Hostile conversions: what they do when Python converts them


def perform(action):
    """Runs one action drawn by `actions()`; may raise anything."""
    what, index, call = action
    if what == "destroy":
        POOL.destroy(index)
    elif what == "destroy all":
        POOL.release_all()
    elif what == "make":
        POOL.make(Pool.KINDS[index % len(Pool.KINDS)])
    elif what == "call" and perform.nesting < MAX_NESTING:
        perform.nesting += 1
        try:
            call.run()
        finally:
            perform.nesting -= 1
    elif what == "raise":
        raise FuzzRaised()


perform.nesting = 0


class HostileNumber:
    def __init__(self, action, value):
        self.action, self.value = action, value

    def __float__(self):
        perform(self.action)
        return float(self.value)

    def __index__(self):
        perform(self.action)
        return int(self.value)

    def __bool__(self):
        perform(self.action)
        return bool(self.value)

    def __repr__(self):
        return f"HostileNumber({self.action!r}, {self.value!r})"


class HostileHandle:
    """Its `_handle` property runs the action before giving the handle."""

    def __init__(self, action, index):
        self.action, self.index = action, index

    @property
    def _handle(self):
        perform(self.action)
        return POOL.pick(self.index)[1]

    def __repr__(self):
        return f"HostileHandle({self.action!r}, {self.index})"


class HostileSequence:
    """A sequence whose length and items run the action."""

    def __init__(self, action, items):
        self.action, self.items = action, items

    def __len__(self):
        perform(self.action)
        return len(self.items)

    def __getitem__(self, i):
        perform(self.action)
        return self.items[i]

    def __repr__(self):
        return f"HostileSequence({self.action!r}, {self.items!r})"


class HostileArray(np.ndarray):
    """Every new instance (as made by a cast) runs the action."""

    def __array_finalize__(self, obj):
        action = getattr(obj, "action", None)
        if action is not None:
            self.action = None
            perform(action)


class PlainHandle:
    def __init__(self, handle):
        self._handle = handle

    def __repr__(self):
        return f"PlainHandle({self._handle!r})"


class Call:
    """One call of an exported function, drawn in full before it is made."""

    def __init__(self, name, args):
        self.name, self.args = name, args

    def run(self):
        return getattr(_mivo, self.name)(*[resolve(a) for a in self.args])

    def __repr__(self):
        return f"{self.name}{tuple(self.args)!r}"


class PoolHandle:
    """Stands for the handle in a pool slot, looked up when the call is made;
    of the given kind when the pool holds one."""

    def __init__(self, index, form, kind=None):
        self.index, self.form, self.kind = index, form, kind

    def __repr__(self):
        return f"PoolHandle({self.index}, {self.form}, {self.kind})"


def resolve(argument):
    if isinstance(argument, PoolHandle):
        handle = POOL.pick(argument.index, argument.kind)[1]
        return {"list": list, "tuple": tuple, "object": PlainHandle}[argument.form](handle)
    return argument


# ---------------------------------------------------------------------------
# Strategies


@functools.cache
def actions(depth=0):
    call = st.none() if depth > 0 else st.deferred(lambda: calls(depth + 1))
    return st.tuples(st.sampled_from(["none", "destroy", "destroy all", "make", "call", "raise"]), st.integers(0, 50), call)


def with_dtype(value, dtype, shape):
    try:
        return np.full(shape, value, dtype=dtype)
    except (OverflowError, ValueError, TypeError):
        return np.full(shape, 0, dtype=dtype)


# Read-only memory maps are made of files here; writing through one ends the
# process with SIGSEGV, so a write into an array marked read-only shows.
MAPS = tempfile.TemporaryDirectory(prefix="mivo_fuzz_maps_")
MAPS_MADE = itertools.count()


def read_only_map(array):
    """The array's values in a read-only memory map of a file of its own
    (NumPy's read-only flag where no map can hold them)."""
    if array.size == 0 or array.ndim == 0 or array.dtype.hasobject:
        array.flags.writeable = False
        return array
    path = os.path.join(MAPS.name, f"{next(MAPS_MADE)}.bin")
    order = "F" if array.flags.f_contiguous and not array.flags.c_contiguous else "C"
    with open(path, "wb") as stream:
        stream.write(array.tobytes(order=order))
    return np.memmap(path, dtype=array.dtype, mode="r", shape=array.shape, order=order)


def sized_arrays(values):
    shapes = st.sampled_from([(), (1,), (1, 1), (2,), (0,), (3, 2), (3,)])
    orders = st.sampled_from(["C", "F", "strided", "read-only", "read-only map"])

    def build(value, dtype, shape, order):
        array = with_dtype(value, dtype, shape)
        if order == "F":
            array = np.asfortranarray(array)
        elif order == "strided" and array.ndim == 1:
            array = np.repeat(array, 2)[::2]
        elif order == "read-only":
            array.flags.writeable = False
        elif order == "read-only map":
            array = read_only_map(array)
        return array

    return st.builds(build, values, st.sampled_from(DTYPES), shapes, orders)


def hostile_arrays(values, depth):
    def build(value, action):
        array = np.array([value], dtype=np.float32).view(HostileArray)
        array.action = action
        return array

    return st.builds(build, values, actions(depth))


def general_arrays():
    return hnp.arrays(
        dtype=st.sampled_from(DTYPES[:-1]),
        shape=hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4),
    )


def forged_handles():
    words = st.one_of(st.sampled_from(EDGE_INTEGERS), st.integers(-(2**31), 2**31 - 1))
    return st.one_of(
        st.lists(words, min_size=0, max_size=6),
        st.lists(words, min_size=4, max_size=4).map(tuple),
        st.lists(st.one_of(st.none(), st.floats(), st.text(max_size=2)), min_size=4, max_size=4),
    )


@functools.cache
def arguments(size, depth):
    """Any argument; `size` restricts numbers to quick or refused sizes. A
    third are handles of the pool, a third numbers, a third the rest."""
    numbers = st.sampled_from(QUICK_SIZES) if size else st.one_of(
        st.sampled_from(EDGE_INTEGERS), st.sampled_from(EDGE_FLOATS), st.floats(), st.integers())
    others = [
        sized_arrays(numbers),
        st.builds(HostileNumber, actions(depth), numbers),
        hostile_arrays(numbers, depth),
        st.builds(lambda v, a: np.array([HostileNumber(a, v)], dtype=object), numbers, actions(depth)),
        st.builds(HostileHandle, actions(depth), st.integers(0, 50)),
        st.builds(HostileSequence, actions(depth), st.lists(numbers, max_size=5)),
        forged_handles(),
        st.sampled_from([None, "2", b"x", "wout.nc", 1j, object(), [], (), {}, True, np.float64(2.0), np.int8(3)]),
    ]
    if not size:
        others.append(general_arrays())
    return st.one_of(POOL_HANDLES, numbers, st.one_of(others))


POOL_HANDLES = st.builds(PoolHandle, st.integers(0, 50), st.sampled_from(["list", "tuple", "object"]))


# The kind of record a function's first two arguments most likely take, by
# the function's name.
KIND_OF_NAME = [("fourier_field", "field"), ("boozer_field", "boozer"), ("flock_of_fieldlines_t", "flock"), ("fieldline_t", "line"),
                ("maxima_t", "maxima"), ("surface_average_t", "averages"), ("", "flock")]


def likely_kinds(name):
    first = next(kind for part, kind in KIND_OF_NAME if part in name)
    if first == "boozer" and name.endswith("_finalise"):
        first = "field"  # the Boozer field is costly to load again
    return first, "field" if first == "flock" else None


@functools.cache
def plausible_arguments(depth, kind):
    """Values a real caller would pass (the well's parameters, records of the
    right kind), some of them through conversions that run hostile code."""
    if kind is not None:
        return st.builds(PoolHandle, st.integers(0, 50), st.sampled_from(["list", "tuple", "object"]), st.just(kind))
    values = st.sampled_from([0.0, 0.9, 1.0, 1.5, 5.0, 5, 8, 2, 1])
    # Outputs of three values, as a caller passes them; some read-only.
    outputs = st.builds(lambda value, locked: (read_only_map if locked else np.array)(np.full(3, float(value))),
                        values, st.booleans())
    return st.one_of(values, st.builds(HostileNumber, actions(depth), values), outputs, outputs, outputs)


@functools.cache
def calls(depth=0):
    return drawn_calls(depth)


@st.composite
def drawn_calls(draw, depth):
    name = draw(st.sampled_from(FUNCTIONS))
    # Mostly the full count; now and then too few or too many.
    n = draw(st.integers(0, ARITY[name] + 1)) if draw(st.sampled_from(range(10))) == 7 else ARITY[name]
    size_at = SIZE_ARGUMENTS.get(name)
    if draw(st.booleans()):
        kinds = likely_kinds(name)
        return Call(name, [draw(plausible_arguments(depth, kinds[i] if i < 2 else None)) for i in range(n)])
    # The first argument is mostly a record's handle.
    args = [draw(st.one_of(POOL_HANDLES, arguments(i == size_at, depth)) if i == 0 else arguments(i == size_at, depth))
            for i in range(n)]
    return Call(name, args)


ARITY = {name: arity(name) for name in FUNCTIONS}


# ---------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--report", required=True)
    options = parser.parse_args()
    options.report = os.path.abspath(options.report)

    faulthandler.enable()
    warnings.simplefilter("ignore")
    _mivo_support.set_raising_mode(True)
    outcomes = collections.Counter()
    internal_errors = []
    calls_per_example = 20
    # Written before each call: if the call kills the process, the file names it.
    last_call = os.open(options.report + ".last", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)

    def note(call):
        text = repr(call).encode()
        os.ftruncate(last_call, 0)
        os.pwrite(last_call, text, 0)

    @settings(max_examples=max(1, options.calls // calls_per_example), deadline=None, database=None,
              phases=[Phase.generate], suppress_health_check=list(HealthCheck), print_blob=False)
    @seed(options.seed)
    @given(st.lists(calls(), min_size=calls_per_example, max_size=calls_per_example))
    def batch(drawn):
        POOL.__init__()
        for kind in Pool.KINDS:
            POOL.make(kind)
        POOL.add_boozer_field()
        try:
            for call in drawn:
                note(call)
                try:
                    call.run()
                    outcomes["returned"] += 1
                except SystemError as error:
                    internal_errors.append(f"{call!r}: {error}")
                    outcomes["SystemError"] += 1
                except BaseException as error:  # noqa: BLE001 - every other outcome is allowed
                    if isinstance(error, (SystemExit, GeneratorExit)):
                        raise
                    outcomes[type(error).__name__] += 1
                    if os.environ.get("FUZZ_DEBUG"): print(call.name, type(error).__name__, error, repr(call)[:300], file=sys.stderr)
        finally:
            POOL.release_all()

    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)  # nothing a fuzzed file name opens or makes lands elsewhere
        batch()
    with open(options.report, "w") as report:
        json.dump({"calls": sum(outcomes.values()), "outcomes": outcomes, "internal_errors": internal_errors}, report)
    return 1 if internal_errors else 0


if __name__ == "__main__":
    sys.exit(main())
