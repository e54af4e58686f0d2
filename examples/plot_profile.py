"""
A radial scan of NCSX li383
===========================

Every coefficient on six surfaces of the NCSX li383 equilibrium by both
routes, the library's own Boozer transform of the wout file and booz_xform's
boozmn file, drawn by `mivo.profile_plot`::

    python examples/plot_profile.py

Needs matplotlib (``pip install ".[plot]"``).
"""

import matplotlib.pyplot as plt

import mivo
import mivo.profile_plot

# %%
# The scan
# --------
# One row per file and surface. 32 field lines per flock keep it short;
# `mivo scan` and `mivo.scan` take 256 by default. Without workers the scan
# runs in this process, so the script needs no ``__main__`` guard.

files = [mivo.example("wout_li383_1.4m.nc"), mivo.example("boozmn_li383_1.4m.nc")]
frame = mivo.scan(files, s=[0.2, 0.3, 0.4, 0.5, 0.6, 0.7], helicity=(1, 0), lines=32, progress=False)
print(frame[["kind", "s", "iota_flock", "lambda_lc", "lambda_s", "trusted"]].to_string(index=False))

# %%
# The profiles
# ------------
# One panel per coefficient, one line per file. Every li383 surface has
# lines with split maxima, so every point is marked as not trusted; the
# deviations and offsets of this quasi-axisymmetric device are small and
# noisy, while λ_LC, Λ_S and dr/dA_θ are smooth and agree between the
# routes.

figure = plt.figure(figsize=(11, 8.5), layout="constrained")
mivo.profile_plot.plot_profile(frame, figure=figure)
plt.show()
