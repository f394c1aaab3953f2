// Replays every fuzz target's starting inputs in every test run: its corpus folder (the reproducers of faults
// found so far, starting inputs from real writers) and the golden files it names. The data-link starting
// inputs are built from a real writer; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/datalink_harness.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/replay_helpers.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTests = KEST_TESTS_DIR;

TEST(DataLinkFuzz, TheStartingInputsAreCurrentAndConfigureTheReader) {
  fuzz_replay::CheckStartingInputs(kTests / "fuzz" / "corpus" / "datalink", "start_", "starting input",
                                   kolt_fuzz::DataLinkStartInputs(), [](const kolt_fuzz::StartInput& s) {
                                     const kolt_fuzz::RunResult r =
                                         kolt_fuzz::RunDataLinkInput(s.bytes.data(), s.bytes.size());
                                     EXPECT_EQ(r.fault, "");
                                     if (s.name.rfind("config", 0) == 0) {
                                       EXPECT_EQ(r.readerState, 5);
                                       EXPECT_EQ(r.readerInt, 4242);
                                     }
                                   });
}

class StartInputs : public ::testing::TestWithParam<kolt_fuzz::Target> {};

}  // namespace

namespace kolt_fuzz {
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace kolt_fuzz

namespace {

TEST_P(StartInputs, EveryStartingInputPassesTheTarget) {
  const kolt_fuzz::Target& t = GetParam();
  std::vector<fs::path> folders = {kTests / "fuzz" / "corpus" / t.name};
  for (const char* dir : t.corpusDirs) folders.push_back(kTests / dir);
  int inputs = 0;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;  // a target may have golden starting inputs only
    inputs += fuzz_replay::ReplayCorpusFolder(
        folder, [&](const std::vector<uint8_t>& bytes) { EXPECT_EQ(t.run(bytes.data(), bytes.size()), ""); });
  }
  EXPECT_GT(inputs, 0) << "no starting inputs for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, StartInputs, ::testing::ValuesIn(kolt_fuzz::Targets()),
                         [](const ::testing::TestParamInfo<kolt_fuzz::Target>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
