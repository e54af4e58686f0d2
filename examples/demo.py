"""Every bootstrap coefficient of one flux surface, from its Fourier modes.

    python examples/demo.py [surface.json]

The surface file holds the modes of |B| in Boozer angles and the geometry
(see examples/README.md); the default is the quasi-isodynamic model surface.
"""

import json
import pathlib
import sys

import numpy as np

import _mivo

HERE = pathlib.Path(__file__).resolve().parent
MAX_N_FIELDLINES = 64
N_ETA = 100


def load(path):
    return json.loads(pathlib.Path(path).read_text())


def main(path=HERE / "qi_surface.json"):
    s = load(path)
    print(f"mivo demo: {s['description']}")
    print(
        f"  {len(s['b_mn'])} modes, nfp = {s['nfp']}, iota = {s['iota']}, "
        f"B_theta = {s['b_theta_covariant']} T m, B_phi = {s['b_phi_covariant']} T m, R = {s['major_radius']} m"
    )

    field = _mivo.f90wrap_fourier_field__fourier_field_init(
        m=np.array(s["m"]),
        n=np.array(s["n"]),
        b_mn=np.array(s["b_mn"], dtype=float),
        b_theta_covariant=s["b_theta_covariant"],
        b_phi_covariant=s["b_phi_covariant"],
        nfp=s["nfp"],
    )
    flock, split = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(
        MAX_N_FIELDLINES, s["iota"], field, s["m_pol"], s["n_tor"], s["nfp"]
    )
    lines = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    print(f"  flock of {lines} field lines between neighbouring maxima of B" + (" (maxima split)" if split else ""))
    print()

    r = s["major_radius"]
    dr_datheta = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, s["psi_tor_edge"], s["sign_sqrtg"])
    nu_star_crit = _mivo.f90wrap_coefficients__calc_nu_star_crit(flock, r)
    deviation_a, deviation_b = _mivo.f90wrap_deviation__calc_deviation(flock)
    lambda_a, lambda_b = _mivo.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr_datheta)
    lambda_s = _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, r, dr_datheta)
    lambda_lc = _mivo.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, N_ETA, dr_datheta)
    remainder = _mivo.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, N_ETA, dr_datheta)

    rows = [
        ("nu_star_crit", nu_star_crit, "critical collisionality (defined with R): lower limit of validity of the model"),
        ("deviation A", deviation_a, "departure from omnigenity seen by the radial drift and the bounce integrals"),
        ("deviation B", deviation_b, "departure from omnigenity seen by the radial drift and the B_max of the lines"),
        ("Lambda_A", lambda_a, "offset coefficient from deviation A"),
        ("Lambda_B", lambda_b, "offset coefficient from deviation B"),
        ("dr/dA_theta", dr_datheta, "scaling factor of the effective radius"),
        ("Lambda_S", lambda_s, "finite-boundary-layer correction to the bootstrap current"),
        ("lambda_LC", lambda_lc, "Shaing-Callen coefficient, from the effective trapped fraction"),
        ("remainder", remainder, "proxy for the deviation of lambda_LC caused by non-omnigenity"),
    ]
    for name, value, meaning in rows:
        print(f"  {name:13s} = {value: .6e}   {meaning}")

    _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    _mivo.f90wrap_fourier_field__fourier_field_t_finalise(field)


if __name__ == "__main__":
    main(*sys.argv[1:])
