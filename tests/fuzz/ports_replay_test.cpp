// Replays the port fuzzer's starting input corpus through its entry point in every test run. The starting
// inputs are built from real senders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/ports_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kPortsCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "ports";

TEST(PortsFuzz, TheStartingInputsAreCurrentAndReachTheConsumer) {
  fuzz_replay::CheckStartingInputs(
      kPortsCorpus, "start_", "starting input", ports_fuzz::PortsStartInputs(),
      [](const ports_fuzz::StartInput& s) {
        const ports_fuzz::RunResult r = ports_fuzz::RunPortsInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        // The starting inputs from real senders get their data through; the noise does not have to.
        if (s.name.rfind("channel", 0) == 0) {
          EXPECT_EQ(r.delivered, 500u);
        } else if (s.name == "rtu_reply_split") {
          EXPECT_EQ(r.delivered, 7u);
        } else if (s.name == "master_replies") {
          EXPECT_EQ(r.message, 2) << "a good reply, then two bytes that time out";
        } else if (s.name == "imitation_messages") {
          EXPECT_GT(r.delivered, 4u);
        }
      });
}

TEST(PortsFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kPortsCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(ports_fuzz::PortsStartInputs().size()));
}

}  // namespace
