// Replays the link fuzzer's starting corpus through its entry point in every test run. The inputs are built
// from real senders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/replay_helpers.h"
#include "fuzz/wlink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kWLinkCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "wlink";

TEST(WLinkFuzz, TheStartingInputsAreCurrentAndReachTheConsumer) {
  fuzz_replay::CheckStartingInputs(
      kWLinkCorpus, "start_", "input", wlink_fuzz::WLinkStartInputs(), [](const wlink_fuzz::StartInput& s) {
        const wlink_fuzz::RunResult r = wlink_fuzz::RunWLinkInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        // Records that hold together keep the link connected; a record it cannot read drops it.
        if (s.name == "status_records" || s.name == "channels_split") {
          EXPECT_GT(r.connectedScans, 0);
          EXPECT_EQ(r.disconnects, 0);
        } else if (s.name == "control_then_bad_flags") {
          EXPECT_EQ(r.disconnects, 1);
        }
      });
}

TEST(WLinkFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kWLinkCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(wlink_fuzz::WLinkStartInputs().size()));
}

}  // namespace
