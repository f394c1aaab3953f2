# make check: install what is missing, build, run every test (a plain and a sanitized build).
# make run: the main job.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let clones in other folders (CI's fresh clone) share the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Precompiled headers are cached too.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: check check-plain check-sanitize deps lint build run designer config clean fuzz tsan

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
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE no-sanitize

# The tests labelled `threads` under ThreadSanitizer, in a build folder of its own that compiles only
# their binaries and the programs they start (target kest_threads_tests). Every report fails the run,
# also one of a program a test starts (a server, a peer), whose exit status no test may look at: all
# reports go to build-tsan/tsan-reports/ and are shown at the end.
TSAN_REPORTS := $(CURDIR)/build-tsan/tsan-reports
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEST_TSAN=ON -DKEST_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target kest_threads_tests
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	cd build-tsan && status=0 && \
		TSAN_OPTIONS="suppressions=$(CURDIR)/tools/tsan.supp log_path=$(TSAN_REPORTS)/report second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) -L threads || status=$$?; \
		if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then cat $(TSAN_REPORTS)/*; echo "ThreadSanitizer reports above"; status=1; fi; \
		exit $$status

# Every fuzz target (tests/fuzz/fuzz_targets.h) under libFuzzer for FUZZ_TIME seconds each: clang in a
# build folder of its own; the folders under tests stay untouched (new inputs go to build-fuzz/corpus).
# Every test run replays the same starting inputs through the targets. The port blocks' parsers and the server's
# frame, datagram and value-image parsers (entry points of their own) run the same way.
FUZZ_TIME ?= 60
FUZZ_TARGETS := datalink project library lowerlevel settings calcrecord registry ini textstream csv marks filters \
	memstreams ports kest_wire kest_cache kest_store lines wlink
FUZZ_TARGETS += settingslink declextra control dcon dataconf dlk opc
FUZZ_CORPUS_project := tests/data/kolt tests/data/kolt/extender tests/data/kolt/io tests/data/blocks/control \
	tests/data/calc
FUZZ_CORPUS_lowerlevel := tests/data/kolt tests/data/blocks/control tests/data/calc
FUZZ_CORPUS_settings := tests/data/kolt
FUZZ_CORPUS_registry := tests/data/platform/registry
FUZZ_CORPUS_ini := tests/data/pel
FUZZ_CORPUS_marks := tests/data/pel
FUZZ_CORPUS_filters := tests/data/pel
FUZZ_CORPUS_kest_wire := tests/fuzz/corpus/kestwire
FUZZ_CORPUS_kest_cache := tests/fuzz/corpus/kestcache
FUZZ_CORPUS_control := tests/data/blocks/control/extra
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DKEST_FUZZ=ON -DKEST_BENCH=OFF -DKEST_WERROR=OFF \
		-DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	$(foreach t,$(FUZZ_TARGETS),mkdir -p build-fuzz/corpus/$(t) && \
		build-fuzz/tests/fuzz/$(t)_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -artifact_prefix=build-fuzz/$(t)- \
		build-fuzz/corpus/$(t) $(wildcard tests/fuzz/corpus/$(t)) $(FUZZ_CORPUS_$(t)) &&) true

# Only what it runs: the server and the registry importer, not the tests.
run: deps
	@echo "make run: building the server kestgui7 and the registry importer kestreg only (no tests); the first build compiles the whole system and takes minutes, later ones seconds."
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target kestgui7 kestreg
	tools/run-server

# The designer with its own registry root; project files through ARGS="a.qvp b.qvp". Needs a display.
designer: deps
	@echo "make designer: building the designer qvprj5 and the registry importer kestreg only (no tests)."
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target qvprj5 kestreg
	tools/run-designer $(ARGS)

# The configuration applet on the registry root that make run serves.
config: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target kestconfig5 kestconfig5_applet kestreg
	tools/run-config

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
