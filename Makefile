# Entry points for people and CI. `make test` and `make run` install what they need first.
.PHONY: setup build build-release program run demo test test-native bench fuzz clean

PRESET ?= debug

# setup may install a Node.js of the project's own (scripts/lib/node.sh); every step below uses it.
# Put first once, also in a nested make, which inherits the PATH made here.
project_node_bin := $(CURDIR)/.tools/node/bin
export PATH := $(project_node_bin):$(subst $(project_node_bin):,,$(PATH))

setup:
	@scripts/setup

# Everything, tests included (debug build with the sanitizers).
build: setup
	@echo "build: configuring and compiling the program, its pages and every test ($(PRESET))"
	@cmake --preset $(PRESET) --log-level=WARNING >/dev/null
	@cmake --build --preset $(PRESET)

# The program alone (release build, no tests): what `run` and `demo` start.
# One line per step: the configure step's listing of the preset goes (its errors still show), and the
# page build prints its bundler's output only when it fails (web/build-pages.sh).
program: setup
	@echo "build: compiling the program and its pages (release, no tests)"
	@cmake --preset release --log-level=WARNING >/dev/null
	@cmake --build --preset release --target qm4200_interface

build-release: setup
	@cmake --preset release --log-level=WARNING
	@cmake --build --preset release

# Checks that the mDNS daemon answers (starting it where it can, or saying how), then starts the program.
run: program
	@scripts/run

demo:
	@scripts/demo --check
	@$(MAKE) --no-print-directory program
	scripts/demo

test: build program
	scripts/test

test-native: build
	ctest --preset debug

bench: build-release
	scripts/bench

# The fuzz targets at length (make test runs them for a few seconds each).
fuzz: setup
	scripts/fuzz

clean:
	rm -rf build web/build web/.svelte-kit
