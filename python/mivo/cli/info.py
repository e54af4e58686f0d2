"""The command `mivo info`: what a file holds, before anything is computed."""

import json
import math

from ..inventory import file_info
from .options import file_argument


def _surfaces_text(info):
    if info.kind == "wout":
        return [f"  surfaces: any s in (0, 1] (ns = {info.resolution['ns']})"]
    if info.kind == "json":
        return [f"  surface: its own, s = {info.surfaces[0]:.7g}" if info.surfaces else "  surface: its own (no s given)"]
    rows = ["  transformed surfaces (--surface K, or --s within 1e-3 of one):"]
    rows += [f"    {index:3d}  s = {s:.7g}  iota = {info.iota[s]:.6g}" for index, s in enumerate(info.surfaces)]
    return rows


def _candidates_text(info):
    rows = ["  largest modes of |B| (helicity candidates for --helicity M_pol,N_tor):"]
    for candidate in info.candidates:
        helicity = (f"({candidate.helicity[0]}, {candidate.helicity[1]})" if candidate.helicity
                    else "no integer helicity")
        where = f"at s = {candidate.s:.4g}" if candidate.s == candidate.s else "on the surface"
        rows.append(f"    m = {candidate.m:3d}, n = {candidate.n:3d} per period: {candidate.amplitude:.4g} T {where} "
                    f"-> {helicity}")
    return rows


def _table(info):
    symmetry = "stellarator-symmetric" if info.stellarator_symmetric else "without stellarator symmetry"
    resolution = ", ".join(f"{name} {value}" for name, value in info.resolution.items())
    rows = [info.path, f"  {info.kind} file, nfp = {info.nfp}, {symmetry}", f"  resolution: {resolution}"]
    rows += _surfaces_text(info)
    if info.kind == "wout":
        rows.append("  iota: " + ", ".join(f"{iota:.6g} at s = {s:g}" for s, iota in info.iota.items()))
    elif info.kind == "json" and info.iota:
        rows.append("  iota: " + ", ".join(f"{iota:.6g}" for iota in info.iota.values()))
    return "\n".join(rows + _candidates_text(info))


def _json_ready(value):
    """NaN as None, tuples as lists, dict keys as text: valid JSON."""
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, dict):
        return {str(key): _json_ready(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_json_ready(item) for item in value]
    return value


def run_info(args):
    info = file_info(args.file)
    print(json.dumps(_json_ready(info.to_dict()), indent=1) if args.json else _table(info))
    return 0


def add_info_command(commands):
    parser = commands.add_parser(
        "info", help="what a file holds: kind, periods, resolution, surfaces, iota, helicity candidates",
        description="What a wout, boozmn or JSON file holds, read before anything is computed: its kind, field "
                    "periods and symmetry, resolution, the surfaces it gives (the transformed surfaces of a boozmn "
                    "file, with the index that --surface takes), the rotational transform, and the largest modes "
                    "of |B| with the helicity of their contours.")
    parser.add_argument("file", metavar="FILE", type=file_argument, help="the file, or the name of a bundled "
                        "example (mivo demo --list)")
    parser.add_argument("--json", action="store_true", help="print it as JSON")
    parser.set_defaults(run=run_info)
