"""Every bootstrap coefficient of one flux surface.

    python examples/demo.py                     both cases below
    python examples/demo.py surface.json        |B| from its Fourier modes
    python examples/demo.py wout.nc [s]         |B| of a VMEC equilibrium, in Boozer coordinates

The surface file holds the modes of |B| in Boozer angles and the geometry
(see examples/README.md); the default is the quasi-isodynamic model surface.
The VMEC case reads the equilibrium, transforms it to Boozer coordinates and
takes the surface s (default 0.5); the default is the NCSX li383 equilibrium
of tests/data, a quasi-axisymmetric device.
"""

import json
import math
import pathlib
import sys

import numpy as np

import _mivo

HERE = pathlib.Path(__file__).resolve().parent
LI383 = HERE.parent / "tests" / "data" / "wout_li383_1.4m.nc"
MAX_N_FIELDLINES = 64
N_ETA = 100
BOOZER = "f90wrap_boozer_field__"


def print_coefficients(field, flock, split, r, psi_tor_edge, sign_sqrtg):
    lines = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    print(f"  flock of {lines} field lines between neighbouring maxima of B" + (" (maxima split)" if split else ""))
    print()

    dr_datheta = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_tor_edge, sign_sqrtg)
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


def fourier_surface(path):
    s = json.loads(pathlib.Path(path).read_text())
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
    print_coefficients(field, flock, split, s["major_radius"], s["psi_tor_edge"], s["sign_sqrtg"])
    _mivo.f90wrap_fourier_field__fourier_field_t_finalise(field)


def vmec_surface(path, s=0.5):
    """A surface of a VMEC equilibrium. Only one equilibrium can be loaded this
    way per process; _mivo_support.load_boozer_equilibrium loads more."""
    s = float(s)
    print(f"mivo demo: VMEC equilibrium {pathlib.Path(path).name}, flux surface s = {s}, in Boozer coordinates")
    field = getattr(_mivo, BOOZER + "boozer_field_t_initialise")()
    getattr(_mivo, BOOZER + "boozer_field_init__binding__boozer_fic826")(field, str(path))
    getattr(_mivo, BOOZER + "fix_to_surface__binding__boozer_field_t")(field, s)

    def component(name):
        return getattr(_mivo, f"{BOOZER}boozer_field_t__get__{name}")(field)

    nfp, r, psi_tor_edge = int(component("nfp")), component("r"), component("psi_tor_edge")
    iota = getattr(_mivo, BOOZER + "get_iota__binding__boozer_field_t")(field, s)
    b_theta, b_phi = getattr(_mivo, BOOZER + "get_covariant_components__binding__bo0dee")(field)
    outputs = [np.zeros(3) for _ in range(4)]
    sqrtg = getattr(_mivo, BOOZER + "evaluate__binding__boozer_field_t")(field, np.array([s, 0.0, 0.0]), *outputs)[1]
    print(f"  nfp = {nfp}, iota = {iota:.6f}, B_theta = {b_theta:.6f} T m, B_phi = {b_phi:.6f} T m, R = {r:.4f} m")
    # Quasi-axisymmetric: the contours of maximum B close poloidally.
    flock, split = _mivo.f90wrap_make_fieldline__make_flock_of_fieldlines(MAX_N_FIELDLINES, iota, field, 1, 0, nfp)
    print_coefficients(field, flock, split, r, psi_tor_edge, int(math.copysign(1, sqrtg)))
    getattr(_mivo, BOOZER + "boozer_field_t_finalise")(field)


def main(*arguments):
    if not arguments:
        fourier_surface(HERE / "qi_surface.json")
        print()
        vmec_surface(LI383)
    elif arguments[0].endswith(".json"):
        fourier_surface(arguments[0])
    else:
        vmec_surface(*arguments)


if __name__ == "__main__":
    main(*sys.argv[1:])
