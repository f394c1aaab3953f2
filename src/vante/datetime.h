// Date-times as the system keeps them: a double counting days since 30.12.1899 00:00, the fraction being
// the time of day. One fixed text format for the whole system: "dd.mm.yyyy", "hh:nn:ss", decimal ".".
#pragma once

#include <string>
#include <string_view>

namespace vante {

using TDateTime = double;

constexpr char kDateSeparator = '.';
constexpr char kTimeSeparator = ':';
constexpr char kDecimalSeparator = '.';
constexpr double kMSecsPerDay = 86400000.0;

struct DateParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);                // raises EZul when invalid
TDateTime EncodeTime(int hour, int minute, int second, int msec);  // raises EZul when invalid
TDateTime EncodeDateTime(const DateParts& p);
DateParts DecodeDateTime(TDateTime dt);  // milliseconds rounded to nearest
int DayOfWeek(TDateTime dt);             // 1 = Sunday .. 7 = Saturday

// The wall clock, local time and UTC. Tests replace it to fix "now"; nullptr restores the system's.
using WallClockFn = TDateTime (*)();
void SetWallClock(WallClockFn local, WallClockFn utc);
TDateTime Now();
TDateTime UtcNow();

// A date-time by pattern: d dd m mm yy yyyy h hh n nn s ss z zzz (letters of any case); quoted text
// and other characters as they are.
std::string FormatPattern(TDateTime v, std::string_view pattern);

// The fixed format object.
struct FixedFormat {
  static std::string Date(TDateTime dt);      // dd.mm.yyyy
  static std::string Time(TDateTime dt);      // hh:nn:ss
  static std::string DateTime(TDateTime dt);  // dd.mm.yyyy hh:nn:ss
  // Parsing accepts d.m.y (a two-digit year falls within 50 years of pivotYear), h:n[:s], and
  // a date followed by a time. False on anything else.
  static bool ParseDate(std::string_view text, TDateTime& out, int pivotYear);
  static bool ParseTime(std::string_view text, TDateTime& out);
  static bool ParseDateTime(std::string_view text, TDateTime& out, int pivotYear);
};

}  // namespace vante
