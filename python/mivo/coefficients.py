"""Every bootstrap coefficient of one flock of field lines."""

import dataclasses
import math

import _mivo
import _mivo_support

from ._library import library_call
from .fields import _integer, _threads
from .flock import Flock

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


def _describe(quantities):
    return "\n".join(f"    {attribute} [{unit}]: {meaning}." for attribute, _, unit, meaning in quantities)


@dataclasses.dataclass(frozen=True)
class Coefficients:
    __doc__ = f"""The results for one flock, with the inputs that produced them.

{_describe(QUANTITIES)}

    Units "1" are dimensionless for SI inputs (B in T, R in m, flux in Wb);
    the coefficients are scaled to the effective radius through dr/dA_theta,
    the derivative of that radius by the toroidal flux per radian (for a
    Fourier-mode field, which has no radial direction, |grad s| = 1).

    sanity_checks_passed: False when a plausibility check of the library
    failed while building the flock or computing the deviations (the values
    are then not to be trusted). split_maxima: some line had more than two
    maxima. major_radius (m), psi_edge (Wb/rad), sign_sqrtg and n_eta: the
    inputs used.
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

    def to_dict(self):
        """The results and inputs as a plain dict (JSON-ready)."""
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
                 strict=False, threads=1):
    """Every coefficient of `flock` (see `Coefficients`).

    major_radius R (m) and psi_edge, the boundary toroidal flux per radian
    (Wb), default to what the flock's field knows of its surface; sign_sqrtg,
    the sign of the Jacobian, to the field's, else +1. n_eta is the number of
    points of the pitch grid of the Shaing-Callen integrals. dr_datheta, the
    scaling factor of the effective radius, is computed from psi_edge,
    sign_sqrtg and the flock's average of |grad s| unless given (a
    Fourier-mode field takes |grad s| as 1: give the factor of the
    equilibrium to compare with a Boozer-field surface). A failed sanity
    check of the deviations warns (`SanityCheckWarning`), or raises
    `SanityCheckError` when `strict`. threads: lambda_LC and the remainder,
    computed together in one pass over the lines, take up to this many
    threads (default one); the results are the same bit for bit for any
    thread count.
    """
    if not isinstance(flock, Flock):
        raise TypeError(f"flock must be a mivo.Flock, not {flock!r}")
    flock._live()
    field = flock.field
    r = float(_known(major_radius, field.major_radius, "major_radius"))
    psi_edge = float(_known(psi_edge, field.psi_edge, "psi_edge"))
    sign_sqrtg = _integer(sign_sqrtg if sign_sqrtg is not None else field.sign_sqrtg or 1, "sign_sqrtg")
    n_eta = _integer(n_eta, "n_eta")
    threads = _threads(threads)
    r = _require_moderate("major_radius", r)
    psi_edge = _require_moderate("psi_edge", psi_edge)
    if dr_datheta is not None:
        dr_datheta = _require_moderate("dr_datheta", dr_datheta)
    # Taken last: a Boozer surface fixes its record to its own s here, and
    # keeps it so until the results are in.
    with field._evaluating() as field_handle, library_call("computing the bootstrap coefficients",
                                                            strict) as outcome:
        dr = (float(dr_datheta) if dr_datheta is not None else
              _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_edge, sign_sqrtg))
        nu_star_crit = _mivo.f90wrap_coefficients__calc_nu_star_crit(flock, r)
        deviation_a, deviation_b = _mivo.f90wrap_deviation__calc_deviation(flock)
        lambda_a, lambda_b = _mivo.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr)
        lambda_s = _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field_handle, r, dr)
        lambda_lc, remainder = _mivo_support.shaing_callen_both(flock, field_handle, n_eta, dr, threads=threads)
    return Coefficients(
        nu_star_crit=nu_star_crit, deviation_a=deviation_a, deviation_b=deviation_b, lambda_a=lambda_a,
        lambda_b=lambda_b, dr_datheta=dr, lambda_s=lambda_s, lambda_lc=lambda_lc, remainder=remainder,
        sanity_checks_passed=flock.sanity_checks_passed and outcome.sanity_checks_passed,
        split_maxima=flock.split_maxima, major_radius=r, psi_edge=psi_edge, sign_sqrtg=sign_sqrtg, n_eta=n_eta)
