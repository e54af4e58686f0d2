"""The bootstrap coefficients as a simsopt objective, on small VMEC++ runs."""

import math
import pathlib
import sys
import tempfile
import warnings

import numpy as np
import pytest

pytest.importorskip("simsopt")
pytest.importorskip("vmecpp")

from simsopt._core.util import ObjectiveFailure  # noqa: E402
from simsopt.objectives import LeastSquaresProblem  # noqa: E402
from simsopt.solve import least_squares_serial_solve  # noqa: E402

import mivo  # noqa: E402
from mivo.simsopt import (  # noqa: E402
    Coefficients,
    central_differences,
    iota_bracket,
    iota_of_label_rotation,
    label_rotation,
    wout_file,
)

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))

from optimise_qa import make_vmec  # noqa: E402

QA = (1, 0)
ALL = tuple(name for name, *_ in mivo.QUANTITIES)


@pytest.fixture(autouse=True)
def quiet_sanity_checks():
    # The low-resolution li383 has lines with more than two maxima.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mivo.SanityCheckWarning)
        yield


@pytest.fixture(scope="module")
def li383():
    """li383 at ns 16, mpol 4, ntor 3 (a tenth of a second with VMEC++),
    two boundary coefficients free, run once for the module."""
    vmec = make_vmec()
    vmec.boundary.fix_all()
    for name in ("rc(1,1)", "zs(1,1)"):
        vmec.boundary.unfix(name)
    vmec.run()
    x0 = vmec.x.copy()
    yield vmec
    vmec.x = x0


@pytest.fixture
def vmec(li383):
    """The module's equilibrium, restored to its boundary after the test."""
    x0 = li383.x.copy()
    yield li383
    li383.x = x0


@pytest.mark.parametrize("iota, helicity, nfp, rotation", [
    (0.9, (0, 5), 5, 0.09),      # quasi-isodynamic: iota / (2 nfp)
    (0.4, (1, 0), 3, 4.25),      # quasi-axisymmetric: (1 + nfp / iota) / 2
    (1.2, (1, 4), 4, 3 / 14),    # quasi-helical
    (-1.04, (-1, 4), 4, None),   # iota M - N < 0: the other branch
])
def test_label_rotation_and_its_inverse(iota, helicity, nfp, rotation):
    value = label_rotation(iota, *helicity, nfp)
    if rotation is not None:
        assert value == pytest.approx(rotation, rel=1e-13)
    assert iota_of_label_rotation(value, *helicity, nfp) == pytest.approx(iota, rel=1e-12)


def test_resonant_iota_is_refused():
    with pytest.raises(ValueError, match="resonant"):
        label_rotation(0.25, 4, 1, 3)


def test_the_bracket_holds_flocks_of_exactly_the_line_count_on_the_grid(vmec):
    with wout_file(vmec) as path, mivo.BoozerField.load(path, refinement=3) as field:
        surface = field.surface(0.5, helicity=QA)
        (low, high), weight = iota_bracket(surface.iota, *QA, surface.nfp, 32)
        position = label_rotation(surface.iota, *QA, surface.nfp) * 32
        assert 0.0 <= weight < 1.0 and weight == pytest.approx(position - math.floor(position))
        for iota, k in ((low, math.floor(position)), (high, math.floor(position) + 1)):
            with mivo.Flock(surface, iota=iota, m_pol=1, n_tor=0, max_lines=32) as flock:
                assert len(flock) == 32
                assert flock.iota_p / (2 * math.pi) == pytest.approx(k / 32, abs=1e-12)


def coefficients_of_surface(field, s, lines, iota=None):
    surface = field.surface(s, helicity=QA)
    with mivo.Flock(surface, iota=iota, max_lines=lines) as flock:
        return mivo.coefficients(flock)


def test_j_equals_the_coefficients_of_the_written_wout(vmec, tmp_path):
    surfaces = (0.25, 0.5)
    one_flock = Coefficients(vmec, s=surfaces, helicity=QA, quantities=ALL, smooth=False)
    smooth = Coefficients(vmec, s=surfaces, helicity=QA, quantities=ALL)
    path = tmp_path / "wout_li383.nc"
    vmec.wout.save(path)
    expected_one, expected_smooth = [], []
    with mivo.BoozerField.load(path) as field:
        for s in surfaces:
            result = coefficients_of_surface(field, s, 32)
            expected_one += [getattr(result, name) for name in ALL]
            (low, high), weight = iota_bracket(field.iota(s), *QA, 3, 32)
            pair = [coefficients_of_surface(field, s, 32, bound) for bound in (low, high)]
            expected_smooth += [(1 - weight) * getattr(pair[0], name) + weight * getattr(pair[1], name)
                                for name in ALL]
    np.testing.assert_array_equal(one_flock.J(), expected_one)
    np.testing.assert_allclose(smooth.J(), expected_smooth, rtol=1e-14, atol=0)
    # The ready residuals are the same numbers, picked by name.
    np.testing.assert_array_equal(smooth.offsets(), smooth.values(("lambda_a", "lambda_b")))
    np.testing.assert_array_equal(smooth.lambda_lc(), smooth.J()[ALL.index("lambda_lc")::len(ALL)])


def test_no_file_is_left_behind_and_the_library_stays_quiet(vmec, tmp_path, monkeypatch, capfd):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    Coefficients(vmec, s=0.5, helicity=QA, refinement=3).J()
    assert list(tmp_path.iterdir()) == []
    assert capfd.readouterr().out == ""


def test_recomputes_only_when_the_equilibrium_changes(vmec):
    objective = Coefficients(vmec, s=0.5, helicity=QA, quantities=("lambda_a", "lambda_lc"), refinement=3)
    first = objective.J()
    runs = vmec.iter
    np.testing.assert_array_equal(objective.J(), first)
    objective.offsets(), objective.deviations()
    assert objective.evaluations == 1 and vmec.iter == runs
    vmec.x = vmec.x + np.array([1e-3, 0.0])
    changed = objective.J()
    assert objective.evaluations == 2 and vmec.iter == runs + 1
    assert not np.array_equal(changed, first)


def test_lambda_lc_is_computed_only_once_asked_for(vmec):
    offsets_only = Coefficients(vmec, s=0.5, helicity=QA, quantities=("lambda_a", "lambda_b"), refinement=3)
    every = Coefficients(vmec, s=0.5, helicity=QA, quantities=ALL, refinement=3)
    assert math.isnan(offsets_only.results()[0]["lambda_lc"])
    np.testing.assert_array_equal(offsets_only.J(), every.values(("lambda_a", "lambda_b")))
    np.testing.assert_array_equal(offsets_only.lambda_lc(), every.lambda_lc())
    assert offsets_only.evaluations == 2


def test_a_broken_equilibrium_fails_the_objective(vmec):
    objective = Coefficients(vmec, s=0.5, helicity=QA, refinement=3)
    vmec.x = vmec.x + np.array([0.0, 5.0])  # a boundary that cuts through itself
    with pytest.raises(ObjectiveFailure):
        objective.J()


def test_a_failure_of_the_library_fails_the_objective(vmec):
    # A coarse Boozer grid breaks the stellarator symmetry of the lines; in
    # strict mode that failed check is fatal, and fails the objective.
    Coefficients(vmec, s=0.5, helicity=QA, refinement=2).J()
    with pytest.raises(ObjectiveFailure, match="mivo"):
        Coefficients(vmec, s=0.5, helicity=QA, refinement=2, strict=True).J()


def test_unknown_quantities_are_refused(vmec):
    with pytest.raises(ValueError, match="unknown quantities"):
        Coefficients(vmec, quantities=("lambda_q",))


def test_finite_differences_agree_across_steps(vmec):
    """Central differences at 1e-5, 1e-6 and 1e-7 agree to 1 % (the
    benchmark prints the whole table; the equilibrium converges to 1e-13)."""
    objective = Coefficients(vmec, s=0.5, helicity=QA, quantities=ALL, lines=32, refinement=3)
    x0 = vmec.x.copy()
    derivatives = central_differences(objective, (1e-5, 1e-6, 1e-7))
    assert derivatives.shape == (2, 3, len(ALL))
    np.testing.assert_array_equal(vmec.x, x0)
    scale = np.max(np.abs(derivatives), axis=1, keepdims=True)
    assert np.all(np.abs(derivatives - derivatives[:, :1]) <= 0.01 * scale)


def test_derivatives_do_not_jump_where_lines_have_maxima_of_nearly_equal_height():
    """At refinement 3 the lines of li383's s = 0.5 have split maxima 2e-7 T
    apart: computed afresh at every point, a step of 1e-6 in rc(0,1)
    switched a line to the other maximum and its derivative jumped a
    thousand-fold. The displaced points keep the maxima of the centre."""
    vmec = make_vmec()
    vmec.boundary.fix_all()
    vmec.boundary.unfix("rc(0,1)")
    residuals = ("lambda_a", "lambda_b", "deviation_a", "deviation_b", "lambda_lc")
    objective = Coefficients(vmec, s=0.5, helicity=QA, quantities=residuals, refinement=3)
    derivatives = central_differences(objective, (1e-4, 1e-5, 1e-6))[0]
    assert objective.results()[0]["split_maxima"]
    scale = np.max(np.abs(derivatives), axis=0)
    assert np.all(np.abs(derivatives - np.median(derivatives, axis=0)) <= 0.01 * scale)


def test_one_least_squares_step_lowers_the_objective(vmec, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the solver writes its log to the working directory
    objective = Coefficients(vmec, s=0.5, helicity=QA, quantities=("lambda_a", "lambda_b"), refinement=3)
    problem = LeastSquaresProblem.from_tuples([(vmec.aspect, vmec.aspect(), 1.0), (objective.offsets, 0.0, 1e3)])
    start = problem.objective()
    least_squares_serial_solve(problem, max_nfev=2, abs_step=1e-6, diff_method="centered")
    assert problem.objective() < start


def test_importing_mivo_does_not_import_simsopt(run_python):
    result = run_python("""
        import sys, mivo
        print("simsopt" in sys.modules, "vmecpp" in sys.modules)
    """)
    assert result.stdout.split() == ["False", "False"], result.stderr


def test_desc_hook_reads_a_desc_equilibrium():
    desc = pytest.importorskip("desc")
    from mivo.simsopt import desc_objective

    eq = desc.examples.get("precise_QA")
    values = desc_objective(s=[0.5], helicity=QA, quantities=("lambda_lc",))(eq)
    assert values.shape == (1,) and np.isfinite(values).all()
