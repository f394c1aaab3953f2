// Replays the declaration extra-data fuzzer's corpus through its entry point in every test run. Its
// starting input is the declaration's golden extra data (tests/data/calc/declaration_extra.hex);
// KEST_REGEN_GOLDEN=1 writes it again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fuzz/declextra_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "declextra";

std::vector<uint8_t> GoldenExtra() {
  std::ifstream f(std::string(KEST_TEST_DATA) + "/calc/declaration_extra.hex");
  EXPECT_TRUE(f.good());
  std::vector<uint8_t> out;
  std::string tok;
  while (f >> tok) out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
  return out;
}

TEST(DeclExtraFuzz, TheStartingInputIsTheGoldenExtraAndLoads) {
  const std::vector<fuzz_common::NamedInput> inputs{declextra_fuzz::GoldenInput(GoldenExtra())};
  fuzz_replay::CheckStartingInputs(
      kCorpus, "start_", "starting input", inputs, [](const fuzz_common::NamedInput& s) {
        EXPECT_EQ(declextra_fuzz::RunDeclExtraInput(s.bytes.data(), s.bytes.size()), "");
      });
}

TEST(DeclExtraFuzz, EveryCorpusInputPassesTheEntryPoint) {
  const int inputs = fuzz_replay::ReplayCorpusFolder(kCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  EXPECT_GE(inputs, 1);
}

}  // namespace
