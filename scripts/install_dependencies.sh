#!/usr/bin/env bash
# Installs what building mivo needs and the machine lacks: the Debian packages
# of the C++ side, and a virtual environment (seeing the system's site
# packages) with the Python packages of the build and the runtime packages of
# the mivo package (the project is installed --no-deps).
#
#   install_dependencies.sh [PYTHON] [VENV] [package|test]
#
# "package" (what `make demo` and `make install-venv` need): the compiler,
# GSL, netCDF, CMake and the package's runtime packages. "test" (the default,
# what `make test` and `make docs` need): also GoogleTest, pytest, hypothesis, matplotlib,
# Dask, simsopt with VMEC++ for the optimisation objective, and the tools of
# the manual (Sphinx and its extensions, and a local MathJax for its equations).
set -euo pipefail

python=${1:-python3}
venv=${2:-.venv}
purpose=${3:-test}

debian_packages=(g++ make pkg-config libgsl-dev libnetcdf-dev)
# A stock Debian python3 has neither the pip of a new virtual environment
# (python3-venv) nor the headers the extension modules compile against
# (python3-dev); a Python of its own (pyenv, conda) brings both.
if ! "$python" -c "import ensurepip, os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))" 2>/dev/null; then
  debian_packages+=(python3-venv python3-dev)
fi
python_packages=("numpy>=2.0" "scikit-build-core>=0.10" "cmake>=3.20" ninja
                 "netCDF4>=1.6" "pandas>=1.5" "tqdm>=4.60")
case "$purpose" in
  package) ;;
  test)
    debian_packages+=(libgtest-dev libjs-mathjax)
    python_packages+=(pytest hypothesis "matplotlib>=3.6" "dask[distributed]>=2023.1"
                      "simsopt>=1.11" "vmecpp>=0.9" booz_xform
                      "sphinx>=7" myst-parser numpydoc furo sphinx-argparse "sphinx-gallery>=0.15")
    ;;
  *) echo "install_dependencies.sh: the third argument is package or test, not '$purpose'" >&2; exit 1 ;;
esac

missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
command -v ctest >/dev/null 2>&1 || missing+=(cmake)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -x "$venv/bin/python" ]; then
  echo "creating the virtual environment $venv"
  "$python" -m venv --system-site-packages "$venv"
fi
echo "installing into $venv what the $purpose build needs and it lacks"
# pip's progress, without the list of what is there already (pipefail keeps pip's status); line by line, so
# that a log written to a file follows it as a terminal would.
"$venv/bin/python" -m pip install --disable-pip-version-check "${python_packages[@]}" \
  | { grep --line-buffered -v "^Requirement already satisfied" || true; }
