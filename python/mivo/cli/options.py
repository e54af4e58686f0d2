"""What every command of the command line shares: its exit statuses, the
parser that reports a bad command line in one line, the types of the
arguments, and the redirection of the library's output while it computes."""

import argparse
import contextlib
import importlib.util
import os
import pathlib
import sys

from .._checks import HELICITY_CONVENTIONS, MIN_LINES, helicity_problem
from ..examples import EXAMPLES, example


# Exit status after Ctrl-C, as a shell reports a process ended by SIGINT.
INTERRUPTED_STATUS = 130


# Field lines by default: with 256, lambda_LC, Lambda_S and dr/dA_theta of
# li383 and of the QI example are converged to 1e-3 (64 leave 4e-3).
DEFAULT_LINES = 256


class UsageError(Exception):
    """A bad command line, reported in one line with exit status 1."""


class Parser(argparse.ArgumentParser):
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


def helicity_argument(text):
    try:
        m_pol, n_tor = (int(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected M,N (two integers), not {text!r}") from None
    if helicity_problem(m_pol, n_tor):
        raise argparse.ArgumentTypeError(helicity_problem(m_pol, n_tor))
    return m_pol, n_tor


def add_helicity_options(parser, default_text):
    """--helicity M,N (M may be negative: -1,4) and the convention it is written in."""
    parser.add_argument("--helicity", type=helicity_argument, metavar="M,N", help="M_pol,N_tor of the contours of "
                        f"maximum B, N_tor = 0 or nfp (default: {default_text}); -1,4 as it stands")
    parser.add_argument("--helicity-convention", choices=HELICITY_CONVENTIONS, default="mivo",
                        help="how --helicity is written: mivo's (M_pol, N_tor), or per-period (M, N) with B "
                        "constant on M theta - N nfp phi, as simsopt writes it: QH (1,-1) per period is mivo's "
                        "(-1,nfp) (default: mivo)")


def at_least(smallest, rule):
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
lines_argument = at_least(MIN_LINES, f"a flock needs at least {MIN_LINES} field lines")


n_eta_argument = at_least(2, "the pitch grid needs at least 2 points")


threads_argument = at_least(1, "threads must be at least 1")


def surface_argument(text):
    """One flux surface s in (0, 1]."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, not {text!r}") from None
    if not 0.0 < value <= 1.0:
        raise argparse.ArgumentTypeError(f"s is the normalised toroidal flux, in (0, 1], not {text}")
    return value


def file_argument(text):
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


def add_verbose_option(parser):
    parser.add_argument("--verbose", action="store_true", help="show the stages of the load of a wout file "
                        "on standard error")


def check_plot_option(args):
    """--plot needs matplotlib: checked before anything is computed."""
    if getattr(args, "plot", None) and importlib.util.find_spec("matplotlib") is None:
        raise UsageError("mivo: --plot needs matplotlib, which is not installed: pip install 'mivo[plot]'")
