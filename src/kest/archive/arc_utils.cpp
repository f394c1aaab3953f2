/*
 * Turns archive times into folder and file names and back. GetArcPath builds the year and month
 * folder and can create it, GetArcName builds the hour file's name, and GetArcTime reads a time
 * back from the name's last 17 characters, which is the length of GetArcName's output. Errors
 * become log lines or an empty answer rather than exceptions.
 */
#include "kest/archive/arc_utils.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "vante/datetime.h"
#include "vante/log.h"
#include "vante/misc.h"

namespace kest {

const char* const kArcMonthFolders[12] = {"01-Jan", "02-Feb", "03-Mar", "04-Apr", "05-May", "06-Jun",
                                          "07-Jul", "08-Aug", "09-Sep", "10-Oct", "11-Nov", "12-Dec"};

std::string ArcFolder(const std::string& root) { return root + "Archive"; }

std::string GetArcPath(const std::string& root, bool create, double time, std::string* error) {
  try {
    const vante::DateParts d = vante::DecodeDateTime(time);
    // Years outside 1..9999 do not fit four digits and are refused.
    if (d.year < 1 || d.year > 9999) throw std::runtime_error("неверное время " + std::to_string(time));
    char year[8];
    std::snprintf(year, sizeof year, "%04d", d.year);
    const std::string yearFolder = ArcFolder(root) + "/" + year + "/";
    if (create) {
      // TempView is made first, then all twelve month folders of the year, so the year is complete
      // at once.
      if (!platform::MakeDirs(ArcFolder(root) + "/TempView", 0755))
        throw std::runtime_error(platform::ErrorText(errno) + ": не удалось создать " + ArcFolder(root) +
                                 "/TempView");
      for (const char* m : kArcMonthFolders)
        if (!platform::MakeDirs(yearFolder + m, 0755))
          throw std::runtime_error(platform::ErrorText(errno) + ": не удалось создать " + yearFolder + m);
    }
    // Month 1 maps to index 0.
    return yearFolder + kArcMonthFolders[d.month - 1] + "/";
  } catch (const std::exception& e) {
    if (error)
      *error = e.what();
    else
      vante::LogFmt(4, "ArcUtils - GetArcPath - %s", e.what());
    return {};
  }
}

std::string GetArcName(double time, double* hourEnd) {
  try {
    const double start = vante::GetHourFromTime(time);
    const vante::DateParts d = vante::DecodeDateTime(start);
    if (d.year < 1 || d.year > 9999) throw std::runtime_error("неверное время " + std::to_string(time));
    char name[40];
    // Four-digit year, dash, month, dash, day, dot, hour and .HAR: 17 characters for any accepted
    // year, which GetArcTime relies on.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.%02d.HAR", d.year, d.month, d.day, d.hour);
    if (hourEnd) {
      // The next hour's start, from the calendar, so that 23:00 ends at the next day's 00:00.
      *hourEnd = vante::EncodeDateTime({d.year, d.month, d.day, 0, 0, 0, 0}) + (d.hour + 1) / 24.0;
    }
    return name;
  } catch (const std::exception& e) {
    vante::LogFmt(4, "Logger - GetArcName - %s", e.what());
    return {};
  }
}

double GetArcTime(std::string_view name) {
  try {
    if (name.size() < 17) return 0;
    const std::string_view s = name.substr(name.size() - 17);
    auto number = [&](size_t at, size_t len, int& out) {
      out = 0;
      for (size_t i = at; i < at + len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
      }
      return true;
    };
    int y, m, d, h;
    // Only the digit fields are checked; the separators at 4, 7 and 10 are not.
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d) || !number(11, 2, h)) return 0;
    double date, hour;
    // An impossible date or hour, such as month 13, gives 0 through the encoders.
    if (!vante::TryEncodeDate(y, m, d, date) || !vante::TryEncodeTime(h, 0, 0, 0, hour)) return 0;
    return date + hour;
  } catch (const std::exception& e) {
    vante::LogFmt(4, "ArcUtils - GetArcTime - %s", e.what());
    return 0;
  }
}

}  // namespace kest
