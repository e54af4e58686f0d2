"""Reading one flux surface from a boozmn file, the Boozer spectrum that the
booz_xform code writes (netCDF).

Layout: `jlist` names the transformed surfaces as 1-based indices j of
VMEC's half grid, s = (j - 1.5)/(ns_b - 1); `bmnc_b` and `rmnc_b` hold one row
per transformed surface in that order; `ixm_b`, `ixn_b` are the mode numbers,
the toroidal ones including the factor nfp_b; the profiles `iota_b`, `buco_b`
(I = B_theta) and `bvco_b` (G = B_phi) hold one value per half-grid surface
(index 0 unused); `phi_b` is the toroidal flux on the full grid.
"""

from __future__ import annotations

import dataclasses
import math
import os
import warnings

import netCDF4
import numpy as np

import _mivo_support

from . import boozmn_geometry
from ._checks import regular_file
from ._library import LIBRARY

# The library's 2 pi when it turns the flux into a flux per radian, so that
# both routes to an equilibrium give the same boundary flux.
_TWO_PI = 6.28318530717958


@dataclasses.dataclass(frozen=True)
class BoozmnSurface:
    s: float
    nfp: int
    m: np.ndarray
    n: np.ndarray  # per field period
    b_mn: np.ndarray
    b_mn_sin: np.ndarray  # zero for a stellarator-symmetric file
    iota: float
    b_theta: float
    b_phi: float
    major_radius: float
    psi_edge: float | None
    sign_sqrtg: int | None
    # Where R and psi_edge come from; the geometry of the surface (None when
    # the file has none); the transformed surfaces that bracket s.
    major_radius_source: str = "the (0, 0) Boozer harmonic of R on the surface"
    psi_edge_source: str = "phi_b of the file"
    geometry: boozmn_geometry.SurfaceSpectra | None = None
    bracket: tuple[float, float] | None = None


def _read(path):
    path = _complete_file(path)
    try:
        return _variables(path)
    except (OSError, RuntimeError, UnicodeDecodeError, KeyError, IndexError) as error:
        raise ValueError(f"{path}: not a readable netCDF file ({error})") from None


def _variables(path):
    with netCDF4.Dataset(path) as data:
        data.set_auto_mask(False)
        missing = [name for name in ("jlist", "ixm_b", "ixn_b", "bmnc_b", "iota_b", "buco_b", "bvco_b",
                                     "nfp_b", "ns_b") if name not in data.variables]
        if missing:
            raise ValueError(f"{path}: not a boozmn file (missing {', '.join(missing)})")
        return {name: np.array(variable[...]) for name, variable in data.variables.items()
                if name in ("jlist", "ixm_b", "ixn_b", "bmnc_b", "rmnc_b", "iota_b", "buco_b", "bvco_b",
                            "phi_b", "nfp_b", "ns_b", "mboz_b", "nboz_b", *_ASYMMETRIC_HALVES,
                            *boozmn_geometry.GEOMETRY_VARIABLES)}


# The halves that only a file without stellarator symmetry holds: bmns_b,
# the sine amplitudes of |B| (same phase m theta_B - n zeta_B as bmnc_b).
_ASYMMETRIC_HALVES = ("bmns_b",)


# How far a surface's s, printed and read back, lies from the file's own.
_ROUNDING = 64 * np.finfo(float).eps


def _within_rounding(grid, s):
    """s moved onto the end of the grid that it misses by rounding only (the
    file's own surface s = (j - 1.5)/(ns - 1), printed and read back)."""
    tolerance = _ROUNDING * max(abs(grid[0]), abs(grid[-1]), 1.0)
    if grid[0] - tolerance <= s < grid[0]:
        return float(grid[0])
    if grid[-1] < s <= grid[-1] + tolerance:
        return float(grid[-1])
    return s


def _complete_file(path):
    """The path of a regular file whose size is what its netCDF header
    describes: the netCDF library reads the missing tail of a file that was
    cut short as zeros (or fill values), without an error."""
    path = regular_file(path)
    LIBRARY.ensure_raising()
    try:
        _mivo_support.check_netcdf_complete(str(path))
    except _mivo_support.FatalError as error:
        text = " ".join(line.strip() for line in str(error).splitlines())
        raise ValueError(f"{path}: not a complete, readable netCDF file ({text})") from None
    return path


# Bounds of what booz_xform can have written: field periods of a device,
# mode numbers far above any resolution.
_MAX_FIELD_PERIODS = 1000
_MAX_MODE_NUMBER = 10000
_MAX_IOTA = 1000.0


class _Contents:
    """Checks of the variables of a boozmn file against each other and
    against what a field on a torus allows; each failure is a ValueError of
    one line that names the file and the variable."""

    def __init__(self, path, data):
        self.path, self.data = path, data

    def refuse(self, text):
        raise ValueError(f"{self.path}: {text}")

    def array(self, name, ndim, integer=False):
        values = np.asarray(self.data[name])
        kind = "iu" if integer else "iuf"
        if values.ndim != ndim or values.dtype.kind not in kind:
            self.refuse(f"{name} must be a {ndim}-dimensional array of {'integers' if integer else 'numbers'}, "
                        f"not {values.dtype} of shape {values.shape}")
        return values

    def count(self, name, low, high):
        value = int(self.array(name, 0, integer=True))
        if not low <= value <= high:
            self.refuse(f"{name} = {value} must lie in [{low}, {high}]")
        return value

    def finite(self, name, values):
        bad = np.flatnonzero(~np.isfinite(np.asarray(values, dtype=float)).ravel())
        if bad.size:
            self.refuse(f"{name} holds a value that is not finite ({np.ravel(values)[bad[0]]}) at entry {bad[0]}")

    def shaped(self, name, shape):
        values = self.array(name, len(shape))
        if values.shape != shape:
            self.refuse(f"{name} has shape {values.shape}, expected {shape}")
        return values

    def check(self):
        ns = self.count("ns_b", 2, np.iinfo(np.int32).max)
        nfp = self.count("nfp_b", 1, _MAX_FIELD_PERIODS)
        # Every profile has one value per half-grid surface (index 0 unused):
        # their lengths check ns_b before anything of its size is made.
        for name in ("iota_b", "buco_b", "bvco_b"):
            self.finite(name, self.shaped(name, (ns,))[1:])
        if np.abs(self.data["iota_b"][1:]).max() > _MAX_IOTA:
            self.refuse(f"iota_b holds a rotational transform beyond {_MAX_IOTA:g} turns per turn")
        if "phi_b" in self.data:
            self.finite("phi_b", self.shaped("phi_b", (ns,)))
        jlist = self.array("jlist", 1, integer=True)
        if jlist.size == 0 or jlist.min() < 2 or jlist.max() > ns or np.unique(jlist).size != jlist.size:
            self.refuse(f"jlist must list distinct surfaces from 2 to ns_b = {ns}")
        m = self.array("ixm_b", 1, integer=True)
        n = self.shaped("ixn_b", m.shape)
        if m.size == 0 or m.min() < 0 or m.max() > _MAX_MODE_NUMBER or np.abs(n).max() > _MAX_MODE_NUMBER * nfp:
            self.refuse(f"the mode numbers must be integers, ixm_b from 0 to {_MAX_MODE_NUMBER} and ixn_b of "
                        f"magnitude at most {_MAX_MODE_NUMBER} nfp_b")
        for name in ("bmnc_b", "rmnc_b", *_ASYMMETRIC_HALVES, *boozmn_geometry.GEOMETRY_VARIABLES):
            if name in self.data:
                self.finite(name, self.shaped(name, (jlist.size, m.size)))
        self.positive_mean("bmnc_b", "|B|", m, n)
        if "rmnc_b" in self.data:
            self.positive_mean("rmnc_b", "R", m, n)

    def positive_mean(self, name, quantity, m, n):
        """The (0, 0) amplitude, the mean of a positive quantity over each
        surface, is positive, and no other amplitude exceeds twice it."""
        mean = np.flatnonzero((m == 0) & (n == 0))
        if mean.size != 1:
            self.refuse(f"{name}: the modes must include m = n = 0 once")
        rows = np.asarray(self.data[name], dtype=float)
        means = rows[:, mean[0]]
        if not np.all(means > 0):
            self.refuse(f"{name}: the m = n = 0 amplitude, the mean of {quantity} on a surface, must be positive, "
                        f"not {means.min()}")
        if np.any(np.abs(rows) > 2 * means[:, None]):
            self.refuse(f"{name}: an amplitude exceeds twice the mean of {quantity}, which would make it negative")


def _bracket(grid, s):
    """Indices and weights of linear interpolation on an increasing grid."""
    s = _within_rounding(grid, s)
    if s < grid[0] or s > grid[-1] or not math.isfinite(s):
        raise ValueError(
            f"s = {s} lies outside the transformed surfaces of the file, s = {grid[0]:.6g} ... {grid[-1]:.6g}"
        )
    upper = min(int(np.searchsorted(grid, s, side="right")), len(grid) - 1)
    lower = max(upper - 1, 0)
    if grid[upper] == grid[lower]:
        return lower, upper, 0.0
    return lower, upper, (s - grid[lower]) / (grid[upper] - grid[lower])


def _interpolate(rows, grid, s):
    lower, upper, weight = _bracket(grid, s)
    return (1.0 - weight) * rows[lower] + weight * rows[upper]


# A surface asked for within this distance in s of a transformed surface is
# that surface: s printed to a few digits (0.49 for 23.5/48) means it.
SNAP_TOLERANCE = 1e-3


@dataclasses.dataclass(frozen=True)
class BoozmnContents:
    """A boozmn file read and checked as a whole: its variables, and the
    transformed surfaces in increasing s (`order` maps them to the rows of
    the file's arrays)."""

    path: str
    data: dict
    nfp: int
    ns: int
    surfaces: np.ndarray
    order: np.ndarray
    # What the geometry's boundary quantities are kept under: the file's
    # path, modification time and size; None for a booz_xform object.
    cache_key: tuple | None = None

    @property
    def m(self):
        return np.asarray(self.data["ixm_b"], dtype=int)

    @property
    def n(self):
        """Toroidal mode numbers per field period."""
        return np.asarray(self.data["ixn_b"], dtype=int) // self.nfp

    @property
    def b_mn(self):
        """The cosine amplitudes of |B|, one row per transformed surface in increasing s."""
        return np.asarray(self.data["bmnc_b"])[self.order]

    @property
    def iota(self):
        """The rotational transform on the transformed surfaces."""
        return np.interp(self.surfaces, self.half_grid, np.asarray(self.data["iota_b"], dtype=float)[1:])

    @property
    def half_grid(self):
        return (np.arange(1, self.ns) - 0.5) / (self.ns - 1)

    @property
    def symmetric(self):
        return "bmns_b" not in self.data

    def surface_s(self, s=None, index=None):
        """The s of the surface asked for: the `index`-th transformed surface
        (increasing s), or s itself, taken as a transformed surface within
        SNAP_TOLERANCE of it (with a `BoozmnWarning` that says so)."""
        if (s is None) == (index is None):
            raise ValueError("give the surface by s or by index, one of the two")
        if index is not None:
            if not 0 <= int(index) < len(self.surfaces):
                raise ValueError(f"{self.path}: surface index {index} outside 0 ... {len(self.surfaces) - 1} (the "
                                 f"file's transformed surfaces, in increasing s; mivo info lists them)")
            return float(self.surfaces[int(index)])
        s = float(s)
        nearest = int(np.argmin(np.abs(self.surfaces - s))) if math.isfinite(s) else 0
        distance = abs(s - self.surfaces[nearest])
        if distance <= _ROUNDING * max(1.0, abs(s)):
            return s  # the surface itself, printed and read back
        if distance <= SNAP_TOLERANCE:
            warnings.warn(f"{self.path}: s = {s:g} taken as the transformed surface s = {self.surfaces[nearest]:.7g} "
                          f"(index {nearest}), within {SNAP_TOLERANCE:g} of it", BoozmnWarning, stacklevel=4)
            return float(self.surfaces[nearest])
        return s


def read_boozmn_contents(path):
    """The `BoozmnContents` of a boozmn file, checked as a whole; a file
    that is not what it claims is a ValueError naming it."""
    data = _read(path)
    status = os.stat(path)
    return _contents(path, data, (os.fspath(path), status.st_mtime_ns, status.st_size))


def booz_xform_contents(booz):
    """The `BoozmnContents` of a booz_xform object in memory that has run:
    what its boozmn file would hold (surfaces j = compute_surfs + 2 of the
    half grid of ns_in + 1 surfaces, the profiles with their unused first
    entry, nu = -(the file's pmns_b)), checked as a file is."""
    if np.asarray(getattr(booz, "bmnc_b", ())).size == 0:
        raise ValueError("the booz_xform object holds no Boozer spectrum: call its run() first")

    def rows(name, sign=1.0):
        return sign * np.asarray(getattr(booz, name), dtype=float).T

    ns = int(booz.ns_in) + 1
    data = {"jlist": np.asarray(booz.compute_surfs, dtype=int) + 2, "ixm_b": np.asarray(booz.xm_b, dtype=int),
            "ixn_b": np.asarray(booz.xn_b, dtype=int), "nfp_b": np.asarray(int(booz.nfp)), "ns_b": np.asarray(ns),
            "mboz_b": np.asarray(int(booz.mboz)), "nboz_b": np.asarray(int(booz.nboz)),
            "bmnc_b": rows("bmnc_b"), "rmnc_b": rows("rmnc_b"), "zmns_b": rows("zmns_b"),
            "pmns_b": rows("numns_b", -1.0), "gmn_b": rows("gmnc_b"),
            **{name: np.concatenate([[0.0], np.asarray(getattr(booz, source), dtype=float)])
               for name, source in (("iota_b", "iota"), ("buco_b", "Boozer_I_all"), ("bvco_b", "Boozer_G_all"))}}
    if bool(booz.asym):
        data.update(bmns_b=rows("bmns_b"), rmns_b=rows("rmns_b"), zmnc_b=rows("zmnc_b"),
                    pmnc_b=rows("numnc_b", -1.0), gmns_b=rows("gmns_b"))
    flux = float(booz.toroidal_flux)
    if flux:
        data["phi_b"] = np.linspace(0.0, flux, ns)
    return _contents("the booz_xform object", data)


def _contents(path, data, cache_key=None):
    _Contents(path, data).check()
    nfp = int(data["nfp_b"])
    ns = int(data["ns_b"])
    if np.any(np.asarray(data["ixn_b"]) % nfp):
        raise ValueError(f"{path}: toroidal mode numbers are not multiples of nfp = {nfp}")
    surfaces = (np.asarray(data["jlist"], dtype=float) - 1.5) / (ns - 1)
    order = np.argsort(surfaces)
    return BoozmnContents(str(path), data, nfp, ns, surfaces[order], order, cache_key)


def read_boozmn_surface(path, s=None, index=None):
    """The spectrum and surface quantities at s (or of the `index`-th
    transformed surface), interpolated linearly in s between the transformed
    surfaces (exact on one of them)."""
    return boozmn_surface(read_boozmn_contents(path), s, index)


def boozmn_surface(contents, s=None, index=None):
    """`read_boozmn_surface` of contents read already (a file's, or those
    of a booz_xform object)."""
    s = contents.surface_s(s, index)
    data, nfp, surfaces, order = contents.data, contents.nfp, contents.surfaces, contents.order
    toroidal = np.asarray(data["ixn_b"])
    half_grid = contents.half_grid

    def profile(name):
        return float(np.interp(s, half_grid, np.asarray(data[name], dtype=float)[1:]))

    b_mn = _interpolate(np.asarray(data["bmnc_b"])[order], surfaces, s)
    b_mn_sin = (_interpolate(np.asarray(data["bmns_b"])[order], surfaces, s) if "bmns_b" in data
                else np.zeros_like(b_mn))
    m = np.asarray(data["ixm_b"], dtype=int)
    n = toroidal // nfp
    iota, b_theta, b_phi = profile("iota_b"), profile("buco_b"), profile("bvco_b")
    major_radius = None
    if "rmnc_b" in data:
        axisymmetric = np.flatnonzero((m == 0) & (n == 0))
        major_radius = float(_interpolate(np.asarray(data["rmnc_b"])[order], surfaces, s)[axisymmetric[0]])
    psi_edge = sign_sqrtg = None
    if "phi_b" in data:
        phi_edge = float(np.asarray(data["phi_b"])[-1])
        psi_edge = phi_edge / _TWO_PI
        # The sign of the Boozer Jacobian (G + iota I)/B^2 times the flux
        # function, whose sign is that of minus the file's flux.
        sign_sqrtg = 1 if (b_phi + iota * b_theta) * -phi_edge > 0 else -1
    surface = BoozmnSurface(s=s, nfp=nfp, m=m, n=n, b_mn=b_mn, b_mn_sin=b_mn_sin, iota=iota, b_theta=b_theta,
                            b_phi=b_phi,
                            major_radius=major_radius, psi_edge=psi_edge, sign_sqrtg=sign_sqrtg)
    return _with_geometry(surface, contents)


def _with_geometry(surface, contents):
    """The surface with its geometry, the boundary major radius (the
    definition of the wout route) and, when the file's flux is zero, the
    flux recovered from the geometry."""
    data, surfaces, order, path = contents.data, contents.surfaces, contents.order, contents.path
    m, n = np.asarray(data["ixm_b"]), np.asarray(data["ixn_b"])
    transformed = [boozmn_geometry.surface_spectra(data, row, m, n) for row in order]
    lower, upper, weight = _bracket(surfaces, surface.s)
    changes = {"bracket": (float(surfaces[lower]), float(surfaces[upper]))}
    if transformed[0] is None:
        return dataclasses.replace(surface, **changes)
    changes["geometry"] = boozmn_geometry.blend(transformed[lower], transformed[upper], weight)
    major_radius, psi_edge, spread = _boundary_quantities(contents.cache_key, surfaces, transformed, surface.nfp)
    changes["major_radius"] = major_radius
    changes["major_radius_source"] = (
        "V/(2 pi A) of the boundary (as VMEC's Rmajor_p), extrapolated from the transformed surfaces")
    if not surface.psi_edge:
        changes["psi_edge"] = psi_edge
        changes["sign_sqrtg"] = 1 if (surface.b_phi + surface.iota * surface.b_theta) * -psi_edge > 0 else -1
        changes["psi_edge_source"] = (f"recovered from dV/ds = psi_edge dV/dpsi of the transformed surfaces "
                                      f"(spread {spread:.1e}): the file's phi_b is zero")
        warnings.warn(f"{path}: phi_b is zero; psi_edge = {psi_edge:.8g} Wb recovered from the geometry of "
                      f"the transformed surfaces (relative spread {spread:.1e})", BoozmnWarning, stacklevel=4)
    return dataclasses.replace(surface, **changes)


# (path, modification time, size) -> what the transformed surfaces say of the
# boundary: computed once per file, as a scan asks for many surfaces of it.
_BOUNDARY_CACHE = {}


def _boundary_quantities(key, surfaces, transformed, nfp):
    if key is None:
        return boozmn_geometry.boundary_quantities(surfaces, transformed, nfp)
    if key not in _BOUNDARY_CACHE:
        if len(_BOUNDARY_CACHE) > 16:
            _BOUNDARY_CACHE.clear()
        _BOUNDARY_CACHE[key] = boozmn_geometry.boundary_quantities(surfaces, transformed, nfp)
    return _BOUNDARY_CACHE[key]


class BoozmnWarning(UserWarning):
    """Something of a boozmn file had to be recovered or approximated."""


def transformed_surfaces(path):
    """The s of the file's transformed surfaces, increasing."""
    data = _read(path)
    return np.sort((np.asarray(data["jlist"], dtype=float) - 1.5) / (int(data["ns_b"]) - 1))
