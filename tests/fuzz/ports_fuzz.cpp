// The libFuzzer entry point of the port blocks' parsers (see ports_harness.h). A broken invariant or an
// exception out of a block aborts, which the fuzzer reports with its input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/ports_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ports_fuzz::RunResult r = ports_fuzz::RunPortsInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "ports fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
