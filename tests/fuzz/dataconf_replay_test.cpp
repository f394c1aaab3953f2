// Replays the DataLink configurator fuzzer's corpus through its entry point in every test run; the
// starting inputs are built from the link's own packets (KEST_REGEN_GOLDEN=1 writes them again).
#include <gtest/gtest.h>

#include <map>

#include "fuzz/dataconf_harness.h"
#include "fuzz/replay_helpers.h"
#include "kolt/datalink/qvdtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kDataConfCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "dataconf";

TEST(DataConfFuzz, TheStartingInputsAreCurrentAndKeepTheLinkWorking) {
  // The plain reader's state and the area records (the partner's and the own writer's) after each input.
  const std::map<std::string, std::pair<int, size_t>> expect = {
      {"data", {kolt::lsOK, 2}},
      {"data_cut", {kolt::lsOK, 2}},  // refused: the reader starts over, its state stays until reparsed
      {"config_changed", {kolt::lsTagsMissing, 2}},  // the layout moved and R is gone
      {"config_other_area", {kolt::lsOK, 3}},
      {"request_all", {kolt::lsOK, 2}},
  };
  const auto inputs = dataconf_fuzz::DataConfStartInputs();
  ASSERT_EQ(inputs.size(), expect.size());
  fuzz_replay::CheckStartingInputs(
      kDataConfCorpus, "start_", "input", inputs, [&](const dataconf_fuzz::StartInput& s) {
        const auto r = dataconf_fuzz::RunDataConfInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        ASSERT_EQ(expect.count(s.name), 1u);
        EXPECT_EQ(r.state, expect.at(s.name).first);
        EXPECT_EQ(r.areas, expect.at(s.name).second);
      });
}

TEST(DataConfFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kDataConfCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, int(dataconf_fuzz::DataConfStartInputs().size()));
}

}  // namespace
