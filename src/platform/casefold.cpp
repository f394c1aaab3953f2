#include "platform/casefold.h"

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

// Lenient UTF-8 decoding: a stray byte is mapped above the last code point, to itself.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x110000 + b0;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

// Sort weight of a folded character: ё sits between е and ж.
uint64_t Weight(char32_t folded) {
  if (folded == 0x0451) return 0x0435ull * 2 + 1;
  return static_cast<uint64_t>(folded) * 2;
}

}  // namespace

char32_t FoldLetter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А-Я
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;  // Ё, Ђ, Є, І, Ї ...
  if (c == 0x0490) return 0x0491;                   // Ґ
  return c;
}

int CompareFolded(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint64_t wa = Weight(FoldLetter(NextCodePoint(a, i)));
    const uint64_t wb = Weight(FoldLetter(NextCodePoint(b, j)));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace platform
