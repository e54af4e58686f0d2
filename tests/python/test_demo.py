"""The bundled demo computes and names every coefficient."""

import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).parents[2] / "examples"
NAMES = ["nu_star_crit", "deviation A", "deviation B", "Lambda_A", "Lambda_B", "dr/dA_theta", "Lambda_S", "lambda_LC", "remainder"]


def run_demo(*arguments):
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "demo.py"), *arguments], capture_output=True, text=True, timeout=600,
        check=True
    )
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^  (\S.*?)\s+=\s+(\S+)   \S", line)
        if match:
            values[match.group(1)] = float(match.group(2))
    assert list(values) == NAMES
    assert all(abs(v) < 1e3 for v in values.values())
    return result.stdout


def test_demo_prints_every_coefficient_of_the_model_surface():
    out = run_demo(str(EXAMPLES.parent / "python" / "mivo" / "data" / "qi_surface.json"))
    assert "flock of 55 field lines" in out
    assert "warning" not in out


def test_demo_prints_every_coefficient_of_a_vmec_equilibrium():
    out = run_demo(str(EXAMPLES.parent / "python" / "mivo" / "data" / "wout_li383_1.4m.nc"), "0.5")
    # The stages of the load are not written between the results.
    assert "Transforming to Boozer coordinates" not in out
    assert "nfp = 3" in out
