# Entry points: make run, make test, make lint, make bench (make deps installs the Debian packages).
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run lint test bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: run under xvfb-run, e.g. xvfb-run -a make run"; fi
	./$(BUILD)/ostrel

# The house rules, checked before any test: which folder includes which (scripts/layout_check.py,
# and its own tests on copies of the tree) and the style of every C++ file (.clang-format;
# clang-format reports, changes nothing).
CLANG_FORMAT ?= clang-format
CXX_FILES = find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0
lint: deps
	@python3 scripts/layout_check.py src
	@python3 scripts/layout_check_test.py
	@$(CXX_FILES) | xargs -0 $(CLANG_FORMAT) --dry-run -Werror --style=file
	@echo "lint: layout and style clean"

# Tests run under a virtual display and a private session bus when none is given; the house
# rules are checked first.
test: lint
	@$(MAKE) --no-print-directory build
	@bash scripts/run-tests.sh $(BUILD)

bench:
	@OSTREL_BENCH_DEPS=1 bash scripts/install-deps.sh
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash bench/run.sh build-bench
	@bash bench/gui.sh build-bench

fuzz:
	@bash scripts/fuzz.sh $(or $(FUZZ_SECONDS),60)

# Formats every C++ source and header by .clang-format (clang-format 14, Debian's clang-format).
format:
	@$(CXX_FILES) | xargs -0 $(CLANG_FORMAT) -i --style=file

clean:
	rm -rf build build-*
