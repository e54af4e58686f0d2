"""Bootstrap coefficients as objectives of simsopt optimisations: the public
names of `mivo.objectives.simsopt` (see there), and the DESC hook
`desc_objective` of `mivo.objectives.desc`, where they have always been."""

from .objectives.desc import desc_objective
from .objectives.simsopt import (Coefficients, central_differences, equilibrium_of, iota_bracket,
                                 iota_of_label_rotation, label_rotation, library_output_discarded, surface_coefficients,
                                 wout_file)

__all__ = ["Coefficients", "central_differences", "desc_objective", "equilibrium_of", "iota_bracket",
           "iota_of_label_rotation", "label_rotation", "library_output_discarded", "surface_coefficients",
           "wout_file"]
