// The libFuzzer entry point of the module dispatcher's reply path (see dcon_harness.h).
#include "fuzz/dcon_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("dcon", dcon_fuzz::RunDconInput(data, size).fault);
}
