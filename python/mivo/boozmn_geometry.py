"""The geometry of the transformed surfaces of a boozmn file, and what
follows from it without any radial derivative: |grad psi| on a surface, the
major radius, the volume it encloses and the boundary toroidal flux.

booz_xform writes, per transformed surface, in Boozer angles (theta, zeta):

    R = sum rmnc_b cos(m theta - n zeta) + rmns_b sin(...),
    Z = sum zmns_b sin(...) + zmnc_b cos(...),
    phi_cyl = zeta + nu,  nu = sum pmns_b sin(...) + pmnc_b cos(...),
    sqrt(g) = sum gmn_b cos(...) + gmns_b sin(...),

with n including the factor nfp. sqrt(g) is the Jacobian of the coordinates
(psi, theta, zeta), psi the toroidal flux per radian: sqrt(g) B^2 = G + iota I
holds on every surface to rounding. Hence, from tangential derivatives
alone,

    |grad psi| = |d_theta r x d_zeta r| / |sqrt(g)|,

and |grad s| = |grad psi| / |psi_edge|. The sign of nu (phi_cyl = zeta + nu)
is the one with which |B| = |d_zeta r + iota d_theta r| / |sqrt(g)| holds.
"""

from __future__ import annotations

import dataclasses
import math

import numpy as np

# Names of the cosine/sine spectra of each surface quantity: (stellarator-
# symmetric part, its partner of a non-symmetric file), and which of the two
# is the cosine series.
SPECTRA = {
    "r": ("rmnc_b", "rmns_b", "cos"),
    "z": ("zmns_b", "zmnc_b", "sin"),
    "nu": ("pmns_b", "pmnc_b", "sin"),
    "sqrtg": ("gmn_b", "gmns_b", "cos"),
}
GEOMETRY_VARIABLES = tuple(name for pair in SPECTRA.values() for name in pair[:2])


@dataclasses.dataclass(frozen=True)
class SurfaceSpectra:
    """The geometry of one surface: cosine and sine amplitudes per quantity
    on the modes (m, n), n including nfp."""

    m: np.ndarray
    n: np.ndarray
    cos: dict
    sin: dict


def surface_spectra(data, row, m, n):
    """The spectra of row `row` of the file's arrays (a dict of arrays);
    None when the file lacks the geometry."""
    if any(SPECTRA[name][0] not in data for name in SPECTRA):
        return None
    cos, sin = {}, {}
    zeros = np.zeros(len(m))
    for name, (symmetric, partner, kind) in SPECTRA.items():
        first = np.asarray(data[symmetric], dtype=float)[row]
        second = np.asarray(data[partner], dtype=float)[row] if partner in data else zeros
        cos[name], sin[name] = (first, second) if kind == "cos" else (second, first)
    return SurfaceSpectra(np.asarray(m, dtype=float), np.asarray(n, dtype=float), cos, sin)


def blend(first, second, weight):
    """The spectra (1 - weight) first + weight second."""
    if weight == 0.0:
        return first
    mix = {kind: {name: (1.0 - weight) * getattr(first, kind)[name] + weight * getattr(second, kind)[name]
                  for name in SPECTRA} for kind in ("cos", "sin")}
    return SurfaceSpectra(first.m, first.n, mix["cos"], mix["sin"])


def _row_weights(spectra):
    """The complex weights w = (cosine amplitude) - i (sine amplitude) of
    every row (value, d_theta, d_zeta of each quantity), one column per
    mode: each row is Re sum_k w_k exp(i m_k theta) exp(-i n_k zeta)."""
    m, n = spectra.m, spectra.n
    on_cos, on_sin = [], []
    for name in SPECTRA:
        c, s = spectra.cos[name], spectra.sin[name]
        on_cos += [c, m * s, -n * s]
        on_sin += [s, -m * c, n * c]
    return np.array(on_cos) - 1j * np.array(on_sin)


def _by_quantity(rows):
    return {name: rows[3 * index:3 * index + 3] for index, name in enumerate(SPECTRA)}


def _values_and_derivatives(spectra, theta, zeta, chunk=2048):
    """Every quantity and its two angular derivatives at the points (flat
    arrays of equal length), as rows (value, d_theta, d_zeta) per quantity.

    Each quantity is Re sum_k w_k exp(i m_k theta) exp(-i n_k zeta), w the
    cosine minus i the sine amplitude. The modes are gathered on the grid of
    distinct (m, n): the sum over n is one matrix product, for the values and
    (with weights -i n w) for the zeta derivatives, and the sum over m a
    weighted sum, with weights i m for the theta derivatives; no
    trigonometry per mode and point."""
    names = tuple(SPECTRA)
    base = np.array([spectra.cos[name] - 1j * spectra.sin[name] for name in names])
    distinct_m, m_index = np.unique(spectra.m, return_inverse=True)
    distinct_n, n_index = np.unique(spectra.n, return_inverse=True)
    weights = np.zeros((2 * len(names), distinct_m.size, distinct_n.size), dtype=complex)
    weights[:len(names), m_index, n_index] = base
    weights[len(names):, m_index, n_index] = -1j * spectra.n * base
    flat_weights = weights.reshape(-1, distinct_n.size)
    rows = np.empty((3 * len(names), theta.size))
    for start in range(0, theta.size, chunk):
        part = slice(start, start + chunk)
        toroidal = _phase_powers(distinct_n, -zeta[part])
        poloidal = _phase_powers(distinct_m, theta[part])
        summed = (flat_weights @ toroidal).reshape(weights.shape[0], distinct_m.size, -1) * poloidal
        values, zeta_derivatives = summed[:len(names)], summed[len(names):]
        rows[0::3, part] = values.sum(axis=1).real
        rows[1::3, part] = np.einsum("qmp,m->qp", values, 1j * distinct_m).real
        rows[2::3, part] = zeta_derivatives.sum(axis=1).real
    return _by_quantity(rows)


def _phase_powers(numbers, angles):
    """exp(i k angle) for the integers k of `numbers` (rows) at the angles
    (columns): powers of exp(i g angle), g the step that every number is a
    multiple of (nfp for toroidal mode numbers), by repeated products
    rather than one exponential per number and angle."""
    step = np.gcd.reduce(np.rint(numbers).astype(int)) or 1
    multiples = np.rint(numbers / step).astype(int)
    low, high = min(multiples.min(), 0), max(multiples.max(), 0)
    unit = np.exp(1j * step * angles)
    powers = np.empty((high - low + 1, angles.size), dtype=complex)
    powers[-low] = 1.0
    for k in range(1, high + 1):
        powers[-low + k] = powers[-low + k - 1] * unit
    inverse = unit.conj()
    for k in range(1, -low + 1):
        powers[-low - k] = powers[-low - k + 1] * inverse
    return powers[multiples - low]


def _grid_values_and_derivatives(spectra, nfp, count):
    """The rows of `_values_and_derivatives` on the grid of `_grid(nfp,
    count)`, flattened in its order, by one inverse FFT per row: at the
    grid's points exp(i m theta) and exp(-i n zeta) are roots of unity, so
    each mode lands in the bin of m and of -n/nfp, modulo the grid (a mode
    beyond the grid takes the values it has at the points, as in the direct
    sum)."""
    poloidal, toroidal = 2 * count, count
    m = np.rint(spectra.m).astype(int) % poloidal
    k = np.rint(-spectra.n / nfp).astype(int) % toroidal
    row_weights = _row_weights(spectra)
    bins = np.zeros((row_weights.shape[0], poloidal, toroidal), dtype=complex)
    for row, weights in zip(bins, row_weights):
        np.add.at(row, (m, k), weights)
    rows = np.fft.ifft2(bins, axes=(1, 2)).real * (poloidal * toroidal)
    return _by_quantity(rows.reshape(row_weights.shape[0], -1))


def _tangents(q):
    """d_theta r and d_zeta r in the local cylindrical frame (e_R, e_phi, e_Z)."""
    r, r_t, r_z = q["r"]
    _, z_t, z_z = q["z"]
    _, nu_t, nu_z = q["nu"]
    return np.stack([r_t, r * nu_t, z_t]), np.stack([r_z, r * (1.0 + nu_z), z_z])


def grad_psi(spectra, theta, zeta):
    """|grad psi| at the points (theta, zeta): Wb^-1 m^... in T m (per
    radian of flux)."""
    theta, zeta = np.broadcast_arrays(np.asarray(theta, dtype=float), np.asarray(zeta, dtype=float))
    q = _values_and_derivatives(spectra, theta.ravel(), zeta.ravel())
    d_theta, d_zeta = _tangents(q)
    area = np.linalg.norm(np.cross(d_theta, d_zeta, axis=0), axis=0)
    return (area / np.abs(q["sqrtg"][0])).reshape(theta.shape)


def b_from_geometry(spectra, iota, theta, zeta):
    """|d_zeta r + iota d_theta r| / |sqrt(g)|: |B| from the geometry alone,
    the check of the conventions."""
    q = _values_and_derivatives(spectra, np.ravel(theta), np.ravel(zeta))
    d_theta, d_zeta = _tangents(q)
    return np.linalg.norm(d_zeta + iota * d_theta, axis=0) / np.abs(q["sqrtg"][0])


# Points of the grid of the surface integrals, per half poloidal turn and per
# field period.
_GRID_COUNT = 64


def _grid(nfp, count=_GRID_COUNT):
    theta = np.arange(2 * count) * (math.pi / count)
    zeta = np.arange(count) * (2 * math.pi / (nfp * count))
    return np.meshgrid(theta, zeta, indexing="ij")


def volume_moments(spectra, nfp):
    """(V, integral of dR dphi dZ) of the region that the surface encloses
    (V = integral of R dR dphi dZ), each from the divergence theorem over
    the surface in the space (R, phi, Z); signs follow the surface's
    orientation."""
    q = _grid_values_and_derivatives(spectra, nfp, _GRID_COUNT)
    r, r_t, r_z = q["r"]
    z = q["z"][0]
    _, nu_t, nu_z = q["nu"]
    # Third component of d_theta x d_zeta of (R, phi, Z): R_theta phi_zeta - phi_theta R_zeta.
    normal = r_t * (1.0 + nu_z) - nu_t * r_z
    scale = 4 * math.pi ** 2
    return scale * np.mean(z * normal * r), scale * np.mean(z * normal)


def mean_sqrtg(spectra):
    """The (0, 0) harmonic of sqrt(g): dV/dpsi / (4 pi^2)."""
    axisymmetric = np.flatnonzero((spectra.m == 0) & (spectra.n == 0))
    return float(spectra.cos["sqrtg"][axisymmetric[0]])


def _transformed_surfaces(data, order, m, n):
    return [surface_spectra(data, row, m, n) for row in order]


def _polynomial_through_origin(s, values):
    """Coefficients a_1 .. a_k of sum a_j s^j through (s, values), with as many
    terms as points (interpolation), at most four (then least squares)."""
    degree = min(len(s), 4)
    matrix = np.stack([s ** power for power in range(1, degree + 1)], axis=1)
    return np.linalg.lstsq(matrix, values, rcond=None)[0]


def boundary_quantities(s, spectra, nfp):
    """(R, psi_edge, spread) of a file from its transformed surfaces at s.

    R: V/(2 pi A) of the boundary s = 1, extrapolated from the surfaces by a
    polynomial in s (at most cubic). psi_edge: the boundary toroidal flux
    per radian, from dV/ds = psi_edge dV/dpsi on every surface, V(s)
    interpolated through V(0) = 0 and dV/dpsi = 4 pi^2 sqrt(g)_00; the median
    over the surfaces, spread the largest relative departure of one surface
    from it. Its sign is the one that booz_xform's phi_b carries for VMEC
    files (minus the orientation of (theta, zeta) times the sign of sqrt(g))."""
    s = np.asarray(s, dtype=float)
    moments = np.array([volume_moments(surface, nfp) for surface in spectra])
    radii = moments[:, 0] / moments[:, 1]
    major_radius = float(np.polyval(np.polyfit(s, radii, min(len(s) - 1, 3)), 1.0))
    coefficients = _polynomial_through_origin(s, np.abs(moments[:, 0]))
    slope = sum(power * a * s ** (power - 1) for power, a in enumerate(coefficients, start=1))
    jacobians = np.array([mean_sqrtg(surface) for surface in spectra])
    estimates = -slope / (4 * math.pi ** 2 * np.abs(jacobians)) * np.sign(jacobians) * np.sign(moments[:, 0])
    psi_edge = float(np.median(estimates))
    return major_radius, psi_edge, float(np.max(np.abs(estimates / psi_edge - 1.0)))
