"""Surfaces in other orientations than the library's: reversed fields, mirrored
toroidal angles, negative transforms and origins away from the minimum of B.
A surface and its transformed copy give the results that the transformation
predicts (see mivo.orientation)."""

import math
import pathlib

import netCDF4
import numpy as np
import pytest

import mivo
from mivo.orientation import Frame, FramedFunction

CORPUS = pathlib.Path(__file__).parents[2] / "tests" / "data" / "corpus"
PRECISE_QA = CORPUS / "boozmn_precise_QA_reactor_lowres.nc"
W7X = CORPUS / "boozmn_w7x_reduced.nc"
LASYM = CORPUS / "boozmn_lasym_LandremanSenguptaPlunk_5p3_lowres.nc"
# The first surface of booz_xform on a ns = 25 run, s = (4 - 1.5)/24, as the
# code prints it: one unit in the last place below the value of (j - 1.5)/(ns - 1).
FIRST_SURFACE_25 = 0.10416666666666666
PSI_EDGE = 0.2  # Wb/rad; the boozmn files of the corpus hold no flux

COEFFICIENTS = ("nu_star_crit", "deviation_a", "deviation_b", "lambda_a", "lambda_b", "dr_datheta", "lambda_s",
                "lambda_lc", "remainder")
# Signs of each result under each transformation of the surface (the
# derivation is in mivo.orientation and the README).
SIGNS = {
    "reversed": {"deviation_a": -1, "deviation_b": -1, "dr_datheta": -1},
    "mirrored": {"dr_datheta": -1, "lambda_a": -1, "lambda_b": -1, "lambda_s": -1, "lambda_lc": -1,
                 "remainder": -1},
}


def results(field, **options):
    with mivo.Flock(field, max_lines=32) as flock:
        result = mivo.coefficients(flock, psi_edge=PSI_EDGE, n_eta=30, **options)
        return result, flock.iota, flock.frame


@pytest.fixture(scope="module")
def precise_qa():
    return mivo.FourierField.from_boozmn(PRECISE_QA, (26 - 1.5) / 49, n_grid=96, min_amplitude=1e-6)


@pytest.fixture(scope="module")
def precise_qa_results(precise_qa):
    return results(precise_qa)


@pytest.mark.parametrize("kind", ["reversed", "mirrored"])
def test_a_reversed_or_mirrored_surface_gives_the_results_the_derivation_predicts(precise_qa, precise_qa_results,
                                                                                 kind):
    given, given_iota, given_frame = precise_qa_results
    assert given_frame.is_identity and given.frame == "as given"
    copy = precise_qa.in_frame(Frame(**{kind: True}))
    psi_edge = -PSI_EDGE if kind == "reversed" else PSI_EDGE
    with mivo.Flock(copy, max_lines=32) as flock:
        result = mivo.coefficients(flock, psi_edge=psi_edge, n_eta=30)
        # Either copy has a negative covariant factor: it is computed reversed.
        assert flock.frame.reversed and result.reversed
        expected_iota = given_iota if kind == "reversed" else -given_iota
        assert flock.iota == pytest.approx(expected_iota, rel=1e-12)
    signs = SIGNS[kind]
    for name in COEFFICIENTS:
        expected = signs.get(name, 1) * getattr(given, name)
        assert getattr(result, name) == pytest.approx(expected, rel=1e-6, abs=1e-12), name
    assert result.sanity_checks_passed == given.sanity_checks_passed


def test_a_negative_transform_keeps_its_sign_in_the_flock():
    """The quasi-axisymmetric surface of negative iota (-nfp/2 < iota < 0) is
    built at its own iota, not at the positive iota of the same label advance."""
    with mivo.FourierField.from_boozmn(LASYM, 0.5, n_grid=64) as field:
        assert -0.33 < field.iota < -0.29
        # (The file has no stellarator symmetry, which the flock reports.)
        with pytest.warns(mivo.SanityCheckWarning), mivo.Flock(field, m_pol=1, n_tor=0, max_lines=32) as flock:
            assert flock.iota == pytest.approx(field.iota, abs=2e-3)


def test_an_origin_at_the_maximum_is_moved_half_a_period_to_the_minimum():
    s = (26 - 1.5) / 50
    with mivo.FourierField.from_boozmn(W7X, s, n_grid=96, min_amplitude=1e-5) as field:
        assert field.b_mod(0, 0) > field.b_mod(math.pi, math.pi / 5)
        given, _, frame = results(field)
        # The smallest B of the points that symmetry allows: theta = pi, half a period.
        assert frame == Frame(reversed=True, theta_shift=math.pi, phi_shift=math.pi / 5)
        assert (given.reversed, given.theta_shift, given.phi_shift) == (True, math.pi, math.pi / 5)
        assert given.frame == "reversed, origin at theta = pi, phi = pi/5"
        # The same surface written in the shifted angles: cos(m (theta + pi) -
        # n nfp (phi + pi/nfp)) = (-1)^(m + n) cos(m theta - n nfp phi).
        shifted = mivo.FourierField(field.m, field.n, field.b_mn * (-1.0) ** (field.m + field.n),
                                    *field.covariant_components, nfp=field.nfp, n_grid=96, iota=field.iota,
                                    psi_edge=field.psi_edge, sign_sqrtg=field.sign_sqrtg,
                                    major_radius=field.major_radius,
                                    nabla_s=FramedFunction(field.nabla_s, Frame(theta_shift=math.pi,
                                                                                 phi_shift=math.pi / 5)))
        in_shifted_angles, _, shifted_frame = results(shifted)
    assert shifted_frame == Frame(reversed=True)
    for name in COEFFICIENTS:
        assert getattr(given, name) == pytest.approx(getattr(in_shifted_angles, name), rel=1e-12, abs=1e-15), name
    assert given.sanity_checks_passed


def test_an_origin_is_kept_where_it_is_the_minimum(precise_qa_results):
    given, _, frame = precise_qa_results
    assert frame == Frame() and (given.theta_shift, given.phi_shift) == (0.0, 0.0)


def test_a_non_symmetric_file_keeps_its_sine_half():
    s = (14 - 1.5) / 24
    with netCDF4.Dataset(LASYM) as data:
        row = list(data["jlist"][:]).index(14)
        m, n = np.array(data["ixm_b"][:]), np.array(data["ixn_b"][:])
        b_cos, b_sin = np.array(data["bmnc_b"][row]), np.array(data["bmns_b"][row])
    theta, phi = np.meshgrid(np.linspace(0, 2 * math.pi, 7), np.linspace(0, 2 * math.pi / 3, 5))
    # booz_xform: |B| = sum bmnc cos(m theta - n zeta) + bmns sin(m theta - n zeta), n with nfp.
    phase = m[:, None, None] * theta - n[:, None, None] * phi
    expected = np.sum(b_cos[:, None, None] * np.cos(phase) + b_sin[:, None, None] * np.sin(phase), axis=0)
    with mivo.FourierField.from_boozmn(LASYM, s, n_grid=96) as field:
        assert np.max(np.abs(field.b_mn_sin)) > 1e-3 * np.max(np.abs(field.b_mn))
        assert field.b_mod(theta, phi) == pytest.approx(expected, rel=1e-6)
        # Without symmetry the flock's check of stellarator symmetry fails.
        with pytest.warns(mivo.SanityCheckWarning):
            with mivo.Flock(field, m_pol=1, n_tor=0, max_lines=16) as flock:
                assert not flock.sanity_checks_passed


@pytest.mark.parametrize("frame", [Frame(theta_shift=math.pi, phi_shift=0.3), Frame(mirrored=True, phi_shift=0.2),
                                   Frame(reversed=True, theta_shift=0.1)])
def test_a_field_in_a_frame_is_the_field_at_the_moved_angles(frame):
    field = mivo.FourierField([0, 1, 1, 2], [0, 0, 1, -1], [1.0, -0.1, 0.03, 0.01], 0.02, 1.5, nfp=3, n_grid=64,
                              iota=0.4, psi_edge=0.3, sign_sqrtg=1, b_mn_sin=[0, 0.002, 0, 0.004])
    moved = field.in_frame(frame)
    theta, phi = np.meshgrid(np.linspace(0, 6, 5), np.linspace(-1, 1, 4))
    assert moved.b_mod(theta, phi) == pytest.approx(
        field.b_mod(theta + frame.theta_shift, frame.phi_sign * phi + frame.phi_shift), rel=1e-9)
    b_theta, b_phi = field.covariant_components
    assert moved.covariant_components == pytest.approx(
        (frame.field_sign * b_theta, frame.field_sign * frame.phi_sign * b_phi))
    assert moved.iota == frame.phi_sign * 0.4
    assert moved.psi_edge == frame.field_sign * 0.3
    assert moved.sign_sqrtg == frame.phi_sign
    assert moved.frame == frame


def test_b_over_many_points_in_one_call_is_b_point_by_point():
    """A field samples B in one library call; each value is the one a
    single-point call gives, for both field types seen in a frame."""
    import _mivo
    import _mivo_support

    b_at_one_point = _mivo.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t

    frame = Frame(theta_shift=math.pi, phi_shift=0.3, reversed=True)
    theta, phi = np.meshgrid(np.linspace(0, 6, 7), np.linspace(-1, 1, 5))
    fourier = mivo.FourierField([0, 1, 1], [0, 0, 1], [1.0, -0.1, 0.03], 0.02, 1.5, nfp=3, n_grid=64, iota=0.4,
                                b_mn_sin=[0, 0.002, 0.001])
    with mivo.BoozerField.load(CORPUS.parents[2] / "python" / "mivo" / "data" / "wout_li383_1.4m.nc") as equilibrium:
        for field in (fourier.in_frame(frame), equilibrium.surface(0.5).in_frame(frame)):
            with field._evaluating() as handle:
                expected = np.vectorize(lambda t, p: b_at_one_point(handle, t, p))(theta, phi)
            assert np.array_equal(field.b_mod(theta, phi), expected)
            with field._evaluating() as handle, pytest.raises(ValueError, match="same length"):
                _mivo_support.b_mod_many(handle, np.array([0.0, 1.0]), np.array([0.0]), np.empty(2))


def test_booz_xform_first_surface_is_accepted_within_rounding():
    with mivo.FourierField.from_boozmn(LASYM, FIRST_SURFACE_25, n_grid=32) as field:
        assert field.s == FIRST_SURFACE_25
    with pytest.warns(UserWarning, match="taken as the transformed surface"):
        with mivo.FourierField.from_boozmn(LASYM, 0.104, n_grid=32) as field:
            assert field.s == pytest.approx(FIRST_SURFACE_25, abs=1e-15)
    with pytest.raises(ValueError, match="lies outside the transformed surfaces"):
        mivo.FourierField.from_boozmn(LASYM, 0.1025, n_grid=32)


def test_deviation_of_a_surface_with_many_periods_is_not_stopped_by_rounding():
    """nfp = 18: the labels shifted back by a label advance of many turns lie
    far from 0, and their steps differ by the rounding of the values."""
    field = mivo.FourierField([0, 1, 1], [0, 0, 1], [1.0, -0.1, 0.005], 0.0, 1.0, nfp=18, n_grid=64, iota=0.37)
    with mivo.Flock(field, m_pol=1, n_tor=0, max_lines=64) as flock:
        shifted = flock.labels - flock.iota_p
        steps = np.diff(shifted)
        assert np.max(np.abs(steps - steps[0])) > 1e-13 * steps[0] + 1e-14  # beyond a bound of the step alone
        result = mivo.coefficients(flock, major_radius=1.0, psi_edge=PSI_EDGE, n_eta=20)
    assert np.isfinite(result.deviation_a) and np.isfinite(result.lambda_b)
