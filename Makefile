# make demo: set up, build, render the showcase. make test: set up, build, run every suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build demo test clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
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
