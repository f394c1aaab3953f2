// Replays the control fuzzer's starting inputs and the golden extra data of the control tests through
// its entry point in every test run. KEST_REGEN_GOLDEN=1 writes the starting inputs again.
#include <gtest/gtest.h>

#include "fuzz/control_harness.h"
#include "fuzz/replay_helpers.h"

// The fuzzer's own entry point, called directly so that replayed inputs also pass through its
// fault-to-abort path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kControlCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "control";
const std::filesystem::path kGoldenExtra =
    std::filesystem::path(KEST_TEST_DATA) / "blocks" / "control" / "extra";

// Each starting input must run without a fault. Every input except noise must also be taken by at
// least one reader, since random bytes may be refused everywhere.
TEST(ControlFuzz, TheStartingInputsAreCurrentAndTaken) {
  fuzz_replay::CheckStartingInputs(kControlCorpus, "start_", "starting input",
                                   control_fuzz::ControlStartInputs(), [](const control_fuzz::StartInput& s) {
                                     const control_fuzz::RunResult r =
                                         control_fuzz::RunControlInput(s.bytes.data(), s.bytes.size());
                                     EXPECT_EQ(r.fault, "");
                                     if (s.name != "noise") {
                                       EXPECT_GT(r.taken, 0);
                                     }
                                   });
}

// Both the corpus folder and the golden extra data of the control tests go through the harness and
// the entry point. The entry point must return 0.
TEST(ControlFuzz, EveryCorpusInputAndGoldenFilePassesTheEntryPoint) {
  int inputs = 0;
  for (const auto& folder : {kControlCorpus, kGoldenExtra})
    inputs += fuzz_replay::ReplayCorpusFolder(folder, [](const std::vector<uint8_t>& bytes) {
      const control_fuzz::RunResult r = control_fuzz::RunControlInput(bytes.data(), bytes.size());
      EXPECT_EQ(r.fault, "");
      EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    });
  // This requires at least three inputs beyond the starting ones, so an empty or missing folder
  // fails the test instead of passing with nothing checked.
  EXPECT_GE(inputs, int(control_fuzz::ControlStartInputs().size()) + 3);
}

}  // namespace
