#include "vante/floattext.h"

#include <charconv>
#include <cmath>

namespace vante {

namespace {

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

}  // namespace

std::string FloatToText(float v) { return Shortest(v); }
std::string DoubleToText(double v) { return Shortest(v); }
bool TextToFloat(std::string_view text, float& out) { return Parse(text, out); }
bool TextToDouble(std::string_view text, double& out) { return Parse(text, out); }

}  // namespace vante
