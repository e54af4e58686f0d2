"""The bundled demo computes and names every coefficient."""

import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).parents[2] / "examples"
NAMES = ["nu_star_crit", "deviation A", "deviation B", "Lambda_A", "Lambda_B", "dr/dA_theta", "Lambda_S", "lambda_LC", "remainder"]


def test_demo_prints_every_coefficient():
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "demo.py")], capture_output=True, text=True, timeout=300, check=True
    )
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^  (\S.*?)\s+=\s+(\S+)   \S", line)
        if match:
            values[match.group(1)] = float(match.group(2))
    assert list(values) == NAMES
    assert all(abs(v) < 1e3 for v in values.values())
    assert "flock of 55 field lines" in result.stdout
    assert "warning" not in result.stdout
