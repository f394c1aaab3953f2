/*
 * Walks the format text byte by byte, copying plain bytes and turning each % specification into a
 * piece, which is padded to its width and appended. Each piece is built by a helper: plain or
 * zero-padded integers, fixed, scientific and general numbers, and grouped numbers. The argument
 * taken is the one after the last used, unless the specification gives an index. Every append is
 * checked against kMaxFormatResult, and the helpers feed snprintf only format strings of their own
 * with checked numbers, never the calculator's text.
 */
#include "calc/routines/st_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

[[noreturn]] void BadFormat(std::string_view format) {
  throw vante::EZul("Неверный формат '" + vante::Cp1251ToUtf8(format) + "' или аргумент не того типа");
}

[[noreturn]] void NoArgument(std::string_view format) {
  throw vante::EZul("Нет аргумента для формата '" + vante::Cp1251ToUtf8(format) + "'");
}

// Leading zeros bring the digits up to the precision. For example, "42" with precision 5 gives
// "00042"; precision -1 or a short precision leaves the digits as they are.
std::string ZeroPadded(std::string digits, int precision) {
  if (int(digits.size()) < precision) digits.insert(0, size_t(precision) - digits.size(), '0');
  return digits;
}

std::string Unsigned(uint64_t v, bool hex, int precision) {
  char buf[24];
  // 24 bytes hold the 20 decimal digits of the largest 64-bit value plus the terminator.
  std::snprintf(buf, sizeof buf, hex ? "%llX" : "%llu", static_cast<unsigned long long>(v));
  return ZeroPadded(buf, precision);
}

// Not a number and the infinities as the platform spelled them.
bool Special(long double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NAN";
  } else if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

std::string Fixed(long double v, int decimals) {
  std::string out;
  if (Special(v, out)) return out;
  // Our own format text with checked numbers; glibc rounds the exact binary value, ties to even.
  const int size = std::snprintf(nullptr, 0, "%.*Lf", decimals, v);
  if (size < 0 || size_t(size) > kMaxFormatResult) throw vante::ERangeError();
  // The extra byte is for snprintf's terminator, which pop_back then drops.
  out.resize(size_t(size) + 1);
  std::snprintf(out.data(), out.size(), "%.*Lf", decimals, v);
  out.pop_back();
  return out;
}

// Significant digits `digits` (1 or more): the mantissa text and the decimal exponent.
void Scientific(long double v, int digits, std::string& mantissa, int& exponent) {
  // Precision never exceeds kMaxFormatWidth, so even 255 significant digits plus sign, point and
  // exponent fit in 400 bytes.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
  std::string text = buf;
  const size_t e = text.find('e');
  mantissa = text.substr(0, e);
  // atoi reads the exponent after 'e', its sign included.
  exponent = std::atoi(text.c_str() + e + 1);
}

// The exponent has at least three digits and always a sign. For example, -7 gives "E-007" and 12
// gives "E+012"; a four-digit exponent keeps its four digits.
std::string ExponentText(int exponent) {
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string("E") + (exponent < 0 ? "-" : "+") + digits;
}

void TrimZeros(std::string& text) {
  // Without a decimal point nothing is trimmed, so "100" keeps its zeros.
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
}

std::string General(long double v, int digits) {
  std::string out;
  if (Special(v, out)) return out;
  if (v == 0) return "0";
  std::string mantissa;
  int exponent = 0;
  Scientific(v, digits, mantissa, exponent);
  // Fixed notation is used when the scientific exponent lies from -5 to digits-1. For example,
  // 123.456 with 15 digits has exponent 2, is printed with 12 decimals, then trimmed to "123.456".
  // By contrast, 1e-7 has exponent -7 and gives "1E-007".
  if (exponent >= -5 && exponent < digits) {
    out = Fixed(v, digits - 1 - exponent);
    TrimZeros(out);
    return out;
  }
  TrimZeros(mantissa);
  return mantissa + ExponentText(exponent);
}

std::string Grouped(long double v, int decimals) {
  std::string text = Fixed(v, decimals);
  // Fixed already returned NAN or INF unchanged, and they get no grouping.
  if (std::isnan(v) || std::isinf(v)) return text;
  const size_t start = text[0] == '-' ? 1 : 0;
  size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  // Blanks go in every three digits, leftward from the point. For example, "-1234567.00" becomes
  // "-1 234 567.00"; the loop stops once three or fewer digits remain before the sign.
  for (size_t at = end; at > start + 3; at -= 3) text.insert(at - 3, 1, ' ');
  return text;
}

// Reads up to three digits; false when there are more (above the width limit anyway).
bool Number(std::string_view f, size_t& i, int& value, bool& any) {
  value = 0;
  any = false;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    value = value * 10 + (f[i] - '0');
    any = true;
    ++i;
    if (value > kMaxFormatWidth) return false;
  }
  return true;
}

}  // namespace

std::string FormatCp1251(std::string_view format, const FormatArg* args, size_t count) {
  std::string out;
  size_t next = 0;
  // All output goes through this lambda, so the result size is checked before every piece.
  auto append = [&out](std::string_view piece) {
    if (out.size() + piece.size() > kMaxFormatResult) throw vante::ERangeError();
    out.append(piece);
  };
  for (size_t i = 0; i < format.size();) {
    const char c = format[i++];
    if (c != '%') {
      // Plain bytes are copied one at a time, so Windows-1251 text passes unchanged.
      append(std::string_view(&c, 1));
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      append("%");
      ++i;
      continue;
    }
    size_t arg = next;
    int value = 0, width = 0, precision = -1;
    bool any = false, left = false;
    const size_t start = i;
    // Leading digits count as an index only when a ':' follows. Otherwise i rewinds and the same
    // digits are read again as the width: "%3:5d" takes argument 3 with width 5, while "%5d" takes
    // the next argument with width 5.
    if (!Number(format, i, value, any)) BadFormat(format);
    if (any && i < format.size() && format[i] == ':') {
      arg = size_t(value);
      ++i;
    } else {
      i = start;
    }
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    if (!Number(format, i, width, any)) BadFormat(format);
    // Without a '.', precision stays -1, which each type reads as its default. "%.f" gives
    // precision 0.
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (!Number(format, i, precision, any)) BadFormat(format);
    }
    if (i >= format.size()) BadFormat(format);
    // OR-ing 0x20 folds upper-case letters to lower case, so "%D" acts as "%d".
    const char type = char(format[i] | 0x20);
    ++i;
    if (arg >= count) NoArgument(format);
    // Later unindexed specifications continue from here, so after "%2:d" a plain "%d" takes
    // argument 3.
    next = arg + 1;
    const FormatArg& a = args[arg];
    const bool integer = a.kind == FormatArg::Int || a.kind == FormatArg::Bool;
    // A Boolean is folded to 0 or 1 before any integer type uses it.
    const int32_t iv = a.kind == FormatArg::Bool ? (a.i != 0) : a.i;
    std::string piece;
    switch (type) {
      case 'd':
        if (!integer) BadFormat(format);
        // The value is widened before it is negated, so -2147483648 gives the digits 2147483648.
        // Precision pads only the digits; the sign goes in front afterwards, so -5 with precision
        // 3 gives "-005".
        piece = Unsigned(iv < 0 ? uint64_t(-int64_t(iv)) : uint64_t(iv), false, precision);
        if (iv < 0) piece.insert(0, 1, '-');
        break;
      case 'u':
      case 'x':
        if (!integer) BadFormat(format);
        // The cast to 32 bits makes -1 print as 4294967295, or FFFFFFFF with x.
        piece = Unsigned(uint32_t(iv), type == 'x', precision);
        break;
      case 'e': {
        if (a.kind != FormatArg::Float) BadFormat(format);
        if (Special(a.f, piece)) break;
        std::string mantissa;
        int exponent = 0;
        // A precision below 1 means 15 significant digits.
        Scientific(a.f, precision < 1 ? 15 : precision, mantissa, exponent);
        piece = mantissa + ExponentText(exponent);
        break;
      }
      case 'f':
        if (a.kind != FormatArg::Float) BadFormat(format);
        piece = Fixed(a.f, precision < 0 ? 2 : precision);
        break;
      case 'g':
        if (a.kind != FormatArg::Float) BadFormat(format);
        piece = General(a.f, precision < 1 ? 15 : precision);
        break;
      case 'n':
      case 'm':
        if (a.kind != FormatArg::Float) BadFormat(format);
        piece = Grouped(a.f, precision < 0 ? 2 : precision);
        break;
      case 's':
        if (a.kind == FormatArg::Bool)
          piece = a.i ? "True" : "False";
        else if (a.kind == FormatArg::Text)
          piece = std::string(a.s);
        else
          BadFormat(format);
        // Precision cuts a string to that many bytes.
        if (precision >= 0 && piece.size() > size_t(precision)) piece.resize(size_t(precision));
        break;
      case 'p':
        if (a.kind != FormatArg::Pointer) BadFormat(format);
        // Pointers always take 8 hexadecimal digits, whatever precision was given.
        piece = Unsigned(a.p, true, 8);
        break;
      default: BadFormat(format);
    }
    // Width pads with blanks, on the left unless '-' was given; a longer piece is never cut.
    if (int(piece.size()) < width) {
      const std::string pad(size_t(width) - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    append(piece);
  }
  return out;
}

}  // namespace calc
