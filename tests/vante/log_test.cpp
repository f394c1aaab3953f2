/*
 * Tests the logging layer by routing its output into FakeSinks, which records system-log events,
 * console lines and debug text, and into a log hook that records each text with its level. SetUp
 * installs the sinks, a primary and a fallback log file path inside a temporary folder, and the
 * hook; TearDown runs one start and stop of logging to reset the run state, then removes every
 * hook and sink and resets the minimum level, so no test leaves settings behind. Tests cover level
 * mapping and filtering, hooks, text cutting, the file's line format, fallback, appending and the
 * rule for lines that come after FinishLogging.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "test_support.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/leak.h"
#include "vante/log.h"

using namespace vante;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

namespace {

struct FakeSinks : LogSinks {
  struct Entry {
    int priority, category;
    std::string text;
  };
  std::vector<Entry> events;
  std::vector<std::string> console, debug;
  void Event(int priority, int category, std::string_view text) override {
    events.push_back({priority, category, std::string(text)});
  }
  void Console(std::string_view line) override { console.emplace_back(line); }
  void Debug(std::string_view text) override { debug.emplace_back(text); }
};

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetDebugOutput(false);
    SetLogSinks(&sinks);
    // The first path is tried first and the second is the fallback, as the fallback test shows.
    SetLogFilePaths(dir.File("prog.LOG"), dir.File("missing/prog.LOG"));
    SetLogHook([this](std::string_view text, int level) {
      // The hook is given only the level, so it is stored as both category and priority.
      hooked.push_back({level, level, std::string(text)});
    });
  }
  void TearDown() override {
    StartLogging();  // a new run ends the previous one's shutdown state
    StopLogging();
    SetLogHook(nullptr);
    SetErrorHook(nullptr);
    SetEventLogHook(nullptr);
    SetLogSinks(nullptr);
    SetDebugOutput(false);
    MinLogLevel = 0;
  }
  std::string LogFile() const { return dir.File("prog.LOG"); }

  TempDir dir;
  FakeSinks sinks;
  std::vector<FakeSinks::Entry> hooked;
};

TEST_F(LogTest, LevelsMapToCategoryAndPriority) {
  const struct {
    int level, category, priority, syslogLevel;
    bool hooked;
  } cases[] = {
      {0, 1, kPriorityDebug, LOG_DEBUG, false}, {1, 1, kPriorityDebug, LOG_DEBUG, true},
      {2, 2, kPriorityInfo, LOG_INFO, true},    {3, 3, kPriorityWarning, LOG_WARNING, true},
      {4, 4, kPriorityError, LOG_ERR, true},    {5, 5, kPriorityCritical, LOG_CRIT, true},
  };
  for (const auto& c : cases) {
    sinks.events.clear();
    hooked.clear();
    Log("message", c.level);
    ASSERT_EQ(sinks.events.size(), 1u) << c.level;
    EXPECT_EQ(sinks.events[0].category, c.category) << c.level;
    EXPECT_EQ(sinks.events[0].priority, c.priority) << c.level;
    // SystemLogLevel turns each priority into the matching syslog level.
    EXPECT_EQ(SystemLogLevel(sinks.events[0].priority), c.syslogLevel) << c.level;
    EXPECT_EQ(hooked.size(), c.hooked ? 1u : 0u) << c.level;
  }
}

TEST_F(LogTest, LevelAboveFiveIsSwallowedAndMinLevelFilters) {
  // Level 6 is dropped without an exception and reaches neither sinks nor hook.
  EXPECT_NO_THROW(Log("too high", 6));
  EXPECT_TRUE(sinks.events.empty());
  EXPECT_TRUE(hooked.empty());

  // Levels below MinLogLevel are skipped, while the minimum level itself passes.
  MinLogLevel = 3;
  Log("below", 2);
  EXPECT_TRUE(sinks.events.empty());
  Log("at", 3);
  EXPECT_EQ(sinks.events.size(), 1u);
}

TEST_F(LogTest, DebugOutputOnlyWhenAskedAndForEveryMessage) {
  Log("quiet", 2);
  EXPECT_TRUE(sinks.debug.empty());
  // Debug output receives every message, including those filtered out or with a bad level.
  SetDebugOutput(true);
  MinLogLevel = 3;
  Log("below the minimum", 2);
  Log("bad level", 6);
  EXPECT_EQ(sinks.debug, (std::vector<std::string>{"below the minimum", "bad level"}));
  EXPECT_EQ(sinks.events.size(), 1u);  // only the first, before the minimum was raised
}

TEST_F(LogTest, EventLogHookTakesEntriesInstead) {
  std::vector<std::pair<EventType, int>> taken;
  // While the event hook is set, it takes entries in place of the sinks, with the level as
  // category.
  SetEventLogHook([&](std::string_view, EventType t, int category) { taken.push_back({t, category}); });
  Log("w", 3);
  ShowAppError("e", 2);
  EXPECT_TRUE(sinks.events.empty());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], std::make_pair(EventType::Warning, 3));
  EXPECT_EQ(taken[1], std::make_pair(EventType::Error, 2));  // ShowAppError: error type, level as category
}

TEST_F(LogTest, LongTextIsCutForSystemLogAndConsoleButNotForTheFile) {
  std::string text;
  // 6000 two-byte characters, 12000 bytes in all.
  for (int i = 0; i < 6000; ++i) text += (i % 2 ? "ж" : "Я");
  StartLogging();
  ShowAppError(text, 4);
  ASSERT_EQ(sinks.events.size(), 1u);
  ASSERT_EQ(sinks.console.size(), 1u);
  for (const std::string& cut : {sinks.events[0].text, sinks.console[0]}) {
    // Both the system-log and console copies are cut to 5120 characters, 10240 bytes, so no
    // sequence is split.
    EXPECT_EQ(Utf8Length(cut), 5120u);
    EXPECT_EQ(cut, text.substr(0, cut.size()));
    EXPECT_EQ(cut.size(), 5120u * 2);  // whole two-byte sequences only
  }
  StopLogging();
  const std::string file = ReadAll(LogFile());
  EXPECT_NE(file.find(text + "\r\n"), std::string::npos);
}

TEST_F(LogTest, ErrorHookThatHandlesSuppressesTheConsoleLine) {
  std::vector<std::string> boxes;
  // An error hook that returns true handles the text, so no console line is written.
  SetErrorHook([&](std::string_view t) {
    boxes.emplace_back(t);
    return true;
  });
  ShowAppError("boxed", 4);
  EXPECT_EQ(boxes, std::vector<std::string>{"boxed"});
  EXPECT_TRUE(sinks.console.empty());
  ASSERT_EQ(hooked.size(), 1u);
  // The log hook still sees the error at level 4.
  EXPECT_EQ(hooked[0].category, 4);

  SetErrorHook([](std::string_view) { return false; });
  ShowAppError("not handled", 4);
  EXPECT_EQ(sinks.console, std::vector<std::string>{"not handled"});
}

TEST_F(LogTest, LineFormatIsFixedDateAndTime) {
  const double t = EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 3, 0);
  // A log line is the fixed date, then the time, then the text.
  EXPECT_EQ(FormatLogLine(t, "Пуск"), "07.03.2026 09:05:03 Пуск");

  StartLogging();
  ShowAppError("first", 4);
  ShowAppError("", 4);  // empty texts are not written
  ShowAppError("second", 4);
  StopLogging();
  const std::string file = ReadAll(LogFile());
  const std::regex line(
      R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d first\r\n\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d second\r\n\r\n)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

TEST_F(LogTest, NothingWrittenCreatesNoFile) {
  StartLogging();
  // Log alone does not write to the file; the file is created only on the first line written.
  Log("not for the file", 4);
  StopLogging();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(LogTest, WithoutStartLoggingTheFileIsNotTouched) {
  // Without StartLogging errors go only to the sinks.
  ShowAppError("only the system log", 4);
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_EQ(sinks.events.size(), 1u);
}

TEST_F(LogTest, FallsBackToTheSecondNameWhenTheFirstCannotBeOpened) {
  SetLogFilePaths(dir.File("no/such/folder/prog.LOG"), dir.File("prog2.LOG"));
  StartLogging();
  ShowAppError("fallback", 4);
  StopLogging();
  EXPECT_NE(ReadAll(dir.File("prog2.LOG")).find("fallback\r\n\r\n"), std::string::npos);
}

TEST_F(LogTest, ExistingFileIsAppendedTo) {
  // A previous run's text stays at the start of the file.
  WriteAll(LogFile(), "old run\r\n\r\n");
  StartLogging();
  ShowAppError("new run", 4);
  StopLogging();
  const std::string file = ReadAll(LogFile());
  EXPECT_EQ(file.rfind("old run\r\n\r\n", 0), 0u) << file;
  EXPECT_NE(file.find("new run\r\n\r\n"), std::string::npos);
}

TEST_F(LogTest, LateLineReplacesTheClosingEmptyLine) {
  StartLogging();
  ShowAppError("last of the run", 4);
  // After FinishLogging a late error writes over the closing empty line, adds its own line and
  // closes with a new empty line.
  FinishLogging();
  ShowAppError("late", 4);
  const std::string file = ReadAll(LogFile());
  const size_t first = file.find("last of the run\r\n");
  const size_t late = file.find(" late\r\n\r\n");
  ASSERT_NE(first, std::string::npos) << file;
  ASSERT_NE(late, std::string::npos) << file;
  // 19 is the length of the "dd.mm.yyyy hh:mm:ss" prefix (10 + 1 + 8), so the late line starts
  // right where the empty line stood.
  EXPECT_EQ(late, first + std::string("last of the run\r\n").size() + 19);  // date, time: the next line
  EXPECT_EQ(file.size(), late + std::string(" late\r\n\r\n").size());
}

TEST_F(LogTest, LateLineAfterAnUnfinishedFileIsAppendedIntact) {
  // A file left by a crash ends without the closing empty line; nothing of it may be overwritten.
  StartLogging();
  FinishLogging();  // nothing written: no file
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  // This file ends without the closing empty line.
  WriteAll(LogFile(), "crashed line\r\n");
  ShowAppError("late", 4);
  std::string file = ReadAll(LogFile());
  EXPECT_EQ(file.rfind("crashed line\r\n", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 9), " late\r\n\r\n");

  // A one-byte file cannot end in CR LF, so the late line is appended after the "x".
  WriteAll(LogFile(), "x");  // shorter than a line end
  ShowAppError("again", 4);
  file = ReadAll(LogFile());
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(x\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d again\r\n\r\n)")))
      << file;
}

TEST_F(LogTest, LogExceptionAndAbortLogsAndReplacesWithAbort) {
  try {
    try {
      throw EZul("broken");
    } catch (...) {
      // LogExceptionAndAbort logs the current exception at level 4 with the routine's name and
      // throws EAbort in its place.
      LogExceptionAndAbort("Routine");
    }
  } catch (const EAbort& a) {
    EXPECT_STREQ(a.what(), "Operation aborted");
  }
  ASSERT_EQ(sinks.events.size(), 1u);
  EXPECT_EQ(sinks.events[0].category, 4);
  // The logged text ends with an address written in at least 8 hex digits.
  EXPECT_TRUE(std::regex_match(sinks.events[0].text, std::regex(R"(Routine - broken  \(at [0-9A-F]{8,}\))")))
      << sinks.events[0].text;

  sinks.events.clear();
  EXPECT_THROW(
      {
        try {
          throw EAbort();
        } catch (...) {
          // An EAbort passes through without being logged.
          LogExceptionAndAbort("Routine");
        }
      },
      EAbort);
  EXPECT_TRUE(sinks.events.empty());  // an abort is silent

  EXPECT_THROW(
      {
        try {
          // An exception that is not one of the library's passes through unchanged.
          throw 42;
        } catch (...) {
          LogExceptionAndAbort("Routine");
        }
      },
      int);
}

TEST(Exceptions, StandardTextsAndTheAssertionsPlace) {
  EXPECT_STREQ(EAbort().what(), "Operation aborted");
  EXPECT_STREQ(ERangeError().what(), "Range check error");
  EXPECT_STREQ(EIntOverflow().what(), "Integer overflow");
  // ZUL_ASSERT records its text, file and line; the expected line is the one two below.
  const int line = __LINE__ + 2;
  try {
    ZUL_ASSERT(line < 0);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "line < 0");
    EXPECT_EQ(e.Line(), line);
    EXPECT_NE(std::string(e.File()).find("log_test.cpp"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("line < 0 ("), std::string::npos) << e.what();
  }
  EXPECT_THROW(Abort(), EAbort);
}

TEST_F(LogTest, ErrorBoxGoesThroughShowAppErrorUnlessReplaced) {
  // By default an error box goes through ShowAppError at level 4.
  ShowErrorBox("Leak=12");
  ASSERT_EQ(sinks.events.size(), 1u);
  EXPECT_EQ(sinks.events[0].category, 4);
  std::string boxed;
  SetOnErrorBox([&](std::string_view t) { boxed = t; });
  ShowErrorBox("box");
  EXPECT_EQ(boxed, "box");
  // Restores a handler that again routes to ShowAppError at level 4.
  SetOnErrorBox([](std::string_view text) { ShowAppError(text, 4); });
  // GetHeapAllocated reports a positive byte count.
  EXPECT_GT(GetHeapAllocated(), 0u);
}

}  // namespace
