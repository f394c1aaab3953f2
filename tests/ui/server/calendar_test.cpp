/*
 * Checks the date and time models behind the calendar and date-time edits of the server windows,
 * with the wall clock fixed so that a zero value or an empty edit turns into a known moment.
 * TCalendarModel holds a date, and a time when asked to, keeping the day and the year valid as
 * month and year change; TDateTimeEditModel parses and formats its text by kind, opens a calendar
 * through a callback, and writes through Post only an entry that parses. CheckInterval checks that
 * a start and an end move forward, and can cut their times off.
 */
#include "ui/server/calendar.h"

#include <gtest/gtest.h>

#include "ui/pel/fakes.h"

namespace serveruitest {
namespace {

using serverui::TCalendarModel;
using serverui::TDateTimeEditModel;
using vante::EncodeDate;
using vante::EncodeTime;

class Calendar : public ::testing::Test {
protected:
  // Both clock functions return FixedNow for the whole test; teardown puts back the real clock.
  void SetUp() override { vante::SetWallClock(&peltest::FixedNow, &peltest::FixedNow); }
  void TearDown() override { vante::SetWallClock(nullptr, nullptr); }
};

TEST_F(Calendar, TheDayStaysWithinTheMonth) {
  struct Case {
    int year, month, day, toMonth, expected;
  };
  // A day past the end of the target month is clamped to its last day: 31 January becomes 29
  // February in 2024 and 28 February in 2023; day 15 is kept.
  for (const Case& c : {Case{2024, 1, 31, 2, 29}, Case{2023, 1, 31, 2, 28}, Case{2023, 3, 31, 4, 30},
                        Case{2023, 3, 15, 4, 15}}) {
    TCalendarModel m(false, EncodeDate(c.year, c.month, c.day));
    m.ChooseMonth(c.toMonth);
    EXPECT_EQ(m.Day(), c.expected) << c.year << "-" << c.month;
    EXPECT_EQ(m.Value(), EncodeDate(c.year, c.toMonth, c.expected));
  }
  // A year change keeps the day valid too: 29 February 2024 -> 2023.
  TCalendarModel leap(false, EncodeDate(2024, 2, 29));
  leap.SetYear(2023);
  EXPECT_EQ(leap.Value(), EncodeDate(2023, 2, 28));
}

TEST_F(Calendar, TheYearStopsAtItsBounds) {
  TCalendarModel m(false, EncodeDate(2000, 6, 1));
  // The year is clamped to the range 1800 to 2070.
  m.SetYear(1799);
  EXPECT_EQ(m.Year(), 1800);
  m.SetYear(2071);
  EXPECT_EQ(m.Year(), 2070);
}

TEST_F(Calendar, TimeShownOrCut) {
  const double value = EncodeDate(2024, 5, 6) + EncodeTime(7, 8, 9, 0);
  TCalendarModel withTime(true, value);
  EXPECT_DOUBLE_EQ(withTime.Value(), value);
  EXPECT_EQ(withTime.TimeText(), "6 Май 2024 07:08:09");
  TCalendarModel dateOnly(false, value);
  EXPECT_EQ(dateOnly.Value(), EncodeDate(2024, 5, 6));
  EXPECT_EQ(dateOnly.TimeText(), "6 Май 2024 07:08:09");  // the time text shows all the same
  // 0 is now.
  EXPECT_DOUBLE_EQ(TCalendarModel(true, 0).Value(), peltest::FixedNow());
}

TEST_F(Calendar, PickingGivesTheChoiceOrTheValueBack) {
  const double value = EncodeDate(2024, 5, 6) + EncodeTime(7, 0, 0, 0);
  // A callback returning false cancels and gives back the value passed in; true gives the model's
  // value, here cut to the date because time is off.
  EXPECT_EQ(serverui::PickDateTime(true, value, [](TCalendarModel&) { return false; }), value);
  const double picked = serverui::PickDateTime(false, value, [](TCalendarModel& m) {
    m.SetDay(20);
    return true;
  });
  EXPECT_EQ(picked, EncodeDate(2024, 5, 20));
}

TEST_F(Calendar, TheEditsButton) {
  // Cancel keeps the value; an empty one has become now.
  TDateTimeEditModel edit(2);
  edit.PressButton([](TCalendarModel&) { return false; });
  ASSERT_TRUE(edit.Value());
  EXPECT_DOUBLE_EQ(*edit.Value(), peltest::FixedNow());
  EXPECT_EQ(edit.Text(), "13.12.2026 10:00:00");
  // A date-only edit has no time picker and stores midnight.
  TDateTimeEditModel date(0);
  date.SetValue(EncodeDate(2024, 5, 6) + EncodeTime(7, 0, 0, 0));
  bool timeShown = true;
  date.PressButton([&](TCalendarModel& m) {
    timeShown = m.ShowTime();
    return true;
  });
  EXPECT_FALSE(timeShown);
  EXPECT_EQ(*date.Value(), EncodeDate(2024, 5, 6));
  EXPECT_EQ(date.Text(), "06.05.2024");
}

TEST_F(Calendar, TextsOfTheEdit) {
  TDateTimeEditModel edit(1);
  // Hour 25 does not parse, so the edit holds no value; EditText does not raise, while SetText
  // below does, quoting the text.
  edit.EditText("25:00:00");
  EXPECT_FALSE(edit.Value());
  edit.EditText("23:59:58");
  EXPECT_DOUBLE_EQ(*edit.Value(), EncodeTime(23, 59, 58, 0));
  try {
    edit.SetText("12:xx:00");
    ADD_FAILURE() << "no error";
  } catch (const serverui::EDateTimeEntry& e) {
    EXPECT_STREQ(e.what(), "Invalid datetime: \"12:xx:00\"");
  }
  TDateTimeEditModel custom;
  // The interval format turns the edit into kind 3 and shows minutes without seconds.
  custom.SetEditFormat(serverui::kIntervalFormat);
  custom.SetValue(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 0, 0));
  EXPECT_EQ(custom.Text(), "29.02.2024 13:45");
  EXPECT_EQ(custom.Kind(), 3);
}

TEST_F(Calendar, ABadEntryWritesNothing) {
  TDateTimeEditModel edit(0);
  edit.EditText("31.02.2024");
  int writes = 0;
  // Post raises before calling the writer, so a wrong date never reaches the store.
  EXPECT_THROW(edit.Post([&](std::optional<double>) { ++writes; }), serverui::EDateTimeEntry);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(edit.Text(), "31.02.2024");  // kept for correcting it
  try {
    edit.Post([](std::optional<double>) {});
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Неправильно введена дата и время");
  }
  edit.EditText("29.02.2024");
  std::optional<double> written;
  edit.Post([&](std::optional<double> v) { written = v; });
  // A date-only entry is written as midnight of that day.
  EXPECT_EQ(written, EncodeDate(2024, 2, 29));
}

TEST_F(Calendar, TheIntervalMustMoveForward) {
  double start = EncodeDate(2024, 1, 1) + EncodeTime(10, 0, 0, 0), end = start;
  // Cut to dates, both become 1 January, and an end equal to the start counts as not moving
  // forward.
  EXPECT_EQ(serverui::CheckInterval(start, end, false), "Дата начала интервала больше даты его окончания");
  end = start - 1;
  EXPECT_NE(serverui::CheckInterval(start, end, true), "");
  end = start + 1.5;
  EXPECT_EQ(serverui::CheckInterval(start, end, true), "");
  EXPECT_DOUBLE_EQ(end, start + 1.5);
  EXPECT_EQ(serverui::CheckInterval(start, end, false), "");
  // Without times, 10:00 on 1 January is cut to 1 January and 22:00 on 2 January to 2 January.
  EXPECT_EQ(start, EncodeDate(2024, 1, 1));
  EXPECT_EQ(end, EncodeDate(2024, 1, 2));
}

}  // namespace
}  // namespace serveruitest
