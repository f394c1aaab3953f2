// The libFuzzer entry point of the control blocks' extra-data readers (see control_harness.h).
#include "fuzz/control_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("control", control_fuzz::RunControlInput(data, size).fault);
}
