// Replays the data cache fuzzer's starting input corpus through its entry point in every test run. The
// starting inputs are built from the real value buffer; KEST_REGEN_GOLDEN=1 writes them again.
#include <gtest/gtest.h>

#include "fuzz/kest_cache_harness.h"
#include "fuzz/replay_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kCacheCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "kestcache";

TEST(KestCacheFuzz, TheStartingInputsAreCurrentAndEveryCorpusFileHoldsTheInvariants) {
  fuzz_replay::CheckStartingInputs(kCacheCorpus, "start_", "starting input", kest_fuzz::CacheStartInputs(),
                                   [](const kest_fuzz::CacheStartInput&) {});
  const int files = fuzz_replay::ReplayCorpusFolder(kCacheCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(kest_fuzz::RunCacheInput(bytes.data(), bytes.size()), "");
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  });
  EXPECT_GE(files, 4);
}

// Bytes cut short or flipped in the starting inputs: refused records, never a broken invariant.
TEST(KestCacheFuzz, DamagedStartingInputsAreRefusedSafely) {
  for (const kest_fuzz::CacheStartInput& s : kest_fuzz::CacheStartInputs()) {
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
