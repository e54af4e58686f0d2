"""The module's definition and its table of functions."""

import _mivo

ERROR_HANDLING = [
    "f90wrap_error_handling__set_unsafe_mode",
    "f90wrap_error_handling__reset_failed_check_counter",
    "f90wrap_error_handling__did_fail_any_sanity_check",
]

FOURIER_FIELD = [
    "f90wrap_fourier_field__fourier_field_init",
    "f90wrap_fourier_field__fourier_field_t_finalise",
    *(
        f"f90wrap_fourier_field__fourier_field_t__{access}__{component}"
        for component in ("initialized", "nfp", "b_theta_covariant", "b_phi_covariant", "n_grid", "mn_max")
        for access in ("get", "set")
    ),
    "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
    "f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
    "f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
    "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29",
    "f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
    "f90wrap_fourier_field__get_covariant_components__binding__f0a87",
]

FLOCK_SCALARS = ["iota", "m_pol", "n_tor", "nfp", "iota_p", "i_ref", "eta_b"]
LINE_SCALARS = [
    ("xi_0", "xi_0"),
    ("theta_0", "theta_0"),
    ("phi_0", "phi_0"),
    ("iota", "iota"),
    ("eta_b", "eta_b"),
    ("delta_eta", "delta_eta"),
    ("integral_lambda_b_35fa", "integral_lambda_b_3ad8"),
    ("delta_aspect_ratio", "delta_aspect_ratio"),
    ("integral_one_over_a7fb", "integral_one_over_c570"),
    ("radial_drift", "radial_drift"),
    ("integral_nabla_s_o78e4", "integral_nabla_s_o728f"),
]

FIELD_LINES = [
    "f90wrap_make_fieldline__make_flock_of_fieldlines",
    "f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise",
    "f90wrap_fieldline_mod__fieldline_t_initialise",
    "f90wrap_fieldline_mod__fieldline_t_finalise",
    "f90wrap_make_fieldline__maxima_t_initialise",
    "f90wrap_make_fieldline__maxima_t_finalise",
    *(f"f90wrap_fieldline_mod__flock_of_fieldlines_t__{a}__{c}" for c in FLOCK_SCALARS for a in ("get", "set")),
    *(f"f90wrap_fieldline_mod__fieldline_t__get__{g}" for g, _ in LINE_SCALARS),
    *(f"f90wrap_fieldline_mod__fieldline_t__set__{s}" for _, s in LINE_SCALARS),
    "f90wrap_make_fieldline__maxima_t__get__n",
    "f90wrap_make_fieldline__maxima_t__set__n",
    *(f"f90wrap_fieldline_mod__fieldline_t__array__{c}" for c in ("phi_max", "phi_max_error", "b_max")),
    *(f"f90wrap_make_fieldline__maxima_t__array__{c}" for c in ("phi", "b", "b_error", "phi_error")),
    "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5",
    "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52",
    "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7",
]

COEFFICIENTS = [
    "f90wrap_surface_average_mod__calc_surface_averages",
    "f90wrap_deviation__calc_deviation",
    "f90wrap_coefficients__calc_nu_star_crit",
    "f90wrap_coefficients__calc_offset_coefficients",
    "f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
    "f90wrap_coefficients__calc_finite_boundary_layer_correction",
    "f90wrap_shaing_callen_mod__calc_lambda_lc",
    "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
    "f90wrap_surface_average_mod__surface_average_t_initialise",
    "f90wrap_surface_average_mod__surface_average_t_finalise",
    "f90wrap_surface_average_mod__surface_average_t__get__normalb3be",
    "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3",
    *(
        f"f90wrap_surface_average_mod__surface_average_t__{a}__{c}"
        for c in ("b_squared", "lambda_b", "nabla_s")
        for a in ("get", "set")
    ),
]

BOOZER_FIELD = [
    "f90wrap_boozer_field__boozer_field_t_initialise",
    "f90wrap_boozer_field__boozer_field_t_finalise",
    *(
        f"f90wrap_boozer_field__boozer_field_t__{access}__{component}"
        for component in ("fixed_to_surface", "fixed_stor", "nfp", "psi_tor_edge", "r")
        for access in ("get", "set")
    ),
    "f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
    "f90wrap_boozer_field__evaluate__binding__boozer_field_t",
    "f90wrap_boozer_field__get_iota__binding__boozer_field_t",
    "f90wrap_boozer_field__get_covariant_components__binding__bo0dee",
    "f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t",
    "f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
    "f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
    "f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
    "f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t",
    "f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t",
]

EXPORTED = ERROR_HANDLING + FOURIER_FIELD + FIELD_LINES + COEFFICIENTS + BOOZER_FIELD


def test_module_definition():
    assert _mivo.__name__ == "mivo"
    assert _mivo.__doc__ == "Direct-C wrapper for _mivo module"


def test_exports_exactly_the_functions_of_the_interface():
    functions = sorted(name for name in dir(_mivo) if callable(getattr(_mivo, name)))
    assert functions == sorted(EXPORTED)
    assert len(set(EXPORTED)) == len(EXPORTED) == 117
    # Names longer than 63 characters are cut to 59 plus four hex digits.
    assert all(len(name) <= 63 for name in EXPORTED)


def test_help_texts_of_generated_functions():
    for name in FOURIER_FIELD + FIELD_LINES + COEFFICIENTS + BOOZER_FIELD:
        doc = getattr(_mivo, name).__doc__
        if "__get__" in name or "__set__" in name:
            assert doc.startswith("Module helper for ")
            if len(name) < 63:  # names at the limit are cut; the help keeps the whole component name
                assert doc == "Module helper for " + name.rsplit("__", 1)[1]
        elif "__binding__" in name:
            assert doc.startswith("Binding alias for ")
        elif "__array__" in name:
            assert doc == "Array helper for " + name.rsplit("__", 1)[1]
        elif name.endswith("_initialise"):
            assert doc.startswith("Automatically generated constructor for ")
        elif name.endswith("_finalise"):
            assert doc.startswith("Automatically generated destructor for ")
    assert getattr(_mivo, "f90wrap_fourier_field__fourier_field_t_finalise").__doc__ == (
        "Automatically generated destructor for fourier_field_t"
    )
