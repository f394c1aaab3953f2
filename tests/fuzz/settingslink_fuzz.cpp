// The libFuzzer entry point of the settings link's receiving side (see settingslink_harness.h).
#include "fuzz/settingslink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("settingslink", settingslink_fuzz::RunSettingsLinkInput(data, size).fault);
}
