// The libFuzzer entry point of the line ports' parsers (see lines_harness.h).
#include "fuzz/lines_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("lines", lines_fuzz::RunLinesInput(data, size).fault);
}
