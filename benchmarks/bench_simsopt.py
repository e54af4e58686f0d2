"""The bootstrap coefficients as a simsopt objective on VMEC++ equilibria.

1. Cost: one evaluation of `mivo.simsopt.Coefficients` (VMEC++'s wout
   arrays handed to the load in memory, the transform, two flocks per
   surface; the load through a wout file written and read back is timed
   beside it) against the VMEC++ run it
   follows, as a simsopt loop runs it (`vmec.run()`: a cold start, one
   thread) and hot-started from the previous boundary's solution, at the
   resolution of examples/optimise_qa.py (the example's objective, the
   offsets, and the offsets with lambda_LC) and, unless --quick, of
   examples/optimise_qi.py and of li383's full one (ns 49, mpol 9, ntor 5);
   interleaved and repeated, the median of each part and of the ratios, and
   the spread.
2. Smoothness: central finite-difference derivatives of every residual
   against three boundary coefficients, at steps 1e-3 ... 1e-7, on two
   equilibria: the objective as it is (two fixed rational iotas, the maxima
   of the centre kept at the displaced points), the same with the maxima
   found afresh at every point, and one flock at the library's own
   rationalisation of iota. A derivative is consistent at a step when it
   agrees with the median over the steps to the tolerance printed.

    python benchmarks/bench_simsopt.py [--quick]
"""

import argparse
import pathlib
import statistics
import sys
import time
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))

from optimise_qa import free_boundary_coefficients, make_vmec  # noqa: E402

from mivo import BoozerField  # noqa: E402
from mivo.simsopt import (Coefficients, central_differences, equilibrium_of, library_output_discarded,  # noqa: E402
                          wout_file)

RESIDUALS = ("lambda_a", "lambda_b", "deviation_a", "deviation_b", "lambda_lc")
STEPS = (1e-3, 1e-4, 1e-5, 1e-6, 1e-7)
# Relative agreement of neighbouring steps, of the scale of the derivatives.
TOLERANCE = 0.02

# (name, input, helicity, surfaces, boundary coefficients)
EQUILIBRIA = (
    ("li383 (QA)", "input.li383_low_res", (1, 0), (0.5,), ("rc(1,1)", "zs(1,1)", "rc(0,1)")),
    ("nfp4 QH", "input.nfp4_QH_warm_start", (-1, 4), (0.5,), ("rc(1,1)", "zs(1,1)", "rc(0,1)")),
)


OFFSETS = ("lambda_a", "lambda_b")
# (label, quantities, threads) of the objectives timed: the examples' residuals.
OBJECTIVES = {
    "input.li383_low_res": (("offsets (the QA example)", OFFSETS, 1),
                            ("offsets and lambda_LC", (*OFFSETS, "lambda_lc"), 1),
                            ("offsets, 2 threads", OFFSETS, 2)),
    "input.w7x_reduced": (("offsets and deviations (the QI example)", (*OFFSETS, "deviation_a", "deviation_b"),
                           1),),
    "input.li383_1.4m": (("offsets", OFFSETS, 1),),
}
HELICITY = {"input.li383_low_res": (1, 0), "input.li383_1.4m": (1, 0), "input.w7x_reduced": (0, 5)}


def timing(rounds, input_name="input.li383_low_res", ns=16):
    vmec = make_vmec(input_name, ns=ns)
    objectives = [(label, Coefficients(vmec, s=(0.25, 0.5), helicity=HELICITY[input_name], quantities=names,
                                       threads=threads))
                  for label, names, threads in OBJECTIVES[input_name]]
    x = vmec.x.copy()
    cold, hot = "VMEC++ run, cold (as simsopt runs it)", "VMEC++ run, hot restart"
    wout_and_load = "  of which the load (arrays in memory)"
    through_file = "  the load through a wout file instead"
    times = {cold: [], hot: [], wout_and_load: [], through_file: []}
    times.update({f"mivo: {label}": [] for label, _ in objectives})
    previous = None
    for index in range(rounds):
        vmec.x = x + 1e-6 * (index + 1)  # a new equilibrium every round
        work = [(cold, vmec.run), (wout_and_load, lambda: load_only(objectives[0][1])),
                (through_file, lambda: load_through_file(objectives[0][1]))]
        work += [(f"mivo: {label}", objective.J) for label, objective in objectives]
        if previous is not None:
            work.append((hot, lambda: hot_run(vmec, previous)))
        for label, step in work:
            start = time.perf_counter()
            step()
            times[label].append(time.perf_counter() - start)
        previous = vmec.output_quantities
    lines = objectives[0][1].lines
    print(f"one evaluation, {input_name} (ns {ns}, mpol {vmec.indata.mpol}, ntor {vmec.indata.ntor}, ftol "
          f"{vmec.indata.ftol_array[-1]:g}), 2 surfaces, {lines} lines, two flocks each; VMEC++ on one thread; "
          f"{rounds} rounds, interleaved:")
    first = f"mivo: {objectives[0][0]}"
    flocks = "  of which flocks and coefficients"
    times[flocks] = [whole - part for whole, part in zip(times[first], times[wout_and_load])]
    order = [cold, hot, first, wout_and_load, flocks, through_file,
             *(f"mivo: {label}" for label, _ in objectives[1:])]
    for label in order:
        values = times[label]
        print(f"  {label:48s} median {statistics.median(values):7.3f} s  [{min(values):.3f}, {max(values):.3f}]")
    for label, _ in objectives:
        for run, first in ((cold, 0), (hot, 1)):  # the hot runs start in the second round
            ratios = [m / v for m, v in zip(times[f"mivo: {label}"][first:], times[run])]
            verdict = f"; goal <= 0.3: {'PASS' if statistics.median(ratios) <= 0.3 else 'FAIL'}" if first else ""
            print(f"  {'ratio ' + label + ' / ' + run.split(', ')[1]:48s} median {statistics.median(ratios):7.2f}    "
                  f"[{min(ratios):.2f}, {max(ratios):.2f}]{verdict}")


def hot_run(vmec, previous):
    """VMEC++ again on the same boundary, started from the solution of the
    previous one (what `Vmec.run(restart_from=...)` offers; simsopt's loop
    does not pass it)."""
    vmec.need_to_run_code = True
    vmec.run(restart_from=previous)


def load_only(objective):
    """What the objective spends before its flocks: the load of VMEC++'s
    arrays in memory."""
    with library_output_discarded(), equilibrium_of(objective.vmec, **objective.load_options):
        pass


def load_through_file(objective):
    """The same load through a wout file written and read back."""
    with wout_file(objective.vmec) as path, library_output_discarded():
        BoozerField.load(path, **objective.load_options).close()


def consistency_table(label, derivatives, names):
    print(f"\n{label}: central differences; 'ok' where the derivative agrees with the median "
          f"over the steps within {TOLERANCE:.0%}")
    print(f"  {'dof':9s} {'residual':12s} " + " ".join(f"{step:>13.0e}" for step in STEPS))
    for i, name in enumerate(names):
        for k, residual in enumerate(RESIDUALS):
            row = derivatives[i, :, k]
            reference = np.median(row)
            marks = ["ok" if abs(value - reference) <= TOLERANCE * abs(reference) else "x " for value in row]
            cells = " ".join(f"{value:>10.3e} {mark:2s}" for value, mark in zip(row, marks))
            print(f"  {name:9s} {residual:12s} {cells}")


# (description, options of Coefficients) of the objectives compared.
VARIANTS = (
    ("two fixed rational iotas, maxima of the centre kept", {}),
    ("two fixed rational iotas, maxima found afresh at every point", {"freeze_within": 0.0}),
    ("one flock at the library's rationalisation of iota", {"smooth": False}),
)


def smoothness(quick, refinement):
    for label, input_name, helicity, s, names in EQUILIBRIA[:1] if quick else EQUILIBRIA:
        for variant, options in VARIANTS[:2] if quick else VARIANTS:
            vmec = make_vmec(input_name)
            free_boundary_coefficients(vmec, names)
            objective = Coefficients(vmec, s=s, helicity=helicity, quantities=RESIDUALS, refinement=refinement,
                                     **options)
            derivatives = central_differences(objective, STEPS, names)
            consistency_table(f"{label}, s = {s}, refinement {refinement}, {variant}", derivatives, names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one equilibrium, three timing rounds")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--refinement", type=int, default=3,
                        help="Boozer grid of the smoothness tables (3: the lines of li383 have split maxima)")
    arguments = parser.parse_args()
    warnings.simplefilter("ignore")
    rounds = 3 if arguments.quick else arguments.rounds
    timing(rounds)
    if not arguments.quick:
        timing(rounds, "input.w7x_reduced", ns=16)
        timing(rounds, "input.li383_1.4m", ns=49)
    smoothness(arguments.quick, arguments.refinement)


if __name__ == "__main__":
    main()
