/*
 * Reads corpus files as raw bytes, compares a seed with its stored file, and walks a corpus folder
 * handing each regular file to a callback.
 */
#include "fuzz/replay_helpers.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "support/golden.h"

namespace fuzz_replay {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadCorpusFile(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ExpectCorpusFileCurrent(const fs::path& file, const std::vector<uint8_t>& bytes,
                             const std::string& noun) {
  // With regeneration on, the file is written first, so the comparison then runs against what was
  // just written.
  if (testsupport::RegenGolden())
    testsupport::WriteGoldenFile(file,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(ReadCorpusFile(file), bytes) << noun << " out of date (KEST_REGEN_GOLDEN=1 writes it)";
}

int ReplayCorpusFolder(const fs::path& folder, const std::function<void(const std::vector<uint8_t>&)>& run) {
  int files = 0;
  // Only regular files are replayed and counted, in whatever order the directory yields; the trace
  // names the file on failure.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    run(ReadCorpusFile(entry.path()));
    ++files;
  }
  return files;
}

}  // namespace fuzz_replay
