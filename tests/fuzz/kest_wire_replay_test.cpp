// Replays the server's wire fuzzer starting input corpus through its entry point in every test run. The
// starting inputs are built from the real encoders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/kest_wire_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kWireCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "kestwire";

TEST(KestWireFuzz, TheStartingInputsAreCurrentAndTakenAsSent) {
  fuzz_replay::CheckStartingInputs(kWireCorpus, "start_", "starting input", kest_fuzz::WireStartInputs(),
                                   [](const kest_fuzz::StartInput& s) {
                                     const kest_fuzz::RunResult r =
                                         kest_fuzz::RunWireInput(s.bytes.data(), s.bytes.size());
                                     EXPECT_EQ(r.fault, "");
                                     EXPECT_EQ(r.accepted, s.accepted);
                                   });
}

TEST(KestWireFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kWireCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(kest_fuzz::RunWireInput(bytes.data(), bytes.size()).fault, "");
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(kest_fuzz::WireStartInputs().size()));
}

}  // namespace
