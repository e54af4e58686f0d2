"""A flock of field lines between neighbouring maxima of B."""

import ctypes
import dataclasses
import functools

import numpy as np

import _mivo_support

from . import _raw
from ._checks import thread_count
from ._library import library_call
from ._records import Record
from .fields import SurfaceField
from .orientation import Frame, oriented

def _pair(view):
    """The two reals of an array view (rank, type, shape, address), copied."""
    _, _, shape, address = view
    return np.ctypeslib.as_array((ctypes.c_double * shape[0]).from_address(address)).copy()


def _read_only(values):
    values = np.asarray(values, dtype=float)
    values.flags.writeable = False
    return values


# How the integrals along the lines are taken (see Flock).
QUADRATURES = ("fixed_nodes", "adaptive")


@dataclasses.dataclass(frozen=True)
class ChosenMaxima:
    """The maxima that bound the lines of a flock (`Flock.chosen_maxima`):
    phi_max (n x 2) in the flock's `frame`."""

    frame: Frame
    phi_max: np.ndarray


class Flock(Record):
    """The field lines that sample a flux surface, each running between the
    two neighbouring maxima of B that bound it, labelled along the contour of
    minimum B through the origin.

    The library rationalises iota and keeps at most `max_lines` lines. The
    flock keeps its field alive, and owns its library record: close it (or
    use it in a `with` block) to release it.

    A surface whose field points the other way round than the library needs
    (B_phi + iota B_theta < 0), or whose origin is not the minimum of B where
    a shift that stellarator symmetry allows puts it there, is computed in a
    `frame` that mends it (see `mivo.orientation`): `field` is the surface
    in that frame, `given_field` the one passed, and the per-line angles are
    those of the frame.

    Parameters
    ----------
    field : SurfaceField
        A `FourierField` or a `BoozerSurface`.
    iota : float, optional
        Rotational transform; by default the field's.
    m_pol, n_tor : int, optional
        Helicity of the contours of maximum B, both or neither; by default
        the field's (`SurfaceField.helicity`).
    max_lines : int, optional
        Largest number of field lines (default 64; 256 for results converged
        to about 1e-3).
    strict : bool, optional
        A failed sanity check raises `SanityCheckError` instead of warning
        with `SanityCheckWarning` (default False).
    threads : int, optional
        The lines are followed on up to this many threads (default one); the
        flock is the same bit for bit for any thread count.
    orient : bool, optional
        Bring the surface to the orientation the library needs (default
        True); False computes the surface as given.
    maxima_near : ChosenMaxima, optional
        The `chosen_maxima` of a flock with the same lines on a nearby
        field: where a line has more than two maxima, the one nearest to the
        earlier choice bounds it on each side, instead of the largest. The
        choice by height switches between maxima of nearly equal B under the
        smallest change of the field; carried over, the lines stay bounded
        by the same maxima as these move. Ignored when this flock is
        computed in another frame.
    origin : tuple of float, optional
        The shift `mivo.orientation.origin_at_minimum` finds for this field,
        when known (flocks on one surface can share it).
    quadrature : {"fixed_nodes", "adaptive"}, optional
        "fixed_nodes" (the default) refines only the maxima that can bound a
        line, by derivative steps, and takes every integral along a line,
        the Shaing-Callen pitch integrals of `coefficients` included, as a
        sum over one fixed node set per line; "adaptive" takes one adaptive
        integral per line and pitch, as the raw functions of `_mivo` do. The
        two agree within the adaptive integrals' tolerance (relative 1e-6);
        the fixed nodes cost a fraction of the time.

    Attributes
    ----------
    field : SurfaceField
        The surface in the frame the flock is computed in.
    given_field : SurfaceField
        The surface as passed.
    frame : Frame
        The frame of the computation.
    requested_iota : float
        The iota asked for, before the frame and the rationalisation.
    requested_helicity : tuple of int
        The (M_pol, N_tor) asked for.
    sanity_checks_passed : bool
        False when a sanity check of the library failed.
    split_maxima : bool
        Some line had more than two maxima (the library then took the
        largest on each side).
    labels, theta_0, phi_0, phi_max, phi_max_error, b_max, delta_eta, delta_aspect_ratio : numpy.ndarray
        Per-line results, read-only, in label order: the label xi_0, the
        starting point, the two maxima that bound each line (n x 2, rad and
        T) and their errors, and the variations of the bounce point and of
        the bounce integral over the lines.
    integral_lambda_b_over_b_squared, integral_one_over_b_squared : numpy.ndarray
        Line integrals, read-only, in label order.
    radial_drift, integral_nabla_s_over_b_squared : numpy.ndarray
        Line integrals, read-only, in label order.

    Raises
    ------
    TypeError
        When `field` is not a mivo field.
    ValueError
        When iota is not known, or only one of m_pol and n_tor is given.
    MivoValueError
        When the library refuses the helicity, nfp or iota (resonant).
    SanityCheckError
        With `strict`, when a sanity check fails.

    Examples
    --------
    >>> import mivo
    >>> field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    >>> with mivo.Flock(field) as flock:
    ...     print(len(flock), round(flock.iota, 6))
    55 0.909091
    """

    _kind = "flock"

    def __init__(self, field, iota=None, m_pol=None, n_tor=None, max_lines=64, *, strict=False, threads=1,
                 orient=True, maxima_near=None, origin=None, quadrature="fixed_nodes"):
        if not isinstance(field, SurfaceField):
            raise TypeError(f"field must be a mivo field (FourierField or a BoozerField surface), not {field!r}")
        if iota is None:
            iota = field.iota
            if iota is None:
                raise ValueError("the field does not know its rotational transform: give iota")
        if (m_pol is None) != (n_tor is None):
            raise ValueError("give both m_pol and n_tor, or neither")
        # Converted once, before any computation: a conversion that runs code
        # (__float__, __index__) cannot act on the records while they are in use.
        iota, max_lines = float(iota), int(max_lines)
        threads = thread_count(threads)
        if m_pol is None:
            m_pol, n_tor = field.helicity
        given_field, frame = field, Frame()
        requested_iota, requested_helicity = iota, (int(m_pol), int(n_tor))
        if orient:
            field, frame = oriented(field, iota, origin)
            iota = frame.iota(iota)
            m_pol, n_tor = frame.helicity(m_pol, n_tor)
        if quadrature not in QUADRATURES:
            raise ValueError(f"quadrature must be one of {QUADRATURES}, not {quadrature!r}")
        near = None
        if maxima_near is not None and maxima_near.frame == frame:
            near = np.ascontiguousarray(maxima_near.phi_max, dtype=float).ravel()
        building = library_call("building the flock of field lines", strict)
        with field._evaluating() as field_handle, building as outcome:
            handle, split = _mivo_support.make_flock_of_fieldlines(
                max_lines, iota, field_handle, float(m_pol), float(n_tor), float(field.nfp),
                threads=threads, maxima_near=near, quadrature=quadrature)
        super().__init__(handle, _raw.flock_finalise)
        self.field = field
        self.given_field = given_field
        self.frame = frame
        # What was asked for, before the frame and the library's rationalisation.
        self.requested_iota = requested_iota
        self.requested_helicity = requested_helicity
        self.split_maxima = bool(split)
        self.quadrature = quadrature
        self.sanity_checks_passed = outcome.sanity_checks_passed

    def __len__(self):
        return _raw.flock_length(self._live())

    def _summary(self):
        return (f"{len(self)} field lines, iota_flock = {self.iota:.6g} (rationalised), (M_pol, N_tor) = "
                f"({self.m_pol}, {self.n_tor}), on {self.field.description or 'a flux surface'}")

    def _scalar(self, name):
        return _raw.FLOCK_SCALARS[name](self._live())

    iota = property(lambda self: self._scalar("iota"), doc="rotational transform used (rationalised)")
    iota_p = property(lambda self: self._scalar("iota_p"), doc="label advance per period")
    i_ref = property(lambda self: self._scalar("i_ref"), doc="reference bounce integral")
    eta_b = property(lambda self: self._scalar("eta_b"), doc="boundary pitch parameter 1/B_max (1/T)")
    m_pol = property(lambda self: int(self._scalar("m_pol")), doc="M_pol of the contours of maximum B")
    n_tor = property(lambda self: int(self._scalar("n_tor")), doc="N_tor of the contours of maximum B")

    @property
    def chosen_maxima(self):
        """The maxima that bound the lines (`ChosenMaxima`), to carry over to
        a flock on a nearby field (`maxima_near`)."""
        return ChosenMaxima(self.frame, self.phi_max)

    @functools.cached_property
    def _lines(self):
        handle = self._live()
        columns = {name: [] for name in (*_raw.LINE_SCALARS, *_raw.LINE_PAIRS)}
        for index in range(1, len(self) + 1):
            line = _raw.flock_line(handle, index)
            for name, read in _raw.LINE_SCALARS.items():
                columns[name].append(read(line))
            for name, view in _raw.LINE_PAIRS.items():
                columns[name].append(_pair(view(line)))
        return {name: _read_only(values) for name, values in columns.items()}


def _line_column(name):
    return property(lambda self: self._lines[name], doc=f"{name} of every line, in label order (read-only)")


for _name in (*_raw.LINE_SCALARS, *_raw.LINE_PAIRS):
    setattr(Flock, _name, _line_column(_name))
del _name
