// Replays the data cache fuzzer's seed corpus through its entry point in every test run. The seeds
// are built from the real value buffer; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/kest_cache_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KEST_FUZZ_CORPUS) / "kestcache";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(KestCacheFuzz, TheSeedsAreCurrentAndEveryCorpusFileHoldsTheInvariants) {
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  for (const kest_fuzz::CacheSeed& s : kest_fuzz::CacheSeeds()) {
    SCOPED_TRACE(s.name);
    const fs::path file = kCorpus / ("seed_" + s.name);
    if (regen && std::string(regen) == "1") {
      fs::create_directories(kCorpus);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
    }
    EXPECT_EQ(ReadAll(file), s.bytes) << "seed out of date (KEST_REGEN_GOLDEN=1 writes it)";
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = ReadAll(entry.path());
    EXPECT_EQ(kest_fuzz::RunCacheInput(bytes.data(), bytes.size()), "");
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GE(files, 4);
}

// Bytes cut short or flipped in the seeds: refused records, never a broken invariant.
TEST(KestCacheFuzz, DamagedSeedsAreRefusedSafely) {
  for (const kest_fuzz::CacheSeed& s : kest_fuzz::CacheSeeds()) {
    SCOPED_TRACE(s.name);
    for (size_t cut = 1; cut < s.bytes.size(); cut += 7)
      EXPECT_EQ(kest_fuzz::RunCacheInput(s.bytes.data(), cut), "");
    for (size_t at = 1; at < s.bytes.size(); ++at) {
      std::vector<uint8_t> b = s.bytes;
      b[at] ^= 0xA5;
      EXPECT_EQ(kest_fuzz::RunCacheInput(b.data(), b.size()), "") << "byte " << at;
    }
  }
}

}  // namespace
