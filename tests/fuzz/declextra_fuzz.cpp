// The libFuzzer entry point of the library declaration's extra-data reader (see declextra_harness.h).
#include "fuzz/declextra_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("declextra", declextra_fuzz::RunDeclExtraInput(data, size));
}
