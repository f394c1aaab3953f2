// The formatter of the format library: the format of the calculator's formatted-text routines applied
// to a list of arguments, over Windows-1251 bytes. It is our own and checked: the format comes from
// calculator text, so it is never handed to printf.
//
//   "%" [index ":"] ["-"] [width] ["." precision] type      and "%%" for "%"
//
// Types: d (signed), u (unsigned 32-bit), x (hexadecimal, upper case) take integers and Booleans (0, 1);
// e (scientific, 15 digits by default, "E" and a signed exponent of at least three digits), f (fixed,
// 2 decimals by default), g (the shorter of the two, 15 digits by default), n and m (fixed with
// thousands grouped by a blank) take Floats; s takes strings and Booleans ("False", "True"); p takes
// pointers (8 hexadecimal digits). Halves round to even; "." is always the decimal point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace calc {

struct FormatArg {
  enum Kind : uint8_t { Int, Bool, Float, Text, Pointer } kind = Pointer;
  int32_t i = 0;       // Int, Bool
  long double f = 0;   // Float
  std::string_view s;  // Text, Windows-1251
  uint32_t p = 0;      // Pointer
};

constexpr int kMaxFormatWidth = 255;        // width and precision above this are refused
constexpr size_t kMaxFormatResult = 16384;  // a longer result is a range error

// Raises "Неверный формат '<format>' или аргумент не того типа", "Нет аргумента для формата '<format>'"
// (the format in UTF-8) or a range error.
std::string FormatCp1251(std::string_view format, const FormatArg* args, size_t count);

}  // namespace calc
