/*
 * Converts text between letter cases, both as code points and as Windows-1251 bytes. FoldCase and
 * UpperCase decode UTF-8 one code point at a time, map each code point through FoldChar or
 * UpperChar, and re-encode it. Case-free comparison is left to the platform's folded comparison.
 * The byte-level comparison converts both sides to UTF-8 first, so both encodings order alike.
 */
#include "vante/textcase.h"

#include "platform/casefold.h"
#include "vante/codepage.h"

namespace vante {

char32_t FoldChar(char32_t c) { return platform::FoldLetter(c); }

char32_t UpperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  if (c == 0x0491) return 0x0490;
  return c;
}

namespace {

template <class F>
std::string MapChars(std::string_view utf8, F f) {
  std::string out;
  out.reserve(utf8.size());
  // NextCodePoint advances i itself. The reserve is only a size hint, because a mapped code point
  // may encode longer or shorter than the original.
  for (size_t i = 0; i < utf8.size();) AppendCodePoint(out, f(NextCodePoint(utf8, i)));
  return out;
}

}  // namespace

std::string FoldCase(std::string_view utf8) { return MapChars(utf8, FoldChar); }
std::string UpperCase(std::string_view utf8) { return MapChars(utf8, UpperChar); }

int CompareText(std::string_view a, std::string_view b) { return platform::CompareFolded(a, b); }

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

unsigned char FoldCp1251(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return b + 32;
  if (b >= 0xC0 && b <= 0xDF) return b + 0x20;
  switch (b) {
    case 0xA8: return 0xB8;  // Ё
    case 0x80: return 0x90;  // Ђ
    case 0x81: return 0x83;  // Ѓ
    case 0x8A: return 0x9A;  // Љ
    case 0x8C: return 0x9C;  // Њ
    case 0x8D: return 0x9D;  // Ќ
    case 0x8E: return 0x9E;  // Ћ
    case 0x8F: return 0x9F;  // Џ
    case 0xA1: return 0xA2;  // Ў
    case 0xA3: return 0xBC;  // Ј
    case 0xA5: return 0xB4;  // Ґ
    case 0xAA: return 0xBA;  // Є
    case 0xAF: return 0xBF;  // Ї
    case 0xB2: return 0xB3;  // І
    case 0xBD: return 0xBE;  // Ѕ
    default: return b;
  }
}

unsigned char UpperCp1251(unsigned char b) {
  if (b >= 'a' && b <= 'z') return b - 32;
  if (b >= 0xE0) return b - 0x20;
  // Inverts FoldCp1251 for bytes 0x80-0xBF by searching for the byte whose fold is b. Bytes the
  // fold leaves alone fold to themselves, and c != b excludes exactly those, so a byte with no
  // capital returns unchanged. Example: 0xB8 finds 0xA8.
  for (int c = 0x80; c < 0xC0; ++c)
    if (c != b && FoldCp1251(static_cast<unsigned char>(c)) == b) return static_cast<unsigned char>(c);
  return b;
}

int CompareTextCp1251(std::string_view a, std::string_view b) {
  return CompareText(Cp1251ToUtf8(a), Cp1251ToUtf8(b));
}

}  // namespace vante
