/*
 * Converts between civil dates and the double day count, going through days since 1970 shifted by
 * kEpochShift so that 30.12.1899 is day 0. Times are fractions of kMSecsPerDay built from whole
 * milliseconds. Negative dates carry the time as a subtracted fraction, so trunc and fabs recover
 * both parts. The fixed format prints through DecodeDateTime and parses through the Try encoders.
 * Now and UtcNow call clocks held in atomic pointers that SetWallClock swaps.
 */
#include "vante/datetime.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "vante/exceptions.h"

namespace vante {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts the year from March so the leap day falls last; an era is 400 years of 146097 days.
  // Example: 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
  // Reverses DaysFromCivil: after splitting into March-based eras, a January or February month
  // belongs to the next civil year.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Equals -25569, so a date's system value is its days since 1970 plus 25569; 01.01.1970 encodes as
// 25569.
const long long kEpochShift = DaysFromCivil(1899, 12, 30);  // 30.12.1899 in days since 1970

// Writes only the last two digits, so a value of 100 or more loses its higher digits.
void Put2(std::string& s, int v) {
  s.push_back(static_cast<char>('0' + v / 10 % 10));
  s.push_back(static_cast<char>('0' + v % 10));
}

// Splits on the separator into integers; false when a part is not a plain number.
bool SplitNumbers(std::string_view text, char sep, std::vector<int>& parts) {
  parts.clear();
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // An empty part, as in "1..2" or an empty text, or a part over four characters rejects the
    // whole text.
    if (part.empty() || part.size() > 4) return false;
    int v = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return false;
    parts.push_back(v);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  out =
      static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpochShift);
  return true;
}

// Example: 6:00:00.000 gives 21600000 / 86400000 = 0.25.
bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& out) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // Built from whole milliseconds so that exact hours come out exact.
  out = (static_cast<double>(h) * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EZul("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EZul("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(const DateParts& p) {
  const TDateTime d = EncodeDate(p.year, p.month, p.day);
  const TDateTime t = EncodeTime(p.hour, p.minute, p.second, p.msec);
  // Before day 0 the time is subtracted: 29.12.1899 06:00 is -1 - 0.25 = -1.25, which
  // DecodeDateTime reads back with trunc and fabs.
  return d >= 0 ? d + t : d - t;
}

DateParts DecodeDateTime(TDateTime dt) {
  DateParts p;
  double days = std::trunc(dt);
  // The time is the distance from the truncated day, so -1.25 reads as day -1 and 0.25 of a day,
  // 06:00.
  long long ms = std::llround(std::fabs(dt - days) * kMSecsPerDay);
  if (ms >= 86400000LL) {  // rounding reached the next day
    // Example: 0.99999999999 rounds to 86400000 ms, which becomes 0 ms of day 1.
    ms -= 86400000LL;
    days += dt >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<long long>(days) + kEpochShift, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

int DayOfWeek(TDateTime dt) {
  // Example: day 0 gives ((-1 % 7) + 7) % 7 + 1 = 7 and day 1 gives 1. The + 7 keeps negative days
  // in range.
  const long long d = static_cast<long long>(std::trunc(dt));
  return static_cast<int>(((d - 1) % 7 + 7) % 7) + 1;  // 30.12.1899 was a Saturday
}

namespace {
TDateTime SystemLocal() {
  const platform::LocalTime lt = platform::LocalTimeNow();
  return EncodeDateTime(DateParts{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second, lt.msec});
}
TDateTime SystemUtc() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + double(ms) / kMSecsPerDay;  // 25569 = 01.01.1970
}
// Atomic, so a clock stored by SetWallClock on one thread is never read half-written by Now or
// UtcNow on another.
std::atomic<WallClockFn> gLocal{&SystemLocal};
std::atomic<WallClockFn> gUtc{&SystemUtc};
}  // namespace

void SetWallClock(WallClockFn local, WallClockFn utc) {
  gLocal.store(local ? local : &SystemLocal);
  gUtc.store(utc ? utc : &SystemUtc);
}
TDateTime Now() { return gLocal.load()(); }
TDateTime UtcNow() { return gUtc.load()(); }

std::string FixedFormat::Date(TDateTime dt) {
  const DateParts p = DecodeDateTime(dt);
  std::string s;
  Put2(s, p.day);
  s.push_back(kDateSeparator);
  Put2(s, p.month);
  s.push_back(kDateSeparator);
  char y[8];
  std::snprintf(y, sizeof y, "%04d", p.year);
  s += y;
  return s;
}

std::string FixedFormat::Time(TDateTime dt) {
  const DateParts p = DecodeDateTime(dt);
  std::string s;
  Put2(s, p.hour);
  s.push_back(kTimeSeparator);
  Put2(s, p.minute);
  s.push_back(kTimeSeparator);
  Put2(s, p.second);
  return s;
}

std::string FixedFormat::DateTime(TDateTime dt) { return Date(dt) + " " + Time(dt); }

// Day is v[0], month v[1] and year v[2]; only a year written with one or two digits is moved by
// the pivot.
bool FixedFormat::ParseDate(std::string_view text, TDateTime& out, int pivotYear) {
  std::vector<int> v;
  if (!SplitNumbers(Trim(text), kDateSeparator, v) || v.size() != 3) return false;
  int year = v[2];
  // Counts the digits after the last separator, so "05.03.0024" keeps year 24 while "05.03.24" is
  // moved.
  const size_t ylen = Trim(text).size() - Trim(text).rfind(kDateSeparator) - 1;
  if (ylen <= 2) {  // within 50 years of the pivot
    year += pivotYear / 100 * 100;
    // Example with pivot 2024: 30 gives 2030, 80 gives 2080, which is above 2074 and becomes 1980,
    // and 74 stays 2074.
    if (year > pivotYear + 50)
      year -= 100;
    else if (year <= pivotYear - 50)
      year += 100;
  }
  return TryEncodeDate(year, v[1], v[0], out);
}

bool FixedFormat::ParseTime(std::string_view text, TDateTime& out) {
  std::vector<int> v;
  if (!SplitNumbers(Trim(text), kTimeSeparator, v) || v.size() < 2 || v.size() > 3) return false;
  // Seconds default to 0, and milliseconds are always 0.
  return TryEncodeTime(v[0], v[1], v.size() == 3 ? v[2] : 0, 0, out);
}

bool FixedFormat::ParseDateTime(std::string_view text, TDateTime& out, int pivotYear) {
  text = Trim(text);
  const size_t sp = text.find(' ');
  if (sp == std::string_view::npos) {
    // Without a space, a ':' anywhere makes the text a time rather than a date.
    if (text.find(kTimeSeparator) != std::string_view::npos) return ParseTime(text, out);
    return ParseDate(text, out, pivotYear);
  }
  TDateTime d, t;
  if (!ParseDate(text.substr(0, sp), d, pivotYear) || !ParseTime(text.substr(sp + 1), t)) return false;
  // Joined the way EncodeDateTime joins them, subtracting the time before day 0.
  out = d >= 0 ? d + t : d - t;
  return true;
}

namespace {

void PutPadded(std::string& s, int v, int width) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*d", width, v);
  s += b;
}

}  // namespace

std::string FormatPattern(TDateTime v, std::string_view f) {
  const vante::DateParts p = vante::DecodeDateTime(v);
  std::string out;
  size_t i = 0;
  // Counts how many following pattern characters equal the letter ignoring case. So "dddd" is one
  // field of width 2, and "zz" prints milliseconds with width 1.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < f.size()) {
    const char c = f[i];
    const char lc = c | 0x20;
    if (c == '"' || c == '\'') {
      const size_t e = f.find(c, i + 1);
      out.append(f.substr(i + 1, (e == std::string_view::npos ? f.size() : e) - i - 1));
      i = e == std::string_view::npos ? f.size() : e + 1;
      continue;
    }
    // Non-letters give n = 0 and fall to the default, which copies the character and steps by one.
    size_t n = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
    switch (n ? lc : 0) {
      case 'd': PutPadded(out, p.day, n >= 2 ? 2 : 1); break;
      case 'm': PutPadded(out, p.month, n >= 2 ? 2 : 1); break;
      case 'y': n >= 3 ? PutPadded(out, p.year, 4) : PutPadded(out, p.year % 100, 2); break;
      case 'h': PutPadded(out, p.hour, n >= 2 ? 2 : 1); break;
      case 'n': PutPadded(out, p.minute, n >= 2 ? 2 : 1); break;
      case 's': PutPadded(out, p.second, n >= 2 ? 2 : 1); break;
      case 'z': PutPadded(out, p.msec, n >= 3 ? 3 : 1); break;
      default: out.push_back(c); n = 1;
    }
    i += n;
  }
  return out;
}

}  // namespace vante
