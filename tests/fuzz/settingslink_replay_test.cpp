// Replays the settings link fuzzer's corpus through its entry point in every test run. The starting
// inputs are built from the fixture's own settings block; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <map>

#include "fuzz/replay_helpers.h"
#include "fuzz/settingslink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kSettingsLinkCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "settingslink";

TEST(SettingsLinkFuzz, TheStartingInputsAreCurrentAndLoadWhatHoldsTogether) {
  // Blocks loaded and gatherings refused by each input.
  const std::map<std::string, std::pair<int, int>> expect = {
      {"whole_block", {1, 0}},
      {"split_block", {1, 0}},
      {"cut_block_and_other_crc", {0, 2}},
      {"other_crc_around_a_block", {1, 2}},
      {"overlong_then_master_then_block", {1, 0}},
      {"header_then_any_values", {1, 0}},
  };
  const auto inputs = settingslink_fuzz::SettingsLinkStartInputs();
  ASSERT_EQ(inputs.size(), expect.size());
  fuzz_replay::CheckStartingInputs(
      kSettingsLinkCorpus, "start_", "input", inputs, [&](const settingslink_fuzz::StartInput& s) {
        const settingslink_fuzz::RunResult r =
            settingslink_fuzz::RunSettingsLinkInput(s.bytes.data(), s.bytes.size());
        EXPECT_EQ(r.fault, "");
        ASSERT_EQ(expect.count(s.name), 1u);
        EXPECT_EQ(r.loaded, expect.at(s.name).first);
        EXPECT_EQ(r.refused, expect.at(s.name).second);
        if (s.name == "whole_block") {
          // Every value the master sent landed: the controller's block is now the one sent.
          EXPECT_EQ(r.settings, std::vector<uint8_t>(s.bytes.begin() + 3, s.bytes.end()));
        }
      });
}

// A block of another project's CRC is refused with the controller's own text and the link's, shown once
// until a block loads; the controller's texts reach the screen through the link's collecting sink.
TEST(SettingsLinkFuzz, ARefusedBlockShowsTheControllersTextOnceUntilABlockLoads) {
  for (const settingslink_fuzz::StartInput& s : settingslink_fuzz::SettingsLinkStartInputs()) {
    if (s.name != "other_crc_around_a_block") continue;
    const settingslink_fuzz::RunResult r =
        settingslink_fuzz::RunSettingsLinkInput(s.bytes.data(), s.bytes.size());
    const size_t blockSize = (size_t(s.bytes[1]) | size_t(s.bytes[2]) << 8);
    const std::string crcText =
        "Настройки контроллера K1 изменились, поэтому уставки не могут быть прочитаны";
    const std::string linkText =
        "TFBSettingsLink: принятый блок уставок не загружен (" + std::to_string(blockSize) + " байт)";
    EXPECT_EQ(r.shown, (std::vector<std::string>{crcText, linkText, crcText, linkText}));
    return;
  }
  FAIL() << "starting input missing";
}

TEST(SettingsLinkFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs =
      fuzz_replay::ReplayCorpusFolder(kSettingsLinkCorpus, [](const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
      });
  EXPECT_GE(inputs, int(settingslink_fuzz::SettingsLinkStartInputs().size()));
}

}  // namespace
