// The libFuzzer entry point of the data cache's image application (see kest_cache_harness.h). A
// broken invariant aborts, which the fuzzer reports with its input.
#include "fuzz/kest_cache_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("kest cache", kest_fuzz::RunCacheInput(data, size));
}
