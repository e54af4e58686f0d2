"""Equilibria of other codes (tests/data/corpus): every stellarator runs on both
routes, our transform of the wout file and booz_xform's boozmn spectrum, at
three surfaces, and gives a trusted result or says why not; the routes agree
within what their |B| allows; mirrored and shifted copies give what the
transformation predicts. Low resolution throughout, to stay fast."""

import dataclasses
import math
import pathlib
import warnings

import netCDF4
import numpy as np
import pytest

import mivo
from mivo.orientation import Frame

CORPUS = pathlib.Path(__file__).parents[2] / "tests" / "data" / "corpus"

# Device (the name after wout_/boozmn_) and the helicity (M_pol, N_tor) of its
# kind; None: read off the field.
DEVICES = {
    "precise_QA_reactor_lowres": (1, 0),
    "QH_LandremanSengupta2019_5p4": (1, 4),
    "QH_nfp4_warm_start": (-1, 4),
    "w7x_reduced": (0, 5),
    "lasym_LandremanSenguptaPlunk_5p3_lowres": (1, 0),
    "li383_fullspectrum": (1, 0),
    "cth_like_fixed_bdy": None,
}
# Why a surface is not trusted (by device, or by device and s), where the
# device itself is the reason.
EXPECTED_DISTRUST = {
    "lasym_LandremanSenguptaPlunk_5p3_lowres": "violates stellarator symmetry",
    # Far from omnigenous near its edge: delta_eta is not even in the label.
    ("cth_like_fixed_bdy", 0.77): "non-vanishing sin part of delta eta",
}
ROUTES = ("wout", "boozmn")
# Low-resolution settings of the table: orders and refinement 3 on the
# per-turn toroidal grid (nfp times the toroidal nodes of the per-period one
# at the same refinement, which at 3 is too coarse for the agreement below).
LINES, N_ETA, N_GRID, ORDERS = 24, 24, 64, (3, 3, 3)
TOROIDAL_GRID = "per_turn"
# Relative agreement of the routes allowed: at least, and per relative
# difference of their |B| on the surface (a few 1e-4 to 6e-3 at these
# resolutions). lambda_LC follows |B| closely; Lambda_S, through the bounce
# integrals of i_ref, less so. nu_star_crit, made of the small difference
# between the largest B and the smallest line maximum, is left out: on
# precise quasi-symmetric surfaces that difference is of the size of the
# routes' difference in |B|.
AGREEMENT = {"lambda_lc": (0.005, 3.0), "lambda_s": (0.02, 10.0)}


def transformed_surfaces(device):
    """The three inner transformed surfaces of the boozmn file (booz_xform's s)."""
    with netCDF4.Dataset(CORPUS / f"boozmn_{device}.nc") as data:
        jlist, ns = np.array(data["jlist"][:]), int(data["ns_b"][...])
    return [float(s) for s in (jlist[1:4] - 1.5) / (ns - 1)]


@dataclasses.dataclass
class Row:
    device: str
    route: str
    s: float
    field: object = None
    result: mivo.Coefficients | None = None
    iota: float = math.nan
    reason: str = ""

    @property
    def trusted(self):
        """Every sanity check of the library passed (split maxima are not
        counted against a surface here)."""
        return self.result is not None and self.result.sanity_checks_passed


def compute(field, helicity, **options):
    """(result, flock iota, reason or ''): the coefficients of the surface, with
    the first line of what the library reported as the reason when the
    result is not to be trusted."""
    m_pol, n_tor = helicity or field.helicity
    result, iota = None, math.nan
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", mivo.SanityCheckWarning)
            result, iota = coefficients(field, m_pol, n_tor, **options)
        if result.sanity_checks_passed:
            return result, iota, ""
        coefficients(field, m_pol, n_tor, strict=True, **options)
        return result, iota, "a sanity check failed"
    except mivo.MivoError as error:
        return result, iota, error.lines[0].strip()


def coefficients(field, m_pol, n_tor, strict=False, **options):
    with mivo.Flock(field, m_pol=m_pol, n_tor=n_tor, max_lines=LINES, strict=strict) as flock:
        return mivo.coefficients(flock, n_eta=N_ETA, strict=strict, **options), flock.iota


@pytest.fixture(scope="module")
def table():
    rows = []
    for device, helicity in DEVICES.items():
        equilibrium = mivo.BoozerField.load(CORPUS / f"wout_{device}.nc", *ORDERS, toroidal_grid=TOROIDAL_GRID)
        for s in transformed_surfaces(device):
            surface = equilibrium.surface(s)
            row = Row(device, "wout", s, surface)
            row.result, row.iota, row.reason = compute(surface, helicity)
            rows.append(row)
            # The boozmn spectrum has no |grad s|: it takes the scaling of the
            # effective radius from the wout route, so that the coefficients compare.
            field = mivo.FourierField.from_boozmn(CORPUS / f"boozmn_{device}.nc", s, n_grid=N_GRID)
            booz = Row(device, "boozmn", s, field)
            dr = {} if row.result is None else {"dr_datheta": row.result.dr_datheta}
            booz.result, booz.iota, booz.reason = compute(field, helicity, psi_edge=equilibrium.psi_edge, **dr)
            rows.append(booz)
    return rows


def pairs(table):
    by_key = {(row.device, row.s, row.route): row for row in table}
    return [(by_key[device, s, "wout"], by_key[device, s, "boozmn"])
            for device, s, route in by_key if route == "wout"]


def test_every_file_runs_on_both_routes_and_is_trusted_or_says_why(table):
    assert {row.device for row in table} == set(DEVICES)
    assert len(table) == len(DEVICES) * 3 * len(ROUTES)
    for row in table:
        where = f"{row.device} {row.route} s = {row.s:.4g}"
        assert row.result is not None, f"{where}: {row.reason}"
        expected = EXPECTED_DISTRUST.get((row.device, round(row.s, 2)), EXPECTED_DISTRUST.get(row.device))
        if expected is None:
            assert row.trusted, f"{where}: {row.reason}"
        else:
            assert not row.trusted and expected in row.reason, f"{where}: {row.reason}"


def test_flocks_keep_the_sign_of_iota(table):
    for row in table:
        if row.result is not None:
            # The flock rationalises iota with at most LINES lines.
            assert row.iota == pytest.approx(row.field.iota, rel=0.2), f"{row.device} {row.route}"


def relative_b_difference(wout_surface, boozmn_field):
    theta, phi = np.meshgrid(np.linspace(0, 2 * math.pi, 13), np.linspace(0, 2 * math.pi / boozmn_field.nfp, 11))
    b_wout, b_boozmn = wout_surface.b_mod(theta, phi), boozmn_field.b_mod(theta, phi)
    return float(np.max(np.abs(b_wout - b_boozmn) / b_wout))


def test_routes_agree_within_what_their_b_allows(table):
    for wout, boozmn in pairs(table):
        if wout.result is None or boozmn.result is None:
            continue
        where = f"{wout.device} s = {wout.s:.4g}"
        difference = relative_b_difference(wout.field, boozmn.field)
        assert difference < 0.01, where
        assert boozmn.iota == pytest.approx(wout.iota, rel=difference), where
        # lambda_LC and Lambda_S are proportional to h = (B_phi M + B_theta N)/(iota M - N),
        # which is B_theta alone, about zero, on a quasi-isodynamic surface: on
        # the scale of B_phi/N there.
        m_pol, n_tor = DEVICES[wout.device] or wout.field.helicity
        b_theta, b_phi = wout.field.covariant_components
        scale = abs(b_phi * wout.result.dr_datheta / (wout.iota * m_pol - n_tor))
        for name, (at_least, per_b_difference) in AGREEMENT.items():
            tolerance = max(at_least, per_b_difference * difference)
            assert getattr(boozmn.result, name) == pytest.approx(
                getattr(wout.result, name), rel=tolerance, abs=tolerance * scale * (m_pol == 0)), f"{where}: {name}"
        assert (boozmn.result.reversed, boozmn.result.phi_shift) == (wout.result.reversed, wout.result.phi_shift)


def test_the_sine_half_of_a_non_symmetric_file_brings_the_routes_together(table):
    non_symmetric = [(wout, boozmn) for wout, boozmn in pairs(table) if np.any(boozmn.field.b_mn_sin)]
    assert {wout.device for wout, _ in non_symmetric} == {"lasym_LandremanSenguptaPlunk_5p3_lowres"}
    for wout, boozmn in non_symmetric:
        field = boozmn.field
        without_sines = mivo.FourierField(field.m, field.n, field.b_mn, *field.covariant_components, nfp=field.nfp,
                                          n_grid=N_GRID)
        with_sines = relative_b_difference(wout.field, field)
        assert with_sines < relative_b_difference(wout.field, without_sines) / 4, f"{wout.device} s = {wout.s:.4g}"


@pytest.mark.parametrize("route", ROUTES)
def test_mirrored_copies_give_what_the_mirror_predicts(table, route):
    mirror = Frame(mirrored=True)
    middle = [row for row in table if row.route == route and row.s == transformed_surfaces(row.device)[1]]
    for row in middle:
        if row.result is None:
            continue
        helicity = DEVICES[row.device] or row.field.helicity
        options = {} if route == "wout" else {"psi_edge": row.result.psi_edge, "dr_datheta": -row.result.dr_datheta}
        result, iota, _ = compute(row.field.in_frame(mirror), mirror.helicity(*helicity), **options)
        assert iota == pytest.approx(-row.iota, rel=1e-9), row.device
        expected = mirror.results_back(dataclasses.asdict(row.result))
        names, tolerance = ("lambda_lc", "lambda_s", "lambda_b", "nu_star_crit", "dr_datheta"), 1e-4
        if row.device in EXPECTED_DISTRUST:
            # Without stellarator symmetry the two maxima that bound a line
            # differ, the library takes B at the first one, and the mirror
            # swaps them; the offset coefficients are made of that asymmetry.
            names, tolerance = ("lambda_lc", "dr_datheta"), 1e-2
        for name in names:
            assert getattr(result, name) == pytest.approx(expected[name], rel=tolerance, abs=1e-12), \
                f"{row.device} {route}: {name}"


@pytest.mark.parametrize("route", ROUTES)
def test_surfaces_written_in_the_shifted_angles_give_the_same_results(table, route):
    shifted_rows = [row for row in table if row.route == route and row.result is not None and row.result.phi_shift]
    assert {row.device for row in shifted_rows} >= {"w7x_reduced", "cth_like_fixed_bdy"}
    for row in shifted_rows:
        shift = Frame(theta_shift=row.result.theta_shift, phi_shift=row.result.phi_shift)
        options = {} if route == "wout" else {"psi_edge": row.result.psi_edge, "dr_datheta": row.result.dr_datheta}
        result, _, _ = compute(row.field.in_frame(shift), DEVICES[row.device], **options)
        assert (result.theta_shift, result.phi_shift) == (0.0, 0.0)
        for name in ("lambda_lc", "lambda_s", "nu_star_crit", "deviation_a", "deviation_b"):
            assert getattr(result, name) == pytest.approx(getattr(row.result, name), rel=1e-9, abs=1e-15), \
                f"{row.device} {route}: {name}"
