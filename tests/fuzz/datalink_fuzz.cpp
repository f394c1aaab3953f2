// The libFuzzer entry point of the data-link packet parser (see datalink_harness.h). A broken
// invariant or an exception out of the configurator aborts, which the fuzzer reports with its input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/datalink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kolt_fuzz::RunResult r = kolt_fuzz::RunDataLinkInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "datalink fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
