"""The coefficients of one surface as an optimisation objective sees them,
shared by the adapters to simsopt and DESC (this module imports neither).

Optimisers differentiate by finite differences, so an objective must not
jump under small steps of the equilibrium. The library rationalises iota:
a flock sees the transform of the nearest continued-fraction convergent
with at most `lines` lines, a step function of the equilibrium's iota whose
jumps are dense at small steps. With `smooth=True` every surface is
computed at the two neighbouring transforms of a fixed grid, iota_p/2pi =
k/lines and (k+1)/lines (each a flock of exactly `lines` lines), and the
coefficients are interpolated linearly to the equilibrium's iota_p. The
result is continuous in the equilibrium, follows the dependence of the
coefficients on iota (which the step function drops), and agrees with one
flock at the rationalised iota to the accuracy of the rational
approximation itself.
"""

import contextlib
import math
import os
import sys

from ..coefficients import QUANTITIES, coefficients
from ..flock import Flock
from ..orientation import origin_at_minimum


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
    contours of maximum B, which the library rationalises.

    Parameters
    ----------
    iota : float
        Rotational transform.
    m_pol, n_tor, nfp : int
        Helicity of the contours of maximum B, and the field periods.

    Returns
    -------
    float

    Raises
    ------
    ValueError
        When iota M_pol - N_tor vanishes (resonant).
    """
    d = iota * m_pol - n_tor
    if abs(d) < 1e-10:
        raise ValueError(f"iota = {iota} is resonant with the helicity ({m_pol}, {n_tor})")
    return math.copysign(0.5, d) / (m_pol**2 + n_tor**2) * (m_pol + nfp * (n_tor * iota + m_pol) / d)


def iota_of_label_rotation(rotation, m_pol, n_tor, nfp):
    """The iota whose label advance iota_p / 2pi is `rotation`: the inverse
    of `label_rotation`, on the branch iota M - N of the sign it had.

    Parameters
    ----------
    rotation : float
        iota_p / 2pi.
    m_pol, n_tor, nfp : int
        Helicity and field periods.

    Returns
    -------
    float
    """
    y = (m_pol**2 + n_tor**2) * 2.0 * rotation
    iota = (n_tor * (y - m_pol) + nfp * m_pol) / (m_pol * (y - m_pol) - nfp * n_tor)
    if iota * m_pol - n_tor < 0:
        y = -y - m_pol
        iota = (n_tor * y + nfp * m_pol) / (m_pol * y - nfp * n_tor)
    return iota


def iota_bracket(iota, m_pol, n_tor, nfp, lines):
    """The two transforms of the grid iota_p / 2pi = k / lines around `iota`.

    Parameters
    ----------
    iota : float
        Rotational transform.
    m_pol, n_tor, nfp : int
        Helicity and field periods.
    lines : int
        The grid's denominator: the lines of each flock.

    Returns
    -------
    tuple
        ((iota_k, iota_k+1), weight of iota_k+1): the bracket and the
        linear interpolation weight.
    """
    position = label_rotation(iota, m_pol, n_tor, nfp) * lines
    k = math.floor(position)
    bracket = tuple(iota_of_label_rotation(j / lines, m_pol, n_tor, nfp) for j in (k, k + 1))
    return bracket, position - k


@contextlib.contextmanager
def library_output_discarded(discard=True):
    """Discard what the library prints on standard output (file descriptor
    1) during a `with` block: its notes on every load and flock would fill
    the log of an optimisation. Its failures still arrive as exceptions and
    warnings.

    Parameters
    ----------
    discard : bool, optional
        False leaves the output as it is (default True).
    """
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
    """Every coefficient of one surface (see the module text for `smooth`).

    Parameters
    ----------
    surface : SurfaceField
        The surface.
    helicity : tuple of int
        (M_pol, N_tor) of the contours of maximum B.
    lines : int
        Field lines of each flock.
    n_eta : int or None
        The pitch grid; None: lambda_LC and the remainder are not computed
        (NaN).
    smooth : bool
        Interpolate between two fixed rational transforms.
    threads : int, optional
        Threads of each flock and of its Shaing-Callen integrals.
    maxima : dict, optional
        The maxima chosen by flocks at fixed iota (`Flock.chosen_maxima`,
        by surface and iota): a flock found there carries that choice over,
        the others add theirs. Only the fixed flocks of `smooth` have lines
        that stay the same.

    Returns
    -------
    dict
        The coefficients by name (floats), `sanity_checks_passed` and
        `split_maxima`.
    """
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
