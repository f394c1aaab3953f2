/*
 * Formats a date-time by a pattern. The value is decoded once, then the pattern is scanned left to
 * right. Each run of one letter becomes one padded field, quoted text is copied without its
 * quotes, and anything else is copied a character at a time.
 */
#include "vante/datepattern.h"

#include <cstdio>

namespace vante {

namespace {

void PutPadded(std::string& s, int v, int width) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*d", width, v);
  s += b;
}

}  // namespace

std::string FormatPattern(TDateTime v, std::string_view f) {
  const DateParts p = DecodeDateTime(v);
  std::string out;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < f.size()) {
    const char c = f[i];
    const char lc = c | 0x20;
    if (c == '"' || c == '\'') {
      const size_t e = f.find(c, i + 1);
      out.append(f.substr(i + 1, (e == std::string_view::npos ? f.size() : e) - i - 1));
      i = e == std::string_view::npos ? f.size() : e + 1;
      continue;
    }
    size_t n = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
    switch (n ? lc : 0) {
      case 'd': PutPadded(out, p.day, n >= 2 ? 2 : 1); break;
      case 'm': PutPadded(out, p.month, n >= 2 ? 2 : 1); break;
      // Three or more y give the four-digit year, one or two give its last two digits. Example:
      // 2024 prints as 2024 or 24.
      case 'y': n >= 3 ? PutPadded(out, p.year, 4) : PutPadded(out, p.year % 100, 2); break;
      case 'h': PutPadded(out, p.hour, n >= 2 ? 2 : 1); break;
      case 'n': PutPadded(out, p.minute, n >= 2 ? 2 : 1); break;
      case 's': PutPadded(out, p.second, n >= 2 ? 2 : 1); break;
      case 'z': PutPadded(out, p.msec, n >= 3 ? 3 : 1); break;
      default: out.push_back(c); n = 1;
    }
    i += n;
  }
  return out;
}

}  // namespace vante
