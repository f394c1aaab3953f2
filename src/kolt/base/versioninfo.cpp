/*
 * Answers version queries only for the running program's own file, from build-time constants. The
 * constructor compares canonical paths, so a relative path or a symbolic link to the program still
 * counts as its file; any other name, or a path that cannot be resolved, leaves the object
 * invalid. Each query then answers zeros, null or an empty text.
 */
#include "kolt/base/versioninfo.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kest_version.h"

namespace kolt {

namespace {

std::string Canonical(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(name, ec);
  // Any failure, such as a missing file, gives an empty path, which callers treat as no match.
  return ec ? std::string() : p.string();
}

struct StringEntry {
  const char* Key;
  const char* Value;
};
constexpr StringEntry kStrings[] = {
    {"CompanyName", KEST_COMPANY_NAME},       {"FileVersion", KEST_VERSION_TEXT},
    {"LegalCopyright", KEST_LEGAL_COPYRIGHT}, {"ProductName", KEST_PRODUCT_NAME},
    {"ProductVersion", KEST_VERSION_TEXT},
};

}  // namespace

std::string OwnExecutablePath() { return Canonical("/proc/self/exe"); }

TVersionInfo::TVersionInfo(const std::string& fileName) : fileName_(fileName) {
  const std::string own = OwnExecutablePath();
  if (fileName.empty() || own.empty() || Canonical(fileName) != own) return;
  fixed_.FileVersionMS = (uint32_t(KEST_VERSION_MAJOR) << 16) | uint32_t(KEST_VERSION_MINOR);
  fixed_.FileVersionLS = (uint32_t(KEST_VERSION_PATCH) << 16) | uint32_t(KEST_VERSION_BUILD);
  fixed_.ProductVersionMS = fixed_.FileVersionMS;
  fixed_.ProductVersionLS = fixed_.FileVersionLS;
  translation_.Language = KEST_VERSION_LANGUAGE;
  translation_.CodePage = KEST_VERSION_CODEPAGE;
  valid_ = true;
}

void TVersionInfo::GetFileVersion(uint32_t& ms, uint32_t& ls) const {
  ms = valid_ ? fixed_.FileVersionMS : 0;
  ls = valid_ ? fixed_.FileVersionLS : 0;
}

std::string TVersionInfo::TranslationKey() const {
  if (!valid_) return {};
  // Eight hex digits plus the terminator.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(translation_.Language),
                unsigned(translation_.CodePage));
  return buf;
}

std::string TVersionInfo::StringValue(const std::string& key) const {
  if (!valid_) return {};
  // Keys are compared exactly, case included; a key not in the table gives an empty text.
  for (const StringEntry& e : kStrings)
    if (key == e.Key) return e.Value;
  return {};
}

}  // namespace kolt
