// The one float-to-text routine of the system: the shortest text that reads back as the same value,
// always with "." as the decimal separator and never through the process locale.
#pragma once

#include <string>
#include <string_view>

namespace vante {

std::string FloatToText(float v);  // a single shown from the single
std::string DoubleToText(double v);

// A value shown through a display mask: "0" a digit place that always shows, "#" one that shows only
// a significant digit, one "." the decimal point (always "."), "," accepted and writing nothing,
// "E+00" or "E-00" an exponent (its sign always, or only when negative), text in single or double
// quotes and any other character as it stands. Up to three sections separated by ";": positive,
// negative (shown without a sign), zero. An empty or unreadable mask gives FloatToText.
std::string FormatFloatMask(std::string_view mask, float v);

// Locale-free parsing of the whole text (surrounding blanks not allowed); false on any other text.
bool TextToFloat(std::string_view text, float& out);
bool TextToDouble(std::string_view text, double& out);

}  // namespace vante
