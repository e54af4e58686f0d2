"""Every code block and command of the README and of the manual (docs/) runs
as written, from a directory outside the repository, against the installed
package. Blocks marked `py` are fragments and are not run. The examples in
the docstrings, which the API reference shows, give what they say."""

import doctest
import importlib
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).parents[2]
README = ROOT / "README.md"
PAGES = (README, *sorted((ROOT / "docs").rglob("*.md")))
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```", re.MULTILINE | re.DOTALL)
# Modules a block needs beyond the package's own dependencies.
OPTIONAL_MODULES = ("dask.distributed", "matplotlib")


def blocks(language, pages=PAGES):
    """The blocks of one language, each once (the README repeats some of the manual's)."""
    found_blocks = (code for page in pages for found, code in BLOCK.findall(page.read_text()) if found == language)
    return list(dict.fromkeys(found_blocks))


def commands():
    """The `mivo` commands of the shell blocks, each once, comments cut off
    (install and make commands are not run here)."""
    lines = (line.split("  #")[0].strip() for code in blocks("sh") for line in code.splitlines())
    return list(dict.fromkeys(line for line in lines if line.startswith("mivo ")))


def environment():
    """The installed command first on PATH, and no source tree on the import path."""
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    env["PATH"] = f"{pathlib.Path(sys.executable).parent}{os.pathsep}{env.get('PATH', '')}"
    return env


def needed_modules_missing(code):
    return [module for module in OPTIONAL_MODULES
            if module.split(".")[0] in code and importlib.util.find_spec(module.split(".")[0]) is None]


def block_name(code):
    """The first line of a block that is not an import or blank."""
    return next((line for line in code.splitlines() if line.strip() and not line.startswith(("import", "from"))),
                code.splitlines()[0])[:50]


@pytest.mark.parametrize("code", blocks("python"), ids=block_name)
def test_python_block_runs_as_a_script(code, tmp_path):
    missing = needed_modules_missing(code)
    if missing:
        pytest.skip(f"needs {', '.join(missing)}")
    script = tmp_path / "block.py"
    script.write_text(code)
    result = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=environment(), capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr


def test_the_python_blocks_use_the_installed_package(tmp_path):
    result = subprocess.run([sys.executable, "-c", "import mivo; print(mivo.__file__)"], cwd=tmp_path,
                            env=environment(), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert ROOT / "python" not in pathlib.Path(result.stdout.strip()).parents


@pytest.mark.parametrize("command", commands())
def test_command_runs_as_written(command, tmp_path):
    result = subprocess.run(command, shell=True, cwd=tmp_path, env=environment(), capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip()


def test_the_readme_has_commands_and_blocks():
    assert len(blocks("python", [README])) >= 3 and len([code for code in blocks("sh", [README]) if "mivo " in code])


# The modules whose docstrings carry examples.
DOCSTRING_MODULES = ("mivo._checks", "mivo.coefficients", "mivo.examples", "mivo.fields", "mivo.files", "mivo.flock",
                     "mivo.orientation", "mivo.plot", "mivo.scan")


@pytest.mark.parametrize("name", DOCSTRING_MODULES)
def test_docstring_examples_give_what_they_say(name, tmp_path, monkeypatch):
    if needed_modules_missing(name):
        pytest.skip(f"needs {', '.join(needed_modules_missing(name))}")
    monkeypatch.chdir(tmp_path)  # an example may write a picture
    outcome = doctest.testmod(importlib.import_module(name), optionflags=doctest.ELLIPSIS)
    assert outcome.attempted > 0
    assert outcome.failed == 0
