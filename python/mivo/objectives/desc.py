"""Bootstrap coefficients as an objective of DESC optimisations, through
DESC's `ExternalObjective` (DESC is imported when the objective is first
evaluated, not with mivo)."""

import pathlib
import tempfile

import numpy as np

from ..fields import BoozerField
from .smooth import surface_coefficients


def desc_objective(s=(0.5,), helicity=None, quantities=("lambda_lc",), lines=32, n_eta=100, **options):
    """A function `fun(eq) -> array` for DESC's `ExternalObjective`.

    The function writes the DESC equilibrium as a VMEC wout file (with
    `desc.vmec.VMECIO`, in a temporary directory), and returns the chosen
    coefficients on the surfaces s, as `Coefficients` does.

    Parameters
    ----------
    s, helicity, quantities, lines, n_eta
        As for `Coefficients`.
    **options
        `smooth` (default True), and the keywords of `BoozerField.load`.

    Returns
    -------
    callable
        fun(eq) -> numpy.ndarray.

    Examples
    --------
    .. code-block:: python

        from desc.objectives import ExternalObjective
        objective = ExternalObjective(eq, fun=desc_objective(s=[0.5], helicity=(0, 3)),
                                      dim_f=1, vectorized=False)
    """
    smooth = options.pop("smooth", True)
    names = (quantities,) if isinstance(quantities, str) else tuple(quantities)

    def fun(eq):
        from desc.vmec import VMECIO

        with tempfile.TemporaryDirectory(prefix="mivo_") as directory:
            path = pathlib.Path(directory) / "wout_desc.nc"
            VMECIO.save(eq, str(path), verbose=0)
            with BoozerField.load(path, **options) as field:
                results = []
                for value in np.atleast_1d(s):
                    surface = field.surface(float(value), helicity=helicity)
                    results.append(surface_coefficients(surface, surface.helicity, lines, n_eta, smooth))
        return np.array([result[name] for result in results for name in names])

    return fun
