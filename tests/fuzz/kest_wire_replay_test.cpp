// Replays the server's wire fuzzer seed corpus through its entry point in every test run. The seeds
// are built from the real encoders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/kest_wire_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KEST_FUZZ_CORPUS) / "kestwire";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(KestWireFuzz, TheSeedsAreCurrentAndTakenAsSent) {
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const kest_fuzz::Seed& s : kest_fuzz::WireSeeds()) {
    SCOPED_TRACE(s.name);
    const fs::path file = kCorpus / ("seed_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(kCorpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "seed out of date (KEST_REGEN_GOLDEN=1 writes it)";
    const kest_fuzz::RunResult r = kest_fuzz::RunWireInput(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.accepted, s.accepted);
  }
}

TEST(KestWireFuzz, EveryCorpusInputPassesTheEntryPoint) {
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = ReadAll(entry.path());
    EXPECT_EQ(kest_fuzz::RunWireInput(bytes.data(), bytes.size()).fault, "");
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GE(inputs, int(kest_fuzz::WireSeeds().size()));
}

}  // namespace
