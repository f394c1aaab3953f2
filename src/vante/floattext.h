// The one float-to-text routine of the system: the shortest text that reads back as the same value,
// always with "." as the decimal separator and never through the process locale.
#pragma once

#include <string>
#include <string_view>

namespace vante {

std::string FloatToText(float v);  // a single shown from the single
std::string DoubleToText(double v);

// Locale-free parsing of the whole text (surrounding blanks not allowed); false on any other text.
bool TextToFloat(std::string_view text, float& out);
bool TextToDouble(std::string_view text, double& out);

}  // namespace vante
