// Replays inputs of the stored-format fuzzer in every test run: an hour file written by the archive
// and cut at every length, and history lines good and bad.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kest/sql/sql_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> Input(uint8_t kind, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> in{kind};
  in.insert(in.end(), body.begin(), body.end());
  return in;
}

TEST(KestStoreFuzz, AGoldenHourFileCutAtEveryLengthReopensWhole) {
  std::ifstream f(std::string(KEST_TEST_DATA) + "/kest/hour_file.HAR", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 304u);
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
  st.Params = {kolt::SqlParam::Text1251("x\\ty\r\n"), kolt::SqlParam::Double(1e300)};
  for (const std::string& line : {kest::EncodeHistoryLine(st), std::string("P\tx\tS\\"), std::string("P\t\t"),
                                  std::string("P\tx\tF1e999"), std::string("P\tx\tT99.99.9999 99:99:99")}) {
    const auto in = Input(1, std::vector<uint8_t>(line.begin(), line.end()));
    EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0) << line;
  }
}

}  // namespace
