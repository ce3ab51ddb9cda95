# Entry points for people and CI. `make test` and `make run` install what they need first.
.PHONY: setup build build-release run demo test test-native test-web test-e2e bench clean

PRESET ?= debug

setup:
	scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

build-release: setup
	cmake --preset release
	cmake --build --preset release

run: build-release
	build/release/src/qm4200_interface

demo: build-release
	scripts/demo

test: build
	scripts/test

test-native: build
	ctest --preset debug

bench: build-release
	scripts/bench

clean:
	rm -rf build web/build web/.svelte-kit
