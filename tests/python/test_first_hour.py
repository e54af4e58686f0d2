"""What a new user meets first: mistakes answered in one line of their own
terms (status 1) before anything is loaded, Ctrl-C answered in one line
(status 130) with the workers ended and the finished rows kept, the bundled
examples, the version, the reprs and the two iotas."""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pandas as pd
import pytest

import mivo

ROOT = pathlib.Path(__file__).parents[2]
WOUT = ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"
BOOZMN = ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc"
QI_SURFACE = ROOT / "python" / "mivo" / "data" / "qi_surface.json"


def run(arguments, cwd=None, **options):
    """A command in a session of its own; afterwards, no process of that
    session may be left."""
    process = subprocess.Popen(arguments, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, **options)
    stdout, stderr = process.communicate(timeout=600)
    assert_no_process_left(process.pid)
    return subprocess.CompletedProcess(arguments, process.returncode, stdout, stderr)


def assert_no_process_left(group, grace=10.0):
    """No process of the group is left once helpers that end with their
    parent (multiprocessing's resource tracker) have had time to notice."""
    deadline = time.monotonic() + grace
    while True:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return
        assert time.monotonic() < deadline, subprocess.run(["ps", "-o", "pid,stat,cmd", "-g", str(group)],
                                                           capture_output=True, text=True).stdout
        time.sleep(0.05)


def mivo_command(*arguments, **options):
    return run([sys.executable, "-m", "mivo", *map(str, arguments)], **options)


def python_code(code, **options):
    return run([sys.executable, "-c", textwrap.dedent(code)], **options)


# -- mistakes -----------------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, message",
    [
        (("coefficients", WOUT, "--s", "1.5"), "s is the normalised toroidal flux, in (0, 1], not 1.5"),
        (("coefficients", WOUT, "--s", "-0.2"), "in (0, 1], not -0.2"),
        (("coefficients", QI_SURFACE, "--lines", "0"), "a flock needs at least 4 field lines, not 0"),
        (("coefficients", QI_SURFACE, "--lines", "1"), "a flock needs at least 4 field lines, not 1"),
        (("coefficients", QI_SURFACE, "--lines", "2"), "a flock needs at least 4 field lines, not 2"),
        (("coefficients", QI_SURFACE, "--n-eta", "0"), "the pitch grid needs at least 2 points, not 0"),
        (("coefficients", QI_SURFACE, "--n-eta", "1"), "the pitch grid needs at least 2 points, not 1"),
        (("coefficients", QI_SURFACE, "--helicity", "0,0"), "M_pol must be 1 if N_tor=0"),
        (("scan", BOOZMN, "--s", "-0.1:1:5", "--out", "p.csv"), "every s in (0, 1]"),
        (("scan", BOOZMN, "--lines", "1", "--out", "p.csv"), "a flock needs at least 4 field lines"),
        (("scan", BOOZMN, "--threads", "0", "--out", "p.csv"), "threads must be at least 1"),
    ],
    ids=["s beyond the edge", "negative s", "no lines", "one line", "two lines", "no pitch grid", "one pitch point",
         "no helicity", "scan s negative", "scan one line", "scan no threads"],
)
def test_bad_arguments_are_refused_in_one_line_before_any_load(arguments, message, tmp_path):
    result = mivo_command(*arguments, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith("mivo") and len(result.stderr.splitlines()) == 1, result.stderr
    assert message in result.stderr
    # Nothing was loaded or written: the library's load prints its progress.
    assert result.stdout == "" and not list(tmp_path.iterdir())


def test_plot_without_matplotlib_is_refused_before_the_computation(tmp_path):
    result = python_code(f"""
        import sys
        sys.modules["matplotlib"] = None  # as if it were not installed
        from mivo.cli import main
        sys.exit(main(["coefficients", {str(WOUT)!r}, "--plot", "surface.png"]))
    """, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == "mivo: --plot needs matplotlib, which is not installed: pip install 'mivo[plot]'\n"
    assert result.stdout == "" and not list(tmp_path.iterdir())


def test_a_helicity_the_surface_does_not_have_is_one_line_without_rules():
    # li383 is quasi-axisymmetric: contours of maximum B closing toroidally
    # (M_pol, N_tor) = (0, 3) do not bound its field lines.
    result = mivo_command("coefficients", ROOT / "python" / "mivo" / "data" / "li383_surface.json", "--helicity", "0,3")
    assert result.returncode == 1
    assert len(result.stderr.splitlines()) == 1 and result.stderr.startswith("mivo: error: "), result.stderr
    assert "--" not in result.stderr.replace("--helicity", "")


@pytest.mark.parametrize(
    "code, message",
    [
        (f"mivo.FourierField.from_json({str(WOUT)!r})", "a wout file, not a JSON mode list"),
        (f"mivo.BoozerField.load({str(BOOZMN)!r})", "a boozmn file (a Boozer spectrum), not a VMEC wout file"),
        (f"mivo.BoozerField.load({str(QI_SURFACE)!r})", "a JSON mode list, not a VMEC wout file"),
        ("mivo.example('nothing.json')", "no bundled example 'nothing.json'"),
    ],
    ids=["wout as JSON", "boozmn as wout", "JSON as wout", "unknown example"],
)
def test_a_file_read_the_wrong_way_says_which_reader_fits(code, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        eval(code, {"mivo": mivo})


def test_an_unguarded_script_with_workers_says_so_in_one_line(tmp_path):
    script = tmp_path / "profile.py"
    script.write_text(f"import mivo\nmivo.scan([{str(QI_SURFACE)!r}, {str(BOOZMN)!r}], s=0.5, lines=8, "
                      f"n_eta=10, workers=2, progress=False)\nprint('scanned')\n")
    result = run([sys.executable, str(script)], cwd=tmp_path)
    assert result.returncode == 1 and "scanned" not in result.stdout
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("mivo.scan.WorkersCouldNotStart: the worker processes could not start")
    assert "if __name__ == \"__main__\":" in last
    # The workers ended quietly: one traceback, the script's own.
    assert result.stderr.count("Traceback") == 1 and "bootstrapping" not in result.stderr


def test_missing_files_fail_their_rows_before_any_worker_starts(tmp_path, monkeypatch):
    def no_pool(*args, **kwargs):
        raise AssertionError("a pool was started")

    monkeypatch.setattr(sys.modules["mivo.scan.executors"], "local_pool", no_pool)
    frame = mivo.scan([tmp_path / "a.nc", tmp_path / "b.nc", QI_SURFACE], s=0.5, lines=8, n_eta=10, workers=2,
                      progress=False)
    assert frame["error"].iloc[:2].str.contains("No such file").all() and pd.isna(frame["error"].iloc[2])


# -- Ctrl-C ------------------------------------------------------------------


class Output:
    """Collects a stream of a running process in the background."""

    def __init__(self, stream):
        self.text = ""
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read(1), ""):
            self.text += chunk

    def surfaces_done(self):
        counts = re.findall(r"\| *(\d+)/\d+ ", self.text)
        return int(counts[-1]) if counts else 0

    def wait_for(self, surfaces, process):
        while self.surfaces_done() < surfaces:
            assert process.poll() is None, self.text
            time.sleep(0.05)

    def close(self):
        self._thread.join(timeout=60)


def interrupted_scan(tmp_path, arguments, whom, after):
    """Runs `mivo scan`, interrupts it once `after` surfaces are done (SIGINT
    to the whole group, as Ctrl-C at a terminal, or to the scanning process
    alone) and returns (status, last line of stderr, rows written)."""
    table = tmp_path / "profile.csv"
    process = subprocess.Popen([sys.executable, "-m", "mivo", "scan", *map(str, arguments), "--progress",
                                "--out", str(table)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    errors = Output(process.stderr)
    try:
        errors.wait_for(after, process)
        if whom == "group":
            os.killpg(process.pid, signal.SIGINT)
        else:
            os.kill(process.pid, signal.SIGINT)
        status = process.wait(timeout=60)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
    errors.close()
    assert_no_process_left(process.pid)
    last = errors.text.replace("\r", "\n").strip().splitlines()[-1]
    return status, last, pd.read_csv(table) if table.exists() else None


# A boozmn file takes the same routes as a wout file (one file on two workers
# forks them after the "load"), without the seconds of a wout file's load.
@pytest.mark.parametrize(
    "arguments, whom",
    [
        ((BOOZMN, "--s", "0.05:0.95:40", "--workers", "2"), "group"),
        ((BOOZMN, "--s", "0.05:0.95:40", "--workers", "2"), "scanning process"),
        ((QI_SURFACE, BOOZMN, "--s", "0.05:0.95:40", "--workers", "2"), "group"),
        ((QI_SURFACE, BOOZMN, "--s", "0.05:0.95:40", "--workers", "2"), "scanning process"),
        ((BOOZMN, "--s", "0.05:0.95:40"), "group"),
    ],
    ids=["forked workers, Ctrl-C", "forked workers, SIGINT to the parent", "pool, Ctrl-C",
         "pool, SIGINT to the parent", "serial, Ctrl-C"],
)
def test_ctrl_c_ends_the_scan_in_one_line_and_keeps_the_finished_rows(tmp_path, arguments, whom):
    status, last, rows = interrupted_scan(tmp_path, [*arguments, "--lines", "16", "--n-eta", "20"], whom, after=1)
    assert status == 130
    finished = int(re.match(r"mivo scan: interrupted after (\d+) of 4[01] surfaces", last).group(1))
    assert finished >= 1 and f"the finished ones written to {tmp_path / 'profile.csv'}" in last
    assert len(rows) == finished and rows["error"].isna().all() and rows["lambda_lc"].notna().all()


def test_a_ctrl_c_that_a_file_reader_swallows_still_ends_the_scan(monkeypatch):
    # The netCDF reader can catch the KeyboardInterrupt raised inside it and
    # carry on; the scan must stop after that surface all the same.
    scan_module = sys.modules["mivo.scan.worker"]
    read_surface = scan_module.FourierField.from_boozmn
    reads = []

    def swallowing_read(path, s, *args, **kwargs):
        reads.append(s)
        if len(reads) == 2:
            try:
                signal.raise_signal(signal.SIGINT)
            except KeyboardInterrupt:
                pass
        return read_surface(path, s, *args, **kwargs)

    monkeypatch.setattr(scan_module.FourierField, "from_boozmn", swallowing_read)
    with pytest.raises(mivo.ScanInterrupted) as interrupted:
        mivo.scan(BOOZMN, s=[0.3, 0.4, 0.5, 0.6], lines=16, n_eta=20, progress=False)
    assert reads == [0.3, 0.4]
    assert interrupted.value.frame["s"].tolist() == [0.3, 0.4]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_during_a_computation_ends_in_one_line(tmp_path):
    process = subprocess.Popen([sys.executable, "-m", "mivo", "coefficients", str(WOUT), "--lines", "200", "--verbose"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    errors = Output(process.stderr)
    # With --verbose the library reports the transform on standard error while it loads.
    while "Boozer" not in errors.text:
        assert process.poll() is None, errors.text
        time.sleep(0.05)
    os.killpg(process.pid, signal.SIGINT)
    assert process.wait(timeout=60) == 130
    errors.close()
    assert errors.text.strip().splitlines()[-1] == "mivo: interrupted"


# -- what the package offers ---------------------------------------------------


def test_every_bundled_example_is_installed_and_listed():
    paths = mivo.examples()
    assert set(paths) == {"qi_surface.json", "li383_surface.json", "wout_li383_1.4m.nc", "boozmn_li383_1.4m.nc"}
    assert all(path.is_file() and mivo.file_kind(path) in path.name for path in paths.values())
    listed = mivo_command("demo", "--list").stdout
    assert all(name in listed and str(path) in listed for name, path in paths.items())


def test_a_bundled_example_is_found_by_name_from_any_directory(tmp_path):
    result = mivo_command("coefficients", "qi_surface.json", "--json", "--lines", 12, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["file"] == str(mivo.example("qi_surface.json"))


def test_version():
    result = mivo_command("--version")
    assert result.returncode == 0 and result.stdout == f"mivo {mivo.__version__}\n"


def test_the_json_output_names_both_iotas_and_the_units():
    # 64 lines rationalise the surface's 0.9 to 10/11 (256 keep 9/10).
    printed = json.loads(mivo_command("coefficients", QI_SURFACE, "--json", "--lines", 64).stdout)
    assert printed["iota"] == 0.9 and printed["iota_flock"] == pytest.approx(10 / 11, rel=1e-12)
    assert printed["units"]["deviation_a"] == "T m^1/2" and printed["units"]["psi_edge"] == "Wb/rad"
    assert set(printed["units"]) >= {attribute for attribute, *_ in mivo.QUANTITIES}


def test_the_table_names_both_iotas():
    table = mivo_command("coefficients", QI_SURFACE, "--lines", 64).stdout
    assert "iota = 0.9 (of the surface), iota_flock = 0.909091 (rationalised for the flock)" in table


def test_the_scan_gives_both_iotas():
    row = mivo.scan(QI_SURFACE, lines=12, n_eta=10, progress=False).iloc[0]
    assert row["iota"] == 0.9 and row["iota_flock"] == pytest.approx(10 / 11, rel=1e-12)


def test_objects_show_what_they_hold(li383_equilibrium):
    field = mivo.FourierField.from_json(QI_SURFACE)
    with field, mivo.Flock(field, max_lines=20) as flock:
        assert repr(field).startswith("<FourierField: Quasi-isodynamic model surface")
        assert "nfp = 5, iota = 0.9, R = 5.5 m, psi_edge = 0.35 Wb/rad" in repr(field)
        assert repr(flock).startswith("<Flock: 11 field lines, iota_flock = 0.909091 (rationalised), "
                                      "(M_pol, N_tor) = (0, 5)")
    assert repr(field) == "<FourierField, closed>" and repr(flock) == "<Flock, closed>"
    assert repr(li383_equilibrium) == "<BoozerField: wout_li383_1.4m.nc in Boozer coordinates; nfp = 3, R = 1.42202 m>"
    assert repr(li383_equilibrium.surface(0.5)).startswith("<BoozerSurface: wout_li383_1.4m.nc, s = 0.5; nfp = 3")


def test_load_surface_refuses_s_before_loading(monkeypatch):
    def no_load(*args, **kwargs):
        raise AssertionError("the file was loaded")

    monkeypatch.setattr(mivo.BoozerField, "load", no_load)
    for s in (1.5, 0.0, -0.1, float("nan")):
        with pytest.raises(ValueError, match=r"in \(0, 1\]"):
            mivo.load_surface(WOUT, s)
