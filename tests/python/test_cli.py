"""The command line against the Python API, its help and its failures."""

import json
import pathlib
import subprocess
import sys

import pytest

import mivo
from mivo.cli import DEFAULT_LINES
from mivo.cli.coefficients import without_nan

ROOT = pathlib.Path(__file__).parents[2]
QI_SURFACE = ROOT / "python" / "mivo" / "data" / "qi_surface.json"
LI383_SURFACE = ROOT / "python" / "mivo" / "data" / "li383_surface.json"
BOOZMN = ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc"
WOUT = ROOT / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"
S_25 = 23.5 / 48


def mivo_command(*arguments, console_script=False):
    command = [str(pathlib.Path(sys.executable).parent / "mivo")] if console_script else [sys.executable, "-m", "mivo"]
    return subprocess.run([*command, *map(str, arguments)], capture_output=True, text=True, timeout=600)


def api_result(field, **options):
    """The results as `--json` prints them (NaN as null), and the line count."""
    with field, mivo.Flock(field, **options) as flock:
        return without_nan(mivo.coefficients(flock).to_dict()), len(flock)


@pytest.mark.parametrize(
    "arguments, make_field",
    [
        ((QI_SURFACE,), lambda _: mivo.FourierField.from_json(QI_SURFACE)),
        ((LI383_SURFACE,), lambda _: mivo.FourierField.from_json(LI383_SURFACE)),
        ((BOOZMN, "--s", S_25), lambda _: mivo.FourierField.from_boozmn(BOOZMN, S_25)),
        ((WOUT, "--s", 0.3, "--lines", 30, "--threads", 2), lambda li383: li383.surface(0.3)),
    ],
    ids=["json qi", "json li383", "boozmn", "wout on two threads"],
)
def test_json_output_equals_the_api(arguments, make_field, li383_equilibrium):
    result = mivo_command("coefficients", *arguments, "--json", "--no-error-bars")
    assert result.returncode == 0, result.stderr
    printed = json.loads(result.stdout)  # library warnings went to stderr
    lines_option = arguments[arguments.index("--lines") + 1] if "--lines" in arguments else DEFAULT_LINES
    expected, lines = api_result(make_field(li383_equilibrium), max_lines=lines_option)
    assert {key: printed[key] for key in expected} == expected
    assert printed["lines"] == lines


def test_options_reach_the_computation():
    result = mivo_command("coefficients", QI_SURFACE, "--json", "--lines", 20, "--n-eta", 40,
                          "--helicity", "0,5")
    assert result.returncode == 0, result.stderr
    printed = json.loads(result.stdout)
    field = mivo.FourierField.from_json(QI_SURFACE)
    with field, mivo.Flock(field, m_pol=0, n_tor=5, max_lines=20) as flock:
        expected = mivo.coefficients(flock, n_eta=40).to_dict()
    assert (printed["lines"], printed["n_eta"], printed["helicity"]) == (11, 40, [0, 5])
    assert printed["lambda_lc"] == expected["lambda_lc"]


def test_table_names_every_result_with_value_unit_and_meaning():
    result = mivo_command("coefficients", QI_SURFACE, console_script=True)
    assert result.returncode == 0, result.stderr
    expected, _ = api_result(mivo.FourierField.from_json(QI_SURFACE), max_lines=DEFAULT_LINES)
    for attribute, name, unit, meaning in mivo.QUANTITIES:
        row = next(line for line in result.stdout.splitlines() if line.startswith(f"  {name} "))
        value = row.split()[len(name.split())]
        assert float(value) == pytest.approx(expected[attribute], rel=1e-7)
        assert f"  {unit} " in row and row.endswith(meaning)


def test_demo_prints_the_coefficients_and_draws_the_surface(tmp_path):
    picture = tmp_path / "demo.png"
    result = mivo_command("demo", "--plot", picture)
    assert result.returncode == 0, result.stderr
    model, equilibrium = result.stdout.split("\n\nmivo demo: ")
    assert "flock of 200 field lines" in model and equilibrium.startswith("the NCSX li383 equilibrium")
    for printed in (model, equilibrium):
        assert all(f"  {name} " in printed for _, name, _, _ in mivo.QUANTITIES)
    assert picture.read_bytes().startswith(b"\x89PNG")
    # Every case is drawn: li383 beside the model surface.
    assert (tmp_path / "demo-li383.png").read_bytes().startswith(b"\x89PNG")
    assert f"drawn into {tmp_path / 'demo-li383.png'}" in equilibrium


@pytest.mark.parametrize("command", [(), ("coefficients",), ("demo",)])
def test_every_command_has_help(command):
    result = mivo_command(*command, "--help")
    assert result.returncode == 0
    assert result.stdout.startswith("usage: mivo")


@pytest.mark.parametrize(
    "arguments, message",
    [
        (("coefficients", ROOT / "no_such_file.json"), "No such file or directory"),
        (("coefficients", ROOT / "README.md"), "not a VMEC wout, boozmn or JSON surface file"),
        (("coefficients", QI_SURFACE, "--lines", "many"), "invalid int value"),
        (("coefficients", QI_SURFACE, "--helicity", "1"), "expected M,N"),
        (("coefficients", QI_SURFACE, "--helicity", "2,0"), "M_pol must be 1 if N_tor=0"),
        (("coefficients", BOOZMN, "--s", "0.995"), "outside the transformed surfaces"),
        (("coefficients", QI_SURFACE, "--threads", "0"), "threads must be at least 1"),
        (("coefficients",), "required: FILE"),
        ((), "required: COMMAND"),
    ],
    ids=["missing file", "unknown file", "bad number", "bad helicity", "rejected helicity", "bad surface",
         "no threads", "no file", "no command"],
)
def test_bad_files_and_arguments_end_with_one_line_and_status_1(arguments, message):
    result = mivo_command(*arguments)
    assert result.returncode == 1
    assert result.stdout == ""
    assert len(result.stderr.splitlines()) == 1 and message in result.stderr
    assert result.stderr.startswith("mivo")


@pytest.mark.parametrize("verbose", [False, True])
def test_the_stages_of_a_load_show_only_with_verbose_and_never_between_the_results(verbose):
    result = mivo_command("coefficients", WOUT, "--lines", 8, "--n-eta", 10, "--no-error-bars", "--json",
                          *(["--verbose"] if verbose else []))
    assert result.returncode == 0, result.stderr
    json.loads(result.stdout)  # nothing but the results on standard output
    assert ("Splining VMEC data" in result.stderr) == verbose
    assert ("Transforming to Boozer coordinates" in result.stderr) == verbose


QH = ROOT / "tests" / "data" / "corpus" / "boozmn_QH_nfp4_warm_start.nc"


def test_a_helicity_starting_with_minus_and_one_written_per_period_give_the_same_flock():
    common = ("coefficients", QH, "--s", 0.5, "--lines", 8, "--n-eta", 10, "--no-error-bars", "--json")
    as_mivo = mivo_command(*common, "--helicity", "-1,4")
    per_period = mivo_command(*common, "--helicity", "1,-1", "--helicity-convention", "per-period")
    assert as_mivo.returncode == per_period.returncode == 0, as_mivo.stderr + per_period.stderr
    results = [json.loads(result.stdout) for result in (as_mivo, per_period)]
    assert results[0]["helicity"] == results[1]["helicity"] == [-1, 4]
    assert results[0]["lambda_lc"] == results[1]["lambda_lc"]


def test_a_helicity_written_per_period_without_saying_so_is_refused_with_the_translation():
    result = mivo_command("coefficients", QH, "--helicity", "1,-1", "--lines", 8, "--no-error-bars")
    assert result.returncode == 1 and result.stdout == ""
    line = result.stderr.splitlines()[-1]
    assert line.startswith("mivo: error: ") and "(1, -1) is mivo's (-1, 4)" in line and "N_tor = 0 (then M_pol = 1) or N_tor = nfp" in line


def test_info_lists_the_transformed_surfaces_by_the_index_that_surface_takes():
    table, as_json = mivo_command("info", BOOZMN), mivo_command("info", BOOZMN, "--json")
    assert table.returncode == as_json.returncode == 0, table.stderr + as_json.stderr
    assert "      3  s = 0.4895833  iota = 0.556005" in table.stdout
    assert json.loads(as_json.stdout)["surfaces"][3] == S_25
    by_index = mivo_command("coefficients", BOOZMN, "--surface", 3, "--lines", 8, "--n-eta", 10, "--no-error-bars",
                            "--json")
    assert json.loads(by_index.stdout)["s"] == S_25


@pytest.mark.parametrize("arguments, status, said", [
    ((QI_SURFACE, "--s", 0.9), 0, "a JSON mode list holds one surface"),
    ((WOUT, "--surface", 1), 1, "a wout file has no transformed surfaces to pick by index"),
])
def test_a_surface_that_a_file_cannot_give_is_said(arguments, status, said):
    result = mivo_command("coefficients", *arguments, "--lines", 8, "--n-eta", 10, "--no-error-bars")
    assert result.returncode == status and said in result.stderr


@pytest.mark.parametrize("message, shown", [
    (" error: non-vanishing sin part of delta eta:\n sin part:   1.2915863081239557E-002",
     "non-vanishing sin part of delta eta:\nsin part: 0.01292"),
    (" ratio:   -2.8905054581957067E-008  symmetric:   0.50000000000000000     ",
     "ratio: -2.891e-08 symmetric: 0.5"),
])
def test_library_warnings_are_shown_with_readable_numbers(message, shown):
    from mivo.cli import readable

    assert readable(message) == shown


@pytest.mark.parametrize("written, convention, expected", [
    ((-1, 4), "mivo", (-1, 4)),
    ((1, -4), "mivo", (-1, 4)),  # the same contours, as DESC may write them
    ((1, -1), "per-period", (-1, 4)),
    ((0, 1), "per-period", (0, 4)),
    ((1, 0), "per-period", (1, 0)),
])
def test_helicities_in_either_convention_name_the_same_contours(written, convention, expected):
    from mivo._checks import helicity_for

    assert helicity_for(written, 4, convention) == expected
