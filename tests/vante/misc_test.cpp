/*
 * Checks hour arithmetic on day-fraction date-time values, text splitting, name and character
 * rewriting, and the file and folder helpers. A time value is a whole-day number plus a
 * time-of-day fraction, so each hour case is built on one fixed day and compared by exact double
 * equality.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "test_support.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/misc.h"

using namespace vante;
using testing_support::TempDir;
using testing_support::WriteAll;

namespace {

const double kDay = EncodeDate(2026, 5, 14);

// This is a moment on kDay: EncodeTime's fraction of a day added to the day, so At(15, 0, 0, 0) is
// kDay plus 15/24.
double At(int h, int n, int s, int ms) { return kDay + EncodeTime(h, n, s, ms); }

TEST(HourArithmetic, StartOfTheHour) {
  // The cases that subtract this still expect the earlier hour, so GetHourFromTime goes by the
  // value itself rather than by its rounded decode.
  const double halfMs = 0.4 / kMSecsPerDay;  // decodes as the next whole millisecond
  const struct {
    const char* name;
    double x, hour;
  } cases[] = {
      {"14:59:59.999", At(14, 59, 59, 999), At(14, 0, 0, 0)},
      {"exactly 15:00", At(15, 0, 0, 0), At(15, 0, 0, 0)},
      {"15:00:00.001", At(15, 0, 0, 1), At(15, 0, 0, 0)},
      {"rounds up into 15:00", At(15, 0, 0, 0) - halfMs, At(14, 0, 0, 0)},
      {"midnight", kDay, kDay},
      {"rounds up into the next day", kDay + 1 - halfMs, At(23, 0, 0, 0)},
      {"00:30", At(0, 30, 0, 0), kDay},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHourFromTime(c.x), c.hour) << c.name;
  // Multiplying by 24 turns days into hours: (kDay + 15/24) * 24 - kDay * 24 gives exactly 15, so
  // the result is a clean hour boundary.
  EXPECT_EQ(GetHourFromTime(At(15, 0, 0, 0)) * 24 - kDay * 24, 15.0);
}

TEST(HourArithmetic, HourBeforeAndSameHour) {
  // The result is one hour back, cut down to the start of that hour: 00:30 gives 23:00 of the day
  // before, and 15:20 gives 14:00.
  EXPECT_EQ(SubtractHourFromDateTime(At(0, 30, 0, 0)), kDay - 1 + EncodeTime(23, 0, 0, 0));
  EXPECT_EQ(SubtractHourFromDateTime(At(15, 20, 0, 0)), At(14, 0, 0, 0));
  EXPECT_EQ(SubtractHourFromDateTime(At(1, 0, 0, 0)), kDay);

  const struct {
    double a, b;
    bool same;
  } cases[] = {
      {At(10, 0, 0, 0), At(10, 59, 59, 0), true},
      {At(10, 59, 59, 0), At(11, 0, 0, 0), false},
      {At(23, 30, 0, 0), kDay + 1 + EncodeTime(0, 10, 0, 0), false},  // across midnight
      {At(10, 59, 59, 999), At(10, 0, 0, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeInSameHour(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Utilities, SplitText) {
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"a;;b;", {"a", "", "b"}}, {"", {}}, {"abc", {"abc"}}, {";", {""}}, {";x", {"", "x"}},
  };
  for (const auto& c : cases) {
    // The list starts with a stale entry that no expected result holds, so SplitText must empty it
    // first. A trailing separator adds no part, while a lone separator gives one empty part.
    std::vector<std::string> list{"left over"};
    SplitText(c.text, list, ';');
    EXPECT_EQ(list, c.parts) << c.text;
  }
}

TEST(Utilities, NamesAndCharacters) {
  EXPECT_EQ(PathToObjectName("C:\\Data/Arc"), "C__Data_Arc");
  char text[] = "a.b.c";
  ReplaceChar(text, '.', '/');
  EXPECT_STREQ(text, "a/b/c");
  EXPECT_NO_THROW(ReplaceChar(nullptr, '.', '/'));
}

TEST(Utilities, FilesAndFolders) {
  TempDir dir;
  const std::string f = dir.File("ro.txt");
  WriteAll(f, "x");
  ::chmod(f.c_str(), 0444);
  EXPECT_TRUE(DeleteFileForced(f));
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_FALSE(DeleteFileForced(f));

  EXPECT_TRUE(IsDirectory(dir.Path()));
  WriteAll(f, "x");
  EXPECT_FALSE(IsDirectory(f));
  EXPECT_FALSE(IsDirectory(dir.File("missing")));

  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(RelativeToCurrentDir(cwd + "/sub/file.qvp"), "sub/file.qvp");
  EXPECT_EQ(RelativeToCurrentDir("already/relative"), "already/relative");

  EXPECT_TRUE(std::regex_match(ProgramFileDateText(), std::regex(R"(\d\d\.\d\d\.\d{4})")));
}

}  // namespace
