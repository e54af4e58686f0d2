"""The command line: `mivo COMMAND ...` (also `python -m mivo`).

Each command lives in a module of its own (`coefficients`, `demo`, `info`, `scan`)
whose `add_*` function adds its subparser and sets `run` to the function
that carries it out; `run(args)` returns the exit status. A new command
needs only its function in COMMANDS. `options` holds what the commands
share.
"""

import os
import re
import sys
import warnings

from .._library import MivoError, SanityCheckWarning
from .._version import __version__
from .coefficients import add_coefficients_command
from .demo import add_demo_command
from .info import add_info_command
from .options import DEFAULT_LINES, INTERRUPTED_STATUS, Parser, UsageError, check_plot_option, values_may_start_with_minus
from .scan import add_scan_command

__all__ = ["DEFAULT_LINES", "main", "parser"]


COMMANDS = [add_coefficients_command, add_demo_command, add_info_command, add_scan_command]


def parser():
    main_parser = Parser(prog="mivo", description="Distance from omnigenity and bootstrap-current "
                                                    "coefficients of one stellarator flux surface.")
    main_parser.add_argument("--version", action="version", version=f"mivo {__version__}")
    commands = main_parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True
    for add_command in COMMANDS:
        add_command(commands)
    return main_parser


def _one_line(error):
    """The error's lines joined into one, without the rules of dashes that
    frame the library's messages."""
    return " ".join(line.strip() for line in str(error).splitlines() if line.strip().strip("-"))


_SHOWN_WARNINGS = set()


# A number as the library writes it (17 digits, Fortran exponents).
_LIBRARY_NUMBER = re.compile(r"-?\d+\.\d{6,}(?:E[+-]\d{3})?|-?\d\.\d+E[+-]\d{3}")


def readable(message):
    """A library message for a reader: numbers to four digits, runs of
    blanks as one, without the word "error:" that opens its lines (it is a
    warning here)."""
    text = _LIBRARY_NUMBER.sub(lambda number: f"{float(number.group()):.4g}", str(message))
    lines = (re.sub(r"[ \t]+", " ", line).strip() for line in text.splitlines())
    return "\n".join(line.removeprefix("error: ") for line in lines)


def _show_warning(message, category, filename, lineno, file=None, line=None):
    """Every warning once, on standard error."""
    name = "sanity check" if issubclass(category, SanityCheckWarning) else category.__name__
    text = f"mivo: warning ({name}): {readable(message)}"
    if text not in _SHOWN_WARNINGS:
        _SHOWN_WARNINGS.add(text)
        print(text, file=sys.stderr)


def main(argv=None):
    warnings.showwarning = _show_warning
    try:
        args = parser().parse_args(values_may_start_with_minus(sys.argv[1:] if argv is None else argv,
                                                                  ("--s", "--helicity")))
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
