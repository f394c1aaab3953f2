// The libFuzzer entry point of one target, chosen when the executable is built (KEST_FUZZ_TARGET). A
// broken check aborts, which the fuzzer reports with its input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kolt_fuzz::Target* target = kolt_fuzz::FindTarget(KEST_FUZZ_TARGET);
  if (!target) {
    std::fprintf(stderr, "no fuzz target %s\n", KEST_FUZZ_TARGET);
    std::abort();
  }
  return fuzz_common::AbortOnFault(KEST_FUZZ_TARGET, target->run(data, size));
}
