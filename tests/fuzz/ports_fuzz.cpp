// The libFuzzer entry point of the port blocks' parsers (see ports_harness.h). A broken invariant or an
// exception out of a block aborts, which the fuzzer reports with its input.
#include "fuzz/ports_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("ports", ports_fuzz::RunPortsInput(data, size).fault);
}
