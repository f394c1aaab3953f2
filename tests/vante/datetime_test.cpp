/*
 * Tests day-count date-time values, where day 0 is 30 December 1899 and the fraction is the time
 * of day, along with their fixed dd.mm.yyyy hh:mm:ss texts and the parsers for them.
 */
#include <gtest/gtest.h>

#include "vante/datetime.h"
#include "vante/exceptions.h"

using namespace vante;

TEST(DateTime, EpochAndRoundTrip) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  const TDateTime dt = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999);
  const DateParts p = DecodeDateTime(dt);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.minute, 59);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.msec, 999);
  // DayOfWeek counts Sunday as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // a Sunday
  // A date that does not exist throws EZul.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EZul);
  // The time part is a fraction of a day: 15:00 is 15/24.
  EXPECT_EQ(EncodeTime(15, 0, 0, 0) * 24, 15.0);
}

TEST(DateTime, FixedFormatTexts) {
  const TDateTime dt = EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 3, 0);
  EXPECT_EQ(FixedFormat::Date(dt), "07.03.2026");
  EXPECT_EQ(FixedFormat::Time(dt), "09:05:03");
  EXPECT_EQ(FixedFormat::DateTime(dt), "07.03.2026 09:05:03");
}

TEST(DateTime, ParsingAndTwoDigitYears) {
  TDateTime out = 0;
  ASSERT_TRUE(FixedFormat::ParseDateTime("07.03.2026 09:05:03", out, 2026));
  EXPECT_EQ(FixedFormat::DateTime(out), "07.03.2026 09:05:03");
  // Two-digit years are placed relative to the given current year 2026: 75 becomes 2075, and 77
  // becomes 1977.
  ASSERT_TRUE(FixedFormat::ParseDate("1.2.75", out, 2026));
  EXPECT_EQ(FixedFormat::Date(out), "01.02.2075");
  ASSERT_TRUE(FixedFormat::ParseDate("1.2.77", out, 2026));
  EXPECT_EQ(FixedFormat::Date(out), "01.02.1977");
  ASSERT_TRUE(FixedFormat::ParseTime("7:30", out));
  EXPECT_EQ(FixedFormat::Time(out), "07:30:00");
  // A day that does not exist in the month, a wrong separator and hour 25 are all refused with
  // false.
  EXPECT_FALSE(FixedFormat::ParseDate("31.02.2026", out, 2026));
  EXPECT_FALSE(FixedFormat::ParseDate("1/2/2026", out, 2026));
  EXPECT_FALSE(FixedFormat::ParseTime("25:00", out));
}
