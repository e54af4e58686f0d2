"""The threaded routines of _mivo_support: the same results as _mivo's functions
bit for bit, for any thread count, and failures on worker threads."""

import json
import pathlib
import threading
import time

import numpy as np
import pytest

import _mivo
import _mivo_support

from conftest import release_flock
from test_fieldlines import LINE_COMPONENTS, P, count_lines, get_line, line_get, values_at, view

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "python" / "mivo" / "data"
def surface_field(s):
    """The Fourier field of a surface file."""
    return _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array(s["m"]),
        n=np.array(s["n"]),
        b_mn=np.array(s["b_mn"], dtype=float),
        b_theta_covariant=s["b_theta_covariant"],
        b_phi_covariant=s["b_phi_covariant"],
        nfp=s["nfp"],
    )


@pytest.fixture(scope="module")
def qi():
    s = json.loads((EXAMPLES / "qi_surface.json").read_text())
    field = surface_field(s)
    yield s, field
    _mivo.f90wrap_fourier_field__fourier_field_t_finalise(field)


def flock_args(s, field, lines=24):
    return (lines, s["iota"], field, s["m_pol"], s["n_tor"], s["nfp"])


def line_values(flock):
    """Every per-line result of a flock, in line order."""
    values = []
    for k in range(1, count_lines(flock) + 1):
        line = get_line(flock, k)
        values += [line_get(name, line) for name in LINE_COMPONENTS]
        for name in ("phi_max", "phi_max_error", "b_max"):
            values += list(values_at(view(P + "fieldline_t__array__" + name, line)))
    return values


def test_flock_the_same_for_any_thread_count(qi):
    s, field = qi
    reference, split = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(*flock_args(s, field))
    try:
        expected = (split, line_values(reference), _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref(reference))
        for threads in (1, 2, 4):
            flock, split_threads = _mivo_support.make_flock_of_fieldlines(*flock_args(s, field), threads=threads)
            try:
                got = (split_threads, line_values(flock), _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref(flock))
                assert got == expected, threads
            finally:
                release_flock(flock)
    finally:
        release_flock(reference)


def test_flocks_of_several_python_threads_at_once(qi):
    """Python threads that build flocks at the same time (the lock is released
    meanwhile, as in a threaded scan) each get the flock built alone."""
    s, field = qi
    i_ref = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref

    def summary(flock):
        n = count_lines(flock)
        return i_ref(flock), [line_get("radial_drift", get_line(flock, k)) for k in (1, n // 2, n)]

    reference, _ = _mivo_support.make_flock_of_fieldlines(*flock_args(s, field))
    expected = summary(reference)
    release_flock(reference)
    results = []

    def build():
        for _ in range(30):
            flock, _ = _mivo_support.make_flock_of_fieldlines(*flock_args(s, field), threads=2)
            results.append(summary(flock))
            release_flock(flock)

    builders = [threading.Thread(target=build) for _ in range(4)]
    for builder in builders:
        builder.start()
    for builder in builders:
        builder.join()
    assert len(results) == 120
    assert all(result == expected for result in results)


def test_one_pass_equals_the_two_functions_for_any_thread_count(qi):
    s, field = qi
    flock, _ = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(*flock_args(s, field))
    try:
        lambda_lc = _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 20, 0.8)
        remainder = _mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 20, 0.8)
        assert np.isfinite(lambda_lc) and np.isfinite(remainder)
        assert _mivo_support.shaing_callen_both(flock, field, 20, 0.8) == (lambda_lc, remainder)
        for threads in (1, 2, 4):
            both = _mivo_support.shaing_callen_both(flock=flock, field=field, n_eta=20, dr_datheta=0.8, threads=threads)
            assert both == (lambda_lc, remainder), threads
    finally:
        release_flock(flock)


@pytest.mark.parametrize("threads", [0, -3])
def test_thread_count_must_be_positive(qi, threads):
    s, field = qi
    with pytest.raises(ValueError, match="threads must be at least 1"):
        _mivo_support.make_flock_of_fieldlines(*flock_args(s, field), threads=threads)


def test_handles_checked_before_any_work(qi):
    s, field = qi
    with pytest.raises(TypeError, match="designates a fourier_field_t, not a flock_of_fieldlines_t"):
        _mivo_support.shaing_callen_both(field, field, 20, 1.0)


def one_period_well():
    """B = 1 - 0.1 cos(phi): its maxima at phi = +-pi lie outside the search
    intervals of a flock built for five field periods."""
    return _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.0, -0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=1
    )


def test_fatal_error_on_a_worker_raises(qi, raising):
    s, field = qi
    # n_eta = 1 passes the line integrals and fails in the eta rule; a flock
    # whose search intervals hold no maximum of the field fails inside the
    # threaded maxima search.
    flock, _ = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(*flock_args(s, field))
    try:
        with pytest.raises(raising) as failure:
            _mivo_support.shaing_callen_both(flock, field, 1, 1.0, threads=2)
        assert "need at least 2 eta points." in str(failure.value)
    finally:
        release_flock(flock)
    one_period = one_period_well()
    try:
        with pytest.raises(raising) as failure:
            _mivo_support.make_flock_of_fieldlines(24, 0.9, one_period, 0, 5, 5, threads=4)
        assert failure.value.lines[3] == " Found less than two maxima in provided interval!"
    finally:
        _mivo.f90wrap_fourier_field__fourier_field_t_finalise(one_period)


def test_fatal_error_on_a_worker_ends_the_process_without_raising_mode(run_python):
    result = run_python(
        """
        import numpy as np, _mivo, _mivo_support
        one_period = _mivo.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.0, -0.1]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=1)
        print("before", flush=False)
        _mivo_support.make_flock_of_fieldlines(24, 0.9, one_period, 0, 5, 5, threads=4)
        print("not reached")
        """
    )
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert lines[0] == "before"
    assert " Found less than two maxima in provided interval!" in lines
    assert "not reached" not in result.stdout


def test_other_python_threads_run_meanwhile(qi):
    """Another thread gets the interpreter while the routine computes: it
    records times that fall inside the call."""
    s, field = qi
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0005)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.perf_counter()
        flock, _ = _mivo_support.make_flock_of_fieldlines(*flock_args(s, field, lines=200))
        end = time.perf_counter()
    finally:
        done.set()
        ticker.join()
    release_flock(flock)
    assert sum(start < t < end for t in ticks) >= 3


def test_records_in_use_cannot_be_destroyed_meanwhile(qi):
    """While the lock is released another thread may call a destructor: the
    field is either refused for destruction while the routine uses it, or
    destroyed before the routine looked it up (which then raises); never
    freed under the routine's feet."""
    s, _ = qi
    field = surface_field(s)
    outcome = {}

    def work():
        try:
            outcome["result"] = _mivo_support.make_flock_of_fieldlines(*flock_args(s, field, lines=200), threads=2)
        except ValueError as error:
            outcome["error"] = error

    worker = threading.Thread(target=work)
    worker.start()
    destroyed = False
    while not destroyed:
        try:
            _mivo.f90wrap_fourier_field__fourier_field_t_finalise(field)
            destroyed = True
        except ValueError as refusal:
            assert "in use by a running call" in str(refusal)
            time.sleep(0.002)
    worker.join()
    if "result" in outcome:
        flock, _ = outcome["result"]
        assert _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref(flock) > 0
        release_flock(flock)
    else:
        assert "does not designate a live record" in str(outcome["error"])


@pytest.fixture(scope="module")
def li383_record():
    """A Boozer field of li383 (coarse) on an equilibrium of its own, fixed to s = 0.5."""
    wout = EXAMPLES / "wout_li383_1.4m.nc"
    record = _mivo.f90wrap_boozer_field__boozer_field_t_initialise()
    _mivo_support.load_boozer_equilibrium(record, str(wout), 3, 3, 2)
    _mivo.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(record, 0.5)
    yield record
    _mivo.f90wrap_boozer_field__boozer_field_t_finalise(record)


B = "f90wrap_boozer_field__"


# Changes that leave the record as it is when they go through, so that only
# the refusal tells whether they met the running routine.
def fix_again(record):
    getattr(_mivo, B + "fix_to_surface__binding__boozer_field_t")(record, 0.5)


def write_surface(record):
    getattr(_mivo, B + "boozer_field_t__set__fixed_stor")(record, 0.5)


def load_missing_file(record):
    wout = pathlib.Path(__file__).resolve().parents[1] / "data" / "wout_no_such_file.nc"
    with pytest.raises(RuntimeError, match="could not find VMEC NetCDF file"):
        _mivo_support.load_boozer_equilibrium(record, str(wout))


@pytest.mark.parametrize("change", [fix_again, write_surface, load_missing_file])
def test_a_field_in_use_without_the_lock_cannot_be_changed_meanwhile(li383_record, change, raising):
    """Another thread that fixes the field to a surface, writes a component
    or loads into it while a routine evaluates it is refused: the routine
    reads the field unchanged throughout (before, fixing replaced the cut of
    the surface under the routine's feet). Once it has returned, the same
    change goes through."""
    record = li383_record
    args = (200, getattr(_mivo, B + "get_iota__binding__boozer_field_t")(record, 0.5), record, 1, 0, 3)
    expected, _ = _mivo_support.make_flock_of_fieldlines(*args)
    outcome = {}
    worker = threading.Thread(target=lambda: outcome.update(flock=_mivo_support.make_flock_of_fieldlines(*args)[0]))
    worker.start()
    refusals = 0
    while worker.is_alive():
        try:
            change(record)
        except ValueError as refusal:
            assert "designates a boozer_field_t that is in use by a running call" in str(refusal)
            refusals += 1
    worker.join()
    change(record)
    assert refusals > 0
    assert line_values(outcome["flock"]) == line_values(expected)
    for flock in (outcome["flock"], expected):
        release_flock(flock)
