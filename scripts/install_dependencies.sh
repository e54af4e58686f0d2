#!/usr/bin/env bash
# Installs what building and testing mivo needs and the machine lacks: the
# Debian packages of the C++ side, and a virtual environment (seeing the
# system's site packages) with the Python packages of the build and tests and
# the runtime packages of the mivo package (the project is installed --no-deps).
set -euo pipefail

python=${1:-python3}
venv=${2:-.venv}

debian_packages=(g++ make pkg-config libgsl-dev libnetcdf-dev libgtest-dev)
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

[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check \
  "numpy>=2.0" pytest hypothesis "scikit-build-core>=0.10" "cmake>=3.20" ninja \
  "netCDF4>=1.6" "matplotlib>=3.6" "pandas>=1.5" "tqdm>=4.60" "dask[distributed]>=2023.1" \
  "simsopt>=1.11" "vmecpp>=0.9"
