// Version information of the program's own file, answered from the constants the build generates.
// Any other file has none: the object is invalid and every query answers nil or empty.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {

struct TFixedFileInfo {
  uint32_t Signature = 0xFEEF04BD;
  uint32_t StrucVersion = 0x00010000;
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0x3F;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 1;  // an application
  uint32_t FileSubtype = 0;
  uint32_t FileDateMS = 0;
  uint32_t FileDateLS = 0;
};

struct TVersionTranslation {
  uint16_t Language = 0;
  uint16_t CodePage = 0;
};

class TVersionInfo {
public:
  explicit TVersionInfo(const std::string& fileName);

  bool Valid() const { return valid_; }
  const std::string& FileName() const { return fileName_; }
  const TFixedFileInfo* FixedInfo() const { return valid_ ? &fixed_ : nullptr; }
  // Most and least significant dwords of the file version; zeros when invalid.
  void GetFileVersion(uint32_t& ms, uint32_t& ls) const;
  const TVersionTranslation* Translation() const { return valid_ ? &translation_ : nullptr; }
  // Language then code page as eight upper-case hex digits ("041904E3"); empty when none.
  std::string TranslationKey() const;
  // "CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion";
  // empty when invalid or absent.
  std::string StringValue(const std::string& key) const;
  std::string LegalText() const { return StringValue("LegalCopyright"); }

private:
  std::string fileName_;
  bool valid_ = false;
  TFixedFileInfo fixed_;
  TVersionTranslation translation_;
};

// The running program's file.
std::string OwnExecutablePath();

}  // namespace kolt
