/*
 * Holds the process-wide default grid font under a mutex and converts a TFontDesc to and from text
 * such as "name,size,[fsBold,fsItalic],pitch,$00RRGGBB,charset". FontToText writes that form and
 * FontFromText reads it back. Any malformed part makes FontFromText return the whole default font
 * rather than a partial result.
 */
#include "ui/pel/gridfont.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "ui/pel/cells.h"

namespace pel {

namespace {

std::mutex gFontLock;
TFontDesc gDefault;

// The table order sets the order of style names in the text, and FontFromText accepts exactly
// these names.
const struct {
  int bit;
  const char* name;
} kStyles[] = {
    {fsBold, "fsBold"}, {fsItalic, "fsItalic"}, {fsUnderline, "fsUnderline"}, {fsStrikeOut, "fsStrikeOut"}};

// The text must be '$' and exactly 8 hex digits, in either case, so v cannot overflow 32 bits.
// "$00FF8000" gives 0xFF8000, while "$01000000" is rejected by the 24-bit check.
bool ParseColor(const std::string& t, uint32_t& out) {
  if (t.size() != 9 || t[0] != '$') return false;
  uint32_t v = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    v = v * 16 + d;
  }
  if (v > 0x00FFFFFF) return false;
  out = v;
  return true;
}

}  // namespace

bool operator==(const TFontDesc& a, const TFontDesc& b) {
  return a.name == b.name && a.size == b.size && a.styles == b.styles && a.pitch == b.pitch &&
         a.color == b.color && a.charset == b.charset;
}

TFontDesc DefaultGridFont() {
  std::lock_guard<std::mutex> lock(gFontLock);
  return gDefault;
}

void SetDefaultGridFont(const std::string& name, int size) {
  std::lock_guard<std::mutex> lock(gFontLock);
  gDefault.name = CharPrefix(name, 31);
  gDefault.size = size;
}

std::string FontToText(const TFontDesc& f) {
  std::string styles;
  for (const auto& s : kStyles) {
    if (!(f.styles & s.bit)) continue;
    if (!styles.empty()) styles += ",";
    styles += s.name;
  }
  char color[16];
  // The colour is masked to 24 bits and printed as 8 upper-case digits, the only form ParseColor
  // accepts back.
  std::snprintf(color, sizeof color, "$%08X", f.color & 0x00FFFFFFu);
  return f.name + "," + std::to_string(f.size) + ",[" + styles + "]," + std::to_string(f.pitch) + "," +
         color + "," + std::to_string(f.charset);
}

TFontDesc FontFromText(const std::string& text) {
  const TFontDesc def = DefaultGridFont();
  const size_t open = text.find('[');
  const size_t close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return def;
  // Before "[": name and size; after "]": pitch, colour and character set.
  const std::string head = text.substr(0, open);
  const std::string tail = text.substr(close + 1);
  // Searching from size-2 skips the trailing comma before "[" and finds the comma before the size.
  // For "Arial,10,", c1 is 5, the name is "Arial" and the size text is substr(6, 2) = "10". A name
  // may contain commas, and c1 == 0 means an empty name.
  const size_t c1 = head.rfind(',', head.size() >= 1 ? head.size() - 2 : 0);
  if (head.empty() || head.back() != ',' || c1 == std::string::npos || c1 == 0) return def;
  TFontDesc f;
  f.name = head.substr(0, c1);
  int32_t v;
  // The size must be between 1 and 1000.
  if (!ParseInt32(head.substr(c1 + 1, head.size() - c1 - 2), v) || v <= 0 || v > 1000) return def;
  f.size = v;
  for (const std::string& part : SplitCommas(text.substr(open + 1, close - open - 1))) {
    const std::string name = Trimmed(part);
    bool known = false;
    for (const auto& s : kStyles) {
      if (name != s.name) continue;
      f.styles |= s.bit;
      known = true;
    }
    // One unknown style name rejects the whole text.
    if (!known) return def;
  }
  std::vector<std::string> rest;
  size_t b = 0;
  // The tail must begin with a comma. Because the loop runs while b <= size, a trailing comma adds
  // an empty fourth field, and the text is rejected.
  if (tail.empty() || tail[0] != ',') return def;
  b = 1;
  while (b <= tail.size()) {
    size_t e = tail.find(',', b);
    if (e == std::string::npos) e = tail.size();
    rest.push_back(tail.substr(b, e - b));
    b = e + 1;
  }
  if (rest.size() != 3) return def;
  // The pitch must lie between fpDefault and fpFixed, and the charset between 0 and 255.
  if (!ParseInt32(rest[0], v) || v < fpDefault || v > fpFixed) return def;
  f.pitch = v;
  if (!ParseColor(Trimmed(rest[1]), f.color)) return def;
  if (!ParseInt32(rest[2], v) || v < 0 || v > 255) return def;
  f.charset = v;
  // A name of only blanks is rejected at the end, after every other field has been parsed.
  if (Trimmed(f.name).empty()) return def;
  return f;
}

}  // namespace pel
