// The picture the main window shows while no block is chosen: a file beside the program (its name with
// the extension ".JPG", ".JPEG" or ".BMP", each also in lower case, in that order), else the built-in one;
// its format is told by its first two bytes, whatever the extension says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace designer {

enum class LogoFormat { Bitmap, Jpeg, Other };
LogoFormat DetectLogoFormat(const uint8_t* bytes, size_t size);

inline constexpr const char* kBadLogoText = "Неверный формат файла логотипа";

// The names tried, in order.
std::vector<std::string> LogoCandidates(const std::string& programPath);
// The first candidate that is a readable file, or "".
std::string FindLogoFile(const std::string& programPath);

}  // namespace designer
