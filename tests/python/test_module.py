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

EXPORTED = ERROR_HANDLING + FOURIER_FIELD


def test_module_definition():
    assert _mivo.__name__ == "mivo"
    assert _mivo.__doc__ == "Direct-C wrapper for _mivo module"


def test_exports_exactly_the_functions_of_the_interface():
    functions = sorted(name for name in dir(_mivo) if callable(getattr(_mivo, name)))
    assert functions == sorted(EXPORTED)
    assert len(set(EXPORTED)) == len(EXPORTED)
    # Names longer than 63 characters are cut to 59 plus four hex digits.
    assert all(len(name) <= 63 for name in EXPORTED)


def test_help_texts_of_generated_functions():
    for name in FOURIER_FIELD:
        doc = getattr(_mivo, name).__doc__
        if "__get__" in name or "__set__" in name:
            assert doc == "Module helper for " + name.rsplit("__", 1)[1]
        elif "__binding__" in name:
            assert doc.startswith("Binding alias for ")
    assert getattr(_mivo, "f90wrap_fourier_field__fourier_field_t_finalise").__doc__ == (
        "Automatically generated destructor for fourier_field_t"
    )
