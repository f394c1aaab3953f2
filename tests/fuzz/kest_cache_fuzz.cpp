// The libFuzzer entry point of the data cache's image application (see kest_cache_harness.h). A
// broken invariant aborts, which the fuzzer reports with its input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/kest_cache_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = kest_fuzz::RunCacheInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "kest cache fuzz: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
