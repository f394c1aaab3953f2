// Replays the line ports' fuzzer starting input corpus through its entry point in every test run. The
// starting inputs are built from the real builders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/lines_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kLinesCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "lines";

TEST(LinesFuzz, TheStartingInputsAreCurrentAndAccepted) {
  fuzz_replay::CheckStartingInputs(kLinesCorpus, "start_", "starting input", lines_fuzz::LinesStartInputs(),
                                   [](const lines_fuzz::StartInput& s) {
                                     const lines_fuzz::RunResult r =
                                         lines_fuzz::RunLinesInput(s.bytes.data(), s.bytes.size());
                                     EXPECT_EQ(r.fault, "");
                                     // Four replies, then the tail of the over-long one, which the harness
                                     // reads on as a line of its own.
                                     EXPECT_EQ(r.accepted, s.name == "vcom_replies" ? 5 : 1)
                                         << "the starting input reaches past the checks";
                                   });
}

// Everything in the corpus folder, starting inputs and inputs the fuzzer kept, runs without a fault.
TEST(LinesFuzz, TheWholeCorpusReplays) {
  fuzz_replay::ReplayCorpusFolder(kLinesCorpus, [](const std::vector<uint8_t>& b) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(b.data(), b.size()), 0);
  });
}

}  // namespace
