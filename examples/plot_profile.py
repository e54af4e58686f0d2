"""
A radial scan of NCSX li383
===========================

Every coefficient on six surfaces of the NCSX li383 equilibrium by both
routes, the library's own Boozer transform of the wout file and booz_xform's
boozmn file, drawn by `mivo.profile_plot`: one panel per coefficient, one
line per file, surfaces whose results are not to be trusted marked. Every
li383 surface has lines with split maxima, so every point is marked::

    python examples/plot_profile.py

32 field lines per flock keep it short; `mivo scan` and `mivo.scan` take
256 by default. Needs matplotlib (``pip install ".[plot]"``).
"""

import matplotlib.pyplot as plt

import mivo
import mivo.profile_plot

SURFACES = [0.2, 0.3, 0.4, 0.5, 0.6, 0.7]


def main():
    files = [mivo.example("wout_li383_1.4m.nc"), mivo.example("boozmn_li383_1.4m.nc")]
    frame = mivo.scan(files, s=SURFACES, helicity=(1, 0), lines=32, progress=False)
    print(frame[["kind", "s", "iota_flock", "lambda_lc", "lambda_s", "trusted"]].to_string(index=False))
    figure = plt.figure(figsize=(11, 8.5), layout="constrained")
    mivo.profile_plot.plot_profile(frame, figure=figure)


if __name__ == "__main__":
    main()
    plt.show()
