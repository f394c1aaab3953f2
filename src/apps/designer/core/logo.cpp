/*
 * Finds the logo beside the program and judges its format. FindLogoFile tries LogoCandidates'
 * names in order and returns the first regular file that opens for reading. DetectLogoFormat looks
 * only at the first two bytes.
 */
#include "apps/designer/core/logo.h"

#include <filesystem>
#include <fstream>

namespace designer {

LogoFormat DetectLogoFormat(const uint8_t* bytes, size_t size) {
  if (size < 2) return LogoFormat::Other;
  if (bytes[0] == 'B' && bytes[1] == 'M') return LogoFormat::Bitmap;
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) return LogoFormat::Jpeg;
  return LogoFormat::Other;
}

std::vector<std::string> LogoCandidates(const std::string& programPath) {
  std::filesystem::path base(programPath);
  std::vector<std::string> out;
  for (const char* ext : {".JPG", ".jpg", ".JPEG", ".jpeg", ".BMP", ".bmp"})
    out.push_back(std::filesystem::path(base).replace_extension(ext).string());
  return out;
}

std::string FindLogoFile(const std::string& programPath) {
  for (const std::string& name : LogoCandidates(programPath)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) continue;
    if (std::ifstream(name, std::ios::binary)) return name;
  }
  return {};
}

}  // namespace designer
