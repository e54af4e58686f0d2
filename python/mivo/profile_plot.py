"""Pictures of a scan (needs matplotlib: `pip install mivo[plot]`).

`plot_profile`: every coefficient against s, one panel each on a shared s
axis, one line per file for up to a handful of files, with the error bars
where the scan estimated them; surfaces whose results are not to be trusted
are marked. `scale="symlog"` draws each panel on a symmetric logarithmic
axis, linear within 1e-4 of its largest value around 0, so that files whose
values differ by orders of magnitude are all seen.
"""

import math
import pathlib
import re

import numpy as np

try:
    from matplotlib.figure import Figure
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError("mivo.profile_plot needs matplotlib: pip install 'mivo[plot]'") from error

from ._checks import PLOT_SCALES
from .coefficients import QUANTITIES

# Files drawn at most: more lines than this in one panel are not readable.
MAX_FILES_DRAWN = 6
PANEL_COLUMNS = 3
# The linear part of a symmetric logarithmic axis, relative to the panel's
# largest magnitude: four decades below it are drawn apart.
SYMLOG_DECADES = 4


# Panel titles: the symbol of each coefficient, with its unit.
PANEL_TITLES = {
    "nu_star_crit": r"critical collisionality $\nu^*_\mathrm{crit}$",
    "deviation_a": r"deviation $A$ (T m$^{1/2}$)",
    "deviation_b": r"deviation $B$ (T)",
    "lambda_a": r"offset coefficient $\Lambda_A$",
    "lambda_b": r"offset coefficient $\Lambda_B$",
    "dr_datheta": r"$\mathrm{d}r/\mathrm{d}A_\vartheta$ (m/Wb)",
    "lambda_s": r"boundary-layer correction $\Lambda_S$",
    "lambda_lc": r"Shaing-Callen $\lambda_\mathrm{LC}$",
    "remainder": r"non-omnigenous remainder",
}


def _unit_label(unit):
    """The unit as an axis label: powers set as superscripts."""
    return "dimensionless" if unit == "1" else re.sub(r"\^(\S+)", r"$^{\1}$", unit)


def _profiles(frame, max_files):
    """(file, its rows sorted by s) of the first `max_files` files that have
    rows at some s, and the number of such files."""
    drawable = frame[np.isfinite(frame["s"].to_numpy(dtype=float))]
    files = list(dict.fromkeys(drawable["file"]))
    return [(name, drawable[drawable["file"] == name].sort_values("s")) for name in files[:max_files]], len(files)


def _draw_file(axes, rows, label, colour):
    s = rows["s"].to_numpy(dtype=float)
    verdict = "trusted" if "trusted" in rows else "sanity_checks_passed"
    doubtful = ~rows[verdict].fillna(True).to_numpy(dtype=bool)
    for ax, (attribute, *_) in zip(axes, QUANTITIES):
        values = rows[attribute].to_numpy(dtype=float)
        errors = rows[f"{attribute}_error"].to_numpy(dtype=float) if f"{attribute}_error" in rows else None
        ax.plot(s, values, marker="o", markersize=3, linewidth=1.2, color=colour, label=label)
        if errors is not None and np.isfinite(errors).any():
            ax.errorbar(s, values, yerr=np.where(np.isfinite(errors), errors, 0.0), fmt="none", ecolor=colour,
                        elinewidth=0.9, capsize=2)
        ax.plot(s[doubtful], values[doubtful], "x", color="tab:red", markersize=7, markeredgewidth=1.5,
                label="not trusted (see reasons)" if doubtful.any() else None)


def _label_panels(axes, rows_of_panels):
    for index, (ax, (attribute, name, unit, _)) in enumerate(zip(axes, QUANTITIES)):
        ax.set_title(PANEL_TITLES.get(attribute, name), fontsize=10)
        ax.set_ylabel(_unit_label(unit), fontsize=8)
        ax.tick_params(labelsize=8)
        ax.grid(True, linewidth=0.4, alpha=0.5)
        # No offset: it would sit on the title of a nearly constant panel.
        ax.ticklabel_format(axis="y", style="sci", scilimits=(-3, 4), useOffset=False)
        if index // PANEL_COLUMNS == rows_of_panels - 1:
            ax.set_xlabel("s (normalised toroidal flux)", fontsize=9)


def _widen_flat_panels(axes, relative=0.05):
    """A panel whose values agree to rounding (dr/dA_theta of one
    equilibrium) spans 5 % around them, not the digits of the rounding."""
    for ax in axes:
        low, high = ax.dataLim.intervaly
        if not (np.isfinite(low) and np.isfinite(high)):
            continue
        scale = max(abs(low), abs(high))
        if high - low <= 1e-9 * scale:
            centre = 0.5 * (low + high)
            ax.set_ylim(centre - relative * scale, centre + relative * scale)


def _symmetric_log_axes(axes):
    for ax in axes:
        low, high = ax.dataLim.intervaly
        largest = max(abs(low), abs(high))
        if np.isfinite(largest) and largest > 0:
            ax.set_yscale("symlog", linthresh=largest * 10.0 ** -SYMLOG_DECADES)


def plot_profile(frame, figure=None, max_files=MAX_FILES_DRAWN, scale="linear"):
    """Every coefficient of a scan against s.

    One panel per coefficient on a shared s axis, one line per file, with
    the error bars where the scan estimated them; surfaces whose results
    are not to be trusted are marked.

    Parameters
    ----------
    frame : pandas.DataFrame
        The table of `mivo.scan` (or its CSV read back).
    figure : matplotlib.figure.Figure, optional
        Where to draw, made with ``layout="constrained"`` (the legend sits
        outside the panels); by default a new `Figure` (not one of
        pyplot's).
    max_files : int, optional
        Files drawn at most, the first ones (default 6).
    scale : {"linear", "symlog"}, optional
        The panels' vertical axes: linear (the default), or symmetric
        logarithmic, linear only within 1e-4 of each panel's largest
        magnitude around 0, for files whose values differ by orders of
        magnitude.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        For any other scale.
    """
    if scale not in PLOT_SCALES:
        raise ValueError(f"scale is one of {', '.join(PLOT_SCALES)}, not {scale!r}")
    rows_of_panels = math.ceil(len(QUANTITIES) / PANEL_COLUMNS)
    figure = figure if figure is not None else Figure(figsize=(11, 8.5), layout="constrained")
    axes = figure.subplots(rows_of_panels, PANEL_COLUMNS, sharex=True).ravel()
    profiles, count = _profiles(frame, max_files)
    colours = [f"C{index}" for index in range(len(profiles))]
    for (name, rows), colour in zip(profiles, colours):
        _draw_file(axes, rows, pathlib.Path(name).name, colour)
    _label_panels(axes, rows_of_panels)
    _widen_flat_panels(axes[:len(QUANTITIES)])
    if scale == "symlog":
        _symmetric_log_axes(axes[:len(QUANTITIES)])
    for ax in axes[len(QUANTITIES):]:
        ax.set_visible(False)
    handles, labels = axes[0].get_legend_handles_labels()
    unique = dict(zip(labels, handles))
    if unique:
        figure.legend(unique.values(), unique.keys(), loc="outside lower center", ncols=min(4, len(unique)),
                      fontsize=8)
    shown = f"{len(profiles)} of {count} files" if count > len(profiles) else f"{count} file" + "s" * (count != 1)
    figure.suptitle(f"bootstrap coefficients against s ({shown})", fontsize=11)
    return figure


def save_profile_plot(frame, path, **options):
    """Write `plot_profile` of a scan to a file.

    Parameters
    ----------
    frame : pandas.DataFrame
        The table of `mivo.scan`.
    path : str or path-like
        The file; the format follows from the suffix.
    **options
        Passed to `plot_profile`.
    """
    plot_profile(frame, **options).savefig(path, dpi=110)
