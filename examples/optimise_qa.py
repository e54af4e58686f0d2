"""
Optimising a quasi-axisymmetric boundary with simsopt
=====================================================

Shape a quasi-axisymmetric boundary for its bootstrap coefficients with
simsopt and VMEC++ (not run when the manual is built: it takes minutes).

The NCSX-like li383 input at low resolution (ns 16, mpol 4, ntor 3) runs in
a tenth of a second with VMEC++. A few boundary coefficients are varied to
drive the offset coefficients Lambda_A and Lambda_B on two surfaces to zero
(the field's departure from omnigenity in bootstrap terms) while the aspect
ratio is held at its starting value. The residual history and |B| on the
surface s = 0.5 before and after go to a PNG file::

    python examples/optimise_qa.py [--iterations 6] [--plot optimise_qa.png]

Needs ``pip install "mivo[simsopt]"`` (simsopt and VMEC++) and matplotlib.
"""

import argparse
import os
import pathlib
import tempfile
import time
import warnings

import numpy as np

INPUTS = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "inputs"
SURFACES = (0.25, 0.5)
DOFS = ("rc(1,1)", "zs(1,1)", "rc(0,1)", "zs(0,1)")
# Finite-difference step in the boundary coefficients (m): where the
# derivatives of the coefficients agree (python benchmarks/bench_simsopt.py).
FD_STEP = 1e-6


def make_vmec(input_name="input.li383_low_res", ns=16, ftol=1e-13):
    """A VMEC++ equilibrium of one of the inputs in tests/data/inputs, one
    multigrid stage of ns surfaces converged to ftol (tight, so that finite
    differences of its results see the boundary and not the convergence)."""
    from vmecpp.simsopt_compat import Vmec

    vmec = Vmec(str(INPUTS / input_name), verbose=False)
    vmec.indata.ns_array = np.array([ns])
    vmec.indata.ftol_array = np.array([ftol])
    vmec.indata.niter_array = np.array([10000])
    return vmec


def make_problem(vmec, bootstrap, aspect_target):
    from simsopt.objectives import LeastSquaresProblem

    return LeastSquaresProblem.from_tuples([
        (vmec.aspect, aspect_target, 1.0),
        (bootstrap.offsets, 0.0, 1000.0),
    ])


def free_boundary_coefficients(vmec, names):
    """Only the named boundary coefficients of `vmec` are free."""
    vmec.boundary.fix_all()
    for name in names:
        vmec.boundary.unfix(name)


def solve(problem, iterations):
    """A few steps of simsopt's least-squares solver (centred differences);
    returns the objective at every step, read from the solver's log (written
    to a temporary directory, not to the working directory)."""
    from simsopt.solve import least_squares_serial_solve

    here = os.getcwd()
    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        try:
            least_squares_serial_solve(problem, max_nfev=iterations, abs_step=FD_STEP, diff_method="centered")
            log = next(pathlib.Path(directory).glob("simsopt_*.dat")).read_text().splitlines()
        finally:
            os.chdir(here)
    start = next(index for index, line in enumerate(log) if line.startswith("function_evaluation"))
    # One row per evaluation (count, time, x..., objective), those of the
    # finite differences included: keep the points the solver stepped to.
    rows = [np.array(line.split(",")[2:], dtype=float) for line in log[start + 1:]]
    history, last = [], None
    for row in rows:
        if last is None or np.max(np.abs(row[:-1] - last)) > 10 * FD_STEP:
            history.append(row[-1])
            last = row[:-1]
    return history


def b_on_surface(vmec, s=0.5, points=64):
    """|B| on the surface s over one field period, from the mivo Boozer field."""
    import mivo
    from mivo.simsopt import library_output_discarded, wout_file

    theta = np.linspace(0, 2 * np.pi, points)
    phi = np.linspace(0, 2 * np.pi / vmec.indata.nfp, points)
    with wout_file(vmec) as path, library_output_discarded():
        with mivo.BoozerField.load(path, refinement=3) as field:
            return theta, phi, field.surface(s).b_mod(theta[None, :], phi[:, None])


def plot(history, before, after, path, s=0.5):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, 3, figsize=(14, 4))
    axes[0].semilogy(history, "o-")
    axes[0].xaxis.get_major_locator().set_params(integer=True)
    axes[0].set_xlabel("evaluation of the solver (rejected trial steps included)")
    axes[0].set_ylabel("sum of squared residuals")
    axes[0].set_title("residual history")
    for axis, (theta, phi, b), title in zip(axes[1:], (before, after), ("before", "after")):
        image = axis.contourf(phi, theta, b.T, levels=30)
        axis.set_xlabel("Boozer phi (rad)")
        axis.set_ylabel("Boozer theta (rad)")
        axis.set_title(f"|B| on s = {s}, {title}")
        figure.colorbar(image, ax=axis, label="T")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def arguments(description, iterations, picture):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--iterations", type=int, default=iterations, help="least-squares steps (max_nfev)")
    parser.add_argument("--plot", default=picture, help="picture of the history and of |B|")
    return parser.parse_args()


def optimise(vmec, bootstrap, problem, iterations, picture, residuals):
    """Solves `problem` from the boundary of `vmec` and reports the start,
    the end (the named residuals of `bootstrap`, e.g. "offsets") and the
    time; draws the history and |B| before and after."""
    def report(label, objective):
        values = "  ".join(f"{name} {getattr(bootstrap, name)()}" for name in residuals)
        print(f"{label:6s} objective {objective:.4e}  {values}  aspect {vmec.aspect():.4f}", flush=True)

    began = time.perf_counter()
    report("start:", problem.objective())
    before = b_on_surface(vmec)
    history = solve(problem, iterations)
    report("end:", problem.objective())
    print(f"{bootstrap.evaluations} evaluations of the coefficients in {time.perf_counter() - began:.0f} s; "
          f"boundary {dict(zip((name.split(':')[-1] for name in vmec.dof_names), vmec.x))}")
    plot(history, before, b_on_surface(vmec), picture)
    print(f"wrote {picture}")


def main():
    from mivo.simsopt import Coefficients

    options = arguments(__doc__.splitlines()[0], 6, "optimise_qa.png")
    warnings.simplefilter("ignore")  # the flocks report lines with more than two maxima

    vmec = make_vmec()
    free_boundary_coefficients(vmec, DOFS)
    bootstrap = Coefficients(vmec, s=SURFACES, helicity=(1, 0), quantities=("lambda_a", "lambda_b"))
    problem = make_problem(vmec, bootstrap, aspect_target=vmec.aspect())
    optimise(vmec, bootstrap, problem, options.iterations, options.plot, ("offsets",))


if __name__ == "__main__":
    main()
