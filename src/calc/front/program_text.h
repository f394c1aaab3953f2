// Calculator texts and identifiers: Windows-1251 bytes, measured and indexed by byte. Its own type so
// that it never mixes with the UTF-8 std::string of the rest of the program.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace calc {

class CalcText {
public:
  CalcText() = default;
  static CalcText FromBytes(std::string_view cp1251) { return CalcText(std::string(cp1251)); }
  static CalcText FromUtf8(std::string_view utf8);

  std::string ToUtf8() const;
  std::string_view Bytes() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

  bool operator==(const CalcText&) const = default;
  auto operator<=>(const CalcText&) const = default;

private:
  explicit CalcText(std::string b) : bytes_(std::move(b)) {}
  std::string bytes_;
};

// Calculator characters, by Windows-1251 byte.
bool IsIdentChar(unsigned char c);  // "." 0-9 A-Z _ a-z and А-я (0xC0-0xFF)
// Compares two Windows-1251 names without case through the one fold of the base library.
bool SameName(std::string_view a, std::string_view b);
// UTF-8 of a Windows-1251 fragment cut to at most `maxBytes` bytes first.
std::string Utf8Fragment(std::string_view cp1251, size_t maxBytes = std::string_view::npos);

}  // namespace calc
