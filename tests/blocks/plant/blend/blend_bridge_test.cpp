// The blend bridge: packing, the library's codes, copying back, and the calculation log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blend_fixtures.h"
#include "blocks/plant/blend/blend_bridge.h"
#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace {

using blocks::SiloValue;
using blocks::TBlendCalc;
using blocks::TCalcParam;
using blocks::TSiloRecord;

// A stopped wall clock. Log file names are built from it as day, month, year, hours, minutes and
// seconds.
vante::TDateTime FixedNow() { return vante::EncodeDate(2026, 3, 7) + vante::EncodeTime(9, 5, 59, 0); }

// What the fake entries saw and what they do.
struct FakeLib {
  static inline int calls = 0;
  static inline uint32_t count = 0;
  static inline const float* card = nullptr;
  static inline std::vector<uint8_t> seen;

  // The buffer holds 26 slots of 85 bytes each: up to 25 argument records plus the result slot at
  // index n.
  static void Note(uint8_t* buf, uint32_t n, const float* c) {
    ++calls;
    count = n;
    card = c;
    seen.assign(buf, buf + 26 * 85);
  }
  // Scribbles over its arguments and its result slot, then fails.
  static uint8_t Fails(uint8_t* buf, uint32_t n, const float* c) {
    Note(buf, n, c);
    std::fill(buf, buf + 26 * 85, uint8_t(0x5A));
    return 4;
  }
  static uint8_t Throws(uint8_t* buf, uint32_t n, const float* c) {
    Note(buf, n, c);
    throw std::runtime_error("деление на ноль");
  }
  // Writes use mode 2 into result slot n, followed by 7 as a little-endian float, which the tests
  // read back as Volume.
  static uint8_t Result7(uint8_t* buf, uint32_t n, const float* c) {
    Note(buf, n, c);
    buf[n * 85] = 2;
    blocks::StoreSingleLE(buf + n * 85 + 1, 7);
    return 0;
  }
  static inline blocks::BlendMixingTable table;
};

class PlantBlendBridge : public testing::Test {
protected:
  std::filesystem::path dir;
  std::vector<std::pair<std::string, int>> logLines;

  void SetUp() override {
    // A fresh directory for each test, named after the random seed and the test name, keeps the
    // logs of different runs apart.
    dir = std::filesystem::temp_directory_path() /
          ("plant_blend_bridge_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string base = dir.string();
    // Log files, the wall clock and log lines are all redirected into this fixture. TearDown
    // resets each of them so later tests see the defaults.
    blocks::SetCalcLogBaseFolder([base] { return base; });
    vante::SetWallClock(&FixedNow, &FixedNow);
    FakeLib::calls = 0;
    FakeLib::table = blocks::BlendMixingTable{};
    vante::SetLogHook(
        [this](std::string_view text, int level) { logLines.emplace_back(std::string(text), level); });
  }
  void TearDown() override {
    vante::SetLogHook(nullptr);
    blocks::SetBlendMixingProvider(nullptr);
    blocks::SetCalcLogBaseFolder(nullptr);
    vante::SetWallClock(nullptr, nullptr);
    std::filesystem::remove_all(dir);
  }
  // Every entry is set, because a table with any entry missing is refused with code 100.
  void UseFake(blocks::BlendEntry e) {
    for (auto& x : FakeLib::table.entries) x = e;
    blocks::SetBlendMixingProvider([] { return &FakeLib::table; });
  }
  // Sorting by name puts the logs in time order, since the names are timestamps.
  std::vector<std::filesystem::path> Logs() const {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(dir / "CalcLogs"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "CalcLogs")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The logs are written in CP1251; converting them to UTF-8 lets the tests compare them with the
  // UTF-8 literals.
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return vante::Cp1251ToUtf8(std::string(std::istreambuf_iterator<char>(f), {}));
  }
  // Records cycle through the fixture basins, and use modes run 1, 2, 3.
  static void Fill(TCalcParam& p, size_t n, uint8_t type) {
    p.Clear();
    p.CalcType = type;
    for (size_t i = 0; i < n; ++i) {
      const auto& b = blend_test::Basins()[i % blend_test::Basins().size()];
      p.Add().SiloRec = blend_test::Record(b, uint8_t(1 + i % 3));
    }
  }
};

// No provider is set, so the built-in library runs. The log must match the stored golden file byte
// for byte.
TEST_F(PlantBlendBridge, MixThroughTheBuiltInLibraryWithItsGoldenLog) {
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 2, blocks::kCalcMix);
  p.Items(1).SiloRec.SetUseMode(7);  // a byte beyond the names is logged as such
  const auto card = blend_test::Card(0.95f, 1.4f, 2.4f, 0.05f, 0.2f, 0.2f);
  p.TechCard = card.data();
  ASSERT_EQ(0, calc.Calculate(p, true));
  EXPECT_FLOAT_EQ(200, p.ResultInfo.SiloRec.Get(SiloValue::Volume));
  EXPECT_EQ(7, p.Items(1).SiloRec.UseMode());

  const auto logs = Logs();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("07032026090559.txt", logs[0].filename().string());
  std::ifstream f(logs[0], std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(f), {});
  const auto golden = testsupport::CurrentGolden(
      std::filesystem::path(KEST_TEST_DATA) / "blocks/plant/blend_calc_log.txt", bytes);
  testsupport::ExpectSameAsGolden(golden, bytes, "calculation log");
}

// A null table and a table missing three entries both give 100, before any call and before any
// log, and the arguments stay untouched.
TEST_F(PlantBlendBridge, MissingLibraryOrEntryIsCode100WithoutALogUntilItLoads) {
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 2, blocks::kCalcMix);
  const TSiloRecord before = p.Items(0).SiloRec;
  blocks::SetBlendMixingProvider([]() -> const blocks::BlendMixingTable* { return nullptr; });
  EXPECT_FALSE(calc.IsAvailable());
  EXPECT_EQ(100, calc.Calculate(p, true));
  FakeLib::table.entries[0] = FakeLib::Result7;  // three entries missing
  blocks::SetBlendMixingProvider([] { return &FakeLib::table; });
  EXPECT_EQ(100, calc.Calculate(p, true));
  EXPECT_EQ(0, FakeLib::calls);
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(before, p.Items(0).SiloRec);

  // With the provider reset to null, the next calculation loads the built-in library again.
  blocks::SetBlendMixingProvider(nullptr);  // the next calculation loads again
  EXPECT_EQ(0, calc.Calculate(p, false));
  EXPECT_TRUE(calc.IsAvailable());
  calc.UnloadLibrary();
  blocks::SetBlendMixingProvider([]() -> const blocks::BlendMixingTable* { return nullptr; });
  EXPECT_FALSE(calc.IsAvailable());
}

// Types 0 and 5 are refused with 101 without a call, and the result is zeroed. A log is still
// written with both the argument part and the result part.
TEST_F(PlantBlendBridge, UnknownTypeIs101WithBothLogParts) {
  for (uint8_t type : {uint8_t(0), uint8_t(5)}) {
    UseFake(FakeLib::Result7);
    TBlendCalc calc;
    TCalcParam p;
    Fill(p, 1, type);
    p.ResultInfo.SiloRec.Set(SiloValue::Volume, 3);
    EXPECT_EQ(101, calc.Calculate(p, true));
    EXPECT_EQ(0, FakeLib::calls);
    EXPECT_EQ(TSiloRecord{}, p.ResultInfo.SiloRec);
  }
  const auto logs = Logs();
  ASSERT_EQ(2u, logs.size());
  const std::string first = Read(logs[0]);
  EXPECT_NE(std::string::npos, first.find("Тип расчета = Не расчитывать\r\n"));
  EXPECT_NE(std::string::npos, first.find("Техкарта не установлена.\r\n"));
  EXPECT_NE(std::string::npos, first.find("*******************Аргумент №1***********************\r\n"));
  EXPECT_NE(std::string::npos, first.find("Код возврата функции = 101\r\n"));
  EXPECT_NE(std::string::npos, first.find("*******************Результат №1***********************\r\n"));
  EXPECT_NE(std::string::npos, Read(logs[1]).find("Код возврата функции = 101\r\n"));
}

// In the bytes the library saw, argument slot 2 equals the record, and everything from slot 3 on,
// the result slot included, is zero.
TEST_F(PlantBlendBridge, NonZeroResultKeepsTheArgumentsAndZeroesTheResult) {
  UseFake(FakeLib::Fails);
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 3, blocks::kCalcOptimal);
  const TSiloRecord before = p.Items(2).SiloRec;
  p.ResultInfo.SiloRec.Set(SiloValue::Ca, 5);
  EXPECT_EQ(4, calc.Calculate(p, false));
  EXPECT_EQ(before, p.Items(2).SiloRec);
  EXPECT_EQ(TSiloRecord{}, p.ResultInfo.SiloRec);
  EXPECT_EQ(3u, FakeLib::count);
  EXPECT_EQ(0, std::memcmp(FakeLib::seen.data() + 2 * 85, before.bytes.data(), 85));
  EXPECT_TRUE(
      std::all_of(FakeLib::seen.begin() + 3 * 85, FakeLib::seen.end(), [](uint8_t c) { return c == 0; }));
}

// An exception from the library becomes 105, and its message goes into the log.
TEST_F(PlantBlendBridge, ARaisingLibraryIs105AndItsMessageIsLogged) {
  UseFake(FakeLib::Throws);
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 1, blocks::kCalcFlow);
  EXPECT_EQ(105, calc.Calculate(p, true));
  const auto logs = Logs();
  ASSERT_EQ(1u, logs.size());
  EXPECT_NE(std::string::npos,
            Read(logs[0]).find("В процессе вычисления произошло програмное исключение с сообщением - \r\n"
                               "деление на ноль\r\n \r\nКод возврата функции = 105\r\n"));
}

// With no records, the call still happens with count 0 and a null card, and the result is taken
// from slot 0.
TEST_F(PlantBlendBridge, ZeroRecordsCallWithCountZeroAndTakeSlotZero) {
  UseFake(FakeLib::Result7);
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 0, blocks::kCalcFurnace);
  EXPECT_EQ(0, calc.Calculate(p, false));
  EXPECT_EQ(1, FakeLib::calls);
  EXPECT_EQ(0u, FakeLib::count);
  EXPECT_EQ(nullptr, FakeLib::card);
  EXPECT_EQ(2, p.ResultInfo.SiloRec.UseMode());
  EXPECT_EQ(7, p.ResultInfo.SiloRec.Get(SiloValue::Volume));
}

// 25 records fit; 26 throw a range error before the call and before any log is written.
TEST_F(PlantBlendBridge, TwentySixRecordsAreRefusedBeforeTheCall) {
  UseFake(FakeLib::Result7);
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 25, blocks::kCalcMix);
  EXPECT_EQ(0, calc.Calculate(p, false));
  EXPECT_EQ(25u, FakeLib::count);
  Fill(p, 26, blocks::kCalcMix);
  EXPECT_THROW(calc.Calculate(p, true), vante::ERangeError);
  EXPECT_EQ(1, FakeLib::calls);
  EXPECT_TRUE(Logs().empty());
}

// Each later log takes the next free second, because the stopped clock would never reach it.
TEST_F(PlantBlendBridge, LogsInOneSecondTakeTheNextFreeSecondsAtOnce) {
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 2, blocks::kCalcMix);
  // The clock stands still: a writer that waited for the next second would never finish.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, calc.Calculate(p, true));
  const auto logs = Logs();
  ASSERT_EQ(3u, logs.size());
  EXPECT_EQ("07032026090559.txt", logs[0].filename().string());
  EXPECT_EQ("07032026090600.txt", logs[1].filename().string());
  EXPECT_EQ("07032026090601.txt", logs[2].filename().string());
}

// A file where the log folder should be makes the log fail. The failure is reported at level 3
// with the folder name, and the result still stands.
TEST_F(PlantBlendBridge, ALogThatCannotBeWrittenIsLoggedAndTheResultStands) {
  std::ofstream(dir / "CalcLogs") << "a file where the folder should be";
  TBlendCalc calc;
  TCalcParam p;
  Fill(p, 2, blocks::kCalcMix);
  EXPECT_EQ(0, calc.Calculate(p, true));
  EXPECT_FLOAT_EQ(200, p.ResultInfo.SiloRec.Get(SiloValue::Volume));
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(3, logLines.back().second);
  EXPECT_NE(std::string::npos, logLines.back().first.find("CalcLogs"));
}

// Shrinking the count drops the upper items. Clear also resets the card and head pointers, and
// GetBlendCalc always returns the same object.
TEST(PlantBlendBridgeParams, ListClearCountAndTheSingleBridge) {
  TCalcParam p;
  p.SetCount(3);
  EXPECT_EQ(3, p.Count());
  p.Items(2).DeadVolume = 4;
  p.SetCount(1);
  EXPECT_EQ(1, p.Count());
  EXPECT_THROW(p.Items(1), std::out_of_range);
  float card[20] = {};
  p.TechCard = card;
  p.HeadSilo = reinterpret_cast<kolt::TFB*>(uintptr_t(0x40));
  p.Clear();
  EXPECT_EQ(0, p.Count());
  EXPECT_EQ(nullptr, p.TechCard);
  EXPECT_EQ(nullptr, p.HeadSilo);
  EXPECT_EQ(&blocks::GetBlendCalc(), &blocks::GetBlendCalc());
  EXPECT_EQ("Шихтовка", blocks::CalcTypeName(4));
}

}  // namespace
