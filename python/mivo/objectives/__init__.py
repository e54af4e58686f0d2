"""The coefficients as objectives of stellarator optimisations: `simsopt`
(a simsopt `Optimizable`, also importable as `mivo.simsopt`) and `desc` (a
function for DESC's `ExternalObjective`). `smooth` holds what both share
and imports neither framework."""
