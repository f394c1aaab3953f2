// The libFuzzer entry point of the server's wire parsers (see kest_wire_harness.h). A broken
// invariant aborts, which the fuzzer reports with its input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/kest_wire_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kest_fuzz::RunResult r = kest_fuzz::RunWireInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "kest wire fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
