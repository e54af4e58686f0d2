"""The command line: `mivo COMMAND ...` (also `python -m mivo`).

Each command is registered by one function of COMMANDS that adds its
subparser and sets `run` to the function that carries it out; `run(args)`
returns the exit status. A new command needs only its function in COMMANDS.
"""

import argparse
import contextlib
import importlib.util
import json
import math
import os
import pathlib
import sys
import warnings

from ._library import MivoError, SanityCheckWarning
from .coefficients import QUANTITIES, coefficients
from .examples import EXAMPLES, example, examples
from .files import load_surface
from .flock import Flock
from .scan import MIN_LINES, helicity_problem

DEMO_SURFACE = example("qi_surface.json")
DEMO_EQUILIBRIUM = example("wout_li383_1.4m.nc")
# Exit status after Ctrl-C, as a shell reports a process ended by SIGINT.
INTERRUPTED_STATUS = 130
# Field lines by default: with 256, lambda_LC, Lambda_S and dr/dA_theta of
# li383 and of the QI example are converged to 1e-3 (64 leave 4e-3).
DEFAULT_LINES = 256


class UsageError(Exception):
    """A bad command line, reported in one line with exit status 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(f"{self.prog}: {message}")


@contextlib.contextmanager
def library_output_to_stderr():
    """The library writes its warnings to file descriptor 1; while the
    command computes, that goes to standard error, so that standard output
    holds only the results (and stays valid JSON)."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        os.dup2(2, 1)
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def _helicity(text):
    try:
        m_pol, n_tor = (int(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected M,N (two integers), not {text!r}") from None
    if helicity_problem(m_pol, n_tor):
        raise argparse.ArgumentTypeError(helicity_problem(m_pol, n_tor))
    return m_pol, n_tor


def _at_least(smallest, rule):
    """An argument type: an integer of at least `smallest`; `rule` says why."""

    def convert(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"invalid int value: {text!r}") from None
        if value < smallest:
            raise argparse.ArgumentTypeError(f"{rule}, not {value}")
        return value

    return convert


# The derivatives over the label need three field lines, which at least 4
# allowed lines ensure (the flock takes the largest multiple of the
# denominator of its rationalised iota); the pitch grid needs two points.
_lines = _at_least(MIN_LINES, f"a flock needs at least {MIN_LINES} field lines")
_n_eta = _at_least(2, "the pitch grid needs at least 2 points")
_threads = _at_least(1, "threads must be at least 1")


def _surface(text):
    """One flux surface s in (0, 1]."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, not {text!r}") from None
    if not 0.0 < value <= 1.0:
        raise argparse.ArgumentTypeError(f"s is the normalised toroidal flux, in (0, 1], not {text}")
    return value


def input_file(text):
    """FILE: a path, or the name of a bundled example when no such file
    exists here."""
    path = pathlib.Path(text)
    if not path.exists() and text in EXAMPLES:
        return example(text)
    return path


def values_may_start_with_minus(argv, options):
    """argv with `--option VALUE` joined into `--option=VALUE` for the
    given options, so that a value such as -0.1:1:5 reaches the option's
    check instead of being taken for an option."""
    joined, arguments = [], list(argv)
    while arguments:
        argument = arguments.pop(0)
        if argument in options and arguments and arguments[0].startswith("-") and len(arguments[0]) > 1:
            argument = f"{argument}={arguments.pop(0)}"
        joined.append(argument)
    return joined


def check_plot_option(args):
    """--plot needs matplotlib: checked before anything is computed."""
    if getattr(args, "plot", None) and importlib.util.find_spec("matplotlib") is None:
        raise UsageError("mivo: --plot needs matplotlib, which is not installed: pip install 'mivo[plot]'")


def add_computation_options(parser):
    """Options shared by every command that builds a flock."""
    parser.add_argument("--s", type=_surface, default=0.5, help="flux surface s (normalised toroidal flux, "
                        "0 < s <= 1) of a wout or boozmn file (default 0.5)")
    parser.add_argument("--helicity", type=_helicity, metavar="M,N", help="M_pol,N_tor of the contours of "
                        "maximum B (default: from the file, else from the largest mode of |B|)")
    parser.add_argument("--lines", type=_lines, default=DEFAULT_LINES, help=f"largest number of field lines, at "
                        f"least {MIN_LINES} (default {DEFAULT_LINES}: lambda_LC, Lambda_S and dr/dA_theta converged "
                        "to 1e-3 on li383)")
    parser.add_argument("--n-eta", type=_n_eta, default=100, help="points of the pitch grid, at least 2 "
                        "(default 100)")
    parser.add_argument("--threads", type=_threads, default=1, metavar="N", help="threads for the load of a wout "
                        "file, the field lines and the Shaing-Callen integrals; the results are the same for "
                        "any count (default 1)")
    parser.add_argument("--error-bars", action=argparse.BooleanOptionalAction, default=True,
                        help="estimate the error bar of every coefficient from a coarser resolution: half the "
                        "lines and n_eta and, for a wout file, a coarser grid refinement (default: on)")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on the surface with the field lines "
                        "into this file")


def compute(path, args):
    """(field, flock, results) of one file with the command's options."""
    field = load_surface(path, s=args.s, threads=args.threads)
    m_pol, n_tor = args.helicity if args.helicity else (None, None)
    try:
        flock = Flock(field, m_pol=m_pol, n_tor=n_tor, max_lines=args.lines, threads=args.threads)
    except MivoError as error:
        if args.helicity and "less than two maxima" in str(error):
            raise UsageError(_wrong_helicity(field, args.helicity)) from None
        raise
    error_bars = getattr(args, "error_bars", False)
    return field, flock, coefficients(flock, n_eta=args.n_eta, threads=args.threads, error_bars=error_bars)


def _wrong_helicity(field, helicity):
    """Why the lines of a flock found no maxima, when a helicity was given."""
    return (f"mivo: error: with --helicity {helicity[0]},{helicity[1]} the field lines find no two maxima of B to "
            f"run between: the contours of maximum B of this surface have another helicity (without "
            f"--helicity: ({field.helicity[0]}, {field.helicity[1]}), from the file or its largest mode of |B|)")


def _table(field, flock, results):
    rows = [f"{field.description}" if field.description else "flux surface",
            f"  nfp = {field.nfp}, iota = {_surface_iota(field, flock):.6g} (of the surface), "
            f"iota_flock = {flock.iota:.6g} (rationalised for the flock), "
            f"helicity (M_pol, N_tor) = ({flock.m_pol}, {flock.n_tor}), "
            f"R = {results.major_radius:.6g} m, psi_edge = {results.psi_edge:.6g} Wb, sign_sqrtg = {results.sign_sqrtg}",
            f"  flock of {len(flock)} field lines" + (" (maxima split)" if results.split_maxima else ""),
            *([f"  computed {results.frame}; the results are those of the surface as given"]
              if results.frame != "as given" else []),
            ""]
    rows.append(f"  {'name':13s} {'value':>14s}  {'unit':8s} meaning")
    for attribute, name, unit, meaning in QUANTITIES:
        rows.append(f"  {name:13s} {getattr(results, attribute): .7e}{_error_text(results, attribute)}  "
                    f"{unit:8s} {meaning}")
    if not results.sanity_checks_passed:
        rows.append("  sanity checks FAILED: the results are not to be trusted")
    rows.append("")
    rows.extend(f"  {name} from: {source}" for name, source in results.sources.items())
    rows.append("  trusted: yes" if results.trusted else f"  NOT TRUSTED: {results.reasons}")
    return "\n".join(rows)


def _surface_iota(field, flock):
    """The surface's own rotational transform (the flock's when the field
    does not know it)."""
    return field.iota if field.iota is not None else flock.iota


# Units of the JSON output's entries that are not dimensionless numbers.
JSON_UNITS = {**{attribute: unit for attribute, _, unit, _ in QUANTITIES}, "major_radius": "m",
              "psi_edge": "Wb/rad", "s": "1", "iota": "1", "iota_flock": "1"}


def _without_nan(entries):
    """The entries with NaN (an error bar not estimated) as None: valid JSON."""
    return {key: None if isinstance(value, float) and value != value else value for key, value in entries.items()}


def _error_text(results, attribute):
    """' ± error' (and a mark when unresolved), or nothing without error bars."""
    error = results.error(attribute)
    if error != error:  # NaN: not estimated
        return ""
    mark = " unresolved" if abs(getattr(results, attribute)) < error else ""
    return f" ± {error:.1e}{mark:11s}"


def _report(field, flock, results, args):
    if args.json:
        print(json.dumps(_without_nan({"file": str(args.file), "s": field.s, "helicity": [flock.m_pol, flock.n_tor],
                                       "iota": _surface_iota(field, flock), "iota_flock": flock.iota,
                                       "lines": len(flock), **results.to_dict(), "units": JSON_UNITS}), indent=1))
    else:
        print(_table(field, flock, results))
    if args.plot:
        from .plot import save_surface_plot

        save_surface_plot(flock, args.plot)


def require_finite_results(results):
    """ValueError, naming the first, when a coefficient is not finite: such a
    number is never a result, whatever the checks said."""
    for attribute, name, _, _ in QUANTITIES:
        value = getattr(results, attribute)
        if not math.isfinite(value):
            raise ValueError(f"the computation gave {name} = {value}, not a finite number: no result to report")


def run_coefficients(args):
    with library_output_to_stderr():
        field, flock, results = compute(args.file, args)
    with field, flock:
        require_finite_results(results)
        _report(field, flock, results, args)
    return 0


def add_coefficients_command(commands):
    parser = commands.add_parser(
        "coefficients", help="every bootstrap coefficient of one flux surface",
        description="Every bootstrap coefficient of one flux surface. FILE is a VMEC wout file, a boozmn file "
                    "or a JSON mode list (as examples/*.json), recognised by its content.")
    parser.add_argument("file", metavar="FILE", type=input_file, help="the file, or the name of a bundled example "
                        "(mivo demo --list)")
    add_computation_options(parser)
    parser.set_defaults(run=run_coefficients)


def _list_examples():
    for name, path in examples().items():
        print(f"{name:22s} {EXAMPLES[name]}\n{'':22s} {path}")


def _demo_cases(args):
    """(heading, file, picture) of each case of the demo; the pictures of
    the cases after the first are named after --plot with a suffix."""
    plot = pathlib.Path(args.plot) if args.plot else None
    cases = [(f"the bundled model surface {DEMO_SURFACE.name}", DEMO_SURFACE, plot)]
    if not args.model_only:
        picture = plot.with_name(f"{plot.stem}-li383{plot.suffix}") if plot else None
        cases.append((f"the NCSX li383 equilibrium {DEMO_EQUILIBRIUM.name} at s = 0.5, in Boozer coordinates",
                      DEMO_EQUILIBRIUM, picture))
    return cases


def run_demo(args):
    if args.list:
        _list_examples()
        return 0
    for number, (heading, path, picture) in enumerate(_demo_cases(args)):
        print(f"{chr(10) if number else ''}mivo demo: {heading}")
        args.file, args.plot = path, picture
        run_coefficients(args)
        if picture:
            print(f"mivo demo: |B| on the surface with the field lines drawn into {picture}")
    return 0


def add_demo_command(commands):
    parser = commands.add_parser(
        "demo", help="every coefficient of the bundled quasi-isodynamic model surface",
        description="Every coefficient of the bundled quasi-isodynamic model surface (five field periods, "
                    "a 10%% mirror well and small helical modes that break omnigenity), then of the surface "
                    "s = 0.5 of the bundled NCSX li383 VMEC equilibrium, transformed to Boozer coordinates.")
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on each surface with the field lines: the "
                        "model surface into PNG, li383 into PNG with -li383 added to its name")
    parser.add_argument("--model-only", action="store_true", help="only the model surface")
    parser.add_argument("--list", action="store_true", help="list the bundled example files and where they are "
                        "(any command takes their names as FILE)")
    parser.set_defaults(run=run_demo, s=0.5, helicity=None, lines=DEFAULT_LINES, n_eta=100, threads=1, json=False,
                        error_bars=True)


def add_scan_command(commands):
    # Imported here: the command's module builds on this one.
    from .scan_command import add_command

    add_command(commands)


COMMANDS = [add_coefficients_command, add_demo_command, add_scan_command]


def parser():
    main_parser = _Parser(prog="mivo", description="Distance from omnigenity and bootstrap-current "
                                                    "coefficients of one stellarator flux surface.")
    main_parser.add_argument("--version", action="version", version=f"mivo {_version()}")
    commands = main_parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    for add_command in COMMANDS:
        add_command(commands)
    return main_parser


def _version():
    from . import __version__

    return __version__


def _one_line(error):
    """The error's lines joined into one, without the rules of dashes that
    frame the library's messages."""
    return " ".join(line.strip() for line in str(error).splitlines() if line.strip().strip("-"))


_SHOWN_WARNINGS = set()


def _show_warning(message, category, filename, lineno, file=None, line=None):
    """Every warning once, on standard error."""
    name = "sanity check" if issubclass(category, SanityCheckWarning) else category.__name__
    text = f"mivo: warning ({name}): {message}"
    if text not in _SHOWN_WARNINGS:
        _SHOWN_WARNINGS.add(text)
        print(text, file=sys.stderr)


def main(argv=None):
    warnings.showwarning = _show_warning
    try:
        args = parser().parse_args(values_may_start_with_minus(sys.argv[1:] if argv is None else argv, ("--s",)))
        check_plot_option(args)
        return args.run(args)
    except UsageError as error:
        print(error, file=sys.stderr)
    except BrokenPipeError:
        # The reader of standard output left (`| head`): nothing more to say,
        # and nothing more that could be written there at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ImportError, ValueError, TypeError, ArithmeticError, RuntimeError, MivoError) as error:
        print(f"mivo: error: {_one_line(error)}", file=sys.stderr)
    except KeyboardInterrupt:
        print("mivo: interrupted", file=sys.stderr)
        return INTERRUPTED_STATUS
    return 1
