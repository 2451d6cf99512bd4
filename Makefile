# SPDX-License-Identifier: GPL-3.0-or-later
# Kalvor: `make run` and `make test` set up everything on a fresh Debian 12 machine.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKALVOR_WERROR=ON
endif

.PHONY: all deps test-deps format-deps configure build run test test-asan format format-check \
    screenshot clean

all: build

# What building and running need; the test tools only for the goals that run tests (make run
# does not wait for tshark, lintian or the shells of the completion tests).
TEST_GOALS = test test-asan install-check
DEPS = $(if $(filter $(TEST_GOALS),$(MAKECMDGOALS)),test-deps,deps)

deps:
	@scripts/install-deps.sh

# A build configured before the test tools were installed looks for them again (the X server
# of tst_window_x11 and Python are found when the build is configured).
test-deps:
	@scripts/install-deps.sh test
	@if grep -Eqs '^KALVOR_(XVFB_RUN|PYTHON3):FILEPATH=.*NOTFOUND' $(BUILD)/CMakeCache.txt; then \
	    cmake -S . -B $(BUILD) >/dev/null; fi

format-deps:
	@scripts/install-deps.sh format

$(BUILD)/CMakeCache.txt: | $(DEPS)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: $(DEPS)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: $(DEPS) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The programs only (the window, kalvor-cli and the display simulator), not the test suite.
run: $(DEPS) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kalvor kalvor-cli kalvor-display-sim
	$(BUILD)/app/kalvor

# Most tests spend their time waiting for a sign's answer or its silence, not computing: two of
# them run per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) $(CTEST_ARGS)

test-asan: test-deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DKALVOR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format: format-deps
	clang-format -i $(FORMAT_FILES)

format-check: format-deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# A message past 120 characters, for the cut note (130 characters).
SCREENSHOT_MESSAGE = WELCOME TO PLATFORM 3 WELCOME TO PLATFORM 3 WELCOME TO PLATFORM 3 WELCOME TO PLATFORM 3 WELCOME TO PLATFORM 3 WELCOME TO PLATFORM 3 WELCOME
screenshot: build
	BUILD=$(BUILD) scripts/screenshot.sh docs/kalvor-window.png
	BUILD=$(BUILD) scripts/screenshot.sh docs/message-cut-note.png --focus 1016:5OO \
	    --focus "1003:$(SCREENSHOT_MESSAGE)"
	BUILD=$(BUILD) scripts/screenshot.sh docs/delay-marker.png \
	    --focus "1003:$(SCREENSHOT_MESSAGE)" --focus 1016:5OO

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)

# Benchmarks in release mode against the display simulator: prints the table and writes
# bench/results.md and bench/results.json. The test tools come with it: the window runs on
# Xvfb.
BUILD_BENCH ?= build-bench
.PHONY: bench
bench: test-deps
	BUILD_BENCH=$(BUILD_BENCH) JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" scripts/bench.sh

# Reliability: libFuzzer targets (clang-14, own build directory build-fuzz) for FUZZ_SECONDS
# each, and the soak for SOAK_SECONDS (soak-ci: the short one CI runs).
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 60

.PHONY: fuzz soak soak-ci

fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) CMAKE_ARGS="$(CMAKE_ARGS)" scripts/fuzz.sh

soak: deps $(BUILD)/CMakeCache.txt
	BUILD=$(BUILD) JOBS=$(JOBS) SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh

soak-ci:
	$(MAKE) soak SOAK_SECONDS=20

# Debian package (Release build in $(PKG_BUILD), without the tests and the benchmarks), its
# installation, the demo with the display simulator, and a check of the package.
PKG_BUILD ?= $(BUILD)-pkg
# apt-get as root, or through sudo.
AS_ROOT = $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: package install-package demo install-check spdx-check

package: deps
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=Release -DKALVOR_BUILD_TESTS=OFF \
	    -DKALVOR_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(PKG_BUILD) -j $(JOBS) --target kalvor_package_content
	rm -f $(PKG_BUILD)/kalvor_*.deb
	cd $(PKG_BUILD) && cpack -G DEB
	@for f in $(PKG_BUILD)/kalvor_*.deb; do \
	    echo "Install with: make install-package, or $(strip $(AS_ROOT) apt-get install) $$(realpath $$f)"; \
	done

install-package: package
	$(strip $(AS_ROOT) apt-get install) $(realpath $(wildcard $(PKG_BUILD)/kalvor_*.deb))

demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kalvor kalvor-display-sim
	BUILD=$(BUILD) scripts/demo.sh

# The package that `make package` made, checked by tst_packaging of $(BUILD): its files,
# versions, hardened programs and lintian's verdict.
install-check: test-deps package $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tst_packaging
	cd $(BUILD) && KALVOR_DEB="$$(realpath $(abspath $(PKG_BUILD))/kalvor_*.deb)" \
	    ctest -R '^tst_packaging$$' --output-on-failure

# Every source, header, script and CMake file starts with its SPDX license line.
spdx-check:
	scripts/spdx.sh --check
