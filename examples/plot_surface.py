"""
|B| on a flux surface, with the field lines
===========================================

A flock on the quasi-isodynamic model surface and on a quasi-axisymmetric
surface of NCSX li383, drawn by `mivo.plot`::

    python examples/plot_surface.py

Needs matplotlib (``pip install ".[plot]"``).
"""

import matplotlib.pyplot as plt

import mivo
import mivo.plot

# %%
# A quasi-isodynamic surface
# --------------------------
# The model surface has five field periods and a mirror well: its contours
# of maximum B close toroidally, helicity (0, 5). The picture shows |B| over
# one surface in Boozer angles, some of the field lines of the flock (red),
# the two maxima of B that bound each line (dots) and the contours of
# maximum B that the flock assumes (dashed).

model = mivo.FourierField.from_json(mivo.example("qi_surface.json"))
with mivo.Flock(model) as flock:
    print(flock)
    figure, ax = plt.subplots(figsize=(8, 5.5), layout="constrained")
    mivo.plot.plot_surface(flock, ax=ax)

# %%
# B along one field line
# ----------------------
# Between its two maxima, with levels of the pitch parameter η from
# 1/B_max to 1/B_min, each drawn at B = 1/η between its bounce points: the
# trapped particles whose bounce integrals the coefficients are made of.

with mivo.Flock(model) as flock:
    figure, ax = plt.subplots(figsize=(7, 4.5), layout="constrained")
    mivo.plot.plot_bounce(flock, 0, ax=ax)

# %%
# A quasi-axisymmetric surface
# ----------------------------
# On the li383 surface the contours of maximum B close poloidally, helicity
# (1, 0), and B varies little along them: some lines have more than two
# maxima (crosses). The library bounds them by the largest on each side and
# says so in a warning; the deviations are then not to be trusted.

li383 = mivo.FourierField.from_json(mivo.example("li383_surface.json"))
with mivo.Flock(li383) as flock:
    print(flock, "split maxima:", flock.split_maxima)
    figure, ax = plt.subplots(figsize=(8, 5.5), layout="constrained")
    mivo.plot.plot_surface(flock, ax=ax)

plt.show()
