# make demo     installs what the package needs, builds it (nothing else), and computes every coefficient
#               of the example surfaces
# make test     installs what is missing, builds, runs the C++ and Python tests
# make install  builds the package as for demo and installs it into the Python environment of PYTHON
# make docs     builds the manual (docs/) into docs/_build/html, warnings counted as errors
# make bench    builds and runs the benchmarks
# make fuzz     builds, then calls every exported function 100000 times with hostile arguments
# make check-memory  builds the C++ tests and the extension with ASan and UBSan and runs both suites
#
# demo and test install into the virtual environment .venv: `. .venv/bin/activate` in a new shell
# gives the command `mivo` and `import mivo`.

PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build/python
# pip shows the build as it goes (CMake's and Ninja's [done/total] lines).
PIP_INSTALL := -m pip install -v --disable-pip-version-check --no-build-isolation --no-deps
REACH  := @echo "mivo is installed in $(VENV): in a new shell, run '. $(VENV)/bin/activate' (or call $(VENV)/bin/mivo)"

.PHONY: deps deps-package package build demo test docs install bench fuzz check-memory clean

deps:
	./scripts/install_dependencies.sh $(PYTHON) $(VENV) test

deps-package:
	./scripts/install_dependencies.sh $(PYTHON) $(VENV) package

# The package alone: the library and the extension modules, no tests or
# benchmarks. The same CMake tree as `build`, which then adds only those.
package: deps-package
	$(PY) $(PIP_INSTALL) . -C build-dir=$(BUILD) \
	  -C cmake.define.MIVO_BUILD_TESTS=OFF \
	  -C cmake.define.MIVO_BUILD_BENCHMARKS=OFF

# One CMake tree builds the installed extension module, the C++ tests and the
# benchmarks, so ctest runs against exactly what pytest imports.
build: deps
	$(PY) $(PIP_INSTALL) . -C build-dir=$(BUILD) \
	  -C cmake.define.MIVO_BUILD_TESTS=ON \
	  -C cmake.define.MIVO_BUILD_BENCHMARKS=ON

demo: package
	$(VENV)/bin/mivo demo
	$(REACH)

# pytest names each file as it starts and counts the tests done; the
# slowest tests are listed at the end.
# The manual is built as part of the tests: a warning fails it.
SPHINX := $(PY) -m sphinx -W --keep-going -q -b html docs docs/_build/html

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2
	$(PY) -m pytest -o console_output_style=count --durations=10
	$(SPHINX)
	$(REACH)

docs: build
	$(SPHINX)
	@echo "the manual is in docs/_build/html/index.html"

# Into the environment of PYTHON (an activated virtual or conda environment;
# pip refuses a Python that the system manages): the wheel of the package's
# build, so nothing is compiled again.
install: package
	rm -rf build/wheel
	$(PY) -m pip wheel -v --disable-pip-version-check --no-build-isolation --no-deps . -w build/wheel \
	  -C build-dir=$(BUILD) -C cmake.define.MIVO_BUILD_TESTS=OFF -C cmake.define.MIVO_BUILD_BENCHMARKS=OFF
	$(PYTHON) -m pip install --disable-pip-version-check build/wheel/mivo-*.whl
	@echo "mivo is installed for $(PYTHON): the command mivo and import mivo"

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
                 PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SANITIZED))/bindings:$(abspath python)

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
	rm -rf build $(VENV) docs/_build docs/generated docs/gallery
