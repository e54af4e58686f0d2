# make demo   installs what is missing, builds, computes every coefficient of the example surface
# make test   installs what is missing, builds, runs the C++ and Python tests
# make bench  builds and runs the benchmarks

PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build/python

.PHONY: deps build demo test bench clean

deps:
	./scripts/install_dependencies.sh $(PYTHON) $(VENV)

# One CMake tree builds the installed extension module, the C++ tests and the
# benchmarks, so ctest runs against exactly what pytest imports.
build: deps
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . \
	  -C build-dir=$(BUILD) \
	  -C cmake.define.MIVO_BUILD_TESTS=ON \
	  -C cmake.define.MIVO_BUILD_BENCHMARKS=ON

demo: build
	$(VENV)/bin/mivo demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2
	$(PY) -m pytest -q

bench: build
	@for program in $(BUILD)/benchmarks/bench_*; do echo "== $$program"; $$program; done
	@for script in benchmarks/bench_*.py; do echo "== $$script"; $(PY) $$script; done

clean:
	rm -rf build $(VENV)
