"""Python code that fights the module: records destroyed while a call is
converting its arguments, stale and reused handles, Ctrl-C during long
computations and sizes beyond the machine's memory. None of it may crash
the interpreter; each either raises or gives the right answer."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import _mivo
from conftest import NFP, WELL, fourier_field, make_flock, release_field, release_flock

F = "f90wrap_fourier_field__"
compute_b_mod = getattr(_mivo, F + "compute_b_mod__binding__fourier_field_t")
nu_star_crit = _mivo.f90wrap_coefficients__calc_nu_star_crit
scaling_factor = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff
offset_coefficients = _mivo.f90wrap_coefficients__calc_offset_coefficients
boundary_layer = _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction
lambda_lc = _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc
remainder = _mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder
get_line = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5
set_line = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52
new_line = _mivo.f90wrap_fieldline_mod__fieldline_t_initialise
release_line = _mivo.f90wrap_fieldline_mod__fieldline_t_finalise
line_xi_0 = _mivo.f90wrap_fieldline_mod__fieldline_t__get__xi_0
new_maxima = _mivo.f90wrap_make_fieldline__maxima_t_initialise
release_maxima = _mivo.f90wrap_make_fieldline__maxima_t_finalise

IN_USE = "in use by a running call"
STALE = "does not designate a live record"


@pytest.fixture
def well():
    """A field and its flock, released at the end unless a test did so."""
    field = fourier_field(WELL, nfp=NFP)
    flock, _ = make_flock(field, 0.9, 0.0, NFP, NFP)
    yield field, flock
    for release, handle in ((release_flock, flock), (release_field, field)):
        try:
            release(handle)
        except ValueError:
            pass


# ---------------------------------------------------------------------------
# Records destroyed while a call converts its later arguments

class Destroying:
    """A number whose conversion destroys a record first. `swallow` hides the
    destructor's refusal, so that the call itself must then work."""

    def __init__(self, destroy, value, swallow=False):
        self.destroy, self.value, self.swallow = destroy, value, swallow

    def _run(self):
        try:
            self.destroy()
        except ValueError:
            if not self.swallow:
                raise

    def __float__(self):
        self._run()
        return float(self.value)

    def __index__(self):
        self._run()
        return int(self.value)


class DestroyingArray(np.ndarray):
    """An ndarray subclass: casting it makes a new instance, which runs
    __array_finalize__, which destroys the record."""

    destroy = None

    def __array_finalize__(self, obj):
        if DestroyingArray.destroy is not None:
            destroy, DestroyingArray.destroy = DestroyingArray.destroy, None
            destroy()


def as_number(destroy, value):
    return Destroying(destroy, value)


def as_object_array(destroy, value):
    return np.array([Destroying(destroy, value)], dtype=object)


def as_array_subclass(destroy, value):
    array = np.array([value], dtype=np.float32).view(DestroyingArray)
    DestroyingArray.destroy = destroy
    return array


CONVERSIONS = [as_number, as_object_array, as_array_subclass]

# (name, call): the call takes (field, flock, late) where `late` stands for
# one argument that is converted after the records were looked up.
CALLS = [
    ("compute_b_mod", lambda field, flock, late: compute_b_mod(field, late(0.3), 0.2), "field"),
    ("nu_star_crit", lambda field, flock, late: nu_star_crit(flock, late(1.5)), "flock"),
    ("scaling_factor", lambda field, flock, late: scaling_factor(flock, late(0.5), 1), "flock"),
    ("offset_coefficients", lambda field, flock, late: offset_coefficients(flock, 1.5, late(0.8)), "flock"),
    ("boundary_layer, flock", lambda field, flock, late: boundary_layer(flock, field, late(1.5), 0.8), "flock"),
    ("boundary_layer, field", lambda field, flock, late: boundary_layer(flock, field, 1.5, late(0.8)), "field"),
    ("lambda_lc", lambda field, flock, late: lambda_lc(flock, field, late(20), 0.8), "flock"),
    ("remainder", lambda field, flock, late: remainder(flock, field, 20, late(0.8)), "field"),
    ("make_flock", lambda field, flock, late: release_flock(make_flock(field, 0.9, late(0.0), NFP, NFP)[0]), "field"),
]


def destroyer(which, field, flock):
    return (lambda: release_field(field)) if which == "field" else (lambda: release_flock(flock))


@pytest.mark.parametrize("conversion", CONVERSIONS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("name, call, which", CALLS, ids=[c[0] for c in CALLS])
def test_destroying_a_record_in_use_is_refused(well, name, call, which, conversion):
    field, flock = well
    expected = call(field, flock, lambda value: value)
    destroy = destroyer(which, field, flock)

    with pytest.raises(ValueError, match=IN_USE):
        call(field, flock, lambda value: conversion(destroy, value))
    # The record survived the attempt and still gives the same answer.
    assert call(field, flock, lambda value: value) == expected


@pytest.mark.parametrize("name, call, which", CALLS, ids=[c[0] for c in CALLS])
def test_call_works_when_the_refusal_is_swallowed(well, name, call, which):
    field, flock = well
    expected = call(field, flock, lambda value: value)
    destroy = destroyer(which, field, flock)
    assert call(field, flock, lambda value: Destroying(destroy, value, swallow=True)) == expected


def test_destroying_the_flock_from_an_element_value_handle(well):
    field, flock = well
    line = get_line(flock, 2)

    class Element:
        @property
        def _handle(self):
            release_flock(flock)
            return line

    with pytest.raises(ValueError, match=IN_USE):
        set_line(flock, 1, Element())
    assert line_xi_0(get_line(flock, 1)) == 0.0


def test_records_are_released_once_the_call_is_over(well):
    field, flock = well
    compute_b_mod(field, Destroying(lambda: None, 0.3), 0.2)
    release_flock(flock)
    release_field(field)
    with pytest.raises(ValueError, match=STALE):
        compute_b_mod(field, 0.3, 0.2)


# ---------------------------------------------------------------------------
# Stale handles stay stale

def test_stale_field_handle_after_many_new_records():
    stale = fourier_field(WELL, nfp=NFP)
    release_field(stale)
    field = fourier_field(WELL, nfp=NFP)
    try:
        assert field != stale
        for _ in range(50_000):
            release_line(new_line())
            release_maxima(new_maxima())
        for call in (lambda: compute_b_mod(stale, 0.1, 0.2), lambda: release_field(stale)):
            with pytest.raises(ValueError, match=STALE):
                call()
        compute_b_mod(field, 0.1, 0.2)  # the newer field is untouched
    finally:
        release_field(field)


def test_freed_field_line_handle_never_designates_a_field():
    line = new_line()
    release_line(line)
    fields = [fourier_field(WELL, nfp=NFP) for _ in range(3)]
    try:
        with pytest.raises(ValueError, match=STALE):
            compute_b_mod(line, 0.1, 0.2)
    finally:
        for field in fields:
            release_field(field)


# ---------------------------------------------------------------------------
# Sizes beyond the machine's memory

def physical_memory():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize(
    "name, call",
    [
        ("max_n_fieldlines", lambda field, flock: make_flock(field, 0.9, 0.0, NFP, NFP, max_n_fieldlines=2**31 - 1)),
        ("n_eta", lambda field, flock: lambda_lc(flock, field, 2**31 - 1, 1.0)),
        ("n_eta", lambda field, flock: remainder(flock, field, 2**31 - 1, 1.0)),
        ("n_grid", lambda field, flock: fourier_field(WELL, nfp=NFP, n_grid=2**31 - 1)),
    ],
)
def test_sizes_beyond_memory_are_refused_before_allocating(well, name, call):
    if physical_memory() > 2**36:
        pytest.skip("this machine could hold the arrays")
    field, flock = well
    before = remainder(flock, field, 20, 1.0)
    with pytest.raises(MemoryError, match=rf"Argument {name} = 2147483647 would need at least [0-9.]+ GB"):
        call(field, flock)
    assert remainder(flock, field, 20, 1.0) == before


# ---------------------------------------------------------------------------
# Ctrl-C

# The library holds the interpreter lock throughout a call, so no thread of
# the same process could run Python code to send the signal: it comes from
# this process, as a terminal's Ctrl-C comes from outside.
INTERRUPTED_CHILD = """
import signal, sys, time
import _mivo, _mivo_support
sys.path.insert(0, {tests!r})
from conftest import NFP, WELL, fourier_field, make_flock

_mivo_support.set_raising_mode({raising})
field = fourier_field(WELL, nfp=NFP)
flock, _ = make_flock(field, 0.9, 0.0, NFP, NFP)
lambda_lc = _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc
before = lambda_lc(flock, field, 20, 1.0)
{setup}
print("started", flush=True)
try:
    ({call})()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
# The next calls work.
print(lambda_lc(flock, field, 20, 1.0) == before and make_flock(field, 0.9, 0.0, NFP, NFP)[1] == 0)
"""

LONG_CALLS = {
    "flock of a million lines": "lambda: make_flock(field, 0.9, 0.0, NFP, NFP, max_n_fieldlines=10**6)",
    "Shaing-Callen with n_eta = 1e6": "lambda: lambda_lc(flock, field, 10**6, 1.0)",
    "field of 1000 modes on a 3000 x 3000 grid": "lambda: fourier_field(WELL * 500, nfp=NFP, n_grid=3000)",
}


def interrupt_child(call, raising=True, setup=""):
    """Runs `call` in a child, presses Ctrl-C 0.3 s into it; returns the
    child's remaining output lines and how long after the signal the call
    ended."""
    code = INTERRUPTED_CHILD.format(tests=os.path.dirname(__file__), raising=raising, setup=setup, call=call)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started", child.stderr.read()
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        ended = child.stdout.readline().strip()
        latency = time.monotonic() - sent
        # Read the rest through the same buffered file: readline may already
        # hold later lines, which communicate() (reading the raw pipe) would
        # lose.
        rest = child.stdout.read()
        errors = child.stderr.read()
        child.wait(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 0, errors
    return [ended] + rest.split(), latency


@pytest.mark.parametrize("raising", [False, True], ids=["default mode", "raising mode"])
@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_ends_a_long_computation(raising, call):
    lines, latency = interrupt_child(call, raising)
    assert lines == ["interrupted", "True"]
    # Left alone, each of these runs for tens of seconds or minutes.
    assert latency < 5.0


def test_ctrl_c_with_a_handler_that_does_not_raise():
    setup = "caught = []\nsignal.signal(signal.SIGINT, lambda *args: caught.append(1))\nimport atexit\natexit.register(lambda: print(caught))"
    lines, _ = interrupt_child(LONG_CALLS["flock of a million lines"], setup=setup)
    # The program's handler saw the Ctrl-C once, and the call still ended.
    assert lines == ["interrupted", "True", "[1]"]


# The load of an equilibrium polls for Ctrl-C in its loops: interrupted early,
# it ends long before a whole load would, and the next load works. The child
# times a whole load first, so the comparison holds on a slow machine too.
# The loads run on two threads, so that every thread must see the Ctrl-C.
INTERRUPTED_LOAD_CHILD = """
import sys, time
import _mivo, _mivo_support
_mivo_support.set_raising_mode({raising})
new_record = _mivo.f90wrap_boozer_field__boozer_field_t_initialise
start = time.monotonic()
_mivo_support.load_boozer_equilibrium(new_record(), {wout!r}, threads=2)
print("whole", time.monotonic() - start, flush=True)
print("started", flush=True)
start = time.monotonic()
try:
    _mivo_support.load_boozer_equilibrium(new_record(), {wout!r}, threads=2)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start, flush=True)
record = new_record()
_mivo_support.load_boozer_equilibrium(record, {wout!r}, threads=2)
print("next", _mivo.f90wrap_boozer_field__get_iota__binding__boozer_field_t(record, 0.5) > 0, flush=True)
"""


@pytest.mark.parametrize("raising", [False, True], ids=["default mode", "raising mode"])
def test_ctrl_c_ends_a_load(raising):
    wout = os.path.join(os.path.dirname(__file__), "..", "..", "python", "mivo", "data", "wout_li383_1.4m.nc")
    code = INTERRUPTED_LOAD_CHILD.format(raising=raising, wout=wout)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The load's progress lines come before ours.
        while not (line := child.stdout.readline()).startswith("started"):
            assert line, child.stderr.read()
            if line.startswith("whole"):
                whole = float(line.split()[1])
        time.sleep(0.1 * whole)
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=600)
    finally:
        child.kill()
    assert child.returncode == 0, errors
    ours = [line.split() for line in output.splitlines() if line.startswith(("interrupted", "finished", "next"))]
    assert [words[0] for words in ours] == ["interrupted", "next"]
    assert float(ours[0][1]) < 0.6 * whole
    assert ours[1][1] == "True"
