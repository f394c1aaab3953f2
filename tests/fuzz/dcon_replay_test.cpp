// Replays the module dispatcher fuzzer's corpus through its entry point in every test run; the starting
// inputs are written by KEST_REGEN_GOLDEN=1.
#include <gtest/gtest.h>

#include <map>

#include "fuzz/dcon_harness.h"
#include "fuzz/replay_helpers.h"

// Defined by the dcon fuzzer's entry-point file. It aborts on a fault and otherwise returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kDconCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "dcon";

// Each starting input must run without a fault and make the dispatcher write at least one command.
TEST(DconFuzz, TheStartingInputsAreCurrentAndReachThePoints) {
  const auto inputs = dcon_fuzz::DconStartInputs();
  fuzz_replay::CheckStartingInputs(
      kDconCorpus, "start_", "input", inputs, [&](const dcon_fuzz::StartInput& s) {
        const dcon_fuzz::RunResult r = dcon_fuzz::RunDconInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        EXPECT_FALSE(r.commands.empty());
        if (s.name == "resets_then_reads" || s.name == "noise_before_every_reply") {
          EXPECT_GE(r.accepted, 3) << "replies reached the input points";
        }
      });
}

// Every file in the corpus folder must pass the entry point. The folder must hold at least as many
// inputs as there are starting inputs.
TEST(DconFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kDconCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(dcon_fuzz::DconStartInputs().size()));
}

}  // namespace
