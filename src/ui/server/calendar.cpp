/*
 * Keeps the calendar dialog's state as year, month, day and a separate time of day, pulling the
 * day back into the month after every change, and Value recombines them. PickDateTime runs a
 * caller-supplied dialog over such a model. FormatDateTime and ParseDateTimeFormat convert between
 * a TDateTime and text by a token format, and TDateTimeEditModel keeps a text and its parsed value
 * in step through them. CheckInterval checks that an interval is ordered and cuts it to whole
 * days.
 */
#include "ui/server/calendar.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace serverui {

const char* const kMonthNames[12] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                     "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

namespace {

// The whole part is the day and the fraction the time of day, so floor leaves the day's start:
// 45000.75 becomes 45000.
TDateTime WholeDay(TDateTime v) { return std::floor(v); }

}  // namespace

TCalendarModel::TCalendarModel(bool showTime, TDateTime value) : showTime_(showTime) {
  if (value == 0) value = vante::Now();
  const vante::DateParts p = vante::DecodeDateTime(value);
  // The fraction of the day, e.g. 0.75, kept apart so that changing the date never touches it.
  time_ = value - WholeDay(value);
  year_ = std::clamp(p.year, kMinYear, kMaxYear);
  month_ = p.month;
  day_ = p.day;
  // Only the year is clamped above; Clamp pulls the decoded day into the month's length.
  Clamp();
}

// The month's length depends on the year too, so ChooseMonth and SetYear both call this: day 29 of
// month 2 becomes 28 when the year changes to a non-leap one.
void TCalendarModel::Clamp() { day_ = std::clamp(day_, 1, vante::DaysInMonth(year_, month_)); }

void TCalendarModel::ChooseMonth(int month) {
  month_ = std::clamp(month, 1, 12);
  Clamp();
}

void TCalendarModel::SetYear(int year) {
  year_ = std::clamp(year, kMinYear, kMaxYear);
  Clamp();
}

void TCalendarModel::SetDay(int day) {
  day_ = day;
  Clamp();
}

void TCalendarModel::SetTimeOfDay(TDateTime time) { time_ = time - WholeDay(time); }

TDateTime TCalendarModel::Value() const {
  const TDateTime date = vante::EncodeDate(year_, month_, day_);
  return showTime_ ? date + time_ : date;
}

std::string TCalendarModel::TimeText() const {
  return std::to_string(day_) + " " + kMonthNames[month_ - 1] + " " + std::to_string(year_) + " " +
         vante::FixedFormat::Time(time_);
}

TDateTime PickDateTime(bool showTime, TDateTime value, const CalendarDialog& dialog) {
  TCalendarModel model(showTime, value);
  // An empty dialog function counts as Cancel and hands the value back unchanged.
  if (!dialog || !dialog(model)) return value;
  return model.Value();
}

// --- the date-time edit ---

std::string FormatDateTime(const std::string& format, TDateTime value) {
  const vante::DateParts p = vante::DecodeDateTime(value);
  std::string out;
  const auto two = [&](int n) {
    // Only the last two digits are written, zero-padded: 7 gives "07", 123 gives "23".
    out += char('0' + n / 10 % 10);
    out += char('0' + n % 10);
  };
  for (size_t i = 0; i < format.size();) {
    const std::string rest = format.substr(i);
    const auto is = [&](const char* token) {
      const size_t n = std::char_traits<char>::length(token);
      if (rest.size() < n) return false;
      for (size_t k = 0; k < n; ++k)
        if (std::toupper(static_cast<unsigned char>(rest[k])) != token[k]) return false;
      return true;
    };
    // Tokens are matched case-insensitively, YYYY before the two-letter ones; any other character
    // is copied as it is, so "dd.mm" for day 5 of month 3 gives "05.03".
    if (is("YYYY")) {
      // Adding 10000 and dropping the first digit pads to four digits: year 987 gives "10987",
      // then "0987".
      out += std::to_string(p.year + 10000).substr(1);
      i += 4;
    } else if (is("DD") || is("MM") || is("HH") || is("NN") || is("SS")) {
      const char c = char(std::toupper(static_cast<unsigned char>(rest[0])));
      two(c == 'D' ? p.day : c == 'M' ? p.month : c == 'H' ? p.hour : c == 'N' ? p.minute : p.second);
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}

std::optional<TDateTime> ParseDateTimeFormat(const std::string& format, const std::string& text) {
  vante::DateParts p;
  // Fields the format lacks keep these defaults; the date is encoded only when a date token was
  // read, so a time-only format yields just the fraction of a day.
  p.year = 1899;
  p.month = 12;
  p.day = 30;
  size_t t = 0;
  bool date = false;
  for (size_t i = 0; i < format.size();) {
    const char c = char(std::toupper(static_cast<unsigned char>(format[i])));
    size_t width = 0;
    // Y takes a four-digit field whenever four format characters remain; D, M, H, N and S take two
    // digits only when doubled, and every other character must match the text literally.
    if (c == 'Y' && format.size() - i >= 4)
      width = 4;
    else if (c == 'D' || c == 'M' || c == 'H' || c == 'N' || c == 'S')
      width = 2;
    if (width == 0 || (width == 2 && (i + 1 >= format.size() ||
                                      std::toupper(static_cast<unsigned char>(format[i + 1])) != c))) {
      if (t >= text.size() || text[t] != format[i]) return std::nullopt;
      ++t;
      ++i;
      continue;
    }
    // Each field needs exactly its width in digits, so a one-digit day against DD rejects the
    // whole text.
    if (text.size() - t < width) return std::nullopt;
    int n = 0;
    for (size_t k = 0; k < width; ++k) {
      const char d = text[t + k];
      if (d < '0' || d > '9') return std::nullopt;
      n = n * 10 + (d - '0');
    }
    switch (c) {
      case 'Y':
        p.year = n;
        date = true;
        break;
      case 'D':
        p.day = n;
        date = true;
        break;
      case 'M':
        p.month = n;
        date = true;
        break;
      case 'H': p.hour = n; break;
      case 'N': p.minute = n; break;
      default: p.second = n; break;
    }
    t += width;
    i += width;
  }
  // Leftover text rejects the entry, and the encoders decide whether the fields read are in range.
  if (t != text.size()) return std::nullopt;
  TDateTime d = 0, tm = 0;
  if (date && !vante::TryEncodeDate(p.year, p.month, p.day, d)) return std::nullopt;
  if (!vante::TryEncodeTime(p.hour, p.minute, p.second, 0, tm)) return std::nullopt;
  return d + tm;
}

namespace {

std::string KindFormat(int kind) {
  switch (kind) {
    case 0: return "DD.MM.YYYY";
    case 1: return "HH:NN:SS";
    default: return "DD.MM.YYYY HH:NN:SS";
  }
}

}  // namespace

// Kinds outside 0-3 are clamped; a custom format is kept only for kind 3, and kind 3 with an empty
// format falls back to the date-and-time format.
TDateTimeEditModel::TDateTimeEditModel(int kind, std::string format) : kind_(std::clamp(kind, 0, 3)) {
  format_ = kind_ == 3 && !format.empty() ? std::move(format) : KindFormat(kind_);
}

void TDateTimeEditModel::SetEditFormat(std::string format) {
  format_ = std::move(format);
  kind_ = 3;
  // The text is rewritten only when there is a value, so an empty edit stays empty.
  if (value_) text_ = FormatDateTime(format_, *value_);
}

std::optional<TDateTime> TDateTimeEditModel::Parse(const std::string& text) const {
  return ParseDateTimeFormat(format_, text);
}

void TDateTimeEditModel::SetValue(TDateTime value) {
  // 0 stands for an empty edit: both the value and the text are cleared.
  if (value == 0) {
    value_.reset();
    text_.clear();
    return;
  }
  value_ = value;
  text_ = FormatDateTime(format_, value);
}

void TDateTimeEditModel::EditText(const std::string& text) {
  text_ = text;
  // An unconvertible text is kept as typed while the value becomes empty.
  value_ = Parse(text);
}

void TDateTimeEditModel::SetText(const std::string& text) {
  const std::optional<TDateTime> v = Parse(text);
  if (!v && !text.empty()) throw EDateTimeEntry("Invalid datetime: \"" + text + "\"");
  text_ = text;
  value_ = v;
}

void TDateTimeEditModel::PressButton(const CalendarDialog& dialog) {
  const TDateTime start = value_ ? *value_ : vante::Now();
  // Kind 0 opens the dialog without the time, so the pick is cut to its day; Cancel hands back
  // start, which for an empty edit is now, so the edit gets filled even then.
  SetValue(PickDateTime(kind_ != 0, start, dialog));
}

void TDateTimeEditModel::Post(const std::function<void(std::optional<TDateTime>)>& write) const {
  // An empty text posts no value instead of failing.
  if (text_.empty()) {
    write(std::nullopt);
    return;
  }
  const std::optional<TDateTime> v = Parse(text_);
  if (!v) throw EDateTimeEntry("Неправильно введена дата и время");
  write(v);
}

std::string CheckInterval(TDateTime& start, TDateTime& end, bool withTime) {
  // Written as a negated comparison so that equal ends, and NaN values, are rejected too.
  if (!(end > start)) return "Дата начала интервала больше даты его окончания";
  if (!withTime) {
    start = WholeDay(start);
    end = WholeDay(end);
  }
  return {};
}

}  // namespace serverui
