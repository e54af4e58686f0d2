# make demo   installs what is missing, builds, computes every coefficient of the example surface
# make test   installs what is missing, builds, runs the C++ and Python tests
# make bench  builds and runs the benchmarks
# make fuzz   builds, then calls every exported function 100000 times with hostile arguments
# make check-memory  builds the C++ tests and the extension with ASan and UBSan and runs both suites

PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build/python

.PHONY: deps build demo test bench fuzz check-memory clean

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

# booz_xform (PyPI) is timed as a black-box peer of the load; bench_load.py
# skips the comparison when it cannot be installed.
bench: build
	-$(PY) -m pip install -q --disable-pip-version-check booz_xform
	@for program in $(BUILD)/benchmarks/bench_*; do echo "== $$program"; $$program; done
	@for script in benchmarks/bench_*.py; do echo "== $$script"; $(PY) $$script; done

fuzz: build
	MIVO_FUZZ_CALLS=100000 MIVO_FUZZ_SEED=$$(date +%s) $(PY) -m pytest -q -s tests/python/test_fuzz.py

# A separate tree, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The interpreter itself is not instrumented: libasan is preloaded into it
# (with libstdc++, whose exception entry ASan must find at start-up), and leaks
# are not reported (the interpreter keeps its own memory to the end). The
# mivo package comes from the source tree, beside the instrumented modules,
# not from whatever build the virtual environment last installed.
SANITIZE      := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZED     := build/sanitized
SANITIZER_ENV := LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so.6)" \
                 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                 PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SANITIZED))/python:$(abspath python)

check-memory: deps
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_C_FLAGS="$(SANITIZE)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE)" -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -DMIVO_BUILD_TESTS=ON
	cmake --build $(SANITIZED) -j2
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZED) --output-on-failure -j2
	$(SANITIZER_ENV) $(PY) -m pytest -q -p no:cacheprovider

clean:
	rm -rf build $(VENV)
