"""Every exported function driven with hostile arguments (fuzz_driver.py), in
child processes so that a crash fails this test instead of ending the run.

The budget is MIVO_FUZZ_CALLS calls (2000 by default; `make fuzz` asks for
100000) in batches of one child each; MIVO_FUZZ_SEED sets the first batch's
seed (0 by default, so that `make test` is repeatable)."""

import json
import os
import subprocess
import sys

DRIVER = os.path.join(os.path.dirname(__file__), "fuzz_driver.py")
CALLS_PER_CHILD = 2500


def run_batch(seed, calls, report):
    child = subprocess.run(
        [sys.executable, DRIVER, "--seed", str(seed), "--calls", str(calls), "--report", str(report)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        timeout=1800,
    )
    last = report.with_suffix(report.suffix + ".last")
    last_call = last.read_text() if last.exists() else "(none)"
    where = f"seed {seed}, last call {last_call}\n{child.stderr[-3000:]}"
    # A negative status is a signal: the interpreter crashed.
    assert child.returncode >= 0, f"killed by signal {-child.returncode}: {where}"
    assert child.returncode == 0, f"status {child.returncode}: {where}"
    return json.loads(report.read_text())


def test_no_input_crashes_the_interpreter(tmp_path):
    total = int(os.environ.get("MIVO_FUZZ_CALLS", "2000"))
    first_seed = int(os.environ.get("MIVO_FUZZ_SEED", "0"))
    made = 0
    outcomes = {}
    for batch in range(-(-total // CALLS_PER_CHILD)):
        calls = min(CALLS_PER_CHILD, total - made)
        report = run_batch(first_seed + batch, calls, tmp_path / f"batch{batch}.json")
        assert report["internal_errors"] == []
        made += report["calls"]
        for outcome, count in report["outcomes"].items():
            outcomes[outcome] = outcomes.get(outcome, 0) + count
    assert made >= total
    print(f"{made} calls: {outcomes}")
