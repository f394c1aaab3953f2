// The libFuzzer entry point of the ".dlk" reader (see dataconf_harness.h).
#include "fuzz/dataconf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("dlk", dataconf_fuzz::RunDlkInput(data, size).fault);
}
