// Golden files of the server's wire formats, in tests/data/kest. KEST_REGEN_GOLDEN=1 rewrites them
// (and their annotated hex listings, "<file>.txt") on purpose; review the listings before committing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kest_test {

using Bytes = std::vector<uint8_t>;

struct Mark {
  size_t offset;
  std::string text;
};

inline void ExpectGolden(const std::string& name, const Bytes& actual, const std::vector<Mark>& marks) {
  const std::string path = std::string(KEST_TEST_DATA) + "/kest/" + name;
  const char* regen = std::getenv("KEST_REGEN_GOLDEN");
  if (regen && std::string(regen) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(actual.data()), std::streamsize(actual.size()));
    std::ofstream f(path + ".txt", std::ios::trunc);
    f << "; " << name << ": " << actual.size() << " bytes, little-endian\n";
    for (size_t m = 0; m < marks.size(); ++m) {
      const size_t to = m + 1 < marks.size() ? marks[m + 1].offset : actual.size();
      f << "; " << marks[m].text << "\n";
      for (size_t at = marks[m].offset; at < to; at += 16) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%06zX ", at);
        for (size_t k = at; k < to && k < at + 16; ++k)
          n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", actual[k]);
        f << line << "\n";
      }
    }
  }
  std::ifstream in(path, std::ios::binary);
  const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << path << " missing (KEST_REGEN_GOLDEN=1 writes it)";
  size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) ++first;
  EXPECT_TRUE(first == expected.size() && first == actual.size())
      << name << ": " << expected.size() << " vs " << actual.size() << " bytes, first difference at "
      << first;
}

}  // namespace kest_test
