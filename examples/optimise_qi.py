"""
Optimising a quasi-isodynamic boundary with simsopt
===================================================

Shape a quasi-isodynamic boundary for its bootstrap coefficients with
simsopt and VMEC++ (not run when the manual is built: it takes minutes).

The W7-X-like input (nfp 5, mpol = ntor = 8) at ns 16 runs in a few
seconds with VMEC++. Four boundary coefficients of the first toroidal
harmonic are varied to drive mivo's measures of the departure from
omnigenity with poloidally closed contours of maximum B, helicity
(0, nfp), to zero on two surfaces: the offset coefficients Lambda_A and
Lambda_B and the deviations A and B (weighted by 1/|B| on axis), while the
aspect ratio is held at its starting value. W7-X as written has its
toroidal flux negative and the maximum of B at the origin: mivo computes
each surface in the frame the library needs and maps the results back.
The residual history and |B| on the surface s = 0.5 before and after go to
a PNG file::

    python examples/optimise_qi.py [--iterations 4] [--plot optimise_qi.png]

Needs ``pip install "mivo[simsopt]"`` (simsopt and VMEC++) and matplotlib.
"""

import warnings

from optimise_qa import arguments, free_boundary_coefficients, make_vmec, optimise

SURFACES = (0.25, 0.5)
DOFS = ("rc(1,1)", "zs(1,1)", "rc(0,1)", "zs(0,1)")
HELICITY = (0, 5)  # poloidally closed contours of maximum B, nfp = 5


def make_problem(vmec, bootstrap, aspect_target):
    from simsopt.objectives import LeastSquaresProblem

    b_axis = abs(vmec.wout.b0)
    return LeastSquaresProblem.from_tuples([
        (vmec.aspect, aspect_target, 1.0),
        (bootstrap.offsets, 0.0, 1000.0),
        (bootstrap.deviations, 0.0, 1000.0 / b_axis**2),
    ])


def main():
    from mivo.simsopt import Coefficients

    options = arguments(__doc__.splitlines()[0], 4, "optimise_qi.png")
    warnings.simplefilter("ignore")  # the flocks report lines with more than two maxima

    vmec = make_vmec("input.w7x_reduced")
    free_boundary_coefficients(vmec, DOFS)
    vmec.run()
    bootstrap = Coefficients(vmec, s=SURFACES, helicity=HELICITY,
                             quantities=("lambda_a", "lambda_b", "deviation_a", "deviation_b"))
    problem = make_problem(vmec, bootstrap, aspect_target=vmec.aspect())
    optimise(vmec, bootstrap, problem, options.iterations, options.plot, ("offsets", "deviations"))


if __name__ == "__main__":
    main()
