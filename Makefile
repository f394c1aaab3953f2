# make check: install what is missing, build, run every test (a plain and a sanitized build).
# make run: the main job.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let clones in other folders (CI's fresh clone) share the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Precompiled headers are cached too.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: check check-plain check-sanitize deps lint build run clean fuzz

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

# The data-link packet parser under libFuzzer for a fixed time: clang in a build folder of its own, the
# seed corpus left as it is (new inputs go to build-fuzz/corpus). The port blocks' parsers follow, as long.
FUZZ_TIME ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DKEST_FUZZ=ON -DKEST_BENCH=OFF -DKEST_WERROR=OFF \
		-DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target datalink_fuzz ports_fuzz
	mkdir -p build-fuzz/corpus/datalink build-fuzz/corpus/ports
	build-fuzz/tests/fuzz/datalink_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -artifact_prefix=build-fuzz/ \
		build-fuzz/corpus/datalink tests/fuzz/corpus/datalink
	build-fuzz/tests/fuzz/ports_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -artifact_prefix=build-fuzz/ \
		build-fuzz/corpus/ports tests/fuzz/corpus/ports
	# The server's frame, datagram and value-image parsers, the same way.
	cmake --build build-fuzz -j $(JOBS) --target kest_wire_fuzz
	mkdir -p build-fuzz/corpus/kestwire
	build-fuzz/tests/fuzz/kest_wire_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -artifact_prefix=build-fuzz/ \
		build-fuzz/corpus/kestwire tests/fuzz/corpus/kestwire

run: build
	@echo "make run: the shop-floor server is not built yet; it will be what this target runs."

clean:
	rm -rf build build-sanitize build-fuzz
