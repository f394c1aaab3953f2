// Replays every fuzz target's seeds in every test run: its corpus folder (the reproducers of faults
// found so far, seeds from real writers) and the golden files it names. The data-link seeds are built
// from a real writer; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/datalink_harness.h"
#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTests = KEST_TESTS_DIR;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(DataLinkFuzz, TheSeedsAreCurrentAndConfigureTheReader) {
  const fs::path corpus = kTests / "fuzz" / "corpus" / "datalink";
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const kolt_fuzz::Seed& s : kolt_fuzz::DataLinkSeeds()) {
    SCOPED_TRACE(s.name);
    const fs::path file = corpus / ("seed_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(corpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "seed out of date (KEST_REGEN_GOLDEN=1 writes it)";
    const kolt_fuzz::RunResult r = kolt_fuzz::RunDataLinkInput(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.fault, "");
    if (s.name.rfind("config", 0) == 0) {
      EXPECT_EQ(r.readerState, 5);
      EXPECT_EQ(r.readerInt, 4242);
    }
  }
}

class Seeds : public ::testing::TestWithParam<kolt_fuzz::Target> {};

}  // namespace

namespace kolt_fuzz {
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace kolt_fuzz

namespace {

TEST_P(Seeds, EverySeedPassesTheTarget) {
  const kolt_fuzz::Target& t = GetParam();
  std::vector<fs::path> folders = {kTests / "fuzz" / "corpus" / t.name};
  for (const char* dir : t.seedDirs) folders.push_back(kTests / dir);
  int inputs = 0;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;  // a target may have golden seeds only
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<uint8_t> bytes = ReadAll(entry.path());
      EXPECT_EQ(t.run(bytes.data(), bytes.size()), "");
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0) << "no seeds for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, Seeds, ::testing::ValuesIn(kolt_fuzz::Targets()),
                         [](const ::testing::TestParamInfo<kolt_fuzz::Target>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
