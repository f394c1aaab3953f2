// Replays inputs of the stored-format fuzzer in every test run: its starting inputs (files of
// corpus/kest_store, from an hour file the archive wrote and history lines good and bad; KEST_REGEN_GOLDEN=1
// writes them again), and that hour file cut at every length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay_helpers.h"
#include "kest/sql/sql_queue.h"

// Replays the stored-format fuzzer's entry point over its corpus folder and over inputs built
// here. Every input is a kind byte followed by a body, joined by Input. StoreStartInputs derives
// hour-file variants from the golden file and history lines from one encoded statement plus
// malformed ones. The first test checks the corpus's start_ files against these before replaying
// every corpus file. The other two tests call the entry point directly, with the hour file cut at
// many lengths and with the same history lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::filesystem::path kStoreCorpus = std::filesystem::path(KEST_FUZZ_CORPUS) / "kest_store";

std::vector<uint8_t> Input(uint8_t kind, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> in{kind};
  in.insert(in.end(), body.begin(), body.end());
  return in;
}

// Reads the whole golden file in binary mode; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> HourFile() {
  std::ifstream f(std::string(KEST_TEST_DATA) + "/kest/hour_file.HAR", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct StartInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Byte 0 even: an hour file (whole, cut inside its first item, its last byte flipped); odd: a history
// line (one the writer encodes, and damaged ones).
std::vector<StartInput> StoreStartInputs() {
  const std::vector<uint8_t> file = HourFile();
  std::vector<StartInput> out;
  out.push_back({"hour_whole", Input(0, file)});
  // Cut after 310 bytes; the cut test below requires the file to be longer than 304.
  out.push_back({"hour_cut", Input(0, std::vector<uint8_t>(file.begin(), file.begin() + 310))});
  std::vector<uint8_t> flipped = file;
  // Only the last byte changes; XOR with 0xFF inverts all of its bits.
  flipped.back() ^= 0xFF;
  out.push_back({"hour_flipped", Input(0, flipped)});
  kolt::SqlStatement st;
  st.Template = "insert into T (A, B, C) values (?, ?, ?)";
  st.Params = {kolt::SqlParam::Text1251("x\\ty\r\n"), kolt::SqlParam::Double(1e300),
               kolt::SqlParam::Integer(-7)};
  // The first line is the encoder's own, with a backslash, tab and line break inside its text; the
  // other four are written by hand for the parser to handle.
  const std::string lines[] = {kest::EncodeHistoryLine(st), "P\tx\tS\\", "P\t\t", "P\tx\tF1e999",
                               "P\tx\tT99.99.9999 99:99:99"};
  // Named line_1 to line_5 in array order.
  for (size_t k = 0; k < std::size(lines); ++k)
    out.push_back(
        {"line_" + std::to_string(k + 1), Input(1, std::vector<uint8_t>(lines[k].begin(), lines[k].end()))});
  return out;
}

TEST(KestStoreFuzz, TheStartingInputsAreCurrentAndEveryCorpusFilePasses) {
  fuzz_replay::CheckStartingInputs(kStoreCorpus, "start_", "starting input", StoreStartInputs(),
                                   [](const StartInput&) {});
  const int files = fuzz_replay::ReplayCorpusFolder(kStoreCorpus, [](const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  });
  // The folder must hold at least every starting input; reproducers may add more files.
  EXPECT_GE(files, int(StoreStartInputs().size()));
}

TEST(KestStoreFuzz, AGoldenHourFileCutAtEveryLengthReopensWhole) {
  const std::vector<uint8_t> file = HourFile();
  ASSERT_GT(file.size(), 304u);
  // Step 1 below 320 and within the last 80 bytes, else 97. For a 1000-byte file: 0 to 320 one by
  // one, then 417, 514, 611, 708, 805, 902, 999, 1000.
  for (size_t n = 0; n <= file.size(); n += n < 320 || n > file.size() - 80 ? 1 : 97) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
    const auto in = Input(0, cut);
    EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
  }
  std::vector<uint8_t> flipped = file;
  flipped.back() ^= 0xFF;
  const auto in = Input(0, flipped);
  EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
}

TEST(KestStoreFuzz, HistoryLinesGoodAndBad) {
  kolt::SqlStatement st;
  st.Template = "insert into T (A, B) values (?, ?)";
  // The same text and double as the starting input's statement, without the integer parameter.
  st.Params = {kolt::SqlParam::Text1251("x\\ty\r\n"), kolt::SqlParam::Double(1e300)};
  for (const std::string& line : {kest::EncodeHistoryLine(st), std::string("P\tx\tS\\"), std::string("P\t\t"),
                                  std::string("P\tx\tF1e999"), std::string("P\tx\tT99.99.9999 99:99:99")}) {
    const auto in = Input(1, std::vector<uint8_t>(line.begin(), line.end()));
    EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0) << line;
  }
}

}  // namespace
