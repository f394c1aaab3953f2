// The libFuzzer entry point of the DataLink configurator's receiving side (see dataconf_harness.h).
#include "fuzz/dataconf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("dataconf", dataconf_fuzz::RunDataConfInput(data, size).fault);
}
