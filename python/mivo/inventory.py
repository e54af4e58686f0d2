"""What a file holds, before anything is computed on it: its kind, field
periods and symmetry, resolution, surfaces, rotational transform and the
candidate helicities of its largest modes of |B| (`mivo info FILE`)."""

from __future__ import annotations

import dataclasses
import json

import numpy as np

from ._checks import helicity_of_mode, input_file

# Modes of |B| listed as helicity candidates, largest first.
_CANDIDATES = 4


@dataclasses.dataclass(frozen=True)
class Candidate:
    """A mode (m, n per field period) of |B| on surface `s`, its amplitude
    (T) and the helicity (M_pol, N_tor) of its contours (None when it has
    none: m not a multiple of n)."""

    s: float
    m: int
    n: int
    amplitude: float
    helicity: tuple[int, int] | None


@dataclasses.dataclass(frozen=True)
class FileInfo:
    """What `file_info` reads off a file.

    surfaces: the s of the surfaces the file gives on its own (the
    transformed surfaces of a boozmn file, in increasing order: `--surface K`
    and `FourierField.from_boozmn(path, index=K)` pick the K-th; a JSON mode
    list's one surface; empty for a wout file, which gives any s). iota: the
    rotational transform at some s, {s: iota}."""

    path: str
    kind: str
    nfp: int
    stellarator_symmetric: bool
    resolution: dict
    surfaces: tuple[float, ...]
    iota: dict
    candidates: tuple[Candidate, ...]

    def to_dict(self):
        return dataclasses.asdict(self)


def file_info(path):
    """What a wout, boozmn or JSON file holds, read before anything is
    computed on it.

    Parameters
    ----------
    path : str or path-like
        The file, recognised by its content.

    Returns
    -------
    FileInfo

    Raises
    ------
    FileNotFoundError
        When there is no such file.
    ValueError
        For a file of no recognised kind, or a boozmn file that is not
        complete and consistent.

    Examples
    --------
    >>> import mivo
    >>> info = mivo.file_info(mivo.example("boozmn_li383_1.4m.nc"))
    >>> info.kind, info.nfp, len(info.surfaces)
    ('boozmn', 3, 5)
    >>> info.candidates[0].helicity
    (1, 0)
    """
    checked = input_file(path)
    read = {"wout": _wout_info, "boozmn": _boozmn_info, "json": _json_info}[checked.kind]
    return read(checked)


def _candidates(s, m, n, amplitudes, nfp):
    """The largest non-constant modes, largest first."""
    amplitudes = np.abs(np.asarray(amplitudes, dtype=float))
    amplitudes[(np.asarray(m) == 0) & (np.asarray(n) == 0)] = 0.0
    chosen = np.argsort(amplitudes)[::-1][:_CANDIDATES]
    return tuple(Candidate(float(s), int(m[k]), int(n[k]), float(amplitudes[k]), _helicity(m[k], n[k], nfp))
                 for k in chosen if amplitudes[k] > 0)


def _helicity(m, n, nfp):
    try:
        return helicity_of_mode(m, n, nfp)
    except ValueError:
        return None


def _netcdf_variables(path, names):
    # netCDF4 is imported when a netCDF file is first read, not with mivo.
    import netCDF4

    with netCDF4.Dataset(path) as data:
        data.set_auto_mask(False)
        return {name: np.array(data.variables[name][...]) for name in names if name in data.variables}


def _wout_info(checked):
    data = _netcdf_variables(checked.path, ("nfp", "ns", "mpol", "ntor", "mnmax", "mnmax_nyq", "lasym__logical__",
                                            "iotaf", "bmnc", "xm_nyq", "xn_nyq"))
    nfp, ns = int(data["nfp"]), int(data["ns"])
    s_full = np.linspace(0.0, 1.0, ns)
    iota = {float(s): float(np.interp(s, s_full, data["iotaf"])) for s in (0.0, 0.25, 0.5, 0.75, 1.0)}
    middle = ns // 2  # |B| lives on the half grid: surface j at s = (j - 1/2)/(ns - 1)
    candidates = _candidates((middle - 0.5) / (ns - 1), data["xm_nyq"].astype(int),
                             data["xn_nyq"].astype(int) // nfp, data["bmnc"][middle], nfp)
    resolution = {name: int(data[name]) for name in ("ns", "mpol", "ntor", "mnmax", "mnmax_nyq") if name in data}
    return FileInfo(str(checked.path), "wout", nfp, not int(data.get("lasym__logical__", 0)), resolution, (), iota,
                    candidates)


def _boozmn_info(checked):
    # The boozmn reader checks the file as a whole before anything is listed.
    from .boozmn import read_boozmn_contents

    contents = read_boozmn_contents(checked)
    middle = int(np.argmin(np.abs(contents.surfaces - 0.5)))
    candidates = _candidates(contents.surfaces[middle], contents.m, contents.n, contents.b_mn[middle],
                             contents.nfp)
    data = contents.data
    resolution = {"ns_b": contents.ns,
                  "mboz": int(data["mboz_b"]) if "mboz_b" in data else int(contents.m.max()) + 1,
                  "nboz": int(data["nboz_b"]) if "nboz_b" in data else int(np.abs(contents.n).max()),
                  "modes": int(contents.m.size)}
    return FileInfo(str(checked.path), "boozmn", contents.nfp, contents.symmetric, resolution,
                    tuple(float(s) for s in contents.surfaces),
                    {float(s): float(iota) for s, iota in zip(contents.surfaces, contents.iota)}, candidates)


def _json_info(checked):
    data = json.loads(checked.path.read_text())
    nfp = int(data.get("nfp", 1))
    s = float(data["s"]) if data.get("s") is not None else float("nan")
    m, n = np.asarray(data.get("m", []), dtype=int), np.asarray(data.get("n", []), dtype=int)
    candidates = _candidates(s, m, n, data.get("b_mn", []), nfp) if m.size else ()
    symmetric = not np.any(np.asarray(data.get("b_mn_sin", [0.0]), dtype=float))
    return FileInfo(str(checked.path), "json", nfp, symmetric, {"modes": int(m.size)},
                    () if s != s else (s,), {} if data.get("iota") is None else {s: float(data["iota"])}, candidates)
