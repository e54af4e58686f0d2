"""Every bootstrap coefficient of one flock of field lines."""

import contextlib
import dataclasses
import math

import numpy as np

import _mivo_support

from . import _raw
from ._checks import MIN_LINES, integer, thread_count
from ._library import library_call, repeated_at_coarser_resolution
from .fields import BoozerField, BoozerSurface, FourierField
from .flock import Flock
from .radial import flock_average

# (attribute, name in tables, unit, meaning), in the order of the results.
QUANTITIES = (
    ("nu_star_crit", "nu_star_crit", "1",
     "critical collisionality (defined with R): below it the asymptotic (1/nu) model is not valid"),
    ("deviation_a", "deviation A", "T m^1/2",
     "departure from omnigenity seen by the radial drift and the bounce integrals of the lines"),
    ("deviation_b", "deviation B", "T",
     "departure from omnigenity seen by the radial drift and the B_max of the lines"),
    ("lambda_a", "Lambda_A", "1", "offset coefficient of the bootstrap current from deviation A"),
    ("lambda_b", "Lambda_B", "1", "offset coefficient of the bootstrap current from deviation B"),
    ("dr_datheta", "dr/dA_theta", "m/Wb", "scaling factor of the effective radius"),
    ("lambda_s", "Lambda_S", "1", "finite-boundary-layer correction to the bootstrap current"),
    ("lambda_lc", "lambda_LC", "1", "Shaing-Callen coefficient, from the effective trapped fraction"),
    ("remainder", "remainder", "1", "proxy for the deviation of lambda_LC caused by non-omnigenity"),
)


SOURCE_NAMES = ("major_radius", "psi_edge", "sign_sqrtg", "dr_datheta")


def _describe(quantities):
    """The numpydoc entries of the results: name [unit] : float, then the meaning."""
    return "\n".join(f"    {attribute} [{unit}] : float\n        {meaning}."
                     for attribute, _, unit, meaning in quantities)


@dataclasses.dataclass(frozen=True)
class Coefficients:
    __doc__ = f"""The results for one flock, with the inputs that produced them.

    A frozen record, made by `coefficients`. Units "1" are dimensionless for
    SI inputs (B in T, R in m, flux in Wb); the coefficients are scaled to
    the effective radius through dr/dA_theta, the derivative of that radius
    by the toroidal flux per radian (for a Fourier-mode field, which has no
    radial direction, |grad s| = 1). The results are those of the surface
    as given, whatever frame the flock computed in.

    Attributes
    ----------
{_describe(QUANTITIES)}
    sanity_checks_passed : bool
        False when a plausibility check of the library failed while building
        the flock or computing the deviations (the values are then not to be
        trusted).
    split_maxima : bool
        Some line had more than two maxima.
    major_radius, psi_edge : float
        The inputs used: R (m) and the boundary toroidal flux per radian
        (Wb/rad).
    sign_sqrtg, n_eta : int
        The inputs used: the sign of the Jacobian and the points of the
        pitch grid.
    frame : str
        How the flock's surface was brought to the orientation the library
        needs: "as given", or "reversed" and the origin moved to
        (theta_shift, phi_shift), see `mivo.orientation`.
    reversed : bool
        The field was computed reversed (B -> -B).
    theta_shift, phi_shift : float
        Where the origin was moved (rad).
    trusted : bool
        False when a sanity check failed, the maxima were split (the
        library's "Final result for bootstrap deviation can not be
        trusted!"), a value is not finite, a value is smaller than its error
        bar (unresolved), or the surface itself is doubtful (a boozmn
        surface interpolated between transformed surfaces far apart).
    reasons : str
        Why not trusted, joined by '; '.
    unresolved : str
        The names of the values smaller than their error bar, joined by ', '.
    major_radius_source, psi_edge_source, sign_sqrtg_source, dr_datheta_source : str
        Where each input came from.
    nu_star_crit_error, deviation_a_error, deviation_b_error, lambda_a_error, lambda_b_error : float
        The error bar of each coefficient (NaN unless estimated, see
        `coefficients`).
    dr_datheta_error, lambda_s_error, lambda_lc_error, remainder_error : float
        The same, for the other coefficients.
    """

    nu_star_crit: float
    deviation_a: float
    deviation_b: float
    lambda_a: float
    lambda_b: float
    dr_datheta: float
    lambda_s: float
    lambda_lc: float
    remainder: float
    sanity_checks_passed: bool
    split_maxima: bool
    major_radius: float
    psi_edge: float
    sign_sqrtg: int
    n_eta: int
    frame: str = "as given"
    reversed: bool = False
    theta_shift: float = 0.0
    phi_shift: float = 0.0
    # The verdict, where the inputs came from, and the error bars (NaN when
    # not estimated); see `coefficients`.
    trusted: bool = True
    reasons: str = ""
    unresolved: str = ""
    major_radius_source: str = ""
    psi_edge_source: str = ""
    sign_sqrtg_source: str = ""
    dr_datheta_source: str = ""
    nu_star_crit_error: float = math.nan
    deviation_a_error: float = math.nan
    deviation_b_error: float = math.nan
    lambda_a_error: float = math.nan
    lambda_b_error: float = math.nan
    dr_datheta_error: float = math.nan
    lambda_s_error: float = math.nan
    lambda_lc_error: float = math.nan
    remainder_error: float = math.nan

    def error(self, attribute):
        """The error bar of one coefficient.

        Parameters
        ----------
        attribute : str
            A name of `QUANTITIES`, such as "lambda_lc".

        Returns
        -------
        float
            The error bar, NaN when not estimated.
        """
        return getattr(self, f"{attribute}_error")

    @property
    def sources(self):
        """Where R, psi_edge, sign_sqrtg and dr/dA_theta came from (dict: name -> text)."""
        return {name: getattr(self, f"{name}_source") for name in SOURCE_NAMES}

    def to_dict(self):
        """The results and inputs as a plain dict (JSON-ready).

        Returns
        -------
        dict
            Every field of the record by name.
        """
        return dataclasses.asdict(self)


def _known(value, field_value, name):
    if value is not None:
        return value
    if field_value is None:
        raise ValueError(f"the field does not know its {name}: give {name}")
    return field_value


# Largest magnitude of a length (m) or flux (Wb) accepted: beyond any device
# in any unit, far below where the coefficients would overflow.
_LARGEST_INPUT = 1e12


def _require_moderate(name, value):
    """A finite input of moderate size: ValueError otherwise (the library
    refuses a zero or negative one with its own message)."""
    value = float(value)
    if not (math.isfinite(value) and abs(value) <= _LARGEST_INPUT):
        raise ValueError(f"{name} must be finite and at most {_LARGEST_INPUT:g} in magnitude, not {value}")
    return value


def coefficients(flock, major_radius=None, psi_edge=None, sign_sqrtg=None, n_eta=100, *, dr_datheta=None,
                 strict=False, threads=1, error_bars=False, coarse_field=None):
    """Every coefficient of `flock` (see `Coefficients`).

    Parameters
    ----------
    flock : Flock
        The field lines of the surface.
    major_radius : float, optional
        R (m); by default what the flock's field knows of its surface.
    psi_edge : float, optional
        The boundary toroidal flux per radian (Wb/rad); by default the
        field's.
    sign_sqrtg : int, optional
        The sign of the Jacobian; by default the field's, else +1.
    n_eta : int, optional
        Points of the pitch grid of the Shaing-Callen integrals (default 100).
    dr_datheta : float, optional
        The scaling factor of the effective radius (m/Wb). Unless given (or
        given with the surface) it is sign_sqrtg/(<|grad s|> psi_edge),
        <|grad s|> the flock's average of the |grad s| that the field knows:
        the VMEC geometry, the geometry of a boozmn file, modes of a JSON
        mode list, else 1 (a bare Fourier-mode field).
    strict : bool, optional
        A failed sanity check of the deviations raises `SanityCheckError`
        instead of warning with `SanityCheckWarning` (default False).
    threads : int, optional
        lambda_LC and the remainder, computed together in one pass over the
        lines, take up to this many threads (default one); the results are
        the same bit for bit for any thread count.
    error_bars : bool, optional
        Also estimate the numerical error of every coefficient, as its
        change when the computation is repeated at a coarser resolution:
        half the field lines and half n_eta, and on `coarse_field`, the
        same surface of a coarser load of the equilibrium; the changes add
        up. This costs about one more computation at the coarser
        resolution, and the coarse load.
    coarse_field : SurfaceField, optional
        For a surface of a VMEC equilibrium loaded from a file, by default
        that surface of the file loaded again at grid refinement
        COARSE_REFINEMENT (`coarse_equilibrium`); pass the surface of one
        such load to share it among surfaces.

    Returns
    -------
    Coefficients
        Every result, the inputs used and where they came from, the verdict
        and the error bars.

    Raises
    ------
    TypeError
        When `flock` is not a `Flock`.
    ValueError
        When an input is missing (the field does not know it), not finite or
        absurd (above 1e12 in magnitude), or the flock was closed.
    MivoValueError
        When the library refuses an input (a zero radius or flux).
    SanityCheckError
        With `strict`, when a sanity check fails.

    Examples
    --------
    >>> import mivo
    >>> field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    >>> with mivo.Flock(field) as flock:
    ...     result = mivo.coefficients(flock)
    >>> result.trusted, result.frame
    (True, 'as given')
    """
    if not isinstance(flock, Flock):
        raise TypeError(f"flock must be a mivo.Flock, not {flock!r}")
    flock._live()
    # The inputs of the surface as given; the flock computes in its frame.
    given, frame = flock.given_field, flock.frame
    psi_edge_given = psi_edge is not None
    r = float(_known(major_radius, given.major_radius, "major_radius"))
    psi_edge = float(_known(psi_edge, given.psi_edge, "psi_edge"))
    sign_sqrtg = integer(sign_sqrtg if sign_sqrtg is not None else given.sign_sqrtg or 1, "sign_sqrtg")
    n_eta = integer(n_eta, "n_eta")
    threads = thread_count(threads)
    r = _require_moderate("major_radius", r)
    psi_edge = _require_moderate("psi_edge", psi_edge)
    if dr_datheta is not None:
        dr_datheta = _require_moderate("dr_datheta", dr_datheta)
    inputs = dict(r=r, psi_edge=psi_edge, sign_sqrtg=sign_sqrtg, dr_datheta=dr_datheta, strict=strict,
                  threads=threads)
    values, passed = _values(flock, n_eta=n_eta, **inputs)
    results = Coefficients(
        **values, sanity_checks_passed=flock.sanity_checks_passed and passed, split_maxima=flock.split_maxima,
        major_radius=r, psi_edge=psi_edge, sign_sqrtg=sign_sqrtg, n_eta=n_eta, frame=frame.describe(),
        reversed=frame.reversed, theta_shift=frame.theta_shift, phi_shift=frame.phi_shift,
        **_sources(given, major_radius, not psi_edge_given, sign_sqrtg, dr_datheta))
    if error_bars:
        with repeated_at_coarser_resolution(), _coarse_field_for(given, coarse_field, threads) as coarse:
            results = dataclasses.replace(results, **_error_bars(flock, values, n_eta, coarse, inputs))
    return judged(results, given)


def _values(flock, r, psi_edge, sign_sqrtg, n_eta, dr_datheta, strict, threads):
    """(the nine coefficients by name for the surface as given, whether the
    sanity checks passed). The inputs are those of the surface as given; the
    flock's field, its |grad s| and the library see the flock's frame."""
    field, frame = flock.field, flock.frame
    if dr_datheta is None and flock.given_field.dr_datheta is not None:
        dr_datheta = flock.given_field.dr_datheta
    # The library's factor with the flock's own <|grad s|> where the field
    # model has none: psi_edge <|grad s|> in place of psi_edge.
    scaled_psi_edge = psi_edge * (flock_average(flock, field.nabla_s) if field.nabla_s is not None else 1.0)
    # Taken last: a Boozer surface fixes its record to its own s here, and
    # keeps it so until the results are in.
    with field._evaluating() as field_handle, library_call("computing the bootstrap coefficients",
                                                            strict) as outcome:
        dr = (frame.dr_datheta(float(dr_datheta)) if dr_datheta is not None else
              _raw.gradient_scaling_factor(
                  flock, frame.psi_edge(scaled_psi_edge), frame.sign_sqrtg(sign_sqrtg)))
        nu_star_crit = _raw.nu_star_crit(flock, r)
        deviation_a, deviation_b = _raw.deviation(flock)
        lambda_a, lambda_b = _raw.offset_coefficients(flock, r, dr)
        lambda_s = _raw.finite_boundary_layer_correction(flock, field_handle, r, dr)
        lambda_lc, remainder = _mivo_support.shaing_callen_both(flock, field_handle, n_eta, dr, threads=threads,
                                                                quadrature=flock.quadrature)
    values = frame.results_back(dict(
        nu_star_crit=nu_star_crit, deviation_a=deviation_a, deviation_b=deviation_b, lambda_a=lambda_a,
        lambda_b=lambda_b, dr_datheta=dr, lambda_s=lambda_s, lambda_lc=lambda_lc, remainder=remainder))
    return values, outcome.sanity_checks_passed


def _sources(field, major_radius, psi_edge_from_field, sign_sqrtg, dr_datheta):
    """The *_source entries of the results."""
    known = field.sources
    given = "given by the caller"
    sources = {
        "major_radius_source": given if major_radius is not None else known.get("major_radius", "the field's"),
        "psi_edge_source": known.get("psi_edge", "the field's") if psi_edge_from_field else given,
        "sign_sqrtg_source": known.get("sign_sqrtg", "the field's" if field.sign_sqrtg else "+1 by default"),
    }
    if dr_datheta is not None:
        sources["dr_datheta_source"] = given
    elif field.dr_datheta is not None:
        sources["dr_datheta_source"] = "dr_datheta given with the surface"
    elif field.nabla_s is not None:
        sources["dr_datheta_source"] = f"sign_sqrtg/(<|grad s|> psi_edge), |grad s|: {field.nabla_s.source}"
    elif isinstance(field, FourierField):
        sources["dr_datheta_source"] = "sign_sqrtg/psi_edge: a Fourier-mode field takes |grad s| = 1"
    else:
        sources["dr_datheta_source"] = "sign_sqrtg/(<|grad s|> psi_edge), |grad s| of the VMEC geometry"
    return sources


# The grid refinement of the second, coarser load of a VMEC equilibrium for
# the error bars: a fifth of the time of the load at the default 5.
COARSE_REFINEMENT = 3


def coarse_equilibrium(wout_path, threads=1):
    """The VMEC equilibrium of the wout file loaded at grid refinement
    COARSE_REFINEMENT, for error bars. The caller closes it."""
    return BoozerField.load(wout_path, refinement=COARSE_REFINEMENT, threads=threads)


def coarse_surface(field, equilibrium):
    """The surface of `field` (s, helicity and frame) on the coarse load
    `equilibrium`; None when there is none."""
    if equilibrium is None:
        return None
    return BoozerSurface(equilibrium, field.s, field.helicity, frame=field.frame)


@contextlib.contextmanager
def _coarse_field_for(field, coarse_field, threads):
    """`coarse_field` if given; else for a surface of a VMEC equilibrium
    loaded from a file, that surface on a coarse load of the file for the
    block; else None."""
    if coarse_field is not None or not isinstance(field, BoozerSurface) or field.equilibrium.path is None:
        yield coarse_field
        return
    with coarse_equilibrium(field.equilibrium.path, threads) as equilibrium:
        yield coarse_surface(field, equilibrium)


def _error_bars(flock, values, n_eta, coarse_field, inputs):
    """The *_error entries: the change of every value at the coarser
    resolution (half the lines, half n_eta), plus its change on the coarse
    field when one is given."""
    # The Shaing-Callen integrals need at least 3 lines; the flock keeps a
    # multiple of the rationalised iota's denominator that fits.
    coarse_lines = max(MIN_LINES, len(flock) // 2)
    coarse_eta = max(2, n_eta // 2)
    errors = dict.fromkeys(values, 0.0)
    m_pol, n_tor = flock.requested_helicity
    for field, lines, eta in ((flock.given_field, coarse_lines, coarse_eta), (coarse_field, len(flock), n_eta)):
        if field is None:
            continue
        with Flock(field, iota=flock.requested_iota, m_pol=m_pol, n_tor=n_tor, max_lines=lines,
                   strict=inputs["strict"], threads=inputs["threads"]) as coarse:
            other, _ = _values(coarse, n_eta=eta, **inputs)
        for name in errors:
            errors[name] += abs(values[name] - other[name])
    return {f"{name}_error": error for name, error in errors.items()}


def judged(results, field=None):
    """The results with their verdict: `trusted`, `reasons` and `unresolved`."""
    reasons = []
    if not results.sanity_checks_passed:
        reasons.append("a sanity check of the library failed")
    if results.split_maxima:
        reasons.append("some field line has more than two maxima per period (the library took the largest on "
                       "each side): the deviations cannot be trusted")
    values = {attribute: getattr(results, attribute) for attribute, *_ in QUANTITIES}
    not_finite = [name for name, value in values.items() if not np.isfinite(value)]
    if not_finite:
        reasons.append(f"not finite: {', '.join(not_finite)}")
    unresolved = [name for name, value in values.items()
                  if np.isfinite(value) and abs(value) < results.error(name)]
    if unresolved:
        reasons.append(f"smaller than the error bar (unresolved): {', '.join(unresolved)}")
    if field is not None:
        reasons.extend(field.doubts)
    return dataclasses.replace(results, trusted=not reasons, reasons="; ".join(reasons),
                               unresolved=", ".join(unresolved))
