// The calendar dialog's arithmetic, the date-time edit's texts and values, and the interval chooser's
// check. Texts use the system's fixed format with four-digit years.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "vante/datetime.h"

namespace serverui {

using vante::TDateTime;

extern const char* const kMonthNames[12];
inline constexpr int kMinYear = 1800, kMaxYear = 2070;

// The state of the calendar dialog: the month box, the year spin, the month grid and the time picker.
class TCalendarModel {
public:
  // A value of 0 means now. Without the time the value is cut to its day.
  TCalendarModel(bool showTime, TDateTime value);

  int Year() const { return year_; }
  int Month() const { return month_; }  // 1-12
  int Day() const { return day_; }
  bool ShowTime() const { return showTime_; }
  TDateTime TimeOfDay() const { return time_; }

  void ChooseMonth(int month);  // keeps the day within the month's length
  void SetYear(int year);       // clamped to 1800-2070
  void SetDay(int day);
  void SetTimeOfDay(TDateTime time);
  // The chosen date, plus the time of day when the time is shown.
  TDateTime Value() const;
  // "day month-name year hh:nn:ss" under the grid (the time even when its picker is hidden).
  std::string TimeText() const;

private:
  void Clamp();
  bool showTime_;
  int year_ = 0, month_ = 1, day_ = 1;
  TDateTime time_ = 0;
};

// What the dialog answered: the model after OK, nothing after Cancel.
using CalendarDialog = std::function<bool(TCalendarModel&)>;

// Shows the dialog for the value: anything but OK gives the value back unchanged; OK gives the choice,
// cut to its day when the time is not shown.
TDateTime PickDateTime(bool showTime, TDateTime value, const CalendarDialog& dialog);

class EDateTimeEntry : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The date-time edit: kind 0 date, 1 time, 2 date and time, 3 its own format (tokens DD MM YYYY HH NN SS).
class TDateTimeEditModel {
public:
  explicit TDateTimeEditModel(int kind = 2, std::string format = {});

  int Kind() const { return kind_; }
  const std::string& Format() const { return format_; }
  void SetEditFormat(std::string format);  // makes the kind 3

  // The value: nothing when empty.
  std::optional<TDateTime> Value() const { return value_; }
  // 0 empties it; the text follows.
  void SetValue(TDateTime value);
  const std::string& Text() const { return text_; }
  // Typing: the value follows the text, empty when it does not convert.
  void EditText(const std::string& text);
  // Text set from code: raises EDateTimeEntry "Invalid datetime: "<text>"" when it does not convert.
  void SetText(const std::string& text);
  // The ellipsis button: an empty value becomes now first; the dialog's choice becomes the value.
  void PressButton(const CalendarDialog& dialog);
  // Posting to the bound field: raises EDateTimeEntry "Неправильно введена дата и время" and writes
  // nothing when the text does not convert; the text stays for correcting it.
  void Post(const std::function<void(std::optional<TDateTime>)>& write) const;

private:
  std::optional<TDateTime> Parse(const std::string& text) const;
  int kind_;
  std::string format_;
  std::string text_;
  std::optional<TDateTime> value_;
};

std::string FormatDateTime(const std::string& format, TDateTime value);
std::optional<TDateTime> ParseDateTimeFormat(const std::string& format, const std::string& text);

// The interval chooser's OK: "" when it may close (the values cut to their days without the time),
// otherwise the text of its box.
std::string CheckInterval(TDateTime& start, TDateTime& end, bool withTime);
inline constexpr const char* kIntervalFormat = "DD.MM.YYYY HH:NN";

}  // namespace serverui
