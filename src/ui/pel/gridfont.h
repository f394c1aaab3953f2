// A font as the grid library keeps and stores it, independent of any widget toolkit.
#pragma once

#include <cstdint>
#include <string>

namespace pel {

enum TFontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
enum TFontPitch : int { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

struct TFontDesc {
  std::string name = "MS Sans Serif";
  int size = 10;  // points
  int styles = 0;
  int pitch = fpDefault;
  uint32_t color = 0;  // $00BBGGRR
  int charset = 204;   // Russian
};
bool operator==(const TFontDesc& a, const TFontDesc& b);

// The library's default font face and size (the window-caption font once the program set it).
TFontDesc DefaultGridFont();
void SetDefaultGridFont(const std::string& name, int size);

// "name,size,[fsBold,...],pitch,$00BBGGRR,charset"; a malformed text gives the default font.
std::string FontToText(const TFontDesc& font);
TFontDesc FontFromText(const std::string& text);

}  // namespace pel
