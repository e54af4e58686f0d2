"""Cost of one field evaluation from Python, through the whole binding path."""

import timeit

import numpy as np

import _mivo

P = "f90wrap_fourier_field__"
field = getattr(_mivo, P + "fourier_field_init")(
    m=np.array([0, 1, 0, 1]),
    n=np.array([0, 0, 1, 1]),
    b_mn=np.array([1.0, 0.05, 0.1, 0.02]),
    b_theta_covariant=0.0,
    b_phi_covariant=1.0,
    nfp=5,
)
b_mod = getattr(_mivo, P + "compute_b_mod__binding__fourier_field_t")
b_and_db = getattr(_mivo, P + "compute_b_and_db_dx__binding__fourie42a9")
db_dx = np.zeros(3)

for label, statement in [
    ("compute_b_mod(field, 0.3, 0.2)", lambda: b_mod(field, 0.3, 0.2)),
    ("compute_b_and_db_dx(field, 0.3, 0.2, db_dx)", lambda: b_and_db(field, 0.3, 0.2, db_dx)),
]:
    calls = 200_000
    best = min(timeit.repeat(statement, number=calls, repeat=5)) / calls
    print(f"{label:45s} {best * 1e6:7.3f} us per call")
getattr(_mivo, P + "fourier_field_t_finalise")(field)
