"""Pictures of a flock (needs matplotlib: `pip install mivo[plot]`).

`plot_surface`: |B| on the surface in Boozer angles with the flock's field
lines, the maxima that bound them and the contour of maximum B.
`plot_bounce`: B along one field line with levels of the pitch parameter
eta and their bounce points.
"""

import math
import textwrap

import numpy as np

try:
    from matplotlib.figure import Figure
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError("mivo.plot needs matplotlib: pip install 'mivo[plot]'") from error

TWO_PI = 2 * math.pi
# Field lines drawn at most; a flock has up to hundreds.
MAX_LINES_DRAWN = 12
# Poloidal range drawn beyond [-pi, pi], so that contours at theta = +-pi show.
THETA_MARGIN = 0.2
# Characters per line of a title at its font size over the figure's width.
TITLE_WIDTH = 95


def _wrap(angle, start):
    """Angles shifted into [start, start + 2 pi)."""
    return np.mod(np.asarray(angle) - start, TWO_PI) + start


def _broken_at_wraps(x, y):
    """The polyline (x, y) with NaN inserted where a wrapped coordinate jumps."""
    jumps = np.flatnonzero((np.abs(np.diff(x)) > math.pi) | (np.abs(np.diff(y)) > math.pi)) + 1
    return np.insert(x, jumps, np.nan), np.insert(y, jumps, np.nan)


def _phi_window(flock):
    """(start, end, wrapped): the toroidal range that holds every line, or the
    whole torus (angles wrapped) when the lines span more than one turn."""
    start, end = float(np.min(flock.phi_max[:, 0])), float(np.max(flock.phi_max[:, 1]))
    if end - start <= TWO_PI:
        margin = 0.05 * (end - start)
        return start - margin, end + margin, False
    return 0.0, TWO_PI, True


def _line_points(flock, index, samples=200):
    phi = np.linspace(*flock.phi_max[index], samples)
    theta = flock.theta_0[index] + flock.iota * (phi - flock.phi_0[index])
    return theta, phi


def _chosen_lines(flock, count):
    return np.unique(np.linspace(0, len(flock) - 1, min(count, len(flock))).round().astype(int))


def _contour_label(m_pol, n_tor):
    """The legend entry of the contours that the flock assumes: lines of
    constant M_pol theta - N_tor phi, not contours found on the field."""
    if m_pol == 0:
        equation = fr"{n_tor}\varphi_B = \pm\pi"
    elif n_tor == 0:
        equation = (r"\vartheta_B" if m_pol == 1 else fr"{m_pol}\vartheta_B") + r" = \pm\pi"
    else:
        equation = fr"{m_pol}\vartheta_B - {n_tor}\varphi_B = \pm\pi"
    return f"assumed maximum of B, ${equation}$"


def _draw_maximum_contours(ax, flock, phi):
    """The contours of maximum B that the flock assumes, M_pol theta -
    N_tor phi = pi (mod 2 pi), between which its lines run."""
    m_pol, n_tor = flock.m_pol, flock.n_tor
    style = {"color": "white", "linestyle": "dashed", "linewidth": 1.3}
    label = _contour_label(m_pol, n_tor)
    if m_pol == 0:
        for k in range(-n_tor, n_tor + 1):
            ax.axvline((2 * k + 1) * math.pi / n_tor, label=label if k == 0 else None, **style)
        return
    for k in range(-abs(m_pol) - n_tor, abs(m_pol) + n_tor + 1):
        theta = ((2 * k + 1) * math.pi + n_tor * phi) / m_pol
        ax.plot(phi, theta, label=label if k == 0 else None, **style)


def _inner_maxima(b):
    """Indices of the local maxima of B sampled along a line, its two ends
    (the bounding maxima) left out."""
    inner = b[1:-1]
    return np.flatnonzero((inner > b[:-2]) & (inner >= b[2:])) + 1


def _draw_extra_maxima(ax, flock, index, wrapped, labelled):
    """Marks the maxima of B inside one line, beyond the two that bound it
    (a line with more than two maxima, whose largest on each side the flock
    took). Returns whether there were any."""
    theta, phi = _line_points(flock, index)
    inner = _inner_maxima(flock.field.b_mod(theta, phi))
    if not inner.size:
        return False
    shown_phi = _wrap(phi[inner], 0.0) if wrapped else phi[inner]
    ax.plot(shown_phi, _wrap(theta[inner], -math.pi), "X", color="white", markersize=4.5, markeredgecolor="black",
            markeredgewidth=0.5, linestyle="none", label=None if labelled else "other local maxima along the lines")
    return True


def plot_surface(flock, ax=None, resolution=160, max_lines=MAX_LINES_DRAWN):
    """|B| over the surface with the flock's field lines.

    theta_B vertical, phi_B horizontal; up to `max_lines` of the flock's
    field lines, the maxima that bound them, other local maxima along the
    lines (a line with split maxima) and the contours of maximum B that the
    flock assumes.

    Parameters
    ----------
    flock : Flock
        The flock to draw (in its frame).
    ax : matplotlib.axes.Axes, optional
        Where to draw; by default the axes of a new `Figure` (not one of
        pyplot's).
    resolution : int, optional
        Points per direction of the map of |B| (default 160).
    max_lines : int, optional
        Field lines drawn at most, spread over the labels (default 12).

    Returns
    -------
    matplotlib.axes.Axes

    Examples
    --------
    >>> import mivo, mivo.plot
    >>> field = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
    >>> with mivo.Flock(field) as flock:
    ...     ax = mivo.plot.plot_surface(flock)
    >>> ax.figure.savefig("surface.png")
    """
    ax = ax if ax is not None else Figure(figsize=(8, 5.5), layout="constrained").add_subplot()
    phi_start, phi_end, wrapped = _phi_window(flock)
    phi = np.linspace(phi_start, phi_end, resolution)
    theta = np.linspace(-math.pi - THETA_MARGIN, math.pi + THETA_MARGIN, resolution)
    b = flock.field.b_mod(theta[:, None], phi[None, :])
    image = ax.pcolormesh(phi, theta, b, shading="auto", cmap="viridis")
    ax.figure.colorbar(image, ax=ax, label="|B| (T)")
    _draw_maximum_contours(ax, flock, phi)
    extra_maxima = False
    for index in _chosen_lines(flock, max_lines):
        line_theta, line_phi = _line_points(flock, index)
        line_theta = _wrap(line_theta, -math.pi)
        if wrapped:
            line_phi = _wrap(line_phi, 0.0)
        ax.plot(*_broken_at_wraps(line_phi, line_theta), color="tab:red", linewidth=1,
                label="field lines" if index == 0 else None)
        ends_theta = _wrap(flock.theta_0[index] + flock.iota * (flock.phi_max[index] - flock.phi_0[index]),
                           -math.pi)
        ends_phi = _wrap(flock.phi_max[index], 0.0) if wrapped else flock.phi_max[index]
        ax.plot(ends_phi, ends_theta, "o", color="tab:orange", markersize=4, markeredgecolor="black",
                markeredgewidth=0.5, label="bounding maxima" if index == 0 else None)
        extra_maxima = _draw_extra_maxima(ax, flock, index, wrapped, extra_maxima) or extra_maxima
    ax.set_xlim(phi_start, phi_end)
    ax.set_ylim(-math.pi - THETA_MARGIN, math.pi + THETA_MARGIN)
    ax.set_xlabel(r"toroidal Boozer angle $\varphi_B$ (rad)")
    ax.set_ylabel(r"poloidal Boozer angle $\vartheta_B$ (rad)")
    title = "\n".join(textwrap.wrap(flock.field.description or "flux surface", TITLE_WIDTH, max_lines=2,
                                    placeholder=" ..."))
    ax.set_title(f"{title}\n|B| with {len(_chosen_lines(flock, max_lines))} of the {len(flock)} field lines "
                 f"of the flock, $(M_{{pol}}, N_{{tor}})$ = ({flock.m_pol}, {flock.n_tor})", fontsize=9)
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.11), ncols=2, fontsize=8, facecolor="0.8")
    return ax


def _line_index(flock, line):
    """`line` as the index of one of the flock's lines: TypeError or
    IndexError, naming the order of the arguments, for anything else (a path
    given in its place)."""
    count = len(flock)
    if isinstance(line, bool) or not isinstance(line, (int, np.integer)):
        raise TypeError(f"line is the index of one of the flock's {count} lines, not {line!r}: "
                        "plot_bounce(flock, line) and save_bounce_plot(flock, line, path)")
    if not -count <= line < count:
        raise IndexError(f"line {line} of a flock of {count} lines")
    return int(line) % count


def plot_bounce(flock, line=0, ax=None, levels=6, samples=400):
    """B along one field line between its two bounding maxima, with levels
    of the pitch parameter.

    Parameters
    ----------
    flock : Flock
        The flock of the line.
    line : int, optional
        Index of the line, in label order (default 0); anything else (a path
        given in its place) is a TypeError.
    ax : matplotlib.axes.Axes, optional
        Where to draw; by default the axes of a new `Figure`.
    levels : int, optional
        Values of the pitch parameter eta between 1/B_max and 1/B_min, each
        drawn at B = 1/eta between its bounce points (default 6).
    samples : int, optional
        Points along the line (default 400).

    Returns
    -------
    matplotlib.axes.Axes
    """
    line = _line_index(flock, line)
    ax = ax if ax is not None else Figure(figsize=(7, 4.5), layout="constrained").add_subplot()
    start, end = flock.phi_max[line]
    phi = np.linspace(start, end, samples)
    theta = flock.theta_0[line] + flock.iota * (phi - flock.phi_0[line])
    b = flock.field.b_mod(theta, phi)
    ax.plot(phi, b, color="black", linewidth=1.5, label="|B| along the line")
    b_min, b_max = float(b.min()), 1.0 / flock.eta_b
    for level in np.linspace(b_min, b_max, levels + 2)[1:-1]:
        trapped = np.where(b <= level, level, np.nan)
        ax.plot(phi, trapped, linewidth=1, label=fr"$\eta$ = {1 / level:.4g} 1/T")
        crossings = np.flatnonzero(np.diff(np.sign(b - level)))
        ax.plot(phi[crossings], np.full(crossings.size, level), "|", color="black", markersize=8)
    ax.axhline(b_max, color="gray", linestyle="dashed", linewidth=1, label=r"$1/\eta_b$ (maximum B)")
    ax.set_xlabel(r"toroidal Boozer angle $\varphi_B$ along the line (rad)")
    ax.set_ylabel("|B| (T)")
    ax.set_title(fr"field line {line} (label $\xi_0$ = {flock.labels[line]:.3f} rad): bounce points where "
                 r"|B| = 1/$\eta$", fontsize=9)
    ax.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.14), ncols=4, frameon=False)
    return ax


def save_surface_plot(flock, path, **options):
    """Write `plot_surface` of the flock to a file.

    Parameters
    ----------
    flock : Flock
        The flock to draw.
    path : str or path-like
        The file; the format follows from the suffix.
    **options
        Passed to `plot_surface`.
    """
    plot_surface(flock, **options).figure.savefig(path, dpi=120)


def save_bounce_plot(flock, line, path, **options):
    """Write `plot_bounce` of one line of the flock to a file, the arguments
    in the order of `plot_bounce`.

    Parameters
    ----------
    flock : Flock
        The flock of the line.
    line : int
        Index of the line, in label order.
    path : str or path-like
        The file; the format follows from the suffix.
    **options
        Passed to `plot_bounce`.
    """
    plot_bounce(flock, line, **options).figure.savefig(path, dpi=120)
