#include "vante/misc.h"

#include <cmath>
#include <ctime>
#include <filesystem>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace vante {

namespace {

// h hours as the time encoder builds them, so that exact hours come out exact.
double Hours(int h) { return static_cast<double>(h) * 3600000.0 / kMSecsPerDay; }

// The hour of the day of x from its time rounded to whole milliseconds. Rounding can reach the
// next midnight: that is hour 24 of x's own day.
int HourOf(double x) {
  const double frac = std::fabs(x - std::trunc(x));
  const long long ms = std::llround(frac * kMSecsPerDay);
  return static_cast<int>(ms / 3600000);
}

double HourStart(double x) {
  const double day = std::trunc(x);
  const int h = HourOf(x);
  const double s = day + Hours(h);
  if (x >= s) return s;
  // The rounding moved x up into the next hour.
  return h == 0 ? day - 1 + Hours(23) : day + Hours(h - 1);
}

}  // namespace

double GetHourFromTime(double x) {
  try {
    return HourStart(x);
  } catch (...) {
    LogExceptionAndAbort("GetHourFromTime");
  }
}

double SubtractHourFromDateTime(double x) {
  try {
    const double a = HourStart(x);
    const int h = HourOf(a);
    return h == 0 ? std::trunc(a) - 1 + Hours(23) : std::trunc(a) + Hours(h - 1);
  } catch (...) {
    LogExceptionAndAbort("SubtractHourFromDateTime");
  }
}

bool TimeInSameHour(double a, double b) {
  try {
    return HourStart(a) == HourStart(b);
  } catch (...) {
    LogExceptionAndAbort("TimeInSameHour");
  }
}

bool IsDirectory(const std::string& path) { return platform::IsDirectoryPath(path); }

void ReplaceChar(char* text, char oldChar, char newChar) {
  if (text == nullptr) return;
  for (; *text != 0; ++text)
    if (*text == oldChar) *text = newChar;
}

std::string PathToObjectName(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == ':' || c == '/' || c == '\\') c = '_';
  return s;
}

bool DeleteFileForced(const std::string& fileName) {
  platform::FileInfo info;
  if (!platform::StatPath(fileName, info)) return false;
  // A read-only mode does not protect a file from deletion here; the folder's rights decide.
  return platform::RemoveFile(fileName);
}

std::string RelativeToCurrentDir(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  if (!p.is_absolute()) return path;
  const std::string cwd = platform::CurrentFolder();
  if (cwd.empty()) return path;
  const fs::path rel = p.lexically_normal().lexically_relative(fs::path(cwd).lexically_normal());
  return rel.empty() ? path : rel.string();
}

std::string ProgramFileDateText() {
  platform::FileInfo info;
  if (!platform::StatPath("/proc/self/exe", info)) return {};
  // Seconds since 1970 to days since 30.12.1899, in local time.
  platform::LocalTime lt;
  if (!platform::LocalTimeOf(info.mtimeSec, lt)) return {};
  TDateTime d;
  if (!TryEncodeDate(lt.year, lt.month, lt.day, d)) return {};
  return FixedFormat::Date(d);
}

void SplitText(std::string_view text, std::vector<std::string>& list, char separator) {
  list.clear();
  size_t pos;
  while ((pos = text.find(separator)) != std::string_view::npos) {
    list.emplace_back(text.substr(0, pos));
    text.remove_prefix(pos + 1);
  }
  if (!text.empty()) list.emplace_back(text);
}

}  // namespace vante
