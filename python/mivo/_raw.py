"""The functions of `_mivo` that the package calls, each spelled here in
full under its exported name, and nowhere else in the package: a search for
an exported name finds its one use.

The names follow the module's convention, `f90wrap_<module>__<procedure>`,
with names longer than 63 characters cut to 59 and four hexadecimal digits.
"""

import _mivo

# -- sanity checks and unsafe mode
reset_failed_check_counter = _mivo.f90wrap_error_handling__reset_failed_check_counter
set_unsafe_mode = _mivo.f90wrap_error_handling__set_unsafe_mode

# -- Fourier-mode field
fourier_field_init = _mivo.f90wrap_fourier_field__fourier_field_init
fourier_field_finalise = _mivo.f90wrap_fourier_field__fourier_field_t_finalise
# The field-interface operations serve any field handle.
covariant_components = _mivo.f90wrap_fourier_field__get_covariant_components__binding__f0a87
rel_accuracy_b = _mivo.f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t

# -- Boozer field of a VMEC equilibrium
boozer_field_initialise = _mivo.f90wrap_boozer_field__boozer_field_t_initialise
boozer_field_finalise = _mivo.f90wrap_boozer_field__boozer_field_t_finalise
fix_to_surface = _mivo.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t
boozer_iota = _mivo.f90wrap_boozer_field__get_iota__binding__boozer_field_t
boozer_b_sqrtg_db_dx = _mivo.f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f
BOOZER_COMPONENTS = {
    "nfp": _mivo.f90wrap_boozer_field__boozer_field_t__get__nfp,
    "psi_tor_edge": _mivo.f90wrap_boozer_field__boozer_field_t__get__psi_tor_edge,
    "r": _mivo.f90wrap_boozer_field__boozer_field_t__get__r,
}

# -- flocks and field lines
flock_finalise = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise
flock_line = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5
flock_length = _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7
FLOCK_SCALARS = {
    "iota": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota,
    "iota_p": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota_p,
    "i_ref": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref,
    "eta_b": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__eta_b,
    "m_pol": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__m_pol,
    "n_tor": _mivo.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__n_tor,
}
# Per-line scalars, by the attribute of `Flock` that lists them.
LINE_SCALARS = {
    "labels": _mivo.f90wrap_fieldline_mod__fieldline_t__get__xi_0,
    "theta_0": _mivo.f90wrap_fieldline_mod__fieldline_t__get__theta_0,
    "phi_0": _mivo.f90wrap_fieldline_mod__fieldline_t__get__phi_0,
    "delta_eta": _mivo.f90wrap_fieldline_mod__fieldline_t__get__delta_eta,
    "delta_aspect_ratio": _mivo.f90wrap_fieldline_mod__fieldline_t__get__delta_aspect_ratio,
    "integral_lambda_b_over_b_squared": _mivo.f90wrap_fieldline_mod__fieldline_t__get__integral_lambda_b_35fa,
    "integral_one_over_b_squared": _mivo.f90wrap_fieldline_mod__fieldline_t__get__integral_one_over_a7fb,
    "radial_drift": _mivo.f90wrap_fieldline_mod__fieldline_t__get__radial_drift,
    "integral_nabla_s_over_b_squared": _mivo.f90wrap_fieldline_mod__fieldline_t__get__integral_nabla_s_o78e4,
}
# Per-line pairs (the two maxima that bound a line), as array views.
LINE_PAIRS = {
    "phi_max": _mivo.f90wrap_fieldline_mod__fieldline_t__array__phi_max,
    "phi_max_error": _mivo.f90wrap_fieldline_mod__fieldline_t__array__phi_max_error,
    "b_max": _mivo.f90wrap_fieldline_mod__fieldline_t__array__b_max,
}

# -- coefficients
gradient_scaling_factor = _mivo.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff
nu_star_crit = _mivo.f90wrap_coefficients__calc_nu_star_crit
deviation = _mivo.f90wrap_deviation__calc_deviation
offset_coefficients = _mivo.f90wrap_coefficients__calc_offset_coefficients
finite_boundary_layer_correction = _mivo.f90wrap_coefficients__calc_finite_boundary_layer_correction
