// The monitor block's change log: golden log files over scans driven tick by tick, where a log may be
// written (never outside the project's folder), file errors, and a watched value that cannot be shown.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "blocks/monitor/monitor_log.h"
#include "kolt/manualtime.h"
#include "monitor_fixture.h"
#include "platform/fileio.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// With Period 0, every scan's changes are logged, but the file gets its bytes only when Done
// closes it on Clear.
TEST_F(MonitorTest, PeriodZeroLogsEveryChangeOfEveryScanWithoutFlushingEachPass) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 3, 4, 5, 6});
  SetLogName(m, "pump.log");
  pump->Flow = 3.14159f;
  pump->SetLabel("Насос подачи сырья");  // 18 characters: the log shows 10
  Begin();
  h.Scan();  // nothing changed
  pump->Run = 1;
  pump->Total = -70000;
  h.Scan();
  pump->Count = 65535;
  // Changes are judged by the text's content, not by which string holds it.
  pump->SetLabel("Насос подачи сырья");  // the same text in a new string: no change
  h.Scan();
  EXPECT_EQ(ReadLog("pump.log"), "") << "Period 0 flushes nothing per pass";
  h.prj.Clear();  // Done closes the log
  ExpectGolden("period0.log", ReadLog("pump.log"));
  // The streamed message is built only when the expectation fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

// With Period 100, a pass runs only after more than 100 ticks and flushes when it writes lines.
// ShowAllNow forces an immediate pass that lists every field.
TEST_F(MonitorTest, PeriodHundredShowsAtMostOncePerSecondAndFlushesPassesWithLines) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 6});
  SetLogName(m, "period.log");
  m->Period = 100;
  m->ShowAllAtStart = 0;
  Begin();
  pump->Run = 1;
  h.Scan(100);  // 100 ticks elapsed: no pass yet
  EXPECT_EQ(ReadLog("period.log"), "");
  h.Scan();  // 101: the pass shows the change and flushes
  // The first pass is tick 0, so the 101st scan after it is tick 101, shown as Time=1.01.
  EXPECT_EQ(ReadLog("period.log"), "Time=1.01\r\nA1.Pump1.Run=TRUE\r\n");
  pump->Total = 5;
  h.Scan(50);
  m->ShowAllNow = 1;  // a request shows everything at once, without waiting for the period
  h.Scan();
  // 101 plus 50 plus 1 is tick 152, shown as Time=1.52, and both fields are listed although only
  // Total changed.
  EXPECT_EQ(ReadLog("period.log"),
            "Time=1.01\r\nA1.Pump1.Run=TRUE\r\nTime=1.52\r\nA1.Pump1.Run=TRUE\r\nA1.Pump1.Total=5\r\n");
}

class MonitorTimeLine : public MonitorTest,
                        public ::testing::WithParamInterface<std::pair<uint32_t, const char*>> {};

TEST_P(MonitorTimeLine, CountsTicksFromTheFirstPass) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {6});
  SetLogName(m, "t.log");
  m->ShowAllAtStart = 0;
  Begin();
  // Advancing one tick less than the parameter lets the scan land on it: 12345 ticks become
  // Time=123.45, the tick count divided by 100 with two decimals.
  kolt_rec::ManualTime::Advance(GetParam().first - 1);
  ++pump->Total;
  h.Scan();
  h.prj.Clear();
  EXPECT_EQ(ReadLog("t.log"), std::string(GetParam().second) + "\r\nA1.Pump1.Total=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ticks, MonitorTimeLine,
                         ::testing::Values(std::pair{7u, "Time=0.07"}, std::pair{100u, "Time=1.00"},
                                           std::pair{12345u, "Time=123.45"}));

// With no ShowAllAtStart and no change, the log file is still created but stays empty.
TEST_F(MonitorTest, WithoutShowAllAtStartAnUnchangedRestartWritesNothing) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 3, 4});
  SetLogName(m, "quiet.log");
  m->ShowAllAtStart = 0;
  pump->Run = 1;
  pump->SetLabel("x");
  Begin();
  h.Scan(3);
  h.prj.Clear();
  EXPECT_TRUE(std::filesystem::exists(dir / "quiet.log"));
  EXPECT_EQ(ReadLog("quiet.log"), "");
}

// Drive letters, leading slashes and UNC prefixes are stripped, so names land under the project's
// folder. A name is refused, with an empty path, when it climbs out with "..", names the folder
// itself, is empty, or starts with the project file's name and a dot. Names ending in .qvp, .qvs,
// .qvc, .qvl or .dlk in any case are refused too.
TEST(MonitorLogPath, NamesResolveInsideTheProjectFolderOnly) {
  const std::string prj = "/srv/plant/cement.qvp";
  struct Case {
    const char* name;
    const char* path;  // "" = refused
  };
  const Case cases[] = {
      {"a.log", "/srv/plant/a.log"},
      {".\\A.LOG", "/srv/plant/A.LOG"},
      {"C:\\LOGS\\x.log", "/srv/plant/LOGS/x.log"},
      {"/etc/passwd", "/srv/plant/etc/passwd"},
      {"\\\\server\\share\\m.log", "/srv/plant/server/share/m.log"},
      {"logs/./m.log", "/srv/plant/logs/m.log"},
      {"..\\x", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"a/..", ""},
      {"cement.qvp", ""},
      {"CEMENT.QVP.BAK", ""},
      {"cement.TMP", ""},
      {"cement_Settings.qvs", ""},
      {"b.qvp", ""},
      {"sub/b.QVS", ""},
      {"K1.qvc", ""},
      {"lib/Pumps.QVL", ""},
      {"plant.dlk", ""},
      {"plant.dlk.log", "/srv/plant/plant.dlk.log"},
      {"", ""},
      {".\\", ""},
  };
  for (const Case& c : cases) {
    std::string path;
    const bool ok = ResolveMonitorLogPath(prj, c.name, path);
    // ok must be true exactly when the expected path is non-empty.
    EXPECT_EQ(ok, *c.path != 0) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
  }
}

// Refused names fail at Assign with EACCES and are shown as typed. Names that resolve but cannot
// be opened fail at Rewrite and show their resolved path. A missing LOGS folder gives ENOENT; a
// linked file or linked folder gives ELOOP.
TEST_F(MonitorTest, RefusedAndFailingLogNamesAreReportedAndWriteNothing) {
  std::ofstream(dir.parent_path() / ("outside-" + dir.filename().string())) << "keep";
  const std::filesystem::path outside = dir.parent_path() / ("outside-" + dir.filename().string());
  std::filesystem::create_symlink(outside, dir / "link.log");
  // A sub-folder that is a link to a folder outside the project's.
  const std::filesystem::path away = dir.parent_path() / ("away-" + dir.filename().string());
  std::filesystem::create_directories(away);
  std::filesystem::create_directory_symlink(away, dir / "logs");
  const std::string full = (dir / "plant.qvp").string();
  struct Case {
    const char* name;
    const char* op;
    int code;
    std::string shown;
  };
  const Case cases[] = {
      {"..\\x", "Assign", EACCES, "..\\x"},
      {"a/../../x", "Assign", EACCES, "a/../../x"},
      {"plant.qvp", "Assign", EACCES, "plant.qvp"},
      {"b.qvp", "Assign", EACCES, "b.qvp"},
      {"C:\\LOGS\\x.log", "Rewrite", ENOENT, (dir / "LOGS/x.log").string()},
      {"link.log", "Rewrite", ELOOP, (dir / "link.log").string()},
      {"logs\\m.log", "Rewrite", ELOOP, (dir / "logs/m.log").string()},
      {"K1.qvc", "Assign", EACCES, "K1.qvc"},
      {"Pumps.qvl", "Assign", EACCES, "Pumps.qvl"},
      {"plant.dlk", "Assign", EACCES, "plant.dlk"},
      {"b.QVS", "Assign", EACCES, "b.QVS"},
  };
  std::vector<TListMonitor*> mons;
  for (const Case& c : cases) {
    mons.push_back(
        AddMonitor<TListMonitor>(kListMonitorSub, ("Mon" + std::to_string(mons.size() + 1)).c_str(), {1}));
    SetLogName(mons.back(), c.name);
  }
  Begin();
  h.Scan();
  // There is one error per monitor, in the order the monitors were added.
  ASSERT_EQ(h.errors.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The message has two spaces on each side of the dash.
    EXPECT_EQ(h.errors[i], "В мониторе K1.A1.Mon" + std::to_string(i + 1) + " при открытии (" + c.op +
                               ") файла " + c.shown + " произошла ошибка " + std::to_string(c.code) +
                               "  -  " + platform::ErrorText(c.code));
    EXPECT_FALSE(mons[i]->LogOpen()) << c.name;
  }
  std::ifstream f(outside);
  std::string kept;
  f >> kept;
  // The linked file keeps its content, so the open did not follow the link.
  EXPECT_EQ(kept, "keep") << "the file behind the link is untouched";
  EXPECT_TRUE(std::filesystem::is_empty(away)) << "nothing written through the linked folder";
  EXPECT_TRUE(std::filesystem::exists(full) == false);
  std::filesystem::remove(outside);
  std::filesystem::remove_all(away);
}

// Bad throws while its text is formed on the first pass. One error is reported, reference 2 and
// its watch are cleared, and Run and Total go on being logged.
TEST_F(MonitorTest, AValueThatCannotBeShownDisablesOnlyItsReference) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 7, 6});
  SetLogName(m, "bad.log");
  Begin();
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_EQ(
      h.errors[0],
      "TFBMon.DoServe (Ref[2]=A1.Pump1.Bad). Показ изменения значения отключен: значение не читается по "
      "адресу 00000000 (ФБ = K1.A1.Mon)");
  EXPECT_EQ(m->Ref(2), 0u);
  EXPECT_EQ(m->Watch[1].Value, nullptr);
  // Bad changes but is no longer watched, so only Total's line is logged.
  pump->Bad = 1;
  pump->Total = 1;
  h.Scan();
  h.prj.Clear();
  EXPECT_EQ(ReadLog("bad.log"),
            "Time=0.00\r\nA1.Pump1.Run=FALSE\r\nA1.Pump1.Total=0\r\nTime=0.01\r\nA1.Pump1.Total=1\r\n");
}

TEST_F(MonitorTest, AReferenceWhoseFieldIsGoneIsClearedAndNeverShown) {
  // The second reference is replaced on the next line with a field number the pump does not have.
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 1});
  m->Ref(2) = ControlHarness::FieldRef(pump, 60);  // no such field
  SetLogName(m, "gone.log");
  Begin();
  // The unknown field's reference is cleared at start, so the log lists only Run.
  EXPECT_EQ(m->Ref(2), 0u);
  h.prj.Clear();
  EXPECT_EQ(ReadLog("gone.log"), "Time=0.00\r\nA1.Pump1.Run=FALSE\r\n");
}

}  // namespace
}  // namespace blocks_test
