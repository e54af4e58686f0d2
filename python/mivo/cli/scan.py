"""The command `mivo scan`: every coefficient on many surfaces of many files,
written as a table (CSV or Parquet) and optionally drawn."""

import argparse
import contextlib
import pathlib
import sys

import numpy as np

from .._checks import MIN_LINES, PLOT_SCALES
from ..scan import ScanInterrupted, scan, surfaces_of
from .options import (DEFAULT_LINES, INTERRUPTED_STATUS, UsageError, add_helicity_options, add_verbose_option,
                      file_argument, library_output_to_stderr, lines_argument, n_eta_argument, threads_argument)


TABLE_FORMATS = {".csv": "to_csv", ".parquet": "to_parquet"}


DEFAULT_SURFACES = "0.05:1:20"


def surfaces_argument(text):
    """START:STOP:COUNT (COUNT surfaces evenly from START to STOP, both
    included), or a comma-separated list of s values."""
    try:
        if ":" in text:
            start, stop, count = text.split(":")
            count = int(count)
            if count < 1:
                raise ValueError
            values = np.linspace(float(start), float(stop), count)
        else:
            values = [float(part) for part in text.split(",")]
        return surfaces_of(values)
    except ValueError as error:
        detail = f": {error}" if str(error) else ""
        raise argparse.ArgumentTypeError(
            f"expected START:STOP:COUNT or a list s1,s2,... with every s in (0, 1], not {text!r}{detail}") from None


def _positive(text):
    try:
        value = int(text)
        if value < 1:
            raise ValueError
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a positive integer, not {text!r}") from None
    return value


@contextlib.contextmanager
def _executor(args):
    """The executor the options ask for: None (this process), a local pool,
    or one of a running Dask cluster."""
    if args.scheduler is None:
        yield None
        return
    try:
        from dask.distributed import Client
    except ImportError:
        raise UsageError("mivo scan: --scheduler needs dask.distributed: pip install 'mivo[dask]'") from None
    with Client(args.scheduler) as client:
        yield client.get_executor()


def _summary(frame, out):
    failed = int(frame["error"].notna().sum())
    files = frame["file"].nunique()
    text = f"mivo scan: {len(frame)} surfaces of {files} file{'s' * (files != 1)} written to {out}"
    doubtful = int((frame["trusted"] == False).sum())  # noqa: E712 - a nullable column
    text += f" ({doubtful} not to be trusted: see the reasons column)" if doubtful else ""
    return text + (f" ({failed} failed: see the error column)" if failed else "")


def _keep_interrupted(interrupted, out, write):
    """After Ctrl-C: the finished rows written to the table, and one line
    that says so."""
    finished = len(interrupted.frame)
    text = f"mivo scan: interrupted after {finished} of {interrupted.surfaces} surfaces"
    if finished:
        getattr(interrupted.frame, write)(out, index=False)
        text += f"; the finished ones written to {out}"
    print(text, file=sys.stderr)
    return INTERRUPTED_STATUS


def run_scan(args):
    write = TABLE_FORMATS.get(args.out.suffix.lower())
    if write is None:
        raise UsageError(f"mivo scan: --out must end in {' or '.join(TABLE_FORMATS)}, not {args.out.name!r}")
    if args.workers is not None and args.scheduler is not None:
        raise UsageError("mivo scan: give --workers or --scheduler, not both")
    try:
        with library_output_to_stderr(), _executor(args) as executor:
            surfaces = args.s if args.s is not None else surfaces_argument(DEFAULT_SURFACES)
            frame = scan(args.files, s=surfaces, helicity=args.helicity, lines=args.lines, n_eta=args.n_eta,
                         helicity_convention=args.helicity_convention,
                         executor=executor, workers=args.workers, threads=args.threads, progress=args.progress,
                         error_bars=args.error_bars, clip=args.s is None, verbose=args.verbose)
    except ScanInterrupted as interrupted:
        return _keep_interrupted(interrupted, args.out, write)
    getattr(frame, write)(args.out, index=False)
    if args.plot:
        # matplotlib is imported only when a picture is drawn.
        from ..profile_plot import save_profile_plot

        save_profile_plot(frame, args.plot, scale=args.plot_scale)
    print(_summary(frame, args.out))
    if frame["error"].notna().all():
        print(f"mivo: error: no surface could be computed; the first failure: {frame['error'].iloc[0]}",
              file=sys.stderr)
        return 1
    return 0


def add_scan_command(commands):
    parser = commands.add_parser(
        "scan", help="every coefficient on many surfaces of many files, as a table",
        description="Every bootstrap coefficient on the surfaces --s of every FILE (VMEC wout, boozmn or JSON "
                    "mode list, recognised by content; a JSON file is one surface), one row per file and "
                    "surface, written to --out. A surface or file that fails gives a row with its error "
                    "text; the others go on.")
    parser.add_argument("files", metavar="FILE", nargs="+", type=file_argument,
                        help="the files, or names of bundled examples (mivo demo --list)")
    parser.add_argument("--s", type=surfaces_argument, default=None,
                        metavar="START:STOP:COUNT", help="the flux surfaces: COUNT values of s from START to "
                        f"STOP, or a list s1,s2,... (default {DEFAULT_SURFACES}, without the surfaces that a "
                        "file cannot give, such as s = 1 of a boozmn file)")
    parser.add_argument("--error-bars", action="store_true", help="estimate the error bar of every "
                        "coefficient from a coarser resolution (about doubles the time)")
    add_helicity_options(parser, "from each file, else from the largest mode of |B|")
    parser.add_argument("--lines", type=lines_argument, default=DEFAULT_LINES, help=f"largest number of field lines, at "
                        f"least {MIN_LINES} (default {DEFAULT_LINES})")
    parser.add_argument("--n-eta", type=n_eta_argument, default=100, help="points of the pitch grid, at least 2 "
                        "(default 100)")
    parser.add_argument("--threads", type=threads_argument, metavar="N", help="threads of each file's computation (the "
                        "load of a wout file, the field lines, the Shaing-Callen integrals); the table is the "
                        "same for any count (default: 1, or what --workers leaves over per file)")
    parser.add_argument("--workers", type=_positive, metavar="N", help="compute on N cores: one local process "
                        "per file, up to N; with fewer files than N, each file loaded once here on N threads "
                        "and its surfaces split between N forked workers that share it; the table is the same "
                        "for any N (default: in this process, on one thread)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="compute on the running Dask cluster whose "
                        "scheduler listens at ADDRESS (e.g. tcp://host:8786)")
    parser.add_argument("--out", type=pathlib.Path, required=True, metavar="TABLE",
                        help="the table to write: .csv, or .parquet (needs pyarrow)")
    parser.add_argument("--plot", metavar="PNG", help="also draw every coefficient against s into this file, "
                        "with the error bars where they were estimated")
    parser.add_argument("--plot-scale", choices=PLOT_SCALES, default="linear", help="the panels' vertical axes: "
                        "linear, or symlog (logarithmic beyond 1e-4 of each panel's largest value, for files "
                        "whose values differ by orders of magnitude; default linear)")
    add_verbose_option(parser)
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="a progress bar on standard error (default: when that is a terminal)")
    parser.set_defaults(run=run_scan)
