"""The bootstrap coefficients as a simsopt objective on VMEC++ equilibria.

1. Cost: one evaluation of `mivo.simsopt.Coefficients` (write the wout, load
   and transform it, two flocks per surface) against the VMEC++ run it
   follows, at the resolution of examples/optimise_qa.py and at li383's full
   one (ns 49, mpol 9, ntor 5), interleaved and repeated; the median ratio
   and the spread.
2. Smoothness: central finite-difference derivatives of every residual
   against three boundary coefficients, at steps 1e-3 ... 1e-7, on two
   equilibria, with the interpolated (smooth) objective and with one flock at
   the library's own rationalisation of iota. A derivative is consistent at
   a step when it agrees with the median over the steps to the tolerance
   printed.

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

from optimise_qa import make_vmec  # noqa: E402

from mivo import BoozerField  # noqa: E402
from mivo.simsopt import Coefficients, central_differences, library_output_discarded, wout_file  # noqa: E402

RESIDUALS = ("lambda_a", "lambda_b", "deviation_a", "deviation_b", "lambda_lc")
STEPS = (1e-3, 1e-4, 1e-5, 1e-6, 1e-7)
# Relative agreement of neighbouring steps, of the scale of the derivatives.
TOLERANCE = 0.02

# (name, input, helicity, surfaces, boundary coefficients)
EQUILIBRIA = (
    ("li383 (QA)", "input.li383_low_res", (1, 0), (0.5,), ("rc(1,1)", "zs(1,1)", "rc(0,1)")),
    ("nfp4 QH", "input.nfp4_QH_warm_start", (-1, 4), (0.5,), ("rc(1,1)", "zs(1,1)", "rc(0,1)")),
)


def timing(rounds, input_name="input.li383_low_res", ns=16):
    vmec = make_vmec(input_name, ns=ns)
    objective = Coefficients(vmec, s=(0.25, 0.5), helicity=(1, 0), quantities=RESIDUALS)
    x = vmec.x.copy()
    times = {"VMEC++ run": [], "mivo objective": [], "  of which wout + load": []}
    for index in range(rounds):
        vmec.x = x + 1e-6 * (index + 1)  # a new equilibrium every round
        for label, work in (("VMEC++ run", vmec.run), ("mivo objective", objective.J),
                            ("  of which wout + load", lambda: load_only(objective))):
            start = time.perf_counter()
            work()
            times[label].append(time.perf_counter() - start)
    print(f"one evaluation, {input_name} (ns {ns}, mpol {vmec.indata.mpol}, ntor {vmec.indata.ntor}), "
          f"2 surfaces, {objective.lines} lines, two flocks each; {rounds} rounds, interleaved:")
    for label, values in times.items():
        print(f"  {label:24s} median {statistics.median(values):7.3f} s  [{min(values):.3f}, {max(values):.3f}]")
    ratios = [m / v for m, v in zip(times["mivo objective"], times["VMEC++ run"])]
    print(f"  {'ratio mivo / VMEC++':24s} median {statistics.median(ratios):7.2f}    "
          f"[{min(ratios):.2f}, {max(ratios):.2f}]")


def load_only(objective):
    """What the objective spends before its flocks: the wout file and the load."""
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


def smoothness(quick):
    for label, input_name, helicity, s, names in EQUILIBRIA[:1] if quick else EQUILIBRIA:
        for smooth in (True, False):
            vmec = make_vmec(input_name)
            vmec.boundary.fix_all()
            for name in names:
                vmec.boundary.unfix(name)
            objective = Coefficients(vmec, s=s, helicity=helicity, quantities=RESIDUALS, smooth=smooth)
            derivatives = central_differences(objective, STEPS, names)
            consistency_table(f"{label}, s = {s}, {'smooth (two fixed rational iotas)' if smooth else 'one flock'}",
                              derivatives, names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one equilibrium, three timing rounds")
    parser.add_argument("--rounds", type=int, default=7)
    arguments = parser.parse_args()
    warnings.simplefilter("ignore")
    rounds = 3 if arguments.quick else arguments.rounds
    timing(rounds)
    if not arguments.quick:
        timing(rounds, "input.li383_1.4m", ns=49)
    smoothness(arguments.quick)


if __name__ == "__main__":
    main()
