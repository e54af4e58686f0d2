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
# Why a surface is not trusted, where the device itself is the reason.
EXPECTED_DISTRUST = {
    "lasym_LandremanSenguptaPlunk_5p3_lowres": "stellarator symmetry",
}
ROUTES = ("wout", "boozmn")
# Low-resolution settings of the table.
LINES, N_ETA, N_GRID, ORDERS = 24, 24, 64, (3, 3, 3)
# Relative agreement of the routes' lambda_LC and nu_star_crit allowed per
# relative difference of their |B| on the surface, and at least.
PER_B_DIFFERENCE, AT_LEAST = 30.0, 0.02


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
        return self.result is not None and getattr(self.result, "trusted", self.result.sanity_checks_passed)


def compute(field, helicity, **options):
    """(result, flock iota, reason or ''): the coefficients of the surface, with
    the first line of what went wrong as the reason."""
    m_pol, n_tor = helicity or field.helicity
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            with mivo.Flock(field, m_pol=m_pol, n_tor=n_tor, max_lines=LINES) as flock:
                result = mivo.coefficients(flock, n_eta=N_ETA, **options)
                iota = flock.iota
        except mivo.MivoError as error:
            return None, math.nan, str(error).strip().splitlines()[0]
    reasons = [str(warning.message).strip().splitlines()[0] for warning in caught]
    return result, iota, "; ".join(reasons)


@pytest.fixture(scope="module")
def table():
    rows = []
    for device, helicity in DEVICES.items():
        equilibrium = mivo.BoozerField.load(CORPUS / f"wout_{device}.nc", *ORDERS)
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
        expected = EXPECTED_DISTRUST.get(row.device)
        if expected is None:
            assert row.trusted, f"{where}: {row.reason}"
        else:
            assert not row.trusted and expected in row.reason, f"{where}: {row.reason}"


def test_flocks_keep_the_sign_and_size_of_iota(table):
    for row in table:
        if row.result is not None:
            assert row.iota == pytest.approx(row.field.iota, abs=0.02), f"{row.device} {row.route}"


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
        assert difference < 0.05, where
        tolerance = max(AT_LEAST, PER_B_DIFFERENCE * difference)
        assert boozmn.iota == pytest.approx(wout.iota, rel=tolerance), where
        for name in ("lambda_lc", "nu_star_crit"):
            assert getattr(boozmn.result, name) == pytest.approx(getattr(wout.result, name), rel=tolerance), \
                f"{where}: {name}"
        assert (boozmn.result.reversed, boozmn.result.phi_shift) == (wout.result.reversed, wout.result.phi_shift)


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
        for name in ("lambda_lc", "lambda_s", "lambda_b", "nu_star_crit", "dr_datheta"):
            assert getattr(result, name) == pytest.approx(expected[name], rel=1e-3, abs=1e-9), \
                f"{row.device} {route}: {name}"


@pytest.mark.parametrize("route", ROUTES)
def test_copies_shifted_by_half_a_period_give_the_same_results(table, route):
    middle = [row for row in table if row.route == route and row.s == transformed_surfaces(row.device)[1]]
    for row in middle:
        if row.result is None:
            continue
        shift = Frame(phi_shift=math.pi / row.field.nfp)
        options = {} if route == "wout" else {"psi_edge": row.result.psi_edge, "dr_datheta": row.result.dr_datheta}
        result, _, _ = compute(row.field.in_frame(shift), DEVICES[row.device], **options)
        for name in ("lambda_lc", "lambda_s", "nu_star_crit"):
            assert getattr(result, name) == pytest.approx(getattr(row.result, name), rel=1e-3), \
                f"{row.device} {route}: {name}"
