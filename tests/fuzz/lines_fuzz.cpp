// The libFuzzer entry point of the line ports' parsers (see lines_harness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/lines_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lines_fuzz::RunResult r = lines_fuzz::RunLinesInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "lines fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
