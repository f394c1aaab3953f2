// Code-page tables of the system's files and wires: Windows-1251 and OEM 866.
#include "vante/codepage.h"

#include <array>
#include <unordered_map>

namespace vante {
namespace {

// Code points of bytes 0x80-0xFF.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};
// Laid out like the 1251 table: entry k holds the code point of byte 0x80 + k, so a byte b above
// 0x7F reads t[b - 0x80].
constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Any code page other than Cp866 gets the 1251 table.
const std::array<char16_t, 128>& Table(CodePage cp) { return cp == CodePage::Cp866 ? kCp866 : kCp1251; }

// Maps a table's code points back to bytes. Only bytes 0x80-0xFF are entered, so callers pass
// ASCII through before looking up. If a code point appeared twice, emplace would keep the lower
// byte.
struct Reverse {
  std::unordered_map<char32_t, unsigned char> map;
  explicit Reverse(const std::array<char16_t, 128>& t) {
    for (int i = 0; i < 128; ++i) map.emplace(t[i], static_cast<unsigned char>(0x80 + i));
  }
};

// Both reverse maps are function-local statics, built on the first call and shared afterwards. The
// language runs their construction once even when first calls come from several threads.
const Reverse& ReverseTable(CodePage cp) {
  static const Reverse r1251(kCp1251), r866(kCp866);
  return cp == CodePage::Cp866 ? r866 : r1251;
}

// Example: U+0410 is below 0x800, so it takes two bytes: 0xC0|(0x410>>6) = 0xD0 and
// 0x80|(0x410&0x3F) = 0x90.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte k places after the lead. It gives -1 when that byte
  // lies past the end or lacks the 10xxxxxx form.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    c = b0 & 0x07;
  } else {
    // A stray continuation byte, or a lead of 0xF8 and above, consumes one byte and yields U+FFFD.
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const int v = cont(k);
    // Advancing by k only makes the byte that broke the sequence start the next read instead of
    // being swallowed.
    if (v < 0) {
      i += k;
      return 0xFFFD;
    }
    c = (c << 6) | static_cast<char32_t>(v);
  }
  // Example: bytes D0 90 give c = 0x10, then (0x10 << 6) | 0x10 = 0x410, and i moves by 2.
  i += n + 1;
  return c;
}

void AppendCodePoint(std::string& out, char32_t c) { AppendUtf8(out, c); }

std::string ToUtf8(std::string_view bytes, CodePage cp) {
  const auto& t = Table(cp);
  std::string out;
  // A high byte becomes two or three UTF-8 bytes, so twice the input is only a size hint.
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b < 0x80 ? b : t[b - 0x80]);
  }
  return out;
}

std::string FromUtf8(std::string_view utf8, CodePage cp) {
  const auto& r = ReverseTable(cp).map;
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // Malformed input arrives here as U+FFFD and is looked up like any other code point.
    const char32_t c = NextCodePoint(utf8, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      auto it = r.find(c);
      out.push_back(it == r.end() ? '?' : static_cast<char>(it->second));
    }
  }
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) { return FromUtf8(utf8, CodePage::Cp1251); }
std::string Cp1251ToUtf8(std::string_view bytes) { return ToUtf8(bytes, CodePage::Cp1251); }

void Recode(char* data, size_t size, CodePage from, CodePage to) {
  // Each high byte goes from the source page's byte to its code point, then to the target page's
  // byte, or '?' where the target lacks it. ASCII is kept.
  if (from == to) return;
  const auto& tf = Table(from);
  const auto& rt = ReverseTable(to).map;
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x80) continue;
    auto it = rt.find(tf[b - 0x80]);
    data[i] = it == rt.end() ? '?' : static_cast<char>(it->second);
  }
}

size_t Utf8Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    // Counts one per NextCodePoint call, so a malformed sequence counts once for each U+FFFD it
    // yields.
    NextCodePoint(utf8, i);
    ++n;
  }
  return n;
}

std::string Utf8Prefix(std::string_view utf8, size_t codePoints) {
  size_t i = 0;
  // NextCodePoint always steps over a whole sequence, so i ends on a boundary. Example:
  // "\xD0\x90b" with codePoints 1 stops at i = 2.
  for (size_t n = 0; n < codePoints && i < utf8.size(); ++n) NextCodePoint(utf8, i);
  return std::string(utf8.substr(0, i));
}

}  // namespace vante
