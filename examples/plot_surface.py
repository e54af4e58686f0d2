"""
|B| on a flux surface, with the field lines
===========================================

A flock on the quasi-isodynamic model surface and on a quasi-axisymmetric
surface of NCSX li383, drawn by `mivo.plot`: |B| over one surface in Boozer
angles, the field lines of the flock, the two maxima of B that bound each
line, and the contours of maximum B that the flock assumes. On li383 some
lines have more than two maxima (crosses): the library bounds them by the
largest on each side, and the deviations are then not to be trusted.
Then B along one line, with levels of the pitch parameter and their bounce
points::

    python examples/plot_surface.py

Needs matplotlib (``pip install ".[plot]"``).
"""

import matplotlib.pyplot as plt

import mivo
import mivo.plot


def draw_surface(path):
    """|B| and the field lines of one bundled surface, on a figure of pyplot."""
    field = mivo.FourierField.from_json(mivo.example(path))
    figure, ax = plt.subplots(figsize=(8, 5.5), layout="constrained")
    with mivo.Flock(field, max_lines=64) as flock:
        mivo.plot.plot_surface(flock, ax=ax)
        print(f"{path}: {flock}")
    return figure


def draw_bounce(path, line=0):
    """B along one field line of a bundled surface, with bounce points."""
    field = mivo.FourierField.from_json(mivo.example(path))
    figure, ax = plt.subplots(figsize=(7, 4.5), layout="constrained")
    with mivo.Flock(field) as flock:
        mivo.plot.plot_bounce(flock, line, ax=ax)
    return figure


if __name__ == "__main__":
    draw_surface("qi_surface.json")
    draw_surface("li383_surface.json")
    draw_bounce("qi_surface.json")
    plt.show()
