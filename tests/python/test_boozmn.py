"""A surface of a boozmn file (Boozer spectrum of booz_xform) as a Fourier-mode field."""

import json
import pathlib

import netCDF4
import numpy as np
import pytest

import mivo

ROOT = pathlib.Path(__file__).parents[2]
BOOZMN = ROOT / "python" / "mivo" / "data" / "boozmn_li383_1.4m.nc"
# Extracted independently from the same file (surface index 25 of jlist).
LI383_SURFACE = json.loads((ROOT / "python" / "mivo" / "data" / "li383_surface.json").read_text())
# Transformed half-grid surfaces j = 2, 3, 4, 25, 49 of ns = 49.
SURFACES = [(j - 1.5) / 48 for j in (2, 3, 4, 25, 49)]


def test_surface_of_the_file_matches_the_extracted_surface():
    with mivo.FourierField.from_boozmn(BOOZMN, LI383_SURFACE["s"], min_amplitude=1e-5) as field:
        expected = sorted(zip(LI383_SURFACE["m"], LI383_SURFACE["n"], LI383_SURFACE["b_mn"]))
        modes = sorted(zip(field.m.tolist(), field.n.tolist(), field.b_mn.tolist()))
        assert [mode[:2] for mode in modes] == [mode[:2] for mode in expected]
        assert np.allclose([mode[2] for mode in modes], [mode[2] for mode in expected], rtol=1e-12, atol=0)
        assert field.nfp == LI383_SURFACE["nfp"]
        assert field.iota == pytest.approx(LI383_SURFACE["iota"], rel=1e-12)
        assert field.covariant_components == pytest.approx(
            (LI383_SURFACE["b_theta_covariant"], LI383_SURFACE["b_phi_covariant"]), rel=1e-12)
        assert field.psi_edge == pytest.approx(LI383_SURFACE["psi_tor_edge"], rel=1e-12)
        assert field.sign_sqrtg == LI383_SURFACE["sign_sqrtg"]
        assert field.helicity == (LI383_SURFACE["m_pol"], LI383_SURFACE["n_tor"])
        # The file has no major radius of VMEC's kind: R_00 of the surface.
        assert field.major_radius == pytest.approx(LI383_SURFACE["major_radius"], rel=0.01)


def test_between_two_transformed_surfaces_the_spectrum_is_interpolated_linearly():
    with netCDF4.Dataset(BOOZMN) as data:
        rows = np.array(data["bmnc_b"][:])
    s = 0.25 * SURFACES[2] + 0.75 * SURFACES[3]
    with mivo.FourierField.from_boozmn(BOOZMN, s, n_grid=16) as field:
        assert np.allclose(field.b_mn, 0.25 * rows[2] + 0.75 * rows[3], rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("s", [SURFACES[0] - 1e-3, SURFACES[-1] + 1e-3, float("nan")])
def test_surfaces_outside_the_transformed_range_are_refused(s):
    with pytest.raises(ValueError, match="outside the transformed surfaces"):
        mivo.FourierField.from_boozmn(BOOZMN, s)


def test_a_netcdf_file_without_a_boozer_spectrum_is_refused():
    with pytest.raises(ValueError, match="not a boozmn file"):
        mivo.FourierField.from_boozmn(ROOT / "tests" / "data" / "wout_circular_tokamak.nc", 0.5)
