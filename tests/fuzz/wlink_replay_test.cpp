// Replays the link fuzzer's starting corpus through its entry point in every test run. The inputs are built
// from real senders; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/wlink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KEST_FUZZ_CORPUS) / "wlink";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(WLinkFuzz, TheStartingInputsAreCurrentAndReachTheConsumer) {
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const wlink_fuzz::StartInput& s : wlink_fuzz::WLinkStartInputs()) {
    SCOPED_TRACE(s.name);
    const fs::path file = kCorpus / ("start_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(kCorpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "input out of date (KEST_REGEN_GOLDEN=1 writes it)";
    const wlink_fuzz::RunResult r = wlink_fuzz::RunWLinkInput(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.fault, "");
    // Records that hold together keep the link connected; a record it cannot read drops it.
    if (s.name == "status_records" || s.name == "channels_split") {
      EXPECT_GT(r.connectedScans, 0);
      EXPECT_EQ(r.disconnects, 0);
    } else if (s.name == "control_then_bad_flags") {
      EXPECT_EQ(r.disconnects, 1);
    }
  }
}

TEST(WLinkFuzz, EveryCorpusInputPassesTheEntryPoint) {
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = ReadAll(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GE(inputs, int(wlink_fuzz::WLinkStartInputs().size()));
}

}  // namespace
