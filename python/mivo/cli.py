"""The command line: `mivo COMMAND ...` (also `python -m mivo`).

Each command is registered by one function of COMMANDS that adds its
subparser and sets `run` to the function that carries it out; `run(args)`
returns the exit status. A new command needs only its function in COMMANDS.
"""

import argparse
import contextlib
import json
import math
import os
import pathlib
import sys
import warnings

from ._library import MivoError, SanityCheckWarning
from .coefficients import QUANTITIES, coefficients
from .files import load_surface
from .flock import Flock

DEMO_SURFACE = pathlib.Path(__file__).parent / "data" / "qi_surface.json"
DEMO_EQUILIBRIUM = pathlib.Path(__file__).parent / "data" / "wout_li383_1.4m.nc"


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
    return m_pol, n_tor


def add_computation_options(parser):
    """Options shared by every command that builds a flock."""
    parser.add_argument("--s", type=float, default=0.5, help="flux surface s (normalised toroidal flux) "
                        "of a wout or boozmn file (default 0.5)")
    parser.add_argument("--helicity", type=_helicity, metavar="M,N", help="M_pol,N_tor of the contours of "
                        "maximum B (default: from the file, else from the largest mode of |B|)")
    parser.add_argument("--lines", type=int, default=64, help="largest number of field lines (default 64)")
    parser.add_argument("--n-eta", type=int, default=100, help="points of the pitch grid (default 100)")
    parser.add_argument("--threads", type=int, default=1, metavar="N", help="threads for the load of a wout "
                        "file, the field lines and the Shaing-Callen integrals; the results are the same for "
                        "any count (default 1)")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on the surface with the field lines "
                        "into this file")


def compute(path, args):
    """(field, flock, results) of one file with the command's options."""
    field = load_surface(path, s=args.s, threads=args.threads)
    m_pol, n_tor = args.helicity if args.helicity else (None, None)
    flock = Flock(field, m_pol=m_pol, n_tor=n_tor, max_lines=args.lines, threads=args.threads)
    return field, flock, coefficients(flock, n_eta=args.n_eta, threads=args.threads)


def _table(field, flock, results):
    rows = [f"{field.description}" if field.description else "flux surface",
            f"  nfp = {field.nfp}, iota = {flock.iota:.6g}, helicity (M_pol, N_tor) = ({flock.m_pol}, {flock.n_tor}), "
            f"R = {results.major_radius:.6g} m, psi_edge = {results.psi_edge:.6g} Wb, sign_sqrtg = {results.sign_sqrtg}",
            f"  flock of {len(flock)} field lines" + (" (maxima split)" if results.split_maxima else ""),
            ""]
    rows.append(f"  {'name':13s} {'value':>14s}  {'unit':8s} meaning")
    for attribute, name, unit, meaning in QUANTITIES:
        rows.append(f"  {name:13s} {getattr(results, attribute): .7e}  {unit:8s} {meaning}")
    if not results.sanity_checks_passed:
        rows.append("  sanity checks FAILED: the results are not to be trusted")
    return "\n".join(rows)


def _report(field, flock, results, args):
    if args.json:
        print(json.dumps({"file": str(args.file), "s": field.s, "helicity": [flock.m_pol, flock.n_tor],
                          "iota": flock.iota, "lines": len(flock), **results.to_dict()}, indent=1))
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
    parser.add_argument("file", metavar="FILE", type=pathlib.Path)
    add_computation_options(parser)
    parser.set_defaults(run=run_coefficients)


def run_demo(args):
    args.file = DEMO_SURFACE
    print(f"mivo demo: the bundled model surface {DEMO_SURFACE.name}")
    run_coefficients(args)
    if not args.model_only:
        print(f"\nmivo demo: the NCSX li383 equilibrium {DEMO_EQUILIBRIUM.name} at s = 0.5, in Boozer coordinates")
        args.file, args.plot = DEMO_EQUILIBRIUM, None
        run_coefficients(args)
    return 0


def add_demo_command(commands):
    parser = commands.add_parser(
        "demo", help="every coefficient of the bundled quasi-isodynamic model surface",
        description="Every coefficient of the bundled quasi-isodynamic model surface (five field periods, "
                    "a 10%% mirror well and small helical modes that break omnigenity), then of the surface "
                    "s = 0.5 of the bundled NCSX li383 VMEC equilibrium, transformed to Boozer coordinates.")
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on the model surface with the field lines "
                        "into this file")
    parser.add_argument("--model-only", action="store_true", help="only the model surface")
    parser.set_defaults(run=run_demo, s=0.5, helicity=None, lines=64, n_eta=100, threads=1, json=False)


def add_scan_command(commands):
    # Imported here: the command's module builds on this one.
    from .scan_command import add_command

    add_command(commands)


COMMANDS = [add_coefficients_command, add_demo_command, add_scan_command]


def parser():
    main_parser = _Parser(prog="mivo", description="Distance from omnigenity and bootstrap-current "
                                                    "coefficients of one stellarator flux surface.")
    commands = main_parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    for add_command in COMMANDS:
        add_command(commands)
    return main_parser


def _one_line(error):
    return " ".join(line.strip() for line in str(error).splitlines() if line.strip())


def _show_warning(message, category, filename, lineno, file=None, line=None):
    name = "sanity check" if issubclass(category, SanityCheckWarning) else category.__name__
    print(f"mivo: warning ({name}): {message}", file=sys.stderr)


def main(argv=None):
    warnings.showwarning = _show_warning
    try:
        args = parser().parse_args(argv)
        return args.run(args)
    except UsageError as error:
        print(error, file=sys.stderr)
    except (OSError, ImportError, ValueError, TypeError, ArithmeticError, RuntimeError, MivoError) as error:
        print(f"mivo: error: {_one_line(error)}", file=sys.stderr)
    return 1
