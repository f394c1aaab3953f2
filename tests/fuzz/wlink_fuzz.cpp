// The libFuzzer entry point of the lower-to-middle link's receiving side (see wlink_harness.h).
#include "fuzz/wlink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("wlink", wlink_fuzz::RunWLinkInput(data, size).fault);
}
