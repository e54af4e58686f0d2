"""Bootstrap coefficients as objectives of simsopt optimisations.

`Coefficients(vmec, s=[...], helicity=(M, N), quantities=(...))` is a simsopt
`Optimizable` that depends on a `Vmec` object (simsopt's own, or VMEC++'s
`vmecpp.simsopt_compat.Vmec`). Its `J()` is a 1-D array of the chosen
coefficients on the chosen surfaces; `offsets`, `deviations` and `lambda_lc`
are ready residuals for `LeastSquaresProblem.from_tuples`:

    from mivo.simsopt import Coefficients
    bootstrap = Coefficients(vmec, s=[0.25, 0.5], helicity=(0, vmec.indata.nfp))
    problem = LeastSquaresProblem.from_tuples([(vmec.aspect, 8.0, 1.0),
                                               (bootstrap.offsets, 0.0, 100.0),
                                               (bootstrap.lambda_lc, -5.0, 1.0)])

simsopt differentiates by finite differences, so the objective must not jump
under small steps of the boundary. With `smooth=True` (the default) every
surface is computed at the two neighbouring transforms of a fixed grid and
interpolated to the equilibrium's iota, which keeps the rationalisation of
iota from making it jump (see `mivo.objectives.smooth`).

One discrete choice remains: where a line has more than two maxima, the
library bounds it by the largest on each side, and between maxima of nearly
equal height a small step switches the choice and the objective jumps
(`results()` reports `split_maxima`). The objective therefore freezes that
choice around the centre of a gradient. A finite-difference gradient
displaces one degree of freedom at a time from its centre, which a solver
evaluates first: an evaluation that differs from the last point computed
afresh (the anchor) in one degree of freedom by at most `freeze_within`
bounds every line by the maxima nearest to those the anchor chose; any
other evaluation, such as each step of a solver, is computed afresh and
becomes the anchor. The value at an anchor is the fresh value itself; near
it the maxima move continuously with the boundary, so the differences are
the derivatives of the coefficients on the anchor's branch, which are those
of the objective wherever it has derivatives at all.
`central_differences` shows at which steps the derivatives agree.

simsopt is imported with this module, not with `mivo`: install it with
`pip install "mivo[simsopt]"`.
"""

import contextlib
import pathlib
import tempfile
import warnings

import numpy as np
from simsopt._core.optimizable import Optimizable
from simsopt._core.util import ObjectiveFailure

from .._library import MivoError, SanityCheckWarning
from ..fields import DEFAULT_REFINEMENT, BoozerField
from .smooth import (DEVIATIONS, OFFSETS, PITCH_GRID_QUANTITIES, QUANTITY_NAMES, iota_bracket, iota_of_label_rotation,
                     label_rotation, library_output_discarded, surface_coefficients)

__all__ = ["Coefficients", "central_differences", "iota_bracket", "iota_of_label_rotation", "label_rotation",
           "library_output_discarded", "surface_coefficients", "wout_file", "equilibrium_of"]


@contextlib.contextmanager
def equilibrium_of(vmec, **load_options):
    """The equilibrium of `vmec` (run if needed) in Boozer coordinates, as a
    `BoozerField` that the block closes.

    VMEC++ keeps its results in memory: its wout arrays are handed to the
    load as they are, with no file written or read. simsopt's own Vmec has
    written its file already, which is loaded.

    Parameters
    ----------
    vmec : simsopt.mhd.Vmec or vmecpp.simsopt_compat.Vmec
        The equilibrium.
    **load_options
        Keyword options of `BoozerField.load` and `BoozerField.from_arrays`.

    Returns
    -------
    BoozerField
        Within a context manager: the loaded equilibrium.
    """
    vmec.run()
    wout = getattr(vmec, "wout", None)
    if wout is not None and hasattr(wout, "save"):
        field = BoozerField.from_wout(wout, **load_options)
    else:
        field = BoozerField.load(pathlib.Path(vmec.output_file), **load_options)
    with field:
        yield field


@contextlib.contextmanager
def wout_file(vmec):
    """The path of the wout file of an equilibrium, for a `with` block.

    VMEC++ keeps its results in memory: they are written to a temporary
    directory that is removed when the block ends. simsopt's own Vmec has
    written its file already.

    Parameters
    ----------
    vmec : Vmec
        simsopt's `Vmec` or VMEC++'s `vmecpp.simsopt_compat.Vmec`; it is run
        if needed.

    Yields
    ------
    pathlib.Path
        The wout file.
    """
    vmec.run()
    wout = getattr(vmec, "wout", None)
    if wout is not None and hasattr(wout, "save"):
        with tempfile.TemporaryDirectory(prefix="mivo_") as directory:
            path = pathlib.Path(directory) / "wout_mivo.nc"
            wout.save(path)
            yield path
    else:
        yield pathlib.Path(vmec.output_file)


class Coefficients(Optimizable):
    """Bootstrap coefficients of a VMEC equilibrium on some flux surfaces, as
    a simsopt `Optimizable` that depends on `vmec`.

    The equilibrium is run when needed and computed once per change of the
    degrees of freedom it depends on. A failure of VMEC or of the library
    raises simsopt's `ObjectiveFailure`, which the least-squares solvers
    treat as a failed step.

    Parameters
    ----------
    vmec : Vmec
        simsopt's `Vmec` or VMEC++'s `vmecpp.simsopt_compat.Vmec`.
    s : sequence of float, optional
        The surfaces (normalised toroidal flux); default (0.5,).
    helicity : tuple of int, optional
        (M_pol, N_tor) of the contours of maximum B: (1, 0)
        quasi-axisymmetric, (0, nfp) quasi-isodynamic, (1, nfp)
        quasi-helical; by default read off |B| on each surface.
    quantities : sequence of str, optional
        The names (of `mivo.QUANTITIES`) that `J()` returns, surface by
        surface (default lambda_lc). lambda_lc and remainder, whose
        Shaing-Callen integrals cost about as much as the flocks, are
        computed only when among them or once asked for (`lambda_lc()`,
        `values`), else NaN.
    lines : int, optional
        The number of field lines of each flock (default 32).
    n_eta : int, optional
        The pitch grid of the Shaing-Callen integrals (default 100).
    smooth : bool, optional
        Interpolate between two fixed rational transforms (default True,
        see the module text); False computes one flock at the library's own
        rationalisation of iota, as
        `mivo.coefficients(mivo.Flock(surface, max_lines=lines))` does.
    radial_order, angular_order, refinement : int, optional
        The splines of the Boozer transform (`BoozerField.load`, whose
        defaults they are: a coarser refinement is faster, but where lines
        have nearly equal maxima it can change the offset coefficients
        several-fold).
    strict : bool, optional
        A failed sanity check of the library fails the objective instead of
        warning (default False).
    quiet : bool, optional
        Discard what the library prints on standard output while it
        computes (default True).
    threads : int, optional
        Threads of the load, the field lines and the Shaing-Callen
        integrals (default 1).
    freeze_within : float, optional
        The largest step of one degree of freedom (in its units: m for
        boundary coefficients) at which an evaluation keeps the maxima that
        bound the lines at the last point computed afresh (default 1e-3; see
        the module text); 0 computes every point afresh.

    Attributes
    ----------
    evaluations : int
        The number of evaluations computed so far.

    Examples
    --------
    A fragment of a simsopt script with a `vmec` and a list `terms`:

    .. code-block:: python

        from mivo.simsopt import Coefficients
        bootstrap = Coefficients(vmec, s=[0.25, 0.5], helicity=(1, 0),
                                 quantities=("lambda_a", "lambda_b", "lambda_lc"))
        terms.append((bootstrap.offsets, 0.0, 1e3))     # Lambda_A, Lambda_B -> 0
        terms.append((bootstrap.lambda_lc, -4.0, 1.0))  # lambda_LC against a target
    """

    def __init__(self, vmec, s=(0.5,), helicity=None, quantities=("lambda_lc",), lines=32, n_eta=100, *,
                 smooth=True, radial_order=5, angular_order=5, refinement=DEFAULT_REFINEMENT, strict=False,
                 quiet=True, threads=1, freeze_within=1e-3):
        self.vmec = vmec
        self.s = tuple(float(value) for value in np.atleast_1d(s))
        self.helicity = None if helicity is None else tuple(int(value) for value in helicity)
        self.quantities = (quantities,) if isinstance(quantities, str) else tuple(quantities)
        unknown = [name for name in self.quantities if name not in QUANTITY_NAMES]
        if unknown:
            raise ValueError(f"unknown quantities {unknown}: choose from {QUANTITY_NAMES}")
        self.lines = int(lines)
        self.n_eta = int(n_eta)
        self.smooth = bool(smooth)
        self.load_options = {"radial_order": radial_order, "angular_order": angular_order,
                             "refinement": refinement, "threads": threads}
        self.strict = bool(strict)
        self.quiet = bool(quiet)
        self.threads = threads
        self.freeze_within = float(freeze_within)
        self._pitch_grid_wanted = bool(set(self.quantities) & set(PITCH_GRID_QUANTITIES))
        self._results = None
        self.evaluations = 0
        # The last point computed afresh and the maxima its flocks chose.
        self._anchor = None
        self._anchor_maxima = None
        super().__init__(depends_on=[vmec])

    def recompute_bell(self, parent=None):
        """Forget the results: simsopt calls this when a degree of freedom
        that the objective depends on changes.

        Parameters
        ----------
        parent : Optimizable, optional
            The object whose degrees of freedom changed.
        """
        self._results = None

    # -- results ----------------------------------------------------------

    def results(self):
        """Every coefficient on every surface.

        Returns
        -------
        list of dict
            One per s: the coefficients by name, `sanity_checks_passed`
            (False when a check of the library failed on either flock) and
            `split_maxima` (some line had more than two maxima: a small step
            can then switch the maximum chosen, and the coefficients jump).

        Raises
        ------
        ObjectiveFailure
            When VMEC or the library fails, or a coefficient is not finite.
        """
        if self._results is None:
            self._results = self._compute()
        return self._results

    def _maxima_to_carry(self):
        """The maxima the flocks of this evaluation carry over: those of the
        anchor when this point is the anchor displaced in one degree of
        freedom by at most `freeze_within`, else a new record (this point
        becomes the anchor once it is computed)."""
        x = np.array(self.full_x, dtype=float)
        if self._anchor is not None and self._anchor.shape == x.shape:
            steps = np.abs(x - self._anchor)
            # The step x0 + h - x0 may exceed h by a rounding of x0.
            if np.count_nonzero(steps) <= 1 and steps.max() <= self.freeze_within * (1 + 1e-9):
                return self._anchor_maxima, None
        return {}, x

    def _compute(self):
        maxima, new_anchor = self._maxima_to_carry()
        results = self._compute_carrying(maxima)
        if new_anchor is not None:
            self._anchor, self._anchor_maxima = new_anchor, maxima
        return results

    def _compute_carrying(self, maxima):
        with warnings.catch_warnings():
            if self.strict:
                warnings.simplefilter("error", SanityCheckWarning)
            try:
                with library_output_discarded(self.quiet), equilibrium_of(self.vmec, **self.load_options) as field:
                    results = [self._surface(field, s, maxima) for s in self.s]
            except (MivoError, ValueError, SanityCheckWarning) as error:
                raise ObjectiveFailure(f"mivo could not compute the coefficients: {error}") from error
        self.evaluations += 1
        computed = [name for name in QUANTITY_NAMES if self._pitch_grid or name not in PITCH_GRID_QUANTITIES]
        values = np.array([[result[name] for name in computed] for result in results])
        if not np.all(np.isfinite(values)):
            raise ObjectiveFailure("mivo computed a coefficient that is not finite")
        return results

    def _surface(self, field, s, maxima):
        surface = field.surface(s, helicity=self.helicity)
        return surface_coefficients(surface, surface.helicity, self.lines, self._pitch_grid, self.smooth,
                                    self.threads, maxima)

    @property
    def _pitch_grid(self):
        """n_eta when lambda_LC or the remainder is wanted, else None."""
        return self.n_eta if self._pitch_grid_wanted else None

    def values(self, names):
        """The named coefficients, surface by surface.

        Parameters
        ----------
        names : sequence of str
            Names of `mivo.QUANTITIES`.

        Returns
        -------
        numpy.ndarray
            1-D, the names of the first surface first.
        """
        if not self._pitch_grid_wanted and set(names) & set(PITCH_GRID_QUANTITIES):
            # Asked for once, computed from now on.
            self._pitch_grid_wanted = True
            self._results = None
        return np.array([result[name] for result in self.results() for name in names])

    def J(self):
        """The chosen quantities on the chosen surfaces, surface by surface.

        Returns
        -------
        numpy.ndarray
        """
        return self.values(self.quantities)

    # -- ready residuals --------------------------------------------------

    def offsets(self):
        """Lambda_A and Lambda_B on every surface: zero for an omnigenous
        (quasi-isodynamic) field. Goal 0 in `LeastSquaresProblem`.

        Returns
        -------
        numpy.ndarray
        """
        return self.values(OFFSETS)

    def deviations(self):
        """The deviations A (T m^1/2) and B (T) from omnigenity on every
        surface. Goal 0; weight them by the inverse of a typical |B|.

        Returns
        -------
        numpy.ndarray
        """
        return self.values(DEVIATIONS)

    def lambda_lc(self):
        """lambda_LC on every surface; give the target as the goal.

        Returns
        -------
        numpy.ndarray
        """
        return self.values(("lambda_lc",))

    return_fn_map = {"J": J, "offsets": offsets, "deviations": deviations, "lambda_lc": lambda_lc}


def central_differences(objective, steps, dofs=None):
    """Central finite-difference derivatives of `objective.J()`, to see at
    which steps the derivatives of an objective agree.

    Parameters
    ----------
    objective : Optimizable
        Such as `Coefficients`.
    steps : sequence of float
        The steps.
    dofs : sequence of str, optional
        Names (as in `objective.dof_names`, or their last part, such as
        "rc(1,1)"); by default all free degrees of freedom. They are
        restored afterwards.

    Returns
    -------
    numpy.ndarray
        Shape (dof, step, residual).
    """
    names = [name.split(":")[-1] for name in objective.dof_names]
    indices = range(len(names)) if dofs is None else [names.index(name.split(":")[-1]) for name in dofs]
    x0 = objective.x.copy()
    objective.J()  # the centre first, as a solver does: the displaced points follow its maxima
    rows = []
    try:
        for index in indices:
            row = []
            for step in steps:
                values = []
                for sign in (1.0, -1.0):
                    x = x0.copy()
                    x[index] += sign * step
                    objective.x = x
                    values.append(np.asarray(objective.J(), dtype=float))
                row.append((values[0] - values[1]) / (2.0 * step))
            rows.append(row)
    finally:
        objective.x = x0
    return np.array(rows)
