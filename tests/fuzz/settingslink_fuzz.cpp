// The libFuzzer entry point of the settings link's receiving side (see settingslink_harness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/settingslink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const settingslink_fuzz::RunResult r = settingslink_fuzz::RunSettingsLinkInput(data, size);
  if (!r.fault.empty()) {
    std::fprintf(stderr, "settingslink fuzz: %s\n", r.fault.c_str());
    std::abort();
  }
  return 0;
}
