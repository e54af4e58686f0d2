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
under small steps of the boundary. The library rationalises iota: a flock
sees the transform of the nearest continued-fraction convergent with at most
`lines` lines, a step function of the equilibrium's iota whose jumps are
dense at small steps. With `smooth=True` (the default) every surface is
computed at the two neighbouring transforms of a fixed grid, iota_p/2pi =
k/lines and (k+1)/lines (each a flock of exactly `lines` lines), and the
coefficients are interpolated linearly to the equilibrium's iota_p. The
result is continuous in the boundary, follows the dependence of the
coefficients on iota (which the step function drops), and agrees with one
flock at the rationalised iota to the accuracy of the rational
approximation itself.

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
import math
import os
import pathlib
import sys
import tempfile
import warnings

import numpy as np
from simsopt._core.optimizable import Optimizable
from simsopt._core.util import ObjectiveFailure

from ._library import MivoError, SanityCheckWarning
from .coefficients import QUANTITIES, coefficients
from .fields import BoozerField
from .flock import Flock
from .orientation import origin_at_minimum

QUANTITY_NAMES = tuple(attribute for attribute, *_ in QUANTITIES)
# The results of the Shaing-Callen integrals over the pitch grid: the most
# costly part of a flock's coefficients, computed only when asked for.
PITCH_GRID_QUANTITIES = ("lambda_lc", "remainder")
# The smallest pitch grid the library accepts, for the flocks whose
# lambda_LC and remainder are not wanted (they are then reported as NaN).
_SMALLEST_PITCH_GRID = 2
OFFSETS = ("lambda_a", "lambda_b")
DEVIATIONS = ("deviation_a", "deviation_b")


def label_rotation(iota, m_pol, n_tor, nfp):
    """iota_p / 2pi: the advance of the field-line label per period of the
    contours of maximum B, which the library rationalises."""
    d = iota * m_pol - n_tor
    if abs(d) < 1e-10:
        raise ObjectiveFailure(f"iota = {iota} is resonant with the helicity ({m_pol}, {n_tor})")
    return math.copysign(0.5, d) / (m_pol**2 + n_tor**2) * (m_pol + nfp * (n_tor * iota + m_pol) / d)


def iota_of_label_rotation(rotation, m_pol, n_tor, nfp):
    """The iota whose label advance iota_p / 2pi is `rotation` (the inverse of
    `label_rotation`, on the branch iota M - N of the sign it had)."""
    y = (m_pol**2 + n_tor**2) * 2.0 * rotation
    iota = (n_tor * (y - m_pol) + nfp * m_pol) / (m_pol * (y - m_pol) - nfp * n_tor)
    if iota * m_pol - n_tor < 0:
        y = -y - m_pol
        iota = (n_tor * y + nfp * m_pol) / (m_pol * y - nfp * n_tor)
    return iota


def iota_bracket(iota, m_pol, n_tor, nfp, lines):
    """((iota_k, iota_k+1), weight of iota_k+1): the two transforms of the grid
    iota_p / 2pi = k / lines around `iota`, and the linear interpolation weight."""
    position = label_rotation(iota, m_pol, n_tor, nfp) * lines
    k = math.floor(position)
    bracket = tuple(iota_of_label_rotation(j / lines, m_pol, n_tor, nfp) for j in (k, k + 1))
    return bracket, position - k


@contextlib.contextmanager
def wout_file(vmec):
    """The path of the wout file of `vmec`'s equilibrium (run if needed).

    VMEC++ keeps its results in memory: they are written to a temporary
    directory that is removed when the block ends. simsopt's own Vmec has
    written its file already."""
    vmec.run()
    wout = getattr(vmec, "wout", None)
    if wout is not None and hasattr(wout, "save"):
        with tempfile.TemporaryDirectory(prefix="mivo_") as directory:
            path = pathlib.Path(directory) / "wout_mivo.nc"
            wout.save(path)
            yield path
    else:
        yield pathlib.Path(vmec.output_file)


@contextlib.contextmanager
def library_output_discarded(discard=True):
    """Discards what the library prints on standard output (file descriptor
    1) during the block: its notes on every load and flock would fill the log
    of an optimisation. Its failures still arrive as exceptions and
    warnings."""
    if not discard:
        yield
        return
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def surface_coefficients(surface, helicity, lines, n_eta, smooth, threads=1, maxima=None):
    """Every coefficient of one surface, as a dict of floats (see the module
    text for `smooth`). n_eta None: lambda_LC and the remainder are not
    computed (NaN). maxima: None, or a dict of the maxima chosen by
    flocks at fixed iota (`Flock.chosen_maxima`, by surface and iota): a
    flock found there carries that choice over, the others add theirs.
    Only the fixed flocks of `smooth` have lines that stay the same."""
    if not smooth:
        return _one_flock(surface, helicity, surface.iota, lines, n_eta, threads)
    (iota_low, iota_high), weight = iota_bracket(surface.iota, *helicity, surface.nfp, lines)
    # Both flocks see the surface with the same origin: searched once.
    origin = origin_at_minimum(surface)
    low = _one_flock(surface, helicity, iota_low, lines, n_eta, threads, maxima, origin)
    if weight == 0.0:
        return low
    high = _one_flock(surface, helicity, iota_high, lines, n_eta, threads, maxima, origin)
    result = {name: (1.0 - weight) * low[name] + weight * high[name] for name in QUANTITY_NAMES}
    result["sanity_checks_passed"] = low["sanity_checks_passed"] and high["sanity_checks_passed"]
    result["split_maxima"] = low["split_maxima"] or high["split_maxima"]
    return result


def _one_flock(surface, helicity, iota, lines, n_eta, threads, maxima=None, origin=None):
    key = (surface.s, iota)
    near = None if maxima is None else maxima.get(key)
    with Flock(surface, iota=iota, m_pol=helicity[0], n_tor=helicity[1], max_lines=lines,
               threads=threads, maxima_near=near, origin=origin) as flock:
        if maxima is not None and near is None:
            maxima[key] = flock.chosen_maxima
        result = coefficients(flock, n_eta=n_eta or _SMALLEST_PITCH_GRID, threads=threads)
    values = {name: getattr(result, name) for name in (*QUANTITY_NAMES, "sanity_checks_passed", "split_maxima")}
    if n_eta is None:
        values.update(dict.fromkeys(PITCH_GRID_QUANTITIES, math.nan))
    return values


class Coefficients(Optimizable):
    """Bootstrap coefficients of a VMEC equilibrium on some flux surfaces, as
    a simsopt `Optimizable` that depends on `vmec`.

    s: the surfaces (normalised toroidal flux). helicity: (M_pol, N_tor) of
    the contours of maximum B, (1, 0) quasi-axisymmetric, (0, nfp)
    quasi-isodynamic, (1, nfp) quasi-helical (by default read off |B| on each
    surface). quantities: the names (of `mivo.QUANTITIES`) that `J()` returns,
    surface by surface; lambda_lc and remainder, whose Shaing-Callen
    integrals cost about as much as the flocks, are computed only when among
    them or once asked for (`lambda_lc()`, `values`), else NaN. lines: the
    number of field lines of each flock.
    n_eta: the pitch grid of the Shaing-Callen integrals. smooth: interpolate
    between two fixed rational transforms (see the module text); False
    computes one flock at the library's own rationalisation of iota, as
    `mivo.coefficients(mivo.Flock(surface, max_lines=lines))` does.
    radial_order, angular_order, refinement: the splines of the Boozer
    transform (`BoozerField.load`, whose defaults they are: a coarser
    refinement is faster, but where lines have nearly equal maxima it can
    change the offset coefficients several-fold). strict: a failed sanity check of the
    library fails the objective instead of warning. quiet: discard what the
    library prints on standard output while it computes. freeze_within: the
    largest step of one degree of freedom (in its units: m for boundary
    coefficients) at which an evaluation keeps the maxima that bound the
    lines at the last point computed afresh (see the module text); 0
    computes every point afresh.

    The equilibrium is run when needed and computed once per change of the
    degrees of freedom it depends on. A failure of VMEC or of the library
    raises simsopt's `ObjectiveFailure`, which the least-squares solvers
    treat as a failed step.
    """

    def __init__(self, vmec, s=(0.5,), helicity=None, quantities=("lambda_lc",), lines=32, n_eta=100, *,
                 smooth=True, radial_order=5, angular_order=5, refinement=5, strict=False, quiet=True, threads=1,
                 freeze_within=1e-3):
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
        self._results = None

    # -- results ----------------------------------------------------------

    def results(self):
        """Every coefficient on every surface: a list (one per s) of dicts,
        with `sanity_checks_passed` (False when a check of the library failed
        on either flock) and `split_maxima` (some line had more than two
        maxima: a small step can then switch the maximum chosen, and the
        coefficients jump)."""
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
                with wout_file(self.vmec) as path, library_output_discarded(self.quiet):
                    with BoozerField.load(path, **self.load_options) as field:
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
        """The named coefficients, surface by surface, as a 1-D array."""
        if not self._pitch_grid_wanted and set(names) & set(PITCH_GRID_QUANTITIES):
            # Asked for once, computed from now on.
            self._pitch_grid_wanted = True
            self._results = None
        return np.array([result[name] for result in self.results() for name in names])

    def J(self):
        """The chosen quantities on the chosen surfaces, surface by surface."""
        return self.values(self.quantities)

    # -- ready residuals --------------------------------------------------

    def offsets(self):
        """Lambda_A and Lambda_B on every surface: zero for an omnigenous
        (quasi-isodynamic) field. Goal 0 in `LeastSquaresProblem`."""
        return self.values(OFFSETS)

    def deviations(self):
        """The deviations A (T m^1/2) and B (T) from omnigenity on every
        surface. Goal 0; weight them by the inverse of a typical |B|."""
        return self.values(DEVIATIONS)

    def lambda_lc(self):
        """lambda_LC on every surface; give the target as the goal."""
        return self.values(("lambda_lc",))

    return_fn_map = {"J": J, "offsets": offsets, "deviations": deviations, "lambda_lc": lambda_lc}


def central_differences(objective, steps, dofs=None):
    """Central finite-difference derivatives of `objective.J()` against the
    free degrees of freedom it depends on, at each step: an array (dof, step,
    residual), to see at which steps the derivatives of an objective agree.
    dofs: names (as in `objective.dof_names`, or their last part, such as
    "rc(1,1)"), by default all. The degrees of freedom are restored."""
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


def desc_objective(s=(0.5,), helicity=None, quantities=("lambda_lc",), lines=32, n_eta=100, **options):
    """A function `fun(eq) -> array` for DESC's `ExternalObjective`: writes
    the DESC equilibrium as a VMEC wout file (in a temporary directory),
    and returns the chosen coefficients on the surfaces s, as `Coefficients`
    does (same arguments; `options` go to `BoozerField.load` and `smooth`).

        from desc.objectives import ExternalObjective
        objective = ExternalObjective(eq, fun=desc_objective(s=[0.5], helicity=(0, 3)),
                                      dim_f=1, vectorized=False)
    """
    smooth = options.pop("smooth", True)
    names = (quantities,) if isinstance(quantities, str) else tuple(quantities)

    def fun(eq):
        from desc.vmec import VMECIO

        with tempfile.TemporaryDirectory(prefix="mivo_") as directory:
            path = pathlib.Path(directory) / "wout_desc.nc"
            VMECIO.save(eq, str(path), verbose=0)
            with BoozerField.load(path, **options) as field:
                results = []
                for value in np.atleast_1d(s):
                    surface = field.surface(float(value), helicity=helicity)
                    results.append(surface_coefficients(surface, surface.helicity, lines, n_eta, smooth))
        return np.array([result[name] for result in results for name in names])

    return fun
