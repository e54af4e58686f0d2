"""Profiles and databases: mivo.scan against surfaces computed one by one,
its executors against each other, failures kept to their own rows, and the
`mivo scan` command."""

import concurrent.futures
import math
import multiprocessing
import os
import pathlib
import subprocess
import sys
from concurrent.futures.process import BrokenProcessPool

import numpy as np
import pandas as pd
import pytest

import _mivo_support
import mivo
from mivo.scan import surfaces_of
from mivo.scan.executors import can_share_loads, run_on_executor
from mivo.scan.plan import RunSettings, plan_chunks, plan_shared_pieces
from mivo.scan.progress import ScanProgress
from mivo.scan.table import COLUMNS, error_text
from mivo.scan.worker import run_chunk, run_shared_chunk

ROOT = pathlib.Path(__file__).parents[2]
EXAMPLE_DATA = ROOT / "python" / "mivo" / "data"
WOUT = EXAMPLE_DATA / "wout_li383_1.4m.nc"
BOOZMN = EXAMPLE_DATA / "boozmn_li383_1.4m.nc"
QI_SURFACE = ROOT / "python" / "mivo" / "data" / "qi_surface.json"
LI383_SURFACE = ROOT / "python" / "mivo" / "data" / "li383_surface.json"

# Small runs: the tests compare, they do not need converged coefficients.
RUN = {"lines": 12, "n_eta": 20, "progress": False}
SURFACES = [0.25, 0.5, 0.75]
RESULTS = [attribute for attribute, *_ in mivo.QUANTITIES]


def one_surface(field, lines=RUN["lines"], n_eta=RUN["n_eta"]):
    with field, mivo.Flock(field, max_lines=lines) as flock:
        return mivo.coefficients(flock, n_eta=n_eta).to_dict(), len(flock)


def entries_of(row, expected):
    """The row's entries of the keys of `expected`, NaN (an error bar not
    estimated) in both mapped to None so that equal rows compare equal."""
    def plain(value):
        return None if isinstance(value, float) and value != value else value

    return ({key: plain(getattr(row, key)) for key in expected},
            {key: plain(value) for key, value in expected.items()})


def without_timing(frame):
    return frame.drop(columns="seconds")


@pytest.fixture
def corrupted(tmp_path):
    """The boozmn file cut inside its header: a netCDF signature, then nothing
    that netCDF can read."""
    path = tmp_path / "boozmn_cut.nc"
    path.write_bytes(BOOZMN.read_bytes()[:300])
    return path


# -- the surfaces -----------------------------------------------------------


@pytest.mark.parametrize(
    "s, expected",
    [(4, (0.25, 0.5, 0.75, 1.0)), (1, (1.0,)), (0.3, (0.3,)), ([0.1, 1], (0.1, 1.0)),
     (np.array([0.5, 0.2]), (0.5, 0.2))],
    ids=["count", "count 1", "number", "list", "array"],
)
def test_surfaces_from_count_number_or_list(s, expected):
    assert surfaces_of(s) == pytest.approx(expected)


@pytest.mark.parametrize("s", [0, -3, 0.0, 1.5, [0.5, 0.0], [], [math.nan]])
def test_surfaces_outside_the_plasma_are_refused(s):
    with pytest.raises(ValueError):
        surfaces_of(s)


@pytest.mark.parametrize(
    "files, parallelism, threads",
    [(1, 1, 1), (1, 2, 2), (1, 3, 3), (2, 5, 2), (2, 2, 1), (3, 2, 1)],
)
def test_every_file_is_one_chunk_and_idle_workers_become_its_threads(files, parallelism, threads):
    paths = [str(BOOZMN), str(QI_SURFACE), str(WOUT)][:files]
    chunks = plan_chunks(paths, (0.1, 0.2, 0.3), parallelism=parallelism)
    # A JSON file is one surface.
    expected = [(0.1, 0.2, 0.3), (math.nan,), (0.1, 0.2, 0.3)][:files]
    assert [chunk.path for chunk in chunks] == paths
    for chunk, surfaces in zip(chunks, expected):
        np.testing.assert_array_equal(chunk.surfaces, surfaces)
    assert [chunk.threads for chunk in chunks] == [threads] * files


def test_shared_loads_hand_out_one_surface_at_a_time():
    surfaces = tuple(0.05 * k for k in range(1, 20))
    chunks = plan_shared_pieces([str(WOUT), str(QI_SURFACE)], surfaces, workers=3)
    # The wout file's 19 surfaces in order, one a chunk; the JSON file is one surface.
    assert [chunk.surfaces for chunk in chunks[:19]] == [(s,) for s in surfaces]
    assert {chunk.path for chunk in chunks[:19]} == {str(WOUT)}
    assert len(chunks) == 20 and chunks[19].path == str(QI_SURFACE) and math.isnan(chunks[19].surfaces[0])
    assert {chunk.threads for chunk in chunks} == {1}


# -- results ------------------------------------------------------------------


def test_boozmn_profile_equals_the_surfaces_one_by_one():
    frame = mivo.scan(BOOZMN, s=SURFACES, **RUN)
    assert list(frame.columns) == list(COLUMNS)
    assert frame["s"].tolist() == SURFACES and frame["error"].isna().all()
    for row, s in zip(frame.itertuples(), SURFACES):
        field = mivo.FourierField.from_boozmn(BOOZMN, s)
        iota, (b_theta, b_phi) = field.iota, field.covariant_components
        expected, lines = one_surface(field)
        printed, wanted = entries_of(row, expected)
        assert printed == wanted
        assert (row.iota, row.B_theta, row.B_phi, row.lines) == (iota, b_theta, b_phi, lines)
        assert (row.m_pol, row.n_tor) == (1, 0) and row.seconds > 0


def test_wout_profile_equals_the_surfaces_one_by_one(li383_equilibrium):
    frame = mivo.scan(WOUT, s=[0.3, 0.6], helicity=(1, 0), **RUN)
    assert frame["error"].isna().all(), frame["error"].tolist()
    # The other way round, on an equilibrium of its own: no surface depends
    # on the one computed before it.
    for row in reversed(list(frame.itertuples())):
        expected, lines = one_surface(li383_equilibrium.surface(row.s, helicity=(1, 0)))
        printed, wanted = entries_of(row, expected)
        assert printed == wanted and row.lines == lines


def test_a_json_file_is_one_row_at_its_own_surface():
    frame = mivo.scan([LI383_SURFACE, QI_SURFACE], s=SURFACES, **RUN)
    assert frame["kind"].tolist() == ["json", "json"]
    assert frame["s"].iloc[0] == pytest.approx(0.4895833333333333) and math.isnan(frame["s"].iloc[1])
    expected, _ = one_surface(mivo.FourierField.from_json(QI_SURFACE))
    assert frame["lambda_lc"].iloc[1] == expected["lambda_lc"]


@pytest.mark.parametrize("workers", [None, 5], ids=["serial", "loads shared by forked workers"])
def test_failures_stay_in_their_own_rows(corrupted, tmp_path, workers):
    missing = tmp_path / "wout_missing.nc"
    frame = mivo.scan([corrupted, BOOZMN, missing, QI_SURFACE], s=[0.5, 1.0], workers=workers, **RUN)
    rows = {name: group for name, group in frame.groupby("file", sort=False)}
    assert [len(group) for group in rows.values()] == [2, 2, 2, 1]
    for bad in (corrupted, missing):
        group = rows[str(bad)]
        assert group["error"].str.len().gt(0).all() and group[RESULTS].isna().all().all()
    assert "No such file" in rows[str(missing)]["error"].iloc[0]
    # s = 1 lies beyond the last transformed surface of the boozmn file.
    boozmn = rows[str(BOOZMN)]
    assert boozmn["error"].isna().tolist() == [True, False]
    assert "outside the transformed surfaces" in boozmn["error"].iloc[1]
    assert np.isfinite(boozmn[RESULTS].iloc[0]).all() and rows[str(QI_SURFACE)]["error"].isna().all()


def test_a_failed_sanity_check_is_flagged_and_its_warning_kept(tmp_path):
    # B = 1 + 0.1 cos(10 phi) - 0.05 cos(5 phi): a local maximum at the
    # origin, the minima at phi = +-pi/10, where the origin should be.
    path = tmp_path / "origin_not_minimum.json"
    path.write_text('{"m": [0, 0, 0], "n": [0, 2, 1], "b_mn": [1.0, 0.1, -0.05], "nfp": 5, "iota": 0.9, '
                    '"b_theta_covariant": 0.0, "b_phi_covariant": 5.0, "major_radius": 5.0, '
                    '"psi_tor_edge": 0.3, "m_pol": 0, "n_tor": 5}')
    row = mivo.scan(path, **RUN).iloc[0]
    assert pd.isna(row["error"]) and row["sanity_checks_passed"] == False  # noqa: E712 (a pandas boolean)
    assert "a sanity check of the library failed" in row["warnings"]


def test_error_text_is_one_line_without_rules():
    error = mivo.MivoError("-----\nFound less than two maxima\n  phi_max: 0.5\n-----")
    assert error_text(error) == "MivoError: Found less than two maxima phi_max: 0.5"


# -- executors ----------------------------------------------------------------


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


MIXED_FILES = [WOUT, BOOZMN, QI_SURFACE]
# s = 23.5/48 is a surface of the boozmn file.
S_25 = 23.5 / 48
MIXED_RUN = {"s": [0.2, S_25, 1.0], "helicity": (1, 0), **RUN}


@pytest.fixture(scope="module")
def serial_frame():
    return mivo.scan(MIXED_FILES, **MIXED_RUN)


def test_wout_and_boozmn_profiles_agree_on_a_transformed_surface(serial_frame):
    # s = 23.5/48 is a surface of the boozmn file: both routes to the same
    # equilibrium give the same surface quantities. (The coefficients differ:
    # a Fourier-mode field has no radial direction, |grad s| = 1.)
    rows = serial_frame[serial_frame["s"] == S_25]
    wout, boozmn = rows.itertuples()
    for name in ("iota", "B_theta", "B_phi", "psi_edge", "major_radius"):
        assert getattr(wout, name) == pytest.approx(getattr(boozmn, name), rel=5e-3), name
    assert wout.sign_sqrtg == boozmn.sign_sqrtg


@pytest.mark.parametrize("workers", [2, 6], ids=["one thread per chunk", "two threads per chunk"])
def test_a_process_pool_gives_the_serial_frame(serial_frame, workers):
    pd.testing.assert_frame_equal(without_timing(mivo.scan(MIXED_FILES, workers=workers, **MIXED_RUN)),
                                  without_timing(serial_frame))


def counting(monkeypatch, name, calls):
    """Records the `threads` of every call of the _mivo_support routine `name`."""
    routine = getattr(_mivo_support, name)

    def counted(*args, **kwargs):
        calls.append(kwargs.get("threads"))
        return routine(*args, **kwargs)

    monkeypatch.setattr(_mivo_support, name, counted)


ONE_FILE_RUN = {"s": [0.3, 0.6, 0.9], "helicity": (1, 0), **RUN}


@pytest.fixture(scope="module")
def one_file_serial_frame():
    return mivo.scan(WOUT, **ONE_FILE_RUN)


@pytest.mark.skipif(not can_share_loads(), reason="workers cannot be forked here")
def test_one_file_on_two_workers_is_loaded_once_and_shared_by_forked_workers(
        monkeypatch, tmp_path, one_file_serial_frame):
    # Loads are logged to a file, so that a load in a worker process would show.
    log = tmp_path / "loads"
    load = _mivo_support.load_boozer_equilibrium

    def logged(*args, **kwargs):
        with open(log, "a") as out:
            out.write(f"{os.getpid()} {kwargs.get('threads')}\n")
        return load(*args, **kwargs)

    monkeypatch.setattr(_mivo_support, "load_boozer_equilibrium", logged)
    frame = mivo.scan(WOUT, workers=2, **ONE_FILE_RUN)
    assert log.read_text().split() == [str(os.getpid()), "2"]
    pd.testing.assert_frame_equal(without_timing(frame), without_timing(one_file_serial_frame))


def crash_on_second_surface(chunk, settings):
    """A task of the shared-load scan whose process dies on s = 0.6."""
    if 0.6 in chunk.surfaces:
        os._exit(3)
    return run_shared_chunk(chunk, settings)  # the module's own, which the test replaces


@pytest.mark.skipif(not can_share_loads(), reason="workers cannot be forked here")
def test_a_forked_worker_that_dies_fails_only_its_own_surfaces(monkeypatch, one_file_serial_frame):
    monkeypatch.setattr(sys.modules["mivo.scan.executors"], "run_shared_chunk", crash_on_second_surface)
    frame = mivo.scan(WOUT, workers=2, **ONE_FILE_RUN)
    assert "BrokenProcessPool" in frame["error"].iloc[1]
    kept, expected = frame.drop(index=1), one_file_serial_frame.drop(index=1)
    assert kept["error"].isna().all()
    pd.testing.assert_frame_equal(without_timing(kept).drop(columns="error"),
                                  without_timing(expected).drop(columns="error"))


def test_without_fork_one_file_on_two_workers_runs_here_on_two_threads(monkeypatch, one_file_serial_frame):
    # mivo.scan is the function; its module is the one to patch.
    monkeypatch.setattr(sys.modules["mivo.scan"], "can_share_loads", lambda: False)
    calls = {name: [] for name in ("load_boozer_equilibrium", "make_flock_of_fieldlines", "shaing_callen_both")}
    for name, threads in calls.items():
        counting(monkeypatch, name, threads)
    # Counted in this process: the chunk runs here, not in a pool.
    frame = mivo.scan(WOUT, workers=2, **ONE_FILE_RUN)
    assert calls == {"load_boozer_equilibrium": [2], "make_flock_of_fieldlines": [2] * 3,
                     "shaing_callen_both": [2] * 3}
    pd.testing.assert_frame_equal(without_timing(frame), without_timing(one_file_serial_frame))


def test_a_dask_cluster_gives_the_serial_frame(serial_frame, dask_client):
    frame = mivo.scan(MIXED_FILES, executor=dask_client.get_executor(), **MIXED_RUN)
    pd.testing.assert_frame_equal(without_timing(frame), without_timing(serial_frame))


class LosingExecutor(concurrent.futures.Executor):
    """Runs tasks here, except that the worker of the chunks of `lost` is lost
    with `error`."""

    def __init__(self, lost, error):
        self.lost, self.error = str(lost), error

    def submit(self, function, chunk, *args):
        future = concurrent.futures.Future()
        if chunk.path == self.lost:
            future.set_exception(self.error)
        else:
            future.set_result(function(chunk, *args))
        return future


def test_a_lost_worker_fails_only_the_rows_of_its_chunk():
    executor = LosingExecutor(BOOZMN, RuntimeError("worker tcp://10.0.0.7:4711 lost"))
    frame = mivo.scan([BOOZMN, QI_SURFACE], s=[0.3, 0.5], executor=executor, **RUN)
    assert frame["file"].tolist() == [str(BOOZMN)] * 2 + [str(QI_SURFACE)]
    assert frame["error"].iloc[:2].str.contains("RuntimeError: worker tcp://10.0.0.7:4711 lost").all()
    assert pd.isna(frame["error"].iloc[2]) and np.isfinite(frame["lambda_lc"].iloc[2])


def test_chunks_of_a_broken_pool_are_run_again_alone():
    executor = LosingExecutor(BOOZMN, BrokenProcessPool("a process in the pool was terminated abruptly"))
    frame = mivo.scan([BOOZMN, QI_SURFACE], s=[0.3, 0.5], executor=executor, **RUN)
    expected = mivo.scan([BOOZMN, QI_SURFACE], s=[0.3, 0.5], **RUN)
    pd.testing.assert_frame_equal(without_timing(frame), without_timing(expected))


def crash_on_boozmn(chunk, settings):
    """A chunk task whose process dies on the boozmn file."""
    if chunk.kind == "boozmn":
        os._exit(3)
    return run_chunk(chunk, settings)


def test_only_the_chunk_that_kills_its_process_fails():
    chunks = plan_chunks([str(QI_SURFACE), str(BOOZMN), str(LI383_SURFACE)], (0.5,))
    settings = RunSettings(lines=RUN["lines"], n_eta=RUN["n_eta"])
    progress = ScanProgress(chunks, False)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = run_on_executor(pool, chunks, settings, progress, task=crash_on_boozmn)
    qi, boozmn, li383 = (rows[0] for rows in results)
    assert "BrokenProcessPool" in boozmn["error"] and boozmn["lambda_lc"] is None
    assert qi["error"] is None and li383["error"] is None and np.isfinite([qi["lambda_lc"], li383["lambda_lc"]]).all()


def test_progress_bar_only_when_asked_off_a_terminal(capfd):
    mivo.scan(QI_SURFACE, lines=12, n_eta=20)
    assert "mivo scan" not in capfd.readouterr().err
    mivo.scan(QI_SURFACE, lines=12, n_eta=20, progress=True)
    assert "mivo scan: 100%" in capfd.readouterr().err


# -- the command line ---------------------------------------------------------


def mivo_command(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "mivo", "scan", *map(str, arguments)], capture_output=True,
                          text=True, timeout=600, cwd=cwd)


def test_command_writes_the_table_and_the_plot(tmp_path):
    table, picture = tmp_path / "profile.csv", tmp_path / "profile.png"
    result = mivo_command(BOOZMN, QI_SURFACE, "--s", "0.2:0.6:3", "--lines", 12, "--n-eta", 20,
                          "--workers", 2, "--out", table, "--plot", picture)
    assert result.returncode == 0, result.stderr
    assert f"4 surfaces of 2 files written to {table}" in result.stdout
    written = pd.read_csv(table)
    expected = mivo.scan([BOOZMN, QI_SURFACE], s=[0.2, 0.4, 0.6], **RUN)
    assert list(written.columns) == list(COLUMNS)
    np.testing.assert_array_equal(written[RESULTS].to_numpy(), expected[RESULTS].to_numpy())
    assert picture.read_bytes().startswith(b"\x89PNG")


def test_command_on_a_dask_scheduler(tmp_path, dask_client):
    table = tmp_path / "profile.csv"
    result = mivo_command(BOOZMN, "--s", "0.5", "--lines", 12, "--n-eta", 20, "--out", table,
                          "--scheduler", dask_client.scheduler.address)
    assert result.returncode == 0, result.stderr
    expected = mivo.scan(BOOZMN, s=0.5, **RUN)
    assert pd.read_csv(table)["lambda_lc"].tolist() == expected["lambda_lc"].tolist()


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((BOOZMN, "--s", "0:1:5", "--out", "p.csv"), "every s in (0, 1]"),
        ((BOOZMN, "--s", "2", "--out", "p.csv"), "every s in (0, 1]"),
        ((BOOZMN, "--s", "0.1:1:x", "--out", "p.csv"), "START:STOP:COUNT"),
        ((BOOZMN, "--out", "p.txt"), "--out must end in .csv or .parquet"),
        ((BOOZMN, "--workers", "0", "--out", "p.csv"), "positive integer"),
        ((BOOZMN, "--workers", "2", "--scheduler", "tcp://nowhere:1", "--out", "p.csv"), "not both"),
        ((BOOZMN,), "required: --out"),
        (("--out", "p.csv"), "required: FILE"),
    ],
    ids=["s zero", "s beyond the edge", "bad count", "format", "workers", "two executors", "no out", "no files"],
)
def test_command_refuses_bad_arguments_in_one_line(arguments, message, tmp_path):
    result = mivo_command(*arguments, cwd=tmp_path)
    assert result.returncode == 1
    assert message in result.stderr and len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert not list(tmp_path.iterdir())


def test_command_fails_when_no_surface_could_be_computed(tmp_path, corrupted):
    table = tmp_path / "profile.csv"
    result = mivo_command(corrupted, "--s", "0.5", "--out", table)
    assert result.returncode == 1 and "no surface could be computed" in result.stderr
    assert pd.read_csv(table)["error"].notna().all()
