"""Magnetic fields on one flux surface: the Fourier-mode field and the
surfaces of a VMEC equilibrium in Boozer coordinates."""

import contextlib
import json
import math
import pathlib
import threading

import numpy as np

import _mivo_support

from . import _raw
from ._checks import flux_label, helicity_of_mode, input_file, integer, optional_float, regular_file, thread_count
from ._library import MivoValueError, library_call
from ._records import Record
from .orientation import Frame, FramedFunction, mode_phases
from .radial import NablaSFromGeometry, NablaSModes

# Samples per direction over one field period when the helicity of the
# contours of B is read off the field itself.
_HELICITY_SAMPLES = 32


class SurfaceField(Record):
    """What every field on one flux surface offers.

    |B| and its derivatives in Boozer angles (theta poloidal, phi toroidal,
    radians), the covariant components, and what is known of the surface
    (rotational transform, helicity, major radius, boundary flux, sign of
    the Jacobian). `FourierField` and `BoozerSurface` are the two kinds;
    `Flock` takes either.

    Quantities that the field does not know are None; the flock and the
    coefficients then need them as arguments.

    Parameters
    ----------
    handle : list of int
        The handle of the field's library record.
    destructor : callable or None
        Releases the record; None when another object owns it.
    nfp, iota, helicity, major_radius, psi_edge, sign_sqrtg, s, description
        What is known of the surface, as the attributes below.

    Attributes
    ----------
    nfp : int
        Number of field periods.
    iota : float or None
        Rotational transform of the surface.
    major_radius : float or None
        Major radius R (m).
    psi_edge : float or None
        Boundary toroidal flux per radian (Wb/rad), with the sign of the file.
    sign_sqrtg : int or None
        Sign of the Jacobian of (s, theta, phi).
    s : float or None
        Normalised toroidal flux of the surface.
    description : str
        Where the surface comes from, in words.
    frame : Frame
        How this surface relates to the surface as given (see `Frame`).
    """

    _kind = "field"
    # |grad s| on the surface where the field model lacks it (an evaluator of
    # mivo.radial), a scaling factor of the effective radius given with the
    # surface, where the surface's inputs come from (name -> text), and
    # findings about the surface that make its results doubtful.
    nabla_s = None
    dr_datheta = None
    sources = {}
    doubts = ()

    def __init__(self, handle, destructor, *, nfp, iota=None, helicity=None, major_radius=None,
                 psi_edge=None, sign_sqrtg=None, s=None, description=""):
        super().__init__(handle, destructor)
        self.nfp = int(nfp)
        self.iota = optional_float(iota)
        self._helicity = None if helicity is None else tuple(int(x) for x in helicity)
        self.major_radius = optional_float(major_radius)
        self.psi_edge = optional_float(psi_edge)
        self.sign_sqrtg = None if sign_sqrtg is None else int(sign_sqrtg)
        self.s = optional_float(s)
        self.description = description
        self.frame = Frame()

    def in_frame(self, frame):
        """This surface seen in another frame.

        Parameters
        ----------
        frame : Frame
            Shifted angles, mirrored toroidal angle, reversed field.

        Returns
        -------
        SurfaceField
            A new field of the same kind; its `frame` records the whole
            transformation from the surface as given.

        Raises
        ------
        NotImplementedError
            For a kind of field that cannot be seen in another frame.
        """
        raise NotImplementedError(f"{type(self).__name__} cannot be seen in another frame")

    def _framed_description(self, frame):
        return f"{self.description} ({frame.describe()})" if not frame.is_identity else self.description

    def _summary(self):
        known = [f"nfp = {self.nfp}"]
        for name, value, unit in (("s", self.s, ""), ("iota", self.iota, ""), ("R", self.major_radius, " m"),
                                  ("psi_edge", self.psi_edge, " Wb/rad")):
            if value is not None:
                known.append(f"{name} = {value:.6g}{unit}")
        if self._helicity is not None:
            known.append(f"helicity (M_pol, N_tor) = {self._helicity}")
        return f"{self.description or 'flux surface'}; {', '.join(known)}"

    # -- evaluation -------------------------------------------------------

    @contextlib.contextmanager
    def _evaluating(self):
        """The handle for library calls that evaluate this field, valid for
        the whole block (see `BoozerSurface`)."""
        yield self._live()

    def b_mod(self, theta, phi):
        """|B| at the given angles.

        Parameters
        ----------
        theta, phi : float or array_like
            Boozer angles (rad); arrays broadcast against each other.

        Returns
        -------
        float or numpy.ndarray
            |B| (T for SI inputs), a float for scalar angles, else an array
            of the broadcast shape. All points go to the library in one call.

        Raises
        ------
        ValueError
            When the field's record was closed.
        MivoError
            When the library fails to evaluate the field.
        """
        theta, phi = np.broadcast_arrays(np.asarray(theta, dtype=float), np.asarray(phi, dtype=float))
        values = np.empty(theta.size)
        # One library call for all points: the same values as a call per point.
        with self._evaluating() as handle, library_call("evaluating |B|"):
            _mivo_support.b_mod_many(handle, np.ravel(theta), np.ravel(phi), values)
        values = values.reshape(theta.shape)
        return values[()] if values.ndim == 0 else values

    @property
    def covariant_components(self):
        """(B_theta, B_phi): the covariant components of B (T m), tuple of float."""
        with self._evaluating() as handle, library_call("reading the covariant components"):
            return _raw.covariant_components(handle)

    @property
    def rel_accuracy(self):
        """Relative accuracy that the field claims for |B| (float)."""
        with self._evaluating() as handle:
            return _raw.rel_accuracy_b(handle)

    # -- contours ---------------------------------------------------------

    @property
    def helicity(self):
        """(M_pol, N_tor) of the contours of maximum B, tuple of int.

        Given with the field, or read off the largest non-constant Fourier
        mode of |B| sampled over one field period: (1, 0) for contours that
        close poloidally, (0, nfp) for contours that close toroidally.
        Reading it raises ValueError when the dominant mode gives no integer
        helicity (give m_pol and n_tor to `Flock` then).
        """
        if self._helicity is None:
            self._helicity = helicity_of_mode(*self._dominant_mode(), self.nfp)
        return self._helicity

    def _dominant_mode(self):
        """(m, n) of the largest non-constant mode of |B| sampled over one period."""
        count = _HELICITY_SAMPLES
        theta = np.arange(count) * (2 * math.pi / count)
        phi = np.arange(count) * (2 * math.pi / (self.nfp * count))
        spectrum = np.abs(np.fft.rfft2(self.b_mod(theta[None, :], phi[:, None])))
        spectrum[0, 0] = 0.0
        # Rows: toroidal frequency k (= -n, folded); columns: m >= 0.
        k, m = np.unravel_index(np.argmax(spectrum), spectrum.shape)
        n = -(k if k <= count // 2 else k - count)
        return (int(m), int(n)) if m else (0, abs(int(n)))


class FourierField(SurfaceField):
    r"""|B| on one surface from its Fourier modes.

    .. math::

        B(\theta, \varphi) = \sum_k b_{mn,k} \cos(m_k \theta - n_k N_{fp} \varphi)
                          + b^{\sin}_{mn,k} \sin(m_k \theta - n_k N_{fp} \varphi),

    in Boozer angles, n counting toroidal periods per field period, with the
    covariant components B_theta = b_theta and B_phi = b_phi. The library
    splines B on an n_grid x n_grid grid over one field period.

    The keyword-only arguments describe the surface where they are known;
    `Flock` and `coefficients` take them from the field.

    Parameters
    ----------
    m, n : array_like of int
        Poloidal and toroidal mode numbers, one per mode (n per field period).
    b_mn : array_like of float
        Cosine amplitudes of |B| (T for SI inputs).
    b_theta, b_phi : float
        Covariant components B_theta = I and B_phi = G (T m).
    nfp : int, optional
        Number of field periods (default 1).
    n_grid : int, optional
        Points per direction of the spline grid over one period (default 200).
    iota : float, optional
        Rotational transform of the surface.
    helicity : tuple of int, optional
        (M_pol, N_tor) of the contours of maximum B; by default read off the
        largest mode.
    major_radius : float, optional
        Major radius R (m).
    psi_edge : float, optional
        Boundary toroidal flux per radian (Wb/rad).
    sign_sqrtg : int, optional
        Sign of the Jacobian, +1 or -1.
    s : float, optional
        Normalised toroidal flux of the surface, for the record.
    description : str, optional
        Where the surface comes from, in words.
    b_mn_sin : array_like of float, optional
        Sine amplitudes of the same modes, for a field without stellarator
        symmetry (default none).
    nabla_s : callable, optional
        |grad s| as a function of (theta, phi) on the surface (1/m), for
        dr/dA_theta; a bare Fourier-mode field takes |grad s| = 1.
    dr_datheta : float, optional
        The scaling factor of the effective radius (m/Wb), used as given.
    sources : dict, optional
        Where R, psi_edge and sign_sqrtg come from (name -> text).
    doubts : sequence of str, optional
        Findings that make results on this surface doubtful.

    Raises
    ------
    ValueError
        For mode lists of unequal shapes or non-integer mode numbers.
    TypeError
        For a non-integer nfp or n_grid.
    MivoValueError
        When the library refuses the modes or the grid.

    See Also
    --------
    from_json, from_boozmn, load_surface

    Examples
    --------
    >>> import mivo
    >>> field = mivo.FourierField([0, 0], [0, 1], [1.0, -0.1], 0.0, 1.0, nfp=5, iota=0.9)
    >>> round(float(field.b_mod(0.0, 0.0)), 6)
    0.9
    """

    def __init__(self, m, n, b_mn, b_theta, b_phi, nfp=1, n_grid=200, *, iota=None, helicity=None,
                 major_radius=None, psi_edge=None, sign_sqrtg=None, s=None, description="", b_mn_sin=None,
                 nabla_s=None, dr_datheta=None, sources=None, doubts=()):
        m, n, b_mn = (np.asarray(values) for values in (m, n, b_mn))
        b_mn_sin = np.zeros(b_mn.shape) if b_mn_sin is None else np.asarray(b_mn_sin)
        if b_mn_sin.shape != b_mn.shape:
            raise ValueError("b_mn_sin must hold one sine amplitude per mode, as b_mn")
        for name, values in (("m", m), ("n", n), ("b_mn", b_mn)):
            if values.ndim != 1:
                raise ValueError(f"{name} must be a one-dimensional list of modes")
        for name, values in (("m", m), ("n", n)):
            if values.size and not np.all(np.equal(np.mod(values, 1), 0)):
                raise ValueError(f"mode numbers {name} must be integers")
        nfp = integer(nfp, "nfp")
        n_grid = integer(n_grid, "n_grid")
        modes = dict(m=m.astype(np.int32), n=n.astype(np.int32), b_mn=b_mn.astype(float),
                     b_theta_covariant=float(b_theta), b_phi_covariant=float(b_phi), nfp=nfp, n_grid=n_grid)
        with library_call("building the Fourier-mode field"):
            if np.any(b_mn_sin != 0):
                # Without stellarator symmetry: the sine half needs the
                # companion's constructor.
                handle = _mivo_support.fourier_field_with_sine_modes(b_mn_sin=b_mn_sin.astype(float), **modes)
            else:
                handle = _raw.fourier_field_init(**modes)
        super().__init__(handle, _raw.fourier_field_finalise, nfp=nfp, iota=iota,
                         helicity=helicity, major_radius=major_radius, psi_edge=psi_edge,
                         sign_sqrtg=sign_sqrtg, s=s, description=description)
        self.m = _read_only(m.astype(int))
        self.n = _read_only(n.astype(int))
        self.b_mn = _read_only(b_mn.astype(float))
        self.b_mn_sin = _read_only(b_mn_sin.astype(float))
        self.n_grid = n_grid
        self.nabla_s = nabla_s
        self.dr_datheta = optional_float(dr_datheta)
        self.sources = dict(sources or {})
        self.doubts = tuple(doubts)

    def in_frame(self, frame):
        b_theta, b_phi = frame.covariant(*self.covariant_components)
        n, b_cos, b_sin = mode_phases(self.m, self.n, self.nfp, self.b_mn, self.b_mn_sin, frame)
        field = FourierField(self.m, n, b_cos, b_theta, b_phi, nfp=self.nfp, n_grid=self.n_grid,
                             iota=frame.iota(self.iota),
                             helicity=None if self._helicity is None else frame.helicity(*self._helicity),
                             major_radius=self.major_radius, psi_edge=frame.psi_edge(self.psi_edge),
                             sign_sqrtg=frame.sign_sqrtg(self.sign_sqrtg), s=self.s,
                             description=self._framed_description(frame), b_mn_sin=b_sin,
                             nabla_s=None if self.nabla_s is None else FramedFunction(self.nabla_s, frame),
                             dr_datheta=frame.dr_datheta(self.dr_datheta), sources=self.sources,
                             doubts=self.doubts)
        field.frame = self.frame.then(frame)
        return field

    @classmethod
    def from_json(cls, path, n_grid=None):
        """The surface of a JSON mode list, in the format of the bundled
        `qi_surface.json`.

        The file holds the mode lists m, n, b_mn, nfp, b_theta_covariant and
        b_phi_covariant, and optionally iota, m_pol and n_tor, major_radius,
        psi_tor_edge, sign_sqrtg, s, description and n_grid (default 200),
        and |grad s| as modes (nabla_s_m, nabla_s_n, nabla_s_mn,
        nabla_s_mn_sin) or dr_datheta.

        Parameters
        ----------
        path : str or path-like
            The JSON file.
        n_grid : int, optional
            Spline grid; wins over the file's n_grid.

        Returns
        -------
        FourierField

        Raises
        ------
        FileNotFoundError
            When there is no such file.
        ValueError
            For a special file (directory, FIFO, device), a file that is not
            JSON, or missing mode lists.

        Examples
        --------
        >>> import mivo
        >>> field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
        >>> field.nfp, field.helicity
        (5, (0, 5))
        """
        try:
            data = json.loads(regular_file(path).read_text())
        except json.JSONDecodeError as error:
            raise ValueError(f"{path}: not a JSON file ({error})") from None
        except UnicodeDecodeError:
            raise ValueError(_not_a_json_text(path)) from None
        if not isinstance(data, dict):
            raise ValueError(f"{path}: expected a JSON object with the mode lists")
        missing = [key for key in ("m", "n", "b_mn", "b_theta_covariant", "b_phi_covariant") if key not in data]
        if missing:
            raise ValueError(f"{path}: missing {', '.join(missing)}")
        helicity = (data["m_pol"], data["n_tor"]) if "m_pol" in data and "n_tor" in data else None
        return cls(data["m"], data["n"], data["b_mn"], data["b_theta_covariant"], data["b_phi_covariant"],
                   nfp=data.get("nfp", 1), n_grid=n_grid or data.get("n_grid", 200), iota=data.get("iota"),
                   helicity=helicity, major_radius=data.get("major_radius"),
                   psi_edge=data.get("psi_tor_edge"), sign_sqrtg=data.get("sign_sqrtg"), s=data.get("s"),
                   description=data.get("description", ""), **_radial_entries(data, path))

    @classmethod
    def from_boozmn(cls, path, s=None, n_grid=200, min_amplitude=0.0, *, index=None):
        """The surface s of a boozmn file (the Boozer spectrum written by
        booz_xform), interpolated linearly in s between the transformed
        surfaces that bracket it; s within 1e-3 of a transformed surface is
        that surface (a `BoozmnWarning` says so), or `index` picks one.

        B_theta = I, B_phi = G, iota, nfp and the boundary flux per radian come
        from the file (the flux recovered from the geometry when `phi_b` is
        zero); the major radius is VMEC's Rmajor_p, V/(2 pi A) of the
        boundary, extrapolated from the transformed surfaces, and |grad s|
        comes from their geometry. The sign of the Jacobian is that of
        (G + iota I) times the sign of minus the boundary flux. A file
        without stellarator symmetry gives its sine half (bmns_b) too.

        Parameters
        ----------
        path : str or path-like
            The boozmn file.
        s : float, optional
            Normalised toroidal flux, within the transformed surfaces.
        n_grid : int, optional
            Spline grid of the field (default 200).
        min_amplitude : float, optional
            Modes with |B_mn| at most this are left out (default 0: none).
        index : int, optional
            The index-th transformed surface, in increasing s
            (`mivo.file_info(path).surfaces` lists them), instead of s.

        Returns
        -------
        FourierField
            With `sources` and `doubts` (a surface interpolated between
            transformed surfaces more than 0.05 apart in s is flagged).

        Raises
        ------
        ValueError
            For s outside the transformed surfaces, an index beyond them,
            both s and index or neither, or a file that is not a complete,
            consistent boozmn file.

        Examples
        --------
        >>> import mivo
        >>> field = mivo.FourierField.from_boozmn(mivo.example("boozmn_li383_1.4m.nc"), 0.5)
        >>> field.nfp
        3
        """
        # netCDF4 is imported when a boozmn file is first read, not with mivo.
        from .boozmn import read_boozmn_surface

        return cls._of_boozmn_surface(read_boozmn_surface(path, s, index), pathlib.Path(path).name, n_grid,
                                      min_amplitude)

    @classmethod
    def from_booz_xform(cls, booz, js=None, n_grid=200, min_amplitude=0.0, *, s=None):
        """The surface of a booz_xform object in memory that has run.

        Exactly what `from_boozmn` reads from the boozmn file that the object
        would write (`write_boozmn`), without the file.

        Parameters
        ----------
        booz : booz_xform.Booz_xform
            The object, after its `run()`.
        js : int, optional
            Its js-th transformed surface (of `compute_surfs`, in increasing
            s).
        n_grid : int, optional
            Spline grid of the field (default 200).
        min_amplitude : float, optional
            Modes with |B_mn| at most this are left out (default 0: none).
        s : float, optional
            The surface s between the transformed surfaces, instead of js.

        Returns
        -------
        FourierField

        Raises
        ------
        ValueError
            For an object that has not run, a surface it does not hold, or
            both js and s (or neither).
        """
        from .boozmn import booz_xform_contents, boozmn_surface

        surface = boozmn_surface(booz_xform_contents(booz), s, js)
        return cls._of_boozmn_surface(surface, "booz_xform", n_grid, min_amplitude)

    @classmethod
    def _of_boozmn_surface(cls, surface, name, n_grid, min_amplitude):
        keep = np.hypot(surface.b_mn, surface.b_mn_sin) > min_amplitude
        return cls(surface.m[keep], surface.n[keep], surface.b_mn[keep], surface.b_theta, surface.b_phi,
                   nfp=surface.nfp, n_grid=n_grid, iota=surface.iota, major_radius=surface.major_radius,
                   psi_edge=surface.psi_edge, sign_sqrtg=surface.sign_sqrtg, s=surface.s,
                   description=f"{name}, s = {surface.s:.6g}", b_mn_sin=surface.b_mn_sin[keep],
                   **_boozmn_radial(surface))


# Surfaces interpolated between transformed surfaces farther apart than this
# in s are flagged: the spectrum varies by more than linearly between them.
BOOZMN_GAP_FLAGGED = 0.05


def _boozmn_radial(surface):
    """The keyword arguments of FourierField that carry what a boozmn file
    says beyond |B|: |grad s| from its geometry, and where each input of the
    coefficients comes from."""
    nabla_s = NablaSFromGeometry(surface.geometry, surface.psi_edge) if surface.geometry is not None else None
    sources = {"major_radius": surface.major_radius_source, "psi_edge": surface.psi_edge_source,
               "sign_sqrtg": "sign of (G + iota I) times that of minus psi_edge"}
    doubts = []
    lower, upper = surface.bracket
    if lower < surface.s < upper and upper - lower > BOOZMN_GAP_FLAGGED:
        doubts.append(f"s = {surface.s:.6g} interpolated linearly between the transformed surfaces "
                      f"s = {lower:.4g} and {upper:.4g}")
    return {"nabla_s": nabla_s, "sources": sources, "doubts": doubts}


def _radial_entries(data, path):
    """|grad s| modes (nabla_s_m, nabla_s_n, nabla_s_mn, optionally
    nabla_s_mn_sin) or dr_datheta of a JSON mode list, as keyword arguments."""
    entries = {"dr_datheta": data.get("dr_datheta"), "sources": {}}
    if "nabla_s_mn" in data:
        try:
            entries["nabla_s"] = NablaSModes(data.get("nabla_s_m"), data.get("nabla_s_n"), data["nabla_s_mn"],
                                             data.get("nabla_s_mn_sin"), nfp=data.get("nfp", 1))
        except (TypeError, ValueError) as error:
            raise ValueError(f"{path}: nabla_s modes: {error}") from None
    for name, key in (("major_radius", "major_radius"), ("psi_edge", "psi_tor_edge"),
                      ("sign_sqrtg", "sign_sqrtg")):
        if key in data:
            entries["sources"][name] = f"{key} of {pathlib.Path(path).name}"
    return entries


def _read_only(values):
    values = np.array(values)
    values.flags.writeable = False
    return values


def _not_a_json_text(path):
    """Why a file that is not text is no JSON mode list, in the reader's terms."""
    try:
        kind = input_file(path).kind
    except (ValueError, OSError):
        return f"{path}: not a JSON mode list (the file is not text)"
    return f"{path}: a {kind} file, not a JSON mode list; mivo.load_surface(path, s) reads any kind"


# What to call instead of BoozerField.load for the files it does not read.
_NOT_A_WOUT = {
    "boozmn": "a boozmn file (a Boozer spectrum), not a VMEC wout file: read it with "
              "mivo.FourierField.from_boozmn(path, s) or mivo.load_surface(path, s)",
    "json": "a JSON mode list, not a VMEC wout file: read it with mivo.FourierField.from_json(path)",
}


def _wout_path(path):
    """The path of a wout file for the load, checked once: ValueError for a
    boozmn file or a JSON mode list, MivoValueError for an axisymmetric
    equilibrium (no toroidal modes), which the transform to Boozer
    coordinates cannot spline. A file of no recognised kind is left to the
    loader, which names what is wrong with it."""
    path = regular_file(path)
    try:
        checked = input_file(path)
    except (ValueError, OSError):
        return path
    if checked.kind in _NOT_A_WOUT:
        raise ValueError(f"{path}: {_NOT_A_WOUT[checked.kind]}")
    if checked.toroidal_modes == 0:
        raise MivoValueError(
            f"{path}: axisymmetric equilibria (no toroidal variation) are not supported on the VMEC route; "
            "transform the equilibrium with booz_xform and load its boozmn file (FourierField.from_boozmn)")
    return path


def _load_options(radial_order, angular_order, refinement, threads, toroidal_grid):
    """The keyword options of the library's loads, checked."""
    if toroidal_grid not in TOROIDAL_GRIDS:
        raise ValueError(f"toroidal_grid must be one of {TOROIDAL_GRIDS}, not {toroidal_grid!r}")
    return {"radial_spline_order": integer(radial_order, "radial_order"),
            "angular_spline_order": integer(angular_order, "angular_order"),
            "grid_refinement": integer(refinement, "refinement"), "threads": thread_count(threads),
            "toroidal_grid": toroidal_grid}


def _flat_amplitudes(values):
    """Amplitudes (mnmax, ns) flat with the mode fastest, as the library
    reads them; a flat array is taken as it is."""
    return np.ravel(np.asarray(values, dtype=float), order="F")


def _fix_in_frame(handle, s, frame):
    """Fixes a Boozer-field record to the surface s, its field operations
    seeing the surface in `frame`."""
    _raw.fix_to_surface(handle, s)
    _mivo_support.set_boozer_frame(handle, theta_shift=frame.theta_shift, phi_shift=frame.phi_shift,
                                   phi_sign=frame.phi_sign, field_sign=frame.field_sign)


# The toroidal grids of a load (see BoozerField.load).
TOROIDAL_GRIDS = ("per_period", "per_turn")
DEFAULT_TOROIDAL_GRID = "per_period"
DEFAULT_REFINEMENT = 7


class BoozerField(Record):
    """A VMEC equilibrium transformed to Boozer coordinates, one per object:
    any number of equilibria can be loaded in one process.

    Made by `load`; `surface(s)` gives the field on one flux surface, for
    `Flock`. The object owns its library record: close it (or use it in a
    `with` block) to release the equilibrium.

    Parameters
    ----------
    handle : list of int
        The handle of an empty `boozer_field_t` record, which `load` fills.

    Attributes
    ----------
    path : pathlib.Path or None
        The wout file it was loaded from.

    Examples
    --------
    >>> import mivo
    >>> with mivo.BoozerField.load(mivo.example("wout_li383_1.4m.nc"), refinement=3) as equilibrium:
    ...     surface = equilibrium.surface(0.5)
    ...     print(equilibrium.nfp, round(surface.iota, 3))
    3 0.559
    """

    _kind = "Boozer field"

    def __init__(self, handle):
        super().__init__(handle, _raw.boozer_field_finalise)
        self.path = None
        # Held while a surface has the record fixed to it for a computation.
        self._fixed = threading.RLock()
        # The surface of the computation running on the record, if any.
        self._computing_on = None

    @classmethod
    def load(cls, wout_path, radial_order=5, angular_order=5, refinement=DEFAULT_REFINEMENT, *, threads=1,
             toroidal_grid=DEFAULT_TOROIDAL_GRID, verbose=False):
        """Read a VMEC wout file and transform it to Boozer coordinates.

        Parameters
        ----------
        wout_path : str or path-like
            The VMEC wout file (netCDF).
        radial_order, angular_order : int, optional
            Orders of the splines in the radius and the angles, 3 to 5
            (default 5; an angular order of 4 is refused where the angular
            grid has an even number of intervals).
        refinement : int, optional
            Angular grid refinement of the transform (default 7 on the
            per-period grid).
        threads : int, optional
            The splines and the transform are computed on up to this many
            threads (default one); the equilibrium is the same bit for bit
            for any thread count.
        toroidal_grid : {"per_period", "per_turn"}, optional
            "per_period" (the default) gives the toroidal grid `refinement`
            intervals per period of the highest toroidal harmonic of one
            field period, as the poloidal grid has per period of the highest
            poloidal one; "per_turn" (the grid of `_mivo`'s
            boozer_field_init, at its refinement 5) counts the harmonic per
            toroidal turn, which makes the grid nfp times finer toroidally
            than the field period needs. The default refinement 7 on the
            per-period grid is closer to a fine reference than refinement 5
            on the per-turn grid, on fewer nodes for nfp >= 3 (the manual's
            Validation, "The load's grid").
        verbose : bool, optional
            Show the stages of the load on standard error (default: silent).

        Returns
        -------
        BoozerField

        Raises
        ------
        FileNotFoundError
            When there is no such file.
        ValueError
            For a special file, a boozmn file or a JSON mode list, or an
            unknown toroidal grid.
        MivoValueError
            For an axisymmetric equilibrium (which the transform cannot
            spline: load its boozmn file instead), or a file whose values no
            equilibrium can have (the message names the variable).
        TypeError
            For non-integer orders, refinement or threads.
        """
        path = _wout_path(wout_path)
        options = _load_options(radial_order, angular_order, refinement, threads, toroidal_grid)
        # The record exists before the load, so that a failed load releases it.
        equilibrium = cls(_raw.boozer_field_initialise())
        with library_call("loading the VMEC equilibrium", verbose=verbose):
            _mivo_support.load_boozer_equilibrium(equilibrium, str(path), **options)
        equilibrium.path = path
        return equilibrium

    @classmethod
    def from_arrays(cls, nfp, xm, xn, phi, iotaf, rmnc, zmns, lmns, *, rmns=None, zmnc=None, lmnc=None,
                    rmajor_p=0.0, radial_order=5, angular_order=5, refinement=DEFAULT_REFINEMENT, threads=1,
                    toroidal_grid=DEFAULT_TOROIDAL_GRID):
        """The same load from the variables of a wout file held in memory
        (VMEC++'s output, say), with no file written or read.

        Parameters
        ----------
        nfp : int
            Number of field periods.
        xm, xn : array_like
            Mode numbers of the mnmax modes (xn with the factor nfp, as in a
            wout file).
        phi, iotaf : array_like
            Toroidal flux (Wb) and rotational transform on the ns surfaces
            of the full grid.
        rmnc, zmns, lmns : array_like
            Amplitudes of R, Z (m) and lambda, shape (mnmax, ns); lmns on the
            half grid, as VMEC writes it.
        rmns, zmnc, lmnc : array_like, optional
            The other half of the amplitudes, all three for an equilibrium
            without stellarator symmetry.
        rmajor_p : float, optional
            Major radius (m); 0 takes the axis's.
        radial_order, angular_order, refinement, threads, toroidal_grid
            As for `load`.

        Returns
        -------
        BoozerField
            The equilibrium in Boozer coordinates.

        Raises
        ------
        MivoValueError
            Values that no equilibrium can have, as for a file.
        ValueError
            Arrays of inconsistent sizes, or only some of rmns, zmnc, lmnc.
        """
        options = _load_options(radial_order, angular_order, refinement, threads, toroidal_grid)
        amplitudes = {name: _flat_amplitudes(values) for name, values in
                      (("rmnc", rmnc), ("zmns", zmns), ("lmns", lmns), ("rmns", rmns), ("zmnc", zmnc),
                       ("lmnc", lmnc)) if values is not None}
        profiles = {name: np.ascontiguousarray(values, dtype=float).ravel() for name, values in
                    (("xm", xm), ("xn", xn), ("phi", phi), ("iotaf", iotaf))}
        equilibrium = cls(_raw.boozer_field_initialise())
        with library_call("loading the VMEC equilibrium"):
            _mivo_support.load_boozer_equilibrium_from_arrays(
                equilibrium, integer(nfp, "nfp"), rmajor_p=float(rmajor_p), **profiles, **amplitudes, **options)
        return equilibrium

    @classmethod
    def from_wout(cls, wout, **options):
        """`from_arrays` with the variables of a wout object in memory:
        anything with the attributes nfp, xm, xn, phi, iotaf, rmnc, zmns,
        lmns, lasym and Rmajor_p, such as VMEC++'s `VmecWOut` (the `wout` of
        `vmecpp.simsopt_compat.Vmec` after a run).

        Parameters
        ----------
        wout : object
            The equilibrium, its amplitudes shaped (mnmax, ns).
        **options
            The keyword options of `from_arrays`.

        Returns
        -------
        BoozerField
            The equilibrium in Boozer coordinates.

        Raises
        ------
        MivoValueError
            Values that no equilibrium can have.
        """
        asymmetric = {}
        if bool(getattr(wout, "lasym", False)):
            asymmetric = {"rmns": wout.rmns, "zmnc": wout.zmnc, "lmnc": wout.lmnc}
        return cls.from_arrays(int(wout.nfp), wout.xm, wout.xn, wout.phi, wout.iotaf, wout.rmnc, wout.zmns,
                               wout.lmns, rmajor_p=float(getattr(wout, "Rmajor_p", 0.0)), **asymmetric, **options)

    def _component(self, name):
        return _raw.BOOZER_COMPONENTS[name](self._live())

    def _summary(self):
        source = self.path.name if self.path else "VMEC equilibrium"
        return f"{source} in Boozer coordinates; nfp = {self.nfp}, R = {self.major_radius:.6g} m"

    nfp = property(lambda self: int(self._component("nfp")), doc="number of field periods")
    psi_edge = property(lambda self: self._component("psi_tor_edge"),
                        doc="boundary toroidal flux per radian (Wb), with the file's sign")
    major_radius = property(lambda self: self._component("r"), doc="major radius (m)")

    def iota(self, s):
        """Rotational transform on the surface s.

        Parameters
        ----------
        s : float or array_like
            Normalised toroidal flux, 0 <= s <= 1.

        Returns
        -------
        float or numpy.ndarray
            A float for one s, an array of the shape of s for an array.

        Raises
        ------
        ValueError
            For an s outside [0, 1] or a closed equilibrium.
        """
        surfaces = np.asarray(s, dtype=float)
        flat = [flux_label(value, "s", closed=True) for value in surfaces.ravel()]
        with library_call("reading the rotational transform"):
            handle = self._live()
            values = np.array([_raw.boozer_iota(handle, value) for value in flat]).reshape(surfaces.shape)
        return float(values) if values.ndim == 0 else values

    @contextlib.contextmanager
    def _fixed_for(self, s, frame=Frame()):
        """The handle of the record fixed to the surface s, seen in `frame`,
        for one computation of the package. Until the block ends, the record
        is held: a raw `fix_to_surface`, a component write or `close()` (from
        another thread, or from code that an argument runs) raises ValueError
        instead of moving or freeing the record under the computation. Blocks
        nest on one surface in one frame; a nested block on another is
        refused."""
        with self._fixed:
            handle = self._live()
            outer = self._computing_on
            if outer is None:
                _fix_in_frame(handle, s, frame)
                _mivo_support.hold_unchanged(handle)
            elif outer != (s, frame):
                raise ValueError(f"the equilibrium is in use by a computation on the surface s = {outer[0]:.6g}"
                                 f"{'' if outer[1].is_identity else ' (' + outer[1].describe() + ')'}; the "
                                 f"surface s = {s:.6g} must wait until it has ended")
            self._computing_on = (s, frame)
            try:
                yield handle
            finally:
                self._computing_on = outer
                if outer is None:
                    _mivo_support.release_unchanged(handle)

    def surface(self, s, helicity=None):
        """The field on one flux surface.

        Parameters
        ----------
        s : float
            Normalised toroidal flux, 0 < s <= 1.
        helicity : tuple of int, optional
            (M_pol, N_tor) of the contours of maximum B; by default read off
            the largest mode of |B| on the surface.

        Returns
        -------
        BoozerSurface
            The surface, which keeps the equilibrium alive.

        Raises
        ------
        ValueError
            For s outside (0, 1] or a closed equilibrium.
        """
        return BoozerSurface(self, s, helicity)


class BoozerSurface(SurfaceField):
    """One flux surface of a `BoozerField`, which it keeps alive.

    Made by `BoozerField.surface`. The surfaces of one equilibrium share its
    library record: before every call of the package that evaluates the
    field, the record is fixed to this surface, and stays so until the call
    returns, also when surfaces are computed by several Python threads at
    once (their calls then take turns). Code that hands `_handle` to the
    raw functions itself should call `fix()` first.

    Parameters
    ----------
    equilibrium : BoozerField
        The loaded equilibrium.
    s : float
        Normalised toroidal flux, 0 < s <= 1.
    helicity : tuple of int, optional
        (M_pol, N_tor) of the contours of maximum B.
    frame : Frame, optional
        The frame the surface is seen in (default: as given).

    Attributes
    ----------
    equilibrium : BoozerField
        The equilibrium of the surface.
    sources : dict
        Where R, psi_edge and sign_sqrtg come from (name -> text).
    """

    def __init__(self, equilibrium, s, helicity=None, frame=Frame()):
        s = flux_label(s, "s", closed=False)
        self.equilibrium = equilibrium
        handle = equilibrium._live()
        name = equilibrium.path.name if equilibrium.path else "VMEC equilibrium"
        super().__init__(handle, None, nfp=equilibrium.nfp, iota=frame.iota(equilibrium.iota(s)), helicity=helicity,
                         major_radius=equilibrium.major_radius, psi_edge=frame.psi_edge(equilibrium.psi_edge), s=s,
                         description=f"{name}, s = {s:.6g}")
        self.frame = frame
        self.description = self._framed_description(frame)
        self.sign_sqrtg = self._jacobian_sign()
        self.sources = {"major_radius": "Rmajor_p of the wout file: V/(2 pi A) of the boundary",
                        "psi_edge": "phi of the wout file at the boundary, per radian",
                        "sign_sqrtg": "sign of the Boozer Jacobian at theta = phi = 0"}

    def in_frame(self, frame):
        helicity = None if self._helicity is None else frame.helicity(*self._helicity)
        return BoozerSurface(self.equilibrium, self.s, helicity, frame=self.frame.then(frame))

    def _live(self):
        """Fix the shared record to this surface (in its frame) and return
        its handle, for raw `_mivo` calls; ValueError once the surface or
        its equilibrium was closed."""
        handle = super()._live()
        self.equilibrium._live()
        _fix_in_frame(handle, self.s, self.frame)
        return handle

    fix = _live

    @contextlib.contextmanager
    def _evaluating(self):
        # The threaded routines release the interpreter lock while they
        # evaluate, and a computation makes several calls: nothing may fix
        # the shared record to another surface meanwhile.
        Record._live(self)
        with self.equilibrium._fixed_for(self.s, self.frame) as handle:
            yield handle

    def _jacobian_sign(self):
        with self._evaluating() as handle, library_call("evaluating the Jacobian"):
            _, sqrtg, _ = _raw.boozer_b_sqrtg_db_dx(
                handle, 0.0, 0.0, np.zeros(3))
        return 1 if sqrtg > 0 else -1
