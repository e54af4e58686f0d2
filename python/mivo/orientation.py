"""Equilibria as they come, brought to the orientation the library needs.

The library builds its flock on the assumption that the covariant factor
B_phi + iota B_theta is positive and that the origin theta = phi = 0 lies on
the contour of minimum B. Field direction, the sign of the toroidal flux and
the origin of the Boozer angles are conventions of the code that wrote the
file, so a surface that breaks them is computed in a `Frame` that restores
them, and the results are transformed back to the file's frame:

- reversed (B -> -B: B_theta, B_phi and the toroidal flux change sign, |B|
  and iota do not): every coefficient is unchanged; dr/dA_theta, which
  carries the sign of the flux, and the deviations A and B, which carry the
  direction of the radial drift, change sign;
- origin moved to (theta_shift, phi_shift), a point that stellarator symmetry
  allows (0 or pi, 0 or half a field period): nothing changes, the results
  are surface quantities.

A mirror (phi -> -phi: iota, B_phi, the toroidal mode numbers, M_pol and the
sign of the Jacobian change sign) is the third transformation a `Frame` can
describe; the package never applies it by itself. Under it lambda_LC, the
remainder, Lambda_A, Lambda_B, Lambda_S and dr/dA_theta change sign, the
deviations and nu_star_crit do not.
"""

from __future__ import annotations

import dataclasses
import fractions
import math

import numpy as np

# Part of the range of B on the surface by which B at the origin may lie
# above the smallest B before the origin counts as not the minimum, as in
# the library's own check of the origin.
_ORIGIN_TOLERANCE = 0.3
# Samples per direction over one field period for the range of B.
_RANGE_SAMPLES = 48


def angle_text(angle):
    """An angle as a multiple of pi where it is one with a small denominator
    (pi, pi/5, 3pi/2, -pi/3), else in radians to six digits."""
    fraction = fractions.Fraction(angle / math.pi).limit_denominator(24)
    if fraction and abs(float(fraction) * math.pi - angle) <= 1e-12 * max(1.0, abs(angle)):
        numerator = {1: "", -1: "-"}.get(fraction.numerator, str(fraction.numerator))
        return f"{numerator}pi" + (f"/{fraction.denominator}" if fraction.denominator != 1 else "")
    return f"{angle:.6g}"


@dataclasses.dataclass(frozen=True)
class Frame:
    """How the surface the library computes relates to the given one.

    The library's B'(theta, phi) is the given B(theta + theta_shift,
    phi_sign*phi + phi_shift), reversed (B -> -B) when `reversed`. Frames
    compose with `then`; the methods map each input of the computation into
    the frame, and `results_back` maps the results back.

    Parameters
    ----------
    reversed : bool, optional
        B -> -B: B_theta, B_phi and the toroidal flux change sign, |B| and
        iota do not.
    mirrored : bool, optional
        phi -> -phi: iota, B_phi, the toroidal mode numbers, M_pol (for
        N_tor != 0) and the sign of the Jacobian change sign.
    theta_shift, phi_shift : float, optional
        The origin of the angles moved to this point (rad).

    Examples
    --------
    >>> import math, mivo
    >>> frame = mivo.Frame(reversed=True, phi_shift=math.pi / 5)
    >>> frame.describe()
    'reversed, origin at phi = pi/5'
    >>> frame.results_back({"lambda_lc": 1.0, "dr_datheta": 2.0})
    {'lambda_lc': 1.0, 'dr_datheta': -2.0}
    """

    reversed: bool = False
    mirrored: bool = False
    theta_shift: float = 0.0
    phi_shift: float = 0.0

    @property
    def phi_sign(self):
        """-1 when mirrored, else +1."""
        return -1 if self.mirrored else 1

    @property
    def field_sign(self):
        """-1 when reversed, else +1."""
        return -1 if self.reversed else 1

    @property
    def is_identity(self):
        """True for the frame of the surface as given."""
        return self == Frame()

    def then(self, other):
        """This frame followed by another.

        Parameters
        ----------
        other : Frame
            A frame whose given angles are this frame's.

        Returns
        -------
        Frame
        """
        return Frame(reversed=self.reversed != other.reversed, mirrored=self.mirrored != other.mirrored,
                     theta_shift=self.theta_shift + other.theta_shift,
                     phi_shift=self.phi_shift + self.phi_sign * other.phi_shift)

    def describe(self):
        """The frame in words, e.g. 'reversed, origin at phi = pi/5' (str)."""
        words = [word for flag, word in ((self.reversed, "reversed"), (self.mirrored, "mirrored")) if flag]
        shifts = [f"{name} = {angle_text(value)}" for name, value in (("theta", self.theta_shift),
                                                                       ("phi", self.phi_shift)) if value]
        if shifts:
            words.append("origin at " + ", ".join(shifts))
        return ", ".join(words) or "as given"

    def helicity(self, m_pol, n_tor):
        """(M_pol, N_tor) of the given contours in this frame.

        M theta - N phi = const turns into M theta + N phi = const under the
        mirror, the contours (-M, N); poloidally closed contours (N = 0) stay
        (M, 0).

        Parameters
        ----------
        m_pol, n_tor : int
            The helicity of the given surface.

        Returns
        -------
        tuple of int
        """
        return (self.phi_sign * m_pol if n_tor else m_pol), n_tor

    def iota(self, iota):
        """iota in this frame: it changes sign under the mirror.

        Parameters
        ----------
        iota : float or None
            iota of the given surface; None stays None.

        Returns
        -------
        float or None
        """
        return None if iota is None else self.phi_sign * iota

    def covariant(self, b_theta, b_phi):
        """(B_theta, B_phi) in this frame: both change sign under the
        reversal, B_phi also under the mirror.

        Parameters
        ----------
        b_theta, b_phi : float
            The covariant components of the given surface (T m).

        Returns
        -------
        tuple of float
        """
        return self.field_sign * b_theta, self.field_sign * self.phi_sign * b_phi

    def psi_edge(self, psi_edge):
        """The boundary flux in this frame: it changes sign under the reversal.

        Parameters
        ----------
        psi_edge : float or None
            The boundary flux per radian of the given surface (Wb/rad); None
            stays None.

        Returns
        -------
        float or None
        """
        return None if psi_edge is None else self.field_sign * psi_edge

    def sign_sqrtg(self, sign_sqrtg):
        """The sign of the Jacobian in this frame: it changes under the mirror.

        Parameters
        ----------
        sign_sqrtg : int or None
            The sign of the given surface; None stays None.

        Returns
        -------
        int or None
        """
        return None if sign_sqrtg is None else self.phi_sign * sign_sqrtg

    def dr_datheta(self, dr_datheta):
        """dr/dA_theta of the given surface in this frame, and back (the map
        is its own inverse): it carries the sign of the flux and of the
        Jacobian.

        Parameters
        ----------
        dr_datheta : float or None
            The scaling factor (m/Wb); None stays None.

        Returns
        -------
        float or None
        """
        return None if dr_datheta is None else self.field_sign * self.phi_sign * dr_datheta

    def results_back(self, results):
        """The results computed in this frame, in the given one.

        Parameters
        ----------
        results : dict
            Coefficients by name (those of `QUANTITIES`).

        Returns
        -------
        dict
            The same names, each with the sign it has on the given surface.
        """
        sign = {
            "deviation_a": self.field_sign, "deviation_b": self.field_sign,
            "dr_datheta": self.field_sign * self.phi_sign,
            "lambda_a": self.phi_sign, "lambda_b": self.phi_sign, "lambda_s": self.phi_sign,
            "lambda_lc": self.phi_sign, "remainder": self.phi_sign,
        }
        return {name: value * sign.get(name, 1) for name, value in results.items()}


def mode_phases(m, n, nfp, b_cos, b_sin, frame):
    """Mode lists (n, b_cos, b_sin) of the field seen in `frame` (the angle
    part of it): B(theta + theta_shift, phi_sign*phi + phi_shift) for
    B = sum b_cos cos(m theta - n nfp phi) + b_sin sin(m theta - n nfp phi)."""
    m, n = np.asarray(m, dtype=int), np.asarray(n, dtype=int)
    b_cos, b_sin = np.asarray(b_cos, dtype=float), np.asarray(b_sin, dtype=float)
    alpha = m * frame.theta_shift - n * nfp * frame.phi_shift
    cos_alpha, sin_alpha = _exact_cos_sin(alpha)
    # b cos(x + alpha) + c sin(x + alpha)
    # = (b cos alpha + c sin alpha) cos x + (c cos alpha - b sin alpha) sin x.
    return (frame.phi_sign * n, b_cos * cos_alpha + b_sin * sin_alpha, b_sin * cos_alpha - b_cos * sin_alpha)


def _exact_cos_sin(alpha):
    """cos and sin, exact (+-1, 0) at multiples of pi, so that a shift that
    symmetry allows keeps a symmetric field free of sine parts."""
    turns = np.asarray(alpha, dtype=float) / math.pi
    whole = np.abs(turns - np.round(turns)) < 1e-12
    parity = np.where(np.mod(np.round(turns), 2) == 0, 1.0, -1.0)
    return (np.where(whole, parity, np.cos(alpha)), np.where(whole, 0.0, np.sin(alpha)))


class FramedFunction:
    """A function f(theta, phi) on the given surface, seen in `frame`:
    f(theta + theta_shift, phi_sign*phi + phi_shift). Keeps the function's
    `source`, the words that say where it comes from."""

    def __init__(self, function, frame):
        self.function, self.frame = function, frame
        self.source = getattr(function, "source", "")

    def __call__(self, theta, phi):
        frame = self.frame
        return self.function(np.add(theta, frame.theta_shift), np.multiply(frame.phi_sign, phi) + frame.phi_shift)


def needs_reversal(field, iota):
    """True when the covariant factor B_phi + iota B_theta of the field is
    negative: the field points the other way round than the library needs."""
    b_theta, b_phi = field.covariant_components
    return b_phi + iota * b_theta < 0


def origin_at_minimum(field):
    """The shift (theta_shift, phi_shift) among the points that stellarator
    symmetry allows (theta 0 or pi, phi 0 or half a field period) that puts
    the origin at the smallest B, when B at the origin lies too far above the
    smallest B of the surface; (0, 0) otherwise, or when no such point does
    better."""
    half_period = math.pi / field.nfp
    candidates = [(theta, phi) for phi in (0.0, half_period) for theta in (0.0, math.pi)]
    values = field.b_mod(*zip(*candidates))
    samples = _b_over_one_period(field)
    b_min, b_range = samples.min(), samples.max() - samples.min()

    def is_minimum(value):
        return value - b_min <= _ORIGIN_TOLERANCE * b_range

    best = int(np.argmin(values))
    if is_minimum(values[0]) or not is_minimum(values[best]):
        return 0.0, 0.0
    return candidates[best]


def _b_over_one_period(field):
    count = _RANGE_SAMPLES
    theta = np.arange(count) * (2 * math.pi / count)
    phi = np.arange(count) * (2 * math.pi / (field.nfp * count))
    return field.b_mod(theta[None, :], phi[:, None])


def oriented(field, iota, origin=None):
    """(the field in the frame the library needs, that frame): reversed when
    the covariant factor with this iota is negative, the origin moved to the
    minimum of B where symmetry allows. origin: `origin_at_minimum(field)`
    when known already (it depends on the surface alone, not on iota)."""
    frame = Frame(reversed=needs_reversal(field, iota))
    theta_shift, phi_shift = origin_at_minimum(field) if origin is None else origin
    frame = dataclasses.replace(frame, theta_shift=theta_shift, phi_shift=phi_shift)
    if frame.is_identity:
        return field, frame
    return field.in_frame(frame), frame
