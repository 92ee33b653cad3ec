# make demo: set up, build what `cmake --install` installs (program, host library, module,
# man page, Python module), render the showcase.
# make test: set up, build everything (tests, benchmarks, Python module), run every suite.
# JOBS: parallel compile jobs (default: one per core; every job needs its own memory, so a
# machine with two cores and little memory wants fewer: make demo JOBS=1).
BUILD ?= build
JOBS ?= $(shell nproc)
DEMO_TARGETS = hev_installed_set

.PHONY: all setup configure build build-demo demo test clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

build-demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)

demo: build-demo
	@if [ -f examples/scenes/showcase.json ] && $(BUILD)/bin/hev render --help >/dev/null 2>&1; then \
	  mkdir -p out && $(BUILD)/bin/hev render examples/scenes/showcase.json -o out/showcase.exr && \
	  echo "wrote out/showcase.exr and out/showcase.png"; \
	else \
	  $(BUILD)/bin/hev lights; \
	fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	@rm -rf $(BUILD) out
