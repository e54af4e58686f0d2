"""The command `mivo coefficients`: every coefficient of one flux surface,
as a table or as JSON."""

import argparse
import json
import math

from .._checks import MIN_LINES, helicity_for
from .._library import MivoError
from ..coefficients import QUANTITIES, coefficients
from ..files import load_surface
from ..flock import Flock
from .options import (DEFAULT_LINES, UsageError, add_helicity_options, add_verbose_option, at_least, file_argument,
                      library_output_to_stderr, lines_argument, n_eta_argument, surface_argument, threads_argument)


def add_computation_options(parser):
    """Options shared by every command that builds a flock."""
    surfaces = parser.add_mutually_exclusive_group()
    surfaces.add_argument("--s", type=surface_argument, help="flux surface s (normalised toroidal flux, 0 < s <= 1) "
                          "of a wout or boozmn file (default 0.5); on a boozmn file, within 1e-3 of a transformed "
                          "surface it is that surface")
    surfaces.add_argument("--surface", type=at_least(0, "a surface index is at least 0"), metavar="K",
                          help="the K-th transformed surface of a boozmn file, in increasing s (mivo info FILE "
                          "lists them)")
    add_helicity_options(parser, "from the file, else from the largest mode of |B|")
    parser.add_argument("--lines", type=lines_argument, default=DEFAULT_LINES, help=f"largest number of field lines, at "
                        f"least {MIN_LINES} (default {DEFAULT_LINES}: lambda_LC, Lambda_S and dr/dA_theta converged "
                        "to 1e-3 on li383)")
    parser.add_argument("--n-eta", type=n_eta_argument, default=100, help="points of the pitch grid, at least 2 "
                        "(default 100)")
    parser.add_argument("--threads", type=threads_argument, default=1, metavar="N", help="threads for the load of a wout "
                        "file, the field lines and the Shaing-Callen integrals; the results are the same for "
                        "any count (default 1)")
    parser.add_argument("--error-bars", action=argparse.BooleanOptionalAction, default=True,
                        help="estimate the error bar of every coefficient from a coarser resolution: half the "
                        "lines and n_eta and, for a wout file, a coarser grid refinement (default: on)")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    add_verbose_option(parser)
    parser.add_argument("--plot", metavar="PNG", help="also draw |B| on the surface with the field lines "
                        "into this file")


def compute(path, args):
    """(field, flock, results) of one file with the command's options."""
    field = load_surface(path, s=args.s, index=getattr(args, "surface", None), threads=args.threads,
                         verbose=args.verbose)
    m_pol, n_tor = helicity_for(args.helicity, field.nfp, args.helicity_convention) if args.helicity else (None, None)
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


def without_nan(entries):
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
        print(json.dumps(without_nan({"file": str(args.file), "s": field.s, "helicity": [flock.m_pol, flock.n_tor],
                                       "iota": _surface_iota(field, flock), "iota_flock": flock.iota,
                                       "lines": len(flock), **results.to_dict(), "units": JSON_UNITS}), indent=1))
    else:
        print(_table(field, flock, results))
    if args.plot:
        # matplotlib is imported only when a picture is drawn.
        from ..plot import save_surface_plot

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
    parser.add_argument("file", metavar="FILE", type=file_argument, help="the file, or the name of a bundled example "
                        "(mivo demo --list)")
    add_computation_options(parser)
    parser.set_defaults(run=run_coefficients)
