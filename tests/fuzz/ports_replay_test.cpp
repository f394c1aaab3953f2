// Replays the port fuzzer's seed corpus through its entry point in every test run. The seeds are built
// from real senders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ports_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KEST_FUZZ_CORPUS) / "ports";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(PortsFuzz, TheSeedsAreCurrentAndReachTheConsumer) {
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const ports_fuzz::Seed& s : ports_fuzz::PortsSeeds()) {
    SCOPED_TRACE(s.name);
    const fs::path file = kCorpus / ("seed_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(kCorpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "seed out of date (KEST_REGEN_GOLDEN=1 writes it)";
    const ports_fuzz::RunResult r = ports_fuzz::RunPortsInput(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.fault, "");
    // The seeds from real senders get their data through; the noise does not have to.
    if (s.name.rfind("channel", 0) == 0) {
      EXPECT_EQ(r.delivered, 500u);
    } else if (s.name == "rtu_reply_split") {
      EXPECT_EQ(r.delivered, 7u);
    } else if (s.name == "master_replies") {
      EXPECT_EQ(r.message, 2) << "a good reply, then two bytes that time out";
    } else if (s.name == "imitation_messages") {
      EXPECT_GT(r.delivered, 4u);
    }
  }
}

TEST(PortsFuzz, EveryCorpusInputPassesTheEntryPoint) {
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = ReadAll(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GE(inputs, int(ports_fuzz::PortsSeeds().size()));
}

}  // namespace
