/*
 * Converts floats and doubles to and from locale-free text, and formats a float through a display
 * mask. Plain conversion uses the shortest round-trip text of std::to_chars and whole-text
 * std::from_chars. Mask formatting runs in three stages: SplitSections cuts the mask at unquoted
 * semicolons, ReadSection turns each part into pieces and digit-place counts, and Render fills
 * those pieces from the value's fixed-notation digits. A failure in the first two stages falls
 * back to FloatToText.
 */
#include "vante/floattext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace vante {

namespace {

// NaN and the infinities get fixed words. Other values take to_chars' shortest round-trip form
// with the exponent letter raised, so 1e20f becomes "1E+20".
template <class T>
std::string Shortest(T v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

// Only text that from_chars consumes completely is accepted, so "1.5x" or " 1.5" fail. On failure
// out is left untouched.
template <class T>
bool Parse(std::string_view text, T& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;  // from_chars refuses a leading plus
  if (first == last) return false;
  T v{};
  auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return false;
  out = v;
  return true;
}

// One section of a display mask, read into its pieces.
struct MaskPiece {
  enum Kind { Literal, IntPlace, Point, FracPlace, Exponent } kind;
  std::string text;   // Literal: the text
  bool zero = false;  // a "0" place
};

struct MaskSection {
  std::vector<MaskPiece> pieces;
  int intPlaces = 0, intMin = 0;    // digit places before the point; those from the first "0" on
  int fracPlaces = 0, fracMin = 0;  // after it; up to the last "0"
  bool point = false;
  bool exponent = false, expPlus = false;
  int expDigits = 0;
};

// Walks one section left to right, appending pieces in mask order and counting places. It fails on
// an open quote, a second point or exponent, a point or digit place after the exponent, or an
// exponent with no zeros or more than four. Example: "#,#00.0#" gives intPlaces 4, intMin 2,
// fracPlaces 2, fracMin 1.
bool ReadSection(std::string_view m, MaskSection& sec) {
  int firstIntZero = -1;
  for (size_t k = 0; k < m.size(); ++k) {
    const char c = m[k];
    if (c == '\'' || c == '"') {
      const size_t end = m.find(c, k + 1);
      if (end == std::string_view::npos) return false;
      sec.pieces.push_back({MaskPiece::Literal, std::string(m.substr(k + 1, end - k - 1))});
      k = end;
    } else if (c == '0' || c == '#') {
      if (sec.exponent) return false;
      if (!sec.point) {
        // Records how many places precede the first "0"; every place from it on is forced, "#"
        // ones included.
        if (c == '0' && firstIntZero < 0) firstIntZero = sec.intPlaces;
        ++sec.intPlaces;
        sec.pieces.push_back({MaskPiece::IntPlace, {}, c == '0'});
      } else {
        ++sec.fracPlaces;
        if (c == '0') sec.fracMin = sec.fracPlaces;
        sec.pieces.push_back({MaskPiece::FracPlace, {}, c == '0'});
      }
    } else if (c == '.') {
      if (sec.point || sec.exponent) return false;
      sec.point = true;
      sec.pieces.push_back({MaskPiece::Point, {}});
    } else if (c == ',') {
      // Accepted; no thousands separator is written.
    } else if ((c == 'E' || c == 'e') && k + 1 < m.size() && (m[k + 1] == '+' || m[k + 1] == '-')) {
      if (sec.exponent) return false;
      sec.exponent = true;
      sec.expPlus = m[k + 1] == '+';
      k += 2;
      while (k < m.size() && m[k] == '0') {
        ++sec.expDigits;
        ++k;
      }
      // Steps back onto the last consumed character because the for loop advances k again.
      --k;
      if (sec.expDigits == 0 || sec.expDigits > 4) return false;
      sec.pieces.push_back({MaskPiece::Exponent, {}});
    } else {
      sec.pieces.push_back({MaskPiece::Literal, std::string(1, c)});
    }
  }
  sec.intMin = firstIntZero < 0 ? 0 : sec.intPlaces - firstIntZero;
  return true;
}

// The sections of a mask, split at ";" outside quotes; false for more than three or an open quote.
bool SplitSections(std::string_view mask, std::vector<std::string_view>& out) {
  char quote = 0;
  size_t start = 0;
  for (size_t k = 0; k < mask.size(); ++k) {
    const char c = mask[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      // An empty part between semicolons stays as an empty section.
      out.push_back(mask.substr(start, k - start));
      start = k + 1;
    }
  }
  if (quote) return false;
  out.push_back(mask.substr(start));
  return out.size() <= 3;
}

std::string Render(const MaskSection& sec, double a, bool minus) {
  int exp = 0;
  if (sec.exponent && a != 0) {
    // The integer part gets as many digits as the mask's "0" places before the point (at least one).
    const int lead = sec.intMin > 0 ? sec.intMin : 1;
    // Example: a = 12345 with "0.00E+00" gives lead 1, exp 4 and a = 1.2345. With "00.0E+0" it
    // gives lead 2, exp 3 and a = 12.345.
    exp = int(std::floor(std::log10(a))) - (lead - 1);
    a /= std::pow(10.0, exp);
    // Rounding may carry into one more integer digit (9.999 shown as 10.00).
    const double scale = std::pow(10.0, std::min(sec.fracPlaces, 300));
    // Example: 9.999 with two fraction places rounds to 10.00, which reaches 10^lead for lead 1.
    // So exp rises to 1 and a becomes 0.9999, shown as "1.00".
    if (std::nearbyint(a * scale) / scale >= std::pow(10.0, lead)) {
      ++exp;
      a /= 10;
    }
  }
  std::string digits(size_t(sec.fracPlaces) + 330, '\0');
  const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), a, std::chars_format::fixed,
                               sec.fracPlaces);
  digits.resize(size_t(r.ptr - digits.data()));
  const size_t dot = digits.find('.');
  std::string intDigits = digits.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
  while (int(frac.size()) > sec.fracMin && !frac.empty() && frac.back() == '0') frac.pop_back();
  // A zero integer part becomes empty so that "#" places show nothing; the intMin padding below
  // restores forced zeros. So "0.00" shows 0.5 as "0.50", and "#.00" shows it as ".50".
  if (intDigits == "0") intDigits.clear();
  while (int(intDigits.size()) < sec.intMin) intDigits.insert(intDigits.begin(), '0');
  // Example: -0.001 through "#.##" leaves nothing visible, so no sign is written.
  if (minus && intDigits.empty() && frac.empty() && !sec.exponent) minus = false;  // no "-0"

  std::string out;
  const int places = sec.intPlaces;
  const int len = int(intDigits.size());
  int place = 0;
  size_t fracAt = 0;
  // sign() places the "-" lazily, just before the first digit, point or exponent and after any
  // leading literals: "'$'0.00" shows -5 as "$-5.00".
  bool signDone = !minus;
  auto sign = [&] {
    if (!signDone) {
      out += '-';
      signDone = true;
    }
  };
  for (const MaskPiece& p : sec.pieces) {
    switch (p.kind) {
      case MaskPiece::Literal: out += p.text; break;
      case MaskPiece::IntPlace: {
        // The first place takes the digits the mask has no place for; the others right-aligned.
        const int skip = places - len;
        // Example: intDigits "12345" in two places. Place 0 writes the sign and "1234", and place
        // 1 writes "5".
        if (place == 0 && len > places) {
          sign();
          out += intDigits.substr(0, size_t(len - places + 1));
        } else if (len > places) {
          out += intDigits[size_t(len - places + place)];
        } else if (place >= skip) {
          sign();
          out += intDigits[size_t(place - skip)];
        }
        ++place;
        break;
      }
      case MaskPiece::Point:
        sign();
        if (!frac.empty()) out += '.';
        break;
      case MaskPiece::FracPlace:
        if (fracAt < frac.size()) out += frac[fracAt];
        ++fracAt;
        break;
      case MaskPiece::Exponent: {
        sign();
        std::string e = std::to_string(exp < 0 ? -exp : exp);
        if (int(e.size()) < sec.expDigits) e.insert(0, size_t(sec.expDigits) - e.size(), '0');
        out += std::string("E") + (exp < 0 ? "-" : (sec.expPlus ? "+" : "")) + e;
        break;
      }
    }
  }
  // If the section has no integer places and no point or exponent wrote the sign, the "-" goes to
  // the front.
  if (!signDone && places == 0) out.insert(out.begin(), '-');
  return out;
}

}  // namespace

// A negative value uses a non-empty second section, with no sign. An exact zero, -0.0 included,
// uses a non-empty third section. Everything else uses the first section, with a sign if negative.
// So "0.0;;0" shows -1.5 through the first section as "-1.5".
std::string FormatFloatMask(std::string_view mask, float value) {
  std::vector<std::string_view> texts;
  if (mask.empty() || !std::isfinite(value) || !SplitSections(mask, texts)) return FloatToText(value);
  std::vector<MaskSection> secs(texts.size());
  for (size_t k = 0; k < texts.size(); ++k)
    if (!ReadSection(texts[k], secs[k])) return FloatToText(value);
  const double v = value;
  if (v < 0 && secs.size() >= 2 && !texts[1].empty()) return Render(secs[1], -v, false);
  if (v == 0 && secs.size() == 3 && !texts[2].empty()) return Render(secs[2], 0, false);
  return Render(secs[0], std::fabs(v), v < 0);
}

// The float overload gives the float's own shortest digits, so 0.1f shows as "0.1", not its
// widened double value.
std::string FloatToText(float v) { return Shortest(v); }
std::string DoubleToText(double v) { return Shortest(v); }
bool TextToFloat(std::string_view text, float& out) { return Parse(text, out); }
bool TextToDouble(std::string_view text, double& out) { return Parse(text, out); }

}  // namespace vante
