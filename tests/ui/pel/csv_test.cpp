/*
 * Checks two string helpers of the CSV code: common prefix lengths, and tab, CR and LF becoming
 * blanks.
 */
#include <gtest/gtest.h>

#include "ui/pel/csv.h"
#include "vante/exceptions.h"

using namespace pel;

TEST(Csv, SmallHelpers) {
  EXPECT_EQ(CommonPrefixLength("abc", "abd"), 2);
  EXPECT_EQ(CommonPrefixLength("abc", "abc"), 2);
  EXPECT_EQ(CommonPrefixLength("abc", ""), 0);
  std::string s = "a\tb\r\nc";
  ControlCharsToBlanks(s);
  EXPECT_EQ(s, "a b  c");
}
