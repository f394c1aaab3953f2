// Test support: golden files. A golden file holds what a byte format or a text must be; a test expects
// it current. KEST_REGEN_GOLDEN=1, and no other value, rewrites it from the code on purpose (review the
// difference, and the annotated listing where there is one, before committing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Whether this run rewrites the golden files.
inline bool RegenGolden() {
  const char* v = std::getenv("KEST_REGEN_GOLDEN");
  return v && std::strcmp(v, "1") == 0;
}

inline std::string ReadGoldenFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteGoldenFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The golden file's contents, the file written first from `actual` when this run rewrites it. A missing
// or empty file fails the test (an empty golden file proves nothing) and answers "".
inline std::string CurrentGolden(const std::filesystem::path& path, std::string_view actual) {
  if (RegenGolden()) WriteGoldenFile(path, actual);
  std::string golden = ReadGoldenFile(path);
  if (golden.empty())
    ADD_FAILURE() << "missing golden file " << path.string() << " (KEST_REGEN_GOLDEN=1 writes it)";
  return golden;
}

// `actual` against the golden contents, byte for byte. A difference is reported, named by `what`, by
// the sizes and the first differing offset, and for a text by that line of each.
inline bool ExpectSameAsGolden(std::string_view golden, std::string_view actual, const std::string& what) {
  if (golden == actual) return true;
  const size_t n = std::min(golden.size(), actual.size());
  size_t first = 0;
  while (first < n && golden[first] == actual[first]) ++first;
  auto text = [](std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 0 && c < 9; });
  };
  auto lineAt = [first](std::string_view s) {
    const size_t from = s.rfind('\n', first == 0 ? 0 : first - 1);
    const size_t begin = from == std::string_view::npos || first == 0 ? 0 : from + 1;
    return std::string(s.substr(begin, s.find('\n', begin) - begin));
  };
  ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                       << what << ": " << golden.size() << " bytes golden vs "
                                       << actual.size() << " bytes now, first difference at offset " << first;
  if (text(golden) && text(actual)) {
    const auto line = std::count(golden.begin(), golden.begin() + std::ptrdiff_t(first), '\n') + 1;
    failure << ", line " << line << "\n  golden: " << lineAt(golden) << "\n  now:    " << lineAt(actual);
  }
  ADD_FAILURE() << failure.message();
  return false;
}

// The golden file at `path` is current: it holds `actual` (rewritten first with KEST_REGEN_GOLDEN=1).
inline bool ExpectGoldenFile(const std::filesystem::path& path, std::string_view actual) {
  const std::string golden = CurrentGolden(path, actual);
  return !golden.empty() && ExpectSameAsGolden(golden, actual, path.string());
}
inline bool ExpectGoldenFile(const std::filesystem::path& path, const std::vector<uint8_t>& actual) {
  return ExpectGoldenFile(path,
                          std::string_view(reinterpret_cast<const char*>(actual.data()), actual.size()));
}

// Bytes as the hex golden files hold them: two hex digits a byte, 16 bytes to a line.
inline std::string GoldenHex(const std::vector<uint8_t>& b) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    out += buf;
    out += (i % 16 == 15 || i + 1 == b.size()) ? "\n" : " ";
  }
  return out;
}

inline std::vector<uint8_t> FromGoldenHex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
  return out;
}

// The hex golden file at `path` is current: it holds `actual` (rewritten first with
// KEST_REGEN_GOLDEN=1). Answers the bytes it holds, for the tests that read them back.
inline std::vector<uint8_t> ExpectHexGoldenFile(const std::filesystem::path& path,
                                                const std::vector<uint8_t>& actual) {
  const std::string hex = GoldenHex(actual);
  const std::vector<uint8_t> golden = FromGoldenHex(CurrentGolden(path, hex));
  if (!golden.empty()) ExpectSameAsGolden(GoldenHex(golden), hex, path.string());
  return golden;
}

// A byte format's golden file with an annotated hex listing beside it ("<file>.txt", rewritten with
// it): its name, then each mark's text and the bytes up to the next mark, 16 to a line.
struct GoldenMark {
  size_t offset;
  std::string text;
};

inline void WriteGoldenListing(const std::filesystem::path& golden, const std::vector<uint8_t>& b,
                               const std::vector<GoldenMark>& marks) {
  std::ofstream f(golden.string() + ".txt", std::ios::trunc);
  f << "; " << golden.filename().string() << ": " << b.size() << " bytes, little-endian\n";
  for (size_t m = 0; m < marks.size(); ++m) {
    const size_t from = marks[m].offset;
    const size_t to = m + 1 < marks.size() ? marks[m + 1].offset : b.size();
    f << "; " << marks[m].text << "\n";
    for (size_t at = from; at < to; at += 16) {
      char line[16 * 3 + 16];
      int n = std::snprintf(line, sizeof line, "%06zX ", at);
      for (size_t k = at; k < to && k < at + 16; ++k)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", b[k]);
      f << line << "\n";
    }
  }
}

inline bool ExpectGoldenFile(const std::filesystem::path& path, const std::vector<uint8_t>& actual,
                             const std::vector<GoldenMark>& marks) {
  const bool same = ExpectGoldenFile(path, actual);
  if (RegenGolden()) WriteGoldenListing(path, actual, marks);
  return same;
}

}  // namespace testsupport
