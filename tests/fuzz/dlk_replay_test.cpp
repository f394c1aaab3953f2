// Replays the ".dlk" reader fuzzer's corpus through its entry point in every test run (KEST_REGEN_GOLDEN=1
// writes the starting inputs again).
#include <gtest/gtest.h>

#include <map>

#include "fuzz/dataconf_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kDlkCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "dlk";

TEST(DataConfDlkFuzz, TheStartingInputsAreCurrent) {
  // Areas after each input: A replaced and C added to A and B; nothing changed; everything cleared.
  const std::map<std::string, size_t> expect = {{"two_areas", 3}, {"wrong_magic", 2}, {"truncated", 0}};
  const auto inputs = dataconf_fuzz::DlkStartInputs();
  ASSERT_EQ(inputs.size(), expect.size());
  fuzz_replay::CheckStartingInputs(
      kDlkCorpus, "start_", "input", inputs, [&](const dataconf_fuzz::StartInput& s) {
        const auto r = dataconf_fuzz::RunDlkInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        ASSERT_EQ(expect.count(s.name), 1u);
        EXPECT_EQ(r.areas, expect.at(s.name));
      });
}

TEST(DataConfDlkFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kDlkCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(dataconf_fuzz::DlkStartInputs().size()));
}

}  // namespace
