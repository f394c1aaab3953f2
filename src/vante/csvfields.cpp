/*
 * Picks and reads separated text fields. A kind number maps to a field separator and its decimal
 * separator, and a sample text's character counts suggest a kind. A 1-based position walks a line
 * one field per call, each call leaving it just past the separator it stopped at.
 */
#include "vante/csvfields.h"

#include <algorithm>

#include "vante/exceptions.h"

namespace vante {

const char* const kCsvSeparatorNames[4] = {"<System>", "<Tab>", "<;>", "<,>"};

char GetCsvSeparator(int kind, char& decimalSeparator) {
  decimalSeparator = kDecimalSeparator;
  switch (kind) {
    case 0: return kListSeparator;
    case 1: return '\t';
    // Semicolon fields go with a comma decimal and comma fields with a point, while kinds 0 and 1
    // keep the default.
    case 2: decimalSeparator = ','; return ';';
    case 3: decimalSeparator = '.'; return ',';
    default: throw vante::ERangeError();
  }
}

int DetectCsvSeparator(bool preferExplicit, std::string_view text) {
  const auto t = std::count(text.begin(), text.end(), '\t');
  const auto c = std::count(text.begin(), text.end(), ',');
  const auto s = std::count(text.begin(), text.end(), ';');
  const auto l = std::count(text.begin(), text.end(), kListSeparator);
  const bool standard = kListSeparator == '\t' || kListSeparator == ',' || kListSeparator == ';';
  // Since the list separator here is ',', l equals c and standard is true, so kind 0 comes back
  // only without preferExplicit. Otherwise ties go to tab first, then to semicolon. Example:
  // "a;b,c" gives 0, or 2 with preferExplicit.
  if (l >= t && l >= c && l >= s && (!preferExplicit || !standard)) return 0;
  if (t >= c && t >= s) return 1;
  return s < c ? 3 : 2;
}

void ExtractCsvField(std::string_view line, size_t& pos, std::string_view separators, std::string& field,
                     char quote) {
  const size_t len = line.size();
  size_t i = pos;  // 1-based
  // A field is quoted only when its first character is the quote. A doubled quote toggles inQuote
  // twice, so it never ends the field.
  const bool quoted = i <= len && line[i - 1] == quote;
  bool inQuote = false;
  size_t start = i;
  if (quoted) {
    ++i;
    start = i;
    inQuote = true;
  }
  while (i <= len) {
    const char ch = line[i - 1];
    if (quoted && ch == quote)
      inQuote = !inQuote;
    else if (!inQuote && separators.find(ch) != std::string_view::npos)
      break;
    ++i;
  }
  size_t end = i;  // the stop position
  // Drops the closing quote. Example: "a""b",c from pos 1 stops at 7 and end becomes 6, so f is
  // a""b and pos becomes 8. The loop below then leaves a"b.
  if (quoted && !inQuote && end >= 3 && line[end - 2] == quote) --end;
  std::string f(line.substr(start - 1, end > start ? end - start : 0));
  if (i <= len)
    ++i;  // skip the separator
  else
    i = len + 1;
  pos = i;
  // Unquoted fields lose leading and trailing spaces and control characters; quoted ones keep
  // theirs.
  if (!quoted) {
    size_t b = 0, e = f.size();
    while (b < e && static_cast<unsigned char>(f[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(f[e - 1]) <= ' ') --e;
    field = f.substr(b, e - b);
    return;
  }
  field.clear();
  for (size_t k = 0; k < f.size(); ++k) {
    field.push_back(f[k]);
    if (f[k] == quote && k + 1 < f.size() && f[k + 1] == quote) ++k;
  }
}

}  // namespace vante
