// The file-driven simulator playing small files from a temporary folder into fields of other blocks on
// hand-driven ticks: times, relative columns, named values, time scaling, STOP, and its check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/data/file_simulator.h"
#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "blocks/harness.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/time/qvtimer.h"
#include "vante/codepage.h"
#include "vante/log.h"
#include "vante/winsys.h"

namespace {

using namespace kolt;
using blocks::TFBSimulator;
using blocks_test::ControlHarness;

// Each test gets its own temporary folder and a fresh simulator block named "Sim" in a
// ControlHarness; the messages the blocks report collect in h.errors, where Said and Errors look
// for them.
class FileSim : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kest-sim-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX of the buffer in place, so tmpl ends up holding the
    // created name; a null return means no folder exists and the test stops here.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    folder = tmpl;
    sim = h.Add<TFBSimulator>(blocks::kSimulatorSub, "Sim", catMiddleLevel);
  }
  void TearDown() override {
    // The time scale is global and a TIMESCALE line changes it, so it is reset here so that one
    // test's scale does not carry into the next.
    SetTimeScale(0);
    std::filesystem::remove_all(folder);
  }
  // Writes the lines (UTF-8 here, Windows-1251 in the file) and points the block at the file.
  void Play(const std::vector<std::string>& lines, const char* name = "sim.csv") {
    const std::string path = folder + "/" + name;
    // Binary mode keeps the "\r\n" endings exactly as written instead of letting the stream
    // translate them.
    std::ofstream f(path, std::ios::binary);
    for (const std::string& l : lines) f << vante::Utf8ToCp1251(l) << "\r\n";
    f.close();
    // The path goes through the same code page conversion as the contents, so the block gets its
    // file name in Windows-1251 too.
    StrSet(sim->FileName, vante::Utf8ToCp1251(path));
  }
  // Matches a fragment anywhere in any collected message, so a test can check one part without
  // spelling out the whole text.
  bool Said(const std::string& text) const {
    for (const std::string& e : h.errors)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Errors() const {
    std::string all;
    for (const std::string& e : h.errors) all += e + "\n";
    return all;
  }

  ControlHarness h;
  TFBSimulator* sim = nullptr;
  std::string folder;
};

TEST_F(FileSim, LinesOfOneTimeGoOnConsecutiveScansAndLaterOnesWaitForTheirTime) {
  Play({"Время;Bank.Int1;Bank.Real1", "0:00:00;5;1,5", "0:00:00;6;", "", "0:00:02;7;2.25"});
  // In these tests 2 goes with semicolon-separated files; the tab test below pairs 3 with a comma.
  sim->Delimeter = 2;
  h.Start();
  h.Scan();
  EXPECT_EQ(h.bank->Ints[0], 5);
  EXPECT_EQ(h.bank->Reals[0], 1.5f);
  h.Scan();
  EXPECT_EQ(h.bank->Ints[0], 6);
  // Scan(n) runs n ticks, and by these tests 100 ticks make a second; 192 ticks in is short of
  // 0:00:02, and the further 20 pass it.
  h.Scan(190);
  EXPECT_EQ(h.bank->Ints[0], 6);
  h.Scan(20);
  EXPECT_EQ(h.bank->Ints[0], 7);
  EXPECT_EQ(h.bank->Reals[0], 2.25f);
  EXPECT_TRUE(Said("Sim - выполняем строку 2 файла ")) << Errors();
  EXPECT_TRUE(Said("выполняем строку 5 файла ")) << Errors();
  EXPECT_TRUE(Said("выполнен до конца")) << Errors();
}

TEST_F(FileSim, RelativeColumnsAddAndValuesOutOfRangeAreRefused) {
  Play({"t;Bank.Int1;Bank.Byte1", "0:00:00;REL;REL", "0:00:00;5;200", "0:00:00;ABS;100", "0:00:00;3;"});
  sim->Delimeter = 2;
  h.bank->Ints[0] = 10;
  h.bank->Bytes[0] = 100;
  h.Start();
  h.Scan(2);
  // 10 + 5 gives 15, while the byte would reach 100 + 200 = 300, past a byte, so it is refused and
  // keeps 100; the message quotes 200 as the file has it.
  EXPECT_EQ(h.bank->Ints[0], 15);
  EXPECT_EQ(h.bank->Bytes[0], 100);
  EXPECT_TRUE(Said("ошибка при установке значения 200 из строки 3 в переменную Bank.Byte1 типа байт"))
      << Errors();
  h.Scan(2);
  EXPECT_EQ(h.bank->Ints[0], 3);
  EXPECT_EQ(h.bank->Bytes[0], 200);  // still relative: 100 + 100
}

TEST_F(FileSim, NamedValuesBooleansAndSets) {
  auto* w = h.Add<blocks::TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
  auto* set = h.Add<blocks::TFBVSet>(blocks::kVSetSub, "S", catVector);
  set->SetNRefs(1);
  // Field 0 names the whole bank block, so the set's members are the bank's field names.
  set->Ref(1) = ControlHarness::FieldRef(h.bank, 0);
  Play(
      {"t;W.ExecCond;S.x1;Bank.B1", "0:00:00;По времени;B1 B3;T", "0:00:00;Никак;B2,B3;F", "0:00:00;;Нет;x"});
  sim->Delimeter = 2;
  h.Start();
  h.Scan();
  EXPECT_EQ(w->ExecCond, 1);
  // B1 and B3 are bits 0 and 2, so 1 + 4 = 5; on the next line B2,B3 give 2 + 4 = 6.
  EXPECT_EQ(*static_cast<int32_t*>(set->ElemAddr(1)), 5);
  EXPECT_EQ(h.bank->B[0], 1);
  h.Scan();
  EXPECT_EQ(w->ExecCond, 1);
  EXPECT_TRUE(Said("ошибка при установке значения Никак из строки 3 в переменную W.ExecCond типа байт"))
      << Errors();
  EXPECT_EQ(*static_cast<int32_t*>(set->ElemAddr(1)), 6);
  EXPECT_EQ(h.bank->B[0], 0);
  h.Scan();
  EXPECT_EQ(*static_cast<int32_t*>(set->ElemAddr(1)), 6);
  EXPECT_TRUE(Said("Должно быть True или False")) << Errors();
  EXPECT_TRUE(Said("значения Нет из строки 4 в переменную S.x1 типа дл. целое")) << Errors();
}

TEST_F(FileSim, AnEarlierTimeIsReportedAndThePreviousOneKept) {
  Play({"t,Bank.Int1", "0:00:02,1", "0:00:01,2", "bad,3"});
  h.Start();
  h.Scan(199);
  EXPECT_EQ(h.bank->Ints[0], 0);
  h.Scan(2);
  EXPECT_EQ(h.bank->Ints[0], 1);
  EXPECT_TRUE(Said("в строке 3 время (0:00:01) меньше предыдущего")) << Errors();
  h.Scan();
  EXPECT_EQ(h.bank->Ints[0], 2);
  // A time that cannot be read is reported, and the line's value is still written on the following
  // scan.
  EXPECT_TRUE(Said("TimeStrToTime - ")) << Errors();
  h.Scan();
  EXPECT_EQ(h.bank->Ints[0], 3);
}

TEST_F(FileSim, TimeScaleKeepsTheElapsedTimeContinuous) {
  // TIMESCALE takes a decimal comma; its line has no time and keeps the one before.
  Play({"t;Bank.Int1", "0:00:01;1", "TIMESCALE=2,5;", "0:00:11;2"});
  sim->Delimeter = 2;
  h.Start();
  h.Scan(101);
  EXPECT_EQ(h.bank->Ints[0], 1);
  EXPECT_FLOAT_EQ(GetTimeScale(), 2.5f);
  h.Scan();  // the TIMESCALE line itself (its time is the previous one)
  // 10 s of model time are 4 s of ticks at 2.5.
  h.Scan(390);
  EXPECT_EQ(h.bank->Ints[0], 1);
  h.Scan(20);
  EXPECT_EQ(h.bank->Ints[0], 2);
}

TEST_F(FileSim, StopCallsTheHookAndPostsTheBoxOnlyToAWindowThread) {
  Play({"t,Bank.Int1", "0:00:00,1", "stop,2", "0:00:00,3", "STOP,4"});
  int stops = 0;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> log;
  // These hooks capture locals by reference, so all three are cleared further down, before those
  // locals go out of scope.
  Hooks().OnStopServe = [&] { ++stops; };
  vante::SetPostHook([&](std::function<void()> call) { posted.push_back(std::move(call)); });
  vante::SetLogHook([&](std::string_view text, int level) {
    log.push_back(std::to_string(level) + " " + std::string(text));
  });
  h.Start();
  h.Scan();
  EXPECT_EQ(stops, 0);
  h.Scan();
  vante::SetPostHook(nullptr);
  vante::SetLogHook(nullptr);
  Hooks().OnStopServe = nullptr;
  EXPECT_EQ(h.bank->Ints[0], 2);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(posted.size(), 1u);
  bool logged = false;
  // The level 3 entry must begin with the stop message and name the block.
  for (const std::string& l : log)
    logged = logged || (l.rfind("3 Выполнение проекта остановлено по команде из ", 0) == 0 &&
                        l.find("Sim") != std::string::npos);
  EXPECT_TRUE(logged);

  // Without the hook the stop is refused and said; nothing is kept for a window thread.
  const size_t pending = vante::PendingWindowCalls();
  h.Scan(2);
  EXPECT_EQ(h.bank->Ints[0], 4);
  EXPECT_TRUE(Said("Останов не выполнен потому, что программистом не назначена QVBPUtil.OnStopServe"))
      << Errors();
  EXPECT_EQ(vante::PendingWindowCalls(), pending);
}

TEST_F(FileSim, UnknownColumnsAndMissingFilesAreReported) {
  Play({"t,Bank.Nope,Bank.Int1", "0:00:00,1,2"});
  h.Start();
  h.Scan();
  // Columns count from 0 at the time column, so Bank.Nope is column 1; the column that resolves
  // still gets its value.
  EXPECT_TRUE(Said("Sim - не удалось найти ссылку Bank.Nope из колонки 1 файла ")) << Errors();
  EXPECT_EQ(h.bank->Ints[0], 2);

  struct Case {
    const char* name;
    bool create;
    std::string expect;
  } cases[] = {
      {"  ", false, "имя файла не задано (пустое)"},
      {"none.csv", false, "none.csv не найден"},
      {"empty.csv", true, "empty.csv пуст"},
  };
  for (const Case& c : cases) {
    // The created file holds only line ends and spaces, and it is still reported as empty.
    if (c.create) std::ofstream(folder + "/" + c.name) << "\r\n  \r\n";
    // The blank name is passed bare so the block sees nothing but spaces; the other names get the
    // folder in front.
    StrSet(sim->FileName, c.create || c.name[0] != ' ' ? folder + "/" + c.name : c.name);
    std::string text;
    sim->CheckSettings(text);
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
  }
}

TEST_F(FileSim, TheCheckRefusesWhileRunningAndOtherwiseChangesNothing) {
  std::ofstream(folder + "/tab.csv") << "t\tBank.Int1\tBank.Int2\r\n0:00:00\t5\t6\r\n0:00:01\tx\t7\r\n";
  StrSet(sim->FileName, folder + "/tab.csv");
  sim->Delimeter = 3;
  // ProjectRunning is global and is put back right after the call.
  ProjectRunning = 1;
  std::string text;
  sim->CheckSettings(text);
  ProjectRunning = 0;
  EXPECT_EQ(text.find("Проверка "), 0u) << text;
  EXPECT_NE(text.find(" не может быть выполнена при запущеннм проекте"), std::string::npos) << text;
  // The refusal is a single line, with no newline in the text.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;

  text.clear();
  sim->CheckSettings(text);
  // Delimeter 3 stands for a comma here, while the file analysis found a tab.
  EXPECT_NE(text.find("Установлен разделитель <,>, а анализ показал, что разделитель <Tab>."),
            std::string::npos)
      << text;
  // With the tab setting the file is parsed, and the bad value is reported; no delimiter remark
  // appears, and the bank stays at 0 because the check writes nothing.
  sim->Delimeter = 1;
  text.clear();
  sim->CheckSettings(text);
  EXPECT_NE(text.find("ошибка при установке значения x из строки 3 в переменную Bank.Int1 типа дл. целое"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("разделитель"), std::string::npos) << text;
  EXPECT_EQ(h.bank->Ints[0], 0);
  EXPECT_EQ(h.bank->Ints[1], 0);
}

}  // namespace
