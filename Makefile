# make check: install what is missing, build, run every test (a plain and a sanitized build).
# make run: the main job.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let clones in other folders (CI's fresh clone) share the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Precompiled headers are cached too.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: check check-plain check-sanitize deps lint build run clean

check: lint check-plain check-sanitize

# Unformatted files and layer slips fail the check before anything is built.
lint: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@tools/check-layers

deps:
	@tools/install-deps

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

check-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

check-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DKEST_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE no-sanitize

run: build
	@echo "make run: the shop-floor server is not built yet; it will be what this target runs."

clean:
	rm -rf build build-sanitize
