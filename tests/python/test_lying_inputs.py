"""Inputs that lie, and callers that race: read-only output arrays, FIFOs
given as files, wout and boozmn files whose values are finite but impossible
or whose bytes are damaged, arguments outside their domain, records closed
or moved while a computation uses them, and a scan that loses a worker.
Each ends in a clear, one-line refusal or in the right answer."""

import contextlib
import json
import math
import os
import pathlib
import shutil
import threading
import time
import types

import netCDF4
import numpy as np
import pandas as pd
import pytest

import _mivo
import _mivo_support
import mivo
from conftest import NFP, WELL, fourier_field, release_field
from mivo.cli import main
from mivo.coefficients import QUANTITIES
from mivo.scan.executors import run_on_executor
from mivo.scan.plan import RunSettings, plan_shared_pieces
from mivo.scan.progress import ScanProgress
from mivo.scan.worker import run_chunk
from test_scan import LosingExecutor

ROOT = pathlib.Path(__file__).parents[2]
WOUT = ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"
BOOZMN = ROOT / "tests" / "data" / "corpus" / "boozmn_QH_nfp4_warm_start.nc"
B = "f90wrap_boozer_field__"
F = "f90wrap_fourier_field__"
FIX = getattr(_mivo, B + "fix_to_surface__binding__boozer_field_t")
EVALUATE = getattr(_mivo, B + "evaluate__binding__boozer_field_t")
IN_USE = "in use by a running call"


@pytest.fixture(scope="module")
def li383():
    with mivo.BoozerField.load(WOUT) as equilibrium:
        yield equilibrium


@pytest.fixture
def fourier():
    handle = fourier_field(WELL, nfp=NFP)
    yield handle
    release_field(handle)


# ---------------------------------------------------------------------------
# Output arrays that NumPy marks read-only are refused, never written


def read_only_kinds():
    """Read-only arrays of three float64 values: a view of immutable bytes,
    an array whose owner locked it."""
    locked = np.zeros(3)
    locked.flags.writeable = False
    return {"bytes": np.frombuffer(bytes(24)), "locked": locked}


def output_calls(fourier, li383):
    """(name, argument, call(output)) of every function that writes an
    output array, under both field names."""
    boozer = li383._handle
    calls = []
    for output in ("bder", "hcovar", "hctrvr", "hcurl"):
        def evaluate(array, output=output):
            arrays = {name: np.zeros(3) for name in ("bder", "hcovar", "hctrvr", "hcurl")}
            arrays[output] = array
            return EVALUATE(boozer, np.array([0.5, 0.1, 0.2]), **arrays)
        calls.append((f"evaluate {output}", output, evaluate))
    for prefix, field, kind in ((F, fourier, "fourier_field_t"), (B, boozer, "boozer_field_t")):
        for name in ("compute_b_and_db_dx", "compute_b_sqrtg_db_dx"):
            function = next(getattr(_mivo, f) for f in dir(_mivo) if f.startswith(prefix + name))
            calls.append((f"{kind} {name}", "db_dx", lambda array, f=function, h=field: f(h, 0.1, 0.2, array)))
    return calls


def test_read_only_output_arrays_are_refused_naming_the_argument(fourier, li383):
    FIX(li383._handle, 0.5)
    for name, argument, call in output_calls(fourier, li383):
        for kind, array in read_only_kinds().items():
            before = array.copy()
            with pytest.raises(ValueError, match=f"Argument {argument} is a read-only array"):
                call(array)
            assert np.array_equal(array, before), (name, kind)
        # A writeable array is filled as before (a Fourier-mode field has no
        # Jacobian to give: the library refuses that call itself).
        filled = np.full(3, np.nan)
        if name == "fourier_field_t compute_b_sqrtg_db_dx":
            with pytest.raises(_mivo_support.FatalError, match="does not provide sqrtg"):
                call(filled)
        else:
            call(filled)
            assert np.isfinite(filled).all(), name


def test_read_only_scalar_arrays_are_read_and_left_as_they_are(fourier, records):
    theta = np.frombuffer(np.float64(0.3).tobytes())
    b_mod = getattr(_mivo, F + "compute_b_mod__binding__fourier_field_t")
    assert b_mod(fourier, theta, 0.2) == b_mod(fourier, 0.3, 0.2)
    # An integer scalar cast from a read-only float array: a private copy.
    count = np.frombuffer(np.float64(8.0).tobytes())
    flock, _ = records.flock(fourier, 0.9, 0.0, NFP, NFP, max_n_fieldlines=count)
    assert count[0] == 8.0
    # An optional output the call would write into is refused.
    split = np.frombuffer(np.int32(0).tobytes(), dtype=np.int32)
    with pytest.raises(ValueError, match="Argument split_maxima is a read-only array"):
        records.flock(fourier, 0.9, 0.0, NFP, NFP, split_maxima=split)


def test_read_only_memory_maps_are_refused_in_a_process_that_would_crash(tmp_path, run_python):
    # A write through a read-only map is SIGSEGV: run where a crash shows.
    child = run_python(f"""
        import numpy as np, _mivo, _mivo_support
        _mivo_support.set_raising_mode(True)
        path = {str(tmp_path / "map.bin")!r}
        np.zeros(3).tofile(path)
        output = np.memmap(path, dtype=float, mode="r", shape=(3,))
        field = _mivo.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 0]), n=np.array([0, 1]), b_mn=np.array([1.1, -0.1]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=5)
        for name in ("compute_b_and_db_dx__", "compute_b_sqrtg_db_dx__"):
            function = next(getattr(_mivo, f) for f in dir(_mivo) if f.startswith("f90wrap_fourier_field__" + name))
            try:
                function(field, 0.1, 0.2, output)
            except ValueError as error:
                print(error)
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["Argument db_dx is a read-only array; the call writes its results into it"] * 2


# ---------------------------------------------------------------------------
# A FIFO given as a file is refused before anything opens it


@contextlib.contextmanager
def fifo(tmp_path):
    path = tmp_path / "wout_fifo.nc"
    os.mkfifo(path)
    yield path


def refused_without_blocking(call):
    """The exception that `call` raised, which it must raise at once: a
    reader blocked on the FIFO is set free by a writer that closes at once."""
    outcome = {}

    def run():
        try:
            call()
        except Exception as error:  # the refusal is what the test looks at
            outcome["error"] = error

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(20)
    blocked = worker.is_alive()
    if blocked:
        with open(call.path, "wb"):
            pass
        worker.join()
    assert not blocked, "the call blocked on the FIFO"
    return outcome.get("error")


class FifoCall:
    def __init__(self, path, function):
        self.path, self.function = path, function

    def __call__(self):
        self.function(self.path)


FIFO_CALLS = {
    "BoozerField.load": lambda path: mivo.BoozerField.load(path),
    "load_surface": lambda path: mivo.load_surface(path),
    "FourierField.from_boozmn": lambda path: mivo.FourierField.from_boozmn(path, 0.5),
    "FourierField.from_json": lambda path: mivo.FourierField.from_json(path),
    "file_kind": lambda path: mivo.file_kind(path),
    "check_netcdf_complete": lambda path: _mivo_support.check_netcdf_complete(str(path)),
}


@pytest.mark.parametrize("name", FIFO_CALLS)
def test_a_fifo_is_refused_by_the_package(tmp_path, name):
    with fifo(tmp_path) as path:
        error = refused_without_blocking(FifoCall(path, FIFO_CALLS[name]))
    assert isinstance(error, (ValueError, _mivo_support.FatalError)), error
    assert "FIFO" in str(error) and str(path) in str(error)
    assert len(str(error).strip().splitlines()) == 1


def test_a_fifo_is_refused_by_the_library_loader(tmp_path):
    with fifo(tmp_path) as path:
        record = _mivo.f90wrap_boozer_field__boozer_field_t_initialise()
        try:
            error = refused_without_blocking(
                FifoCall(path, lambda p: _mivo_support.load_boozer_equilibrium(record, str(p))))
        finally:
            _mivo.f90wrap_boozer_field__boozer_field_t_finalise(record)
    assert isinstance(error, _mivo_support.FatalError)
    assert error.lines == [" new_allocate_vmec_stuff: could not find VMEC NetCDF file",
                           " the path names a FIFO, not a regular file", f" {path}"]


def test_a_fifo_in_a_scan_fails_its_own_row(tmp_path):
    with fifo(tmp_path) as path:
        frame = {}
        refused_without_blocking(FifoCall(path, lambda p: frame.update(
            rows=mivo.scan([p, ROOT / "python" / "mivo" / "data" / "qi_surface.json"], s=[0.5], lines=8, n_eta=10))))
    rows = frame["rows"]
    assert "FIFO" in rows["error"].iloc[0]
    assert pd.isna(rows["error"].iloc[1]) and np.isfinite(rows["lambda_lc"].iloc[1])


# ---------------------------------------------------------------------------
# wout files whose values are finite but impossible


def spoiled_copy(source, target, spoil):
    shutil.copyfile(source, target)
    with netCDF4.Dataset(target, "r+") as data:
        data.set_auto_mask(False)
        spoil(data)
    return target


def set_entry(name, index, value):
    def spoil(data):
        values = data[name][...]
        values[index] = value
        data[name][...] = values
    return spoil


def scaled(name, factor):
    def spoil(data):
        data[name][...] = data[name][...] * factor
    return spoil


def set_scalar(name, value):
    def spoil(data):
        data[name].assignValue(value)
    return spoil


def uneven_flux(data):
    phi = data["phi"][...]
    phi[10] = 0.5 * (phi[10] + phi[11])
    data["phi"][...] = phi


def fractional_periods(data):
    xn = data["xn"][...]
    xn[np.flatnonzero(xn)[0]] += 1.0
    data["xn"][...] = xn


# (name, spoil, text of the refusal)
LYING_WOUTS = [
    ("huge_rmnc", set_entry("rmnc", (24, 5), 1e300), "an amplitude of R (rmnc, rmns) of mode"),
    ("huge_zmns", set_entry("zmns", (24, 5), 1e300), "vmecin: variable zmns holds an impossible value"),
    ("huge_lmns", set_entry("lmns", (24, 5), 1e300), "vmecin: variable lmns holds an impossible value"),
    ("huge_iotaf", set_entry("iotaf", 24, 1e300), "vmecin: variable iotaf holds an impossible value"),
    ("zero_r00", set_entry("rmnc", (24, 0), 0.0), "amplitude of R (rmnc) must be positive"),
    ("negated_r", scaled("rmnc", -1.0), "amplitude of R (rmnc) must be positive"),
    ("absurd_nfp", set_scalar("nfp", 2**31 - 1), "nfp must be a number of field periods up to"),
    ("uneven_flux", uneven_flux, "the toroidal flux phi must be equidistant"),
    ("negative_rmajor", set_scalar("Rmajor_p", -1.42), "Rmajor_p must not be negative"),
    ("huge_rmajor", set_scalar("Rmajor_p", 1e300), "Rmajor_p ="),
    ("toroidal_modes_off_period", fractional_periods, "must be a multiple of the number of field periods"),
]


@pytest.mark.parametrize("name, spoil, text", LYING_WOUTS, ids=[case[0] for case in LYING_WOUTS])
def test_a_wout_file_with_impossible_values_is_refused_naming_the_variable(tmp_path, name, spoil, text):
    path = spoiled_copy(WOUT, tmp_path / f"wout_{name}.nc", spoil)
    with pytest.raises(mivo.MivoError) as caught:
        mivo.BoozerField.load(path)
    assert text in str(caught.value)


# ---------------------------------------------------------------------------
# boozmn files that lie


def cut_inside(name):
    """The file cut halfway through the data of variable `name`, found by
    its first values as stored (big-endian)."""
    def spoil(path):
        with netCDF4.Dataset(path) as data:
            values = np.array(data[name][...])
        content = path.read_bytes()
        start = content.find(values.astype(">f8").tobytes()[:64])
        assert start > 0
        path.write_bytes(content[: start + values.nbytes // 2])
    return spoil


def netcdf_edit(spoil):
    def edit(path):
        with netCDF4.Dataset(path, "r+") as data:
            data.set_auto_mask(False)
            spoil(data)
    return edit


def b00_entry(value):
    def spoil(data):
        m, n = data["ixm_b"][...], data["ixn_b"][...]
        mean = int(np.flatnonzero((m == 0) & (n == 0))[0])
        values = data["bmnc_b"][...]
        values[1, mean] = value
        data["bmnc_b"][...] = values
    return spoil


def garbage_header(path):
    content = bytearray(path.read_bytes())
    content[20:60] = b"\xff" * 40
    path.write_bytes(bytes(content))


# (name, spoil of a copy, text of the refusal)
LYING_BOOZMNS = [
    ("cut_inside_data", cut_inside("bmnc_b"), "the file is truncated"),
    ("nan_b00", netcdf_edit(b00_entry(math.nan)), "bmnc_b holds a value that is not finite"),
    ("negative_b00", netcdf_edit(b00_entry(-1.0)), "the mean of |B| on a surface, must be positive"),
    ("inf_bvco", netcdf_edit(set_entry("bvco_b", 5, math.inf)), "bvco_b holds a value that is not finite"),
    ("absurd_ns", netcdf_edit(set_scalar("ns_b", 2**31 - 1)), "iota_b has shape"),
    ("zero_nfp", netcdf_edit(set_scalar("nfp_b", 0)), "nfp_b = 0 must lie in"),
    ("jlist_outside", netcdf_edit(set_entry("jlist", 0, 1000)), "jlist must list distinct surfaces"),
    ("negative_m", netcdf_edit(set_entry("ixm_b", 3, -2)), "the mode numbers must be integers"),
    ("huge_rmnc", netcdf_edit(set_entry("rmnc_b", (1, 7), 1e300)), "rmnc_b: an amplitude exceeds twice"),
    ("garbage_header", garbage_header, "readable netCDF file"),
]


@pytest.mark.parametrize("name, spoil, text", LYING_BOOZMNS, ids=[case[0] for case in LYING_BOOZMNS])
def test_a_boozmn_file_that_lies_is_refused_in_one_line_naming_it(tmp_path, name, spoil, text):
    path = tmp_path / f"boozmn_{name}.nc"
    shutil.copyfile(BOOZMN, path)
    spoil(path)
    with pytest.raises(ValueError) as caught:
        mivo.FourierField.from_boozmn(path, 0.5)
    message = str(caught.value)
    assert text in message and str(path) in message
    assert len(message.splitlines()) == 1


# ---------------------------------------------------------------------------
# Damaged files of both kinds through the command line: one line, or the
# good file's result


def run_command(path, capsys):
    status = main(["coefficients", str(path), "--json", "--lines", "8", "--n-eta", "20"])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def damaged_variants(source, tmp_path, unused):
    """(name, path) of copies of `source`: cut at several places, values of
    a variable that is used overwritten with NaN, inf or 1e300, a variable
    that nothing reads overwritten, bytes of the header overwritten."""
    content = source.read_bytes()
    variants = []

    def variant(name, data):
        path = tmp_path / f"{source.stem}_{name}.nc"
        path.write_bytes(data)
        variants.append((name, path))
        return path

    for fraction in (0.01, 0.3, 0.6, 0.999):
        variant(f"cut_{fraction}", content[: int(fraction * len(content))])
    for offset in (0, 4, 40, 200):
        variant(f"header_{offset}", content[:offset] + b"\xa5" * 8 + content[offset + 8:])
    for name in unused[0]:
        for value in (math.nan, math.inf, 1e300):
            netcdf_edit(overwrite_last(name, value))(variant(f"{name}_{value}", content))
    netcdf_edit(overwrite_last(unused[1], math.nan))(variant(f"unused_{unused[1]}_nan", content))
    return variants


def overwrite_last(name, value):
    def spoil(data):
        values = np.array(data[name][...], dtype=float)
        values.reshape(-1)[-1] = value
        data[name][...] = values
    return spoil


DAMAGED_KINDS = {
    # file, (variables whose values are used, a variable nothing reads)
    "boozmn": (ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc",
               (("bmnc_b", "iota_b", "bvco_b", "buco_b", "phi_b"), "pres_b")),
    "wout": (WOUT, (("rmnc", "zmns", "lmns", "iotaf", "phi"), "presf")),
}


@pytest.mark.parametrize("kind", DAMAGED_KINDS)
def test_each_damaged_file_ends_in_one_line_or_in_the_good_files_result(tmp_path, capsys, kind):
    source, variables = DAMAGED_KINDS[kind]
    good_status, good_out, _ = run_command(source, capsys)
    good = json.loads(good_out) if good_status == 0 else None
    outcomes = {}
    for name, path in damaged_variants(source, tmp_path, variables):
        status, out, err = run_command(path, capsys)
        if status == 0:
            result = json.loads(out)
            assert good is not None, name
            assert result["sanity_checks_passed"], name
            for key, value in good.items():
                if key != "file":
                    assert result[key] == value, (name, key)
            outcomes[name] = "result"
        else:
            lines = err.strip().splitlines()
            assert len(lines) == 1 and lines[0].startswith("mivo: error:"), (name, err)
            outcomes[name] = "refused"
    # Every cut and every non-finite value of a variable in use is refused
    # (a huge one may sit where the surface does not look); garbage in a
    # variable that nothing reads changes nothing.
    assert good is not None
    assert all(outcome == "refused" for name, outcome in outcomes.items()
               if name.startswith("cut_") or name.endswith(("_nan", "_inf")) and not name.startswith("unused")), \
        outcomes
    assert outcomes[f"unused_{variables[1]}_nan"] == "result"


# ---------------------------------------------------------------------------
# Arguments outside their domain


@pytest.mark.parametrize("s", [2.0, 10.0, -0.1, math.nan, math.inf])
def test_iota_outside_the_plasma_is_refused(li383, s):
    with pytest.raises(ValueError, match=r"s must lie in \[0, 1\]"):
        li383.iota(s)


def test_iota_on_the_axis_and_the_boundary_is_read(li383):
    assert all(math.isfinite(li383.iota(s)) for s in (0.0, 1.0))


def test_iota_of_an_array_of_surfaces_is_an_array_of_their_iotas(li383):
    s = np.linspace(0.0, 1.0, 6).reshape(2, 3)
    profile = li383.iota(s)
    assert profile.shape == s.shape and isinstance(li383.iota(0.5), float)
    assert profile.ravel().tolist() == [li383.iota(value) for value in s.ravel()]
    with pytest.raises(ValueError, match=r"s must lie in \[0, 1\]"):
        li383.iota([0.5, 1.5])


@pytest.mark.parametrize("arguments", [dict(psi_edge=math.inf), dict(psi_edge=math.nan),
                                       dict(major_radius=1.8e308), dict(major_radius=-math.inf),
                                       dict(dr_datheta=math.nan)])
def test_non_finite_or_absurd_coefficient_inputs_are_refused(arguments):
    with mivo.FourierField.from_json(ROOT / "python" / "mivo" / "data" / "qi_surface.json", n_grid=40) as field, \
            mivo.Flock(field, max_lines=8) as flock:
        name = next(iter(arguments))
        with pytest.raises(ValueError, match=f"{name} must be finite and at most"):
            mivo.coefficients(flock, n_eta=10, **arguments)


@pytest.mark.parametrize("s", [10**9, 10**8, [0.5] * 200_000])
def test_a_scan_counts_its_surfaces_before_making_any(s):
    with pytest.raises(ValueError, match="surfaces asked for; a scan takes at most"):
        mivo.scan(ROOT / "python" / "mivo" / "data" / "qi_surface.json", s=s)


def test_the_command_line_never_reports_a_non_finite_coefficient():
    results = types.SimpleNamespace(**{attribute: 0.1 for attribute, *_ in QUANTITIES})
    results.lambda_lc = -math.inf
    with pytest.raises(ValueError, match="lambda_LC = -inf, not a finite number"):
        mivo.cli.coefficients.require_finite_results(results)


# ---------------------------------------------------------------------------
# Closing and moving a record while a computation uses it


class Running:
    """A number whose conversion runs `action` first (inside a call that has
    looked its records up) and keeps what it raised."""

    def __init__(self, action, value):
        self.action, self.value, self.raised = action, value, None

    def __float__(self):
        try:
            self.action()
        except ValueError as error:
            self.raised = error
        return float(self.value)


def test_close_during_a_call_is_refused_and_the_object_stays_open():
    equilibrium = mivo.BoozerField.load(WOUT)
    handle = equilibrium._handle
    FIX(handle, 0.5)
    theta = Running(equilibrium.close, 0.1)
    b_mod = getattr(_mivo, B + "compute_b_mod__binding__boozer_field_t")
    assert math.isfinite(b_mod(handle, theta, 0.2))
    assert IN_USE in str(theta.raised)
    assert not equilibrium.closed
    # Once the call is over, the record closes and its handle is stale.
    equilibrium.close()
    assert equilibrium.closed
    with pytest.raises(ValueError, match="does not designate a live record"):
        b_mod(handle, 0.1, 0.2)


def test_close_during_another_threads_flock_leaves_no_record_behind():
    equilibrium = mivo.BoozerField.load(WOUT)
    surface = equilibrium.surface(0.5)
    outcome = {}
    def build():
        try:
            outcome["flock"] = mivo.Flock(surface, max_lines=64)
        except ValueError as error:  # closed before the flock took the record
            outcome["error"] = error

    worker = threading.Thread(target=build)
    worker.start()
    refusals = 0
    while True:
        try:
            equilibrium.close()
            break
        except ValueError as refusal:
            assert IN_USE in str(refusal) and not equilibrium.closed
            refusals += 1
            time.sleep(0.001)
    worker.join()
    assert equilibrium.closed
    if "flock" in outcome:
        outcome["flock"].close()
    with pytest.raises(ValueError, match="does not designate a live record"):
        FIX(equilibrium._handle, 0.5)


def raw_fix_elsewhere(surface, s=0.9):
    return lambda: FIX(surface.equilibrium._handle, s)


def test_a_raw_fix_from_an_argument_cannot_move_the_record_under_a_package_computation(li383):
    surface = li383.surface(0.5)
    iota = Running(raw_fix_elsewhere(surface), surface.iota)
    with mivo.Flock(surface, iota=iota, max_lines=16) as flock, \
            mivo.Flock(surface, max_lines=16) as undisturbed:
        # The package converts its arguments before it computes: the fix ran
        # before the computation, which fixed the record to its own surface.
        assert iota.raised is None
        assert np.array_equal(flock.b_max, undisturbed.b_max)
    # A raw call converts its arguments while it holds the record: refused there.
    with surface._evaluating() as handle:
        theta = Running(raw_fix_elsewhere(surface), 0.1)
        getattr(_mivo, B + "compute_b_mod__binding__boozer_field_t")(handle, theta, 0.2)
        assert IN_USE in str(theta.raised)


def test_a_raw_fix_from_another_thread_during_a_package_computation_is_refused(li383):
    surface = li383.surface(0.5)
    outcome = []

    def attempt():
        try:
            raw_fix_elsewhere(surface)()
            outcome.append("moved")
        except ValueError as error:
            outcome.append(str(error))

    # A package computation holds the record from its first call to its last.
    with surface._evaluating():
        other = threading.Thread(target=attempt)
        other.start()
        other.join()
        assert IN_USE in outcome[0]
        assert _mivo.f90wrap_boozer_field__boozer_field_t__get__fixed_stor(li383._handle) == 0.5


def test_a_nested_computation_on_another_surface_is_refused(li383):
    inner, outer = li383.surface(0.3), li383.surface(0.5)
    with outer._evaluating():
        with pytest.raises(ValueError, match="in use by a computation on the surface s = 0.5"):
            inner.b_mod(0.1, 0.2)
        assert outer.b_mod(0.1, 0.2) == pytest.approx(outer.b_mod(0.1, 0.2))
    assert math.isfinite(inner.b_mod(0.1, 0.2))


def test_a_load_lets_other_threads_run_and_keeps_its_record_unchanged(raising):
    record = _mivo.f90wrap_boozer_field__boozer_field_t_initialise()
    # A write that the load leaves alone, so that only its refusal shows.
    write = getattr(_mivo, B + "boozer_field_t__set__fixed_stor")
    try:
        loader = threading.Thread(target=lambda: _mivo_support.load_boozer_equilibrium(record, str(WOUT)))
        loader.start()
        refusals = 0
        while loader.is_alive():
            try:
                write(record, 0.5)
            except ValueError as refusal:
                assert IN_USE in str(refusal)
                refusals += 1
        loader.join()
        # This thread ran while the load was under way, and found the record
        # in use: the interpreter lock was free, the record guarded.
        assert refusals > 0
        assert getattr(_mivo, B + "boozer_field_t__get__nfp")(record) == 3
    finally:
        _mivo.f90wrap_boozer_field__boozer_field_t_finalise(record)


# ---------------------------------------------------------------------------
# A scan that loses its workers runs their chunks again together


def logged_run_chunk(chunk, settings):
    """run_chunk, logging the surfaces of each run to MIVO_TEST_RERUN_LOG."""
    with open(os.environ["MIVO_TEST_RERUN_LOG"], "a") as log:
        log.write(f"{len(chunk.surfaces)}\n")
    return run_chunk(chunk, settings)


def test_lost_chunks_of_one_file_run_again_together_on_one_load(monkeypatch, tmp_path):
    from concurrent.futures.process import BrokenProcessPool

    log = tmp_path / "reruns"
    monkeypatch.setenv("MIVO_TEST_RERUN_LOG", str(log))
    boozmn = str(ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc")
    chunks = plan_shared_pieces([boozmn], (0.3, 0.4, 0.5, 0.6), 1)
    assert len(chunks) == 4
    settings = RunSettings(lines=8, n_eta=10)
    executor = LosingExecutor(boozmn, BrokenProcessPool("a process in the pool was terminated abruptly"))
    results = run_on_executor(executor, chunks, settings, ScanProgress(chunks, False), task=logged_run_chunk)
    # One run of all four surfaces, in a fresh process: one load.
    assert log.read_text().split() == ["4"]
    expected = [run_chunk(chunk, settings) for chunk in chunks]
    for rows, wanted in zip(results, expected):
        assert [row["lambda_lc"] for row in rows] == [row["lambda_lc"] for row in wanted]
        assert all(row["error"] is None for row in rows)


# ---------------------------------------------------------------------------
# Memory: what the process may use, not what the machine has


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer maps its shadow memory beyond any address-space limit")
@pytest.mark.parametrize("refinement, outcome", [
    # On the per-turn toroidal grid: about 60 MB of grids: loads and gives a
    # surface within a 3 GB address space (its tensor-product splines alone
    # would need 4.5 GB, and are not built by a load).
    (12, "iota of the surface"),
    # About 7.8 GB of grids: refused before anything is allocated.
    (80, "the splines need"),
])
def test_a_load_is_measured_against_the_address_space_limit(run_python, refinement, outcome):
    child = run_python(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (3 * 2**30, resource.RLIM_INFINITY))
        import mivo
        try:
            with mivo.BoozerField.load({str(WOUT)!r}, refinement={refinement}, toroidal_grid="per_turn") as equilibrium:
                with equilibrium.surface(0.5) as surface:
                    print("iota of the surface", surface.iota)
        except mivo.MivoError as error:
            print(error.lines[0])
    """)
    assert child.returncode == 0, child.stderr
    assert outcome in child.stdout
    if outcome != "iota of the surface":
        assert "more than this process may use" in child.stdout
