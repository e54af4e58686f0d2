"""|grad s| on a surface whose field model has no radial direction, and the
scaling factor of the effective radius that follows from it.

The library's Fourier-mode field takes |grad s| = 1. A surface that knows
its |grad s| (from the geometry of a boozmn file, or from modes of a JSON
mode list) carries one of the evaluators below; `flock_average` then averages
it over the flock's lines exactly as the library averages the |grad s| of a
VMEC equilibrium: sum over lines of the integral of |grad s|/B^2 along phi,
divided by the same sum of 1/B^2.
"""

from __future__ import annotations

import numpy as np

from . import boozmn_geometry

# Gauss-Legendre points per line: the integrands are smooth and periodic in
# the angles, and the lines span at most a few field periods.
_POINTS_PER_LINE = 48


class NablaSModes:
    """|grad s| (1/m) from its modes on the surface:
    sum cos_mn cos(m theta - n nfp phi) + sin_mn sin(m theta - n nfp phi)."""

    source = "modes of |grad s| given with the surface"

    def __init__(self, m, n, cos_mn, sin_mn=None, nfp=1):
        self.m = np.asarray(m, dtype=float)
        self.n = np.asarray(n, dtype=float) * nfp
        self.cos_mn = np.asarray(cos_mn, dtype=float)
        self.sin_mn = np.zeros_like(self.cos_mn) if sin_mn is None else np.asarray(sin_mn, dtype=float)
        if not (self.m.shape == self.n.shape == self.cos_mn.shape == self.sin_mn.shape) or self.m.ndim != 1:
            raise ValueError("the modes of |grad s| need lists m, n and amplitudes of one length")

    def __call__(self, theta, phi):
        angle = self.m[:, None] * np.ravel(theta)[None, :] - self.n[:, None] * np.ravel(phi)[None, :]
        values = self.cos_mn @ np.cos(angle) + self.sin_mn @ np.sin(angle)
        return values.reshape(np.shape(theta))


class NablaSFromGeometry:
    """|grad s| = |grad psi|/|psi_edge| of a surface of a boozmn file, from
    its R, Z, nu and sqrt(g) in Boozer angles (theta, phi = zeta)."""

    source = "|d_theta r x d_zeta r| / |sqrt(g) psi_edge| from rmnc_b, zmns_b, pmns_b, gmn_b of the file"

    def __init__(self, spectra, psi_edge):
        self.spectra = spectra
        self.psi_edge = float(psi_edge)

    def __call__(self, theta, phi):
        return boozmn_geometry.grad_psi(self.spectra, theta, phi) / abs(self.psi_edge)


def _line_points(flock):
    """(theta, phi, weights) of the quadrature points of every line, one row
    per line: theta = theta_0 + iota (phi - phi_0) between the two maxima."""
    nodes, weights = np.polynomial.legendre.leggauss(_POINTS_PER_LINE)
    start, end = flock.phi_max[:, :1], flock.phi_max[:, 1:]
    half = 0.5 * (end - start)
    phi = start + half * (nodes[None, :] + 1.0)
    theta = flock.theta_0[:, None] + flock.iota * (phi - flock.phi_0[:, None])
    return theta, phi, half * weights[None, :]


def flock_average(flock, nabla_s):
    """<|grad s|> over the flock's lines, weighted by 1/B^2 along phi."""
    theta, phi, weights = _line_points(flock)
    weight_of_b = weights / flock.field.b_mod(theta, phi) ** 2
    return float(np.sum(weight_of_b * nabla_s(theta, phi)) / np.sum(weight_of_b))
