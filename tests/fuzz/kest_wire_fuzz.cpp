// The libFuzzer entry point of the server's wire parsers (see kest_wire_harness.h). A broken
// invariant aborts, which the fuzzer reports with its input.
#include "fuzz/fuzz_common.h"
#include "fuzz/kest_wire_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("kest wire", kest_fuzz::RunWireInput(data, size).fault);
}
