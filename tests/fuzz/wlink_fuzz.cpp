// The libFuzzer entry point of the lower-to-middle link's receiving side (see wlink_harness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/wlink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wlink_fuzz::RunResult r = wlink_fuzz::RunWLinkInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "wlink fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
