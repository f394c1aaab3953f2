// Replays the line ports' fuzzer seed corpus through its entry point in every test run. The seeds are
// built from the real builders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/lines_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KEST_FUZZ_CORPUS) / "lines";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(LinesFuzz, TheSeedsAreCurrentAndAccepted) {
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const lines_fuzz::Seed& s : lines_fuzz::LinesSeeds()) {
    SCOPED_TRACE(s.name);
    const fs::path file = kCorpus / ("seed_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(kCorpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "seed out of date (KEST_REGEN_GOLDEN=1 writes it)";
    const lines_fuzz::RunResult r = lines_fuzz::RunLinesInput(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.fault, "");
    // Four replies, then the tail of the over-long one, which the harness reads on as a line of its own.
    EXPECT_EQ(r.accepted, s.name == "vcom_replies" ? 5 : 1) << "the seed reaches past the checks";
  }
}

// Everything in the corpus folder, seeds and inputs the fuzzer kept, runs without a fault.
TEST(LinesFuzz, TheWholeCorpusReplays) {
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    const std::vector<uint8_t> b = ReadAll(e.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(b.data(), b.size()), 0) << e.path();
  }
}

}  // namespace
