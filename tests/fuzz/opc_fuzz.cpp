// The libFuzzer entry point of the OPC layer (see opc_harness.h).
#include "fuzz/opc_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_common::AbortOnFault("opc", opc_fuzz::RunOpcInput(data, size).fault);
}
