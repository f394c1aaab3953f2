// Replays the OPC fuzzer's corpus through its entry point in every test run; the starting inputs are
// written by KEST_REGEN_GOLDEN=1.
#include <gtest/gtest.h>

#include "fuzz/opc_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kOpcCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "opc";

TEST(OpcFuzz, TheStartingInputsAreCurrentAndReachTheirPaths) {
  fuzz_replay::CheckStartingInputs(
      kOpcCorpus, "start_", "input", opc_fuzz::OpcStartInputs(), [](const opc_fuzz::StartInput& s) {
        const opc_fuzz::RunResult r = opc_fuzz::RunOpcInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        if (s.name == "address_space") {
          EXPECT_TRUE(r.parsed);
        } else {
          EXPECT_GE(r.records, 2);
        }
      });
}

TEST(OpcFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kOpcCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(opc_fuzz::OpcStartInputs().size()));
}

}  // namespace
