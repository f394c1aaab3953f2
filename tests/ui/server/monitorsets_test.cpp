/*
 * Tests monitor sets and their hive format. An element is built from the project by GlobalId and
 * field number, and a field already in a set is never added again. Under kRoot there is a Count
 * and one CollectionN subkey per set. Each subkey holds its own Count and ItemN binary values of
 * three bytes: GlobalId low byte, high byte, field number. Loading a set stops at a zero or
 * unknown GlobalId. Saving goes through a SetsWriter, so FailingWriter can show that a failed save
 * leaves the stored sets untouched.
 */
#include "ui/server/monitorsets.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "serverui_fixture.h"
#include "support/golden.h"

namespace serveruitest {
namespace {

using platform::Hive;
using platform::RegistryKey;
using serverui::TItemsCollection;
using serverui::TMonitorSets;

const std::string kRoot = "SOFTWARE\\Harnit\\Kest\\Цех\\kestgui7\\Collections";

// Fails every write after the first `allowed`.
struct FailingWriter : serverui::SetsWriter {
  // Writes still allowed. Step decrements before each write and throws once none are left, so with
  // 1 the first write passes and the second throws.
  int allowed = 1;
  void WriteString(const std::string& key, const std::string& name, const std::string& text) override {
    Step();
    SetsWriter::WriteString(key, name, text);
  }
  void WriteBinary(const std::string& key, const std::string& name, const void* data, size_t size) override {
    Step();
    SetsWriter::WriteBinary(key, name, data, size);
  }
  void Step() {
    if (allowed-- <= 0) throw platform::RegistryError("disk full");
  }
};

class MonitorSets : public ServerUiTest {
protected:
  void SetUp() override {
    ServerUiTest::SetUp();
    pump = Add(1, "Pump");
    pump->Comment = "Насос";
    // The GlobalId of the hive's example; the index is built again at the next lookup.
    pump->GlobalId = 0x1234;
    prj.HighestGlobalId = 0x1234;
    prj.FreeIndexes();
    valve = Add(2, "Valve");
  }
  // One set named "Насосы" holds fields of two blocks; the nameless set shows the default name
  // given on load.
  TMonitorSets TwoSets() {
    TMonitorSets sets;
    TItemsCollection& a = sets.Sets.emplace_back();
    a.Name = "Насосы";
    a.AddField(prj, 0x1234, 5);
    a.AddField(prj, valve->GlobalId, 2);
    TItemsCollection& b = sets.Sets.emplace_back();
    b.Name = "";
    b.AddField(prj, 0x1234, 3);
    return sets;
  }
  void WriteItem(const std::string& key, int n, uint16_t id, uint8_t field) {
    // The three bytes are the low byte, the high byte and the field: 0x1234 with field 5 gives 34
    // 12 05.
    const uint8_t raw[3] = {uint8_t(id & 0xFF), uint8_t(id >> 8), field};
    RegistryKey::Create(Hive::CurrentUser, key).WriteBinary("Item" + std::to_string(n), raw, 3);
  }
  kolt_test::TTestFB *pump = nullptr, *valve = nullptr;
};

TEST_F(MonitorSets, AnElementCopiesItsTexts) {
  const serverui::TFieldItem item = serverui::MakeFieldItem(prj, 0x1234, 3);
  EXPECT_EQ(item.DeviceText, "K1");
  EXPECT_EQ(item.AgrText, "A1");
  EXPECT_EQ(item.BlockText, "Насос");
  EXPECT_EQ(item.FieldName, "ByteVal");
  EXPECT_EQ(item.FieldComment, "Байт наладки");
  EXPECT_EQ(item.FullName, "K1.A1.Pump.ByteVal");
  EXPECT_EQ(item.AccessKind, 5);
  // An unknown GlobalId with field 3 throws, while field 0 gives an element with an empty block
  // text.
  EXPECT_THROW(serverui::MakeFieldItem(prj, 0x999, 3), std::exception);
  EXPECT_EQ(serverui::MakeFieldItem(prj, 0x999, 0).BlockText, "");
}

TEST_F(MonitorSets, AddingAFieldTwiceKeepsOne) {
  TItemsCollection set;
  set.AddField(prj, 0x1234, 5);
  // AddFieldsOf skips field 5, which is already there, so the count equals NFields and field 5
  // stays at index 0.
  set.AddFieldsOf(prj, 0x1234);
  EXPECT_EQ(set.Count(), pump->NFields);
  EXPECT_EQ(set.IndexOf(0x1234, 5), 0);
  EXPECT_EQ(set.IndexOf(0x1234, 1), 1);
  EXPECT_EQ(set.IndexOf(0x1234, 99), -1);
}

TEST_F(MonitorSets, TheHiveTextOfTwoSets) {
  TwoSets().SaveToRegistry(kRoot);
  EXPECT_TRUE(testsupport::ExpectGoldenFile(
      std::filesystem::path(KEST_TEST_DATA) / "serverui" / "monitor_sets.reg", HiveText()));
  const auto item = RegistryKey::Open(Hive::CurrentUser, kRoot + "\\Collection0")->ReadBinary("Item0");
  EXPECT_EQ(item, (std::vector<uint8_t>{0x34, 0x12, 0x05}));
  TMonitorSets back;
  back.LoadFromRegistry(prj, kRoot);
  ASSERT_EQ(back.Sets.size(), 2u);
  EXPECT_EQ(back.Sets[0].Name, "Насосы");
  EXPECT_EQ(back.Sets[0].Count(), 2);
  EXPECT_EQ(back.Sets[1].Name, "Набор №2");  // saved empty
  EXPECT_EQ(back.Sets[1].Items(0).Field, 3);
}

TEST_F(MonitorSets, LoadingStopsAtAMissingZeroOrUnknownElement) {
  const std::string set = kRoot + "\\Collection0";
  // The root claims 4 sets with 3 subkeys, so the fourth loads empty under its default name.
  // Collection0 claims 9 items but has only Item0 to Item2, so it loads 3.
  RegistryKey::Create(Hive::CurrentUser, kRoot).WriteString("Count", "4");
  RegistryKey::Create(Hive::CurrentUser, set).WriteString("Count", "9");
  WriteItem(set, 0, 0x1234, 5);
  WriteItem(set, 1, 0x1234, 5);  // a duplicate loads twice
  WriteItem(set, 2, valve->GlobalId, 2);
  WriteItem(kRoot + "\\Collection1", 0, 0x1234, 1);
  // Collection1 keeps only Item0, because loading stops at the zero id.
  WriteItem(kRoot + "\\Collection1", 1, 0, 1);  // a zero GlobalId ends the set
  WriteItem(kRoot + "\\Collection1", 2, 0x1234, 2);
  RegistryKey::Create(Hive::CurrentUser, kRoot + "\\Collection1").WriteString("Count", "3");
  WriteItem(kRoot + "\\Collection2", 0, 0x1234, 1);
  // Collection2 keeps only Item0, and this unknown id writes the single error line checked below.
  WriteItem(kRoot + "\\Collection2", 1, 0x4321, 1);  // the project lacks it: stops, logged
  WriteItem(kRoot + "\\Collection2", 2, 0x1234, 2);
  RegistryKey::Create(Hive::CurrentUser, kRoot + "\\Collection2").WriteString("Count", "3");
  TMonitorSets sets;
  sets.LoadFromRegistry(prj, kRoot);
  ASSERT_EQ(sets.Sets.size(), 4u);
  EXPECT_EQ(sets.Sets[0].Count(), 3);
  EXPECT_EQ(sets.Sets[0].Items(1).GlobalId, 0x1234);
  EXPECT_EQ(sets.Sets[1].Count(), 1);
  EXPECT_EQ(sets.Sets[2].Count(), 1);
  EXPECT_EQ(sets.Sets[3].Count(), 0);
  EXPECT_EQ(sets.Sets[3].Name, "Набор №4");
  const auto errors = LinesAt(4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text.rfind("TItemsCollection.LoadFromRegistry: ", 0), 0u);
}

TEST_F(MonitorSets, ZeroSetsRemoveTheRoot) {
  TwoSets().SaveToRegistry(kRoot);
  // Saving no sets deletes the root key, and loading with no root gives no sets.
  EXPECT_TRUE(TMonitorSets{}.SaveToRegistry(kRoot));
  EXPECT_FALSE(RegistryKey::Exists(Hive::CurrentUser, kRoot));
  TMonitorSets back;
  back.LoadFromRegistry(prj, kRoot);
  EXPECT_TRUE(back.Sets.empty());
}

TEST_F(MonitorSets, AFailedSaveLeavesThePreviousSets) {
  TwoSets().SaveToRegistry(kRoot);
  const std::string before = HiveText();
  TMonitorSets changed = TwoSets();
  changed.Sets.pop_back();
  changed.Sets[0].Name = "Другие";
  // With one write allowed, the save fails on its second write. It returns false and logs one
  // error, and the hive text stays equal to what the earlier save wrote.
  FailingWriter writer;
  EXPECT_FALSE(changed.SaveToRegistry(kRoot, writer));
  EXPECT_EQ(HiveText(), before);
  const auto errors = LinesAt(4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "TTablesList.SaveToRegistry: disk full");
  // The next save goes through and replaces the sets whole.
  EXPECT_TRUE(changed.SaveToRegistry(kRoot));
  TMonitorSets back;
  back.LoadFromRegistry(prj, kRoot);
  ASSERT_EQ(back.Sets.size(), 1u);
  EXPECT_EQ(back.Sets[0].Name, "Другие");
  // The one-set save leaves no Collection1 from the earlier two-set save.
  EXPECT_FALSE(RegistryKey::Exists(Hive::CurrentUser, kRoot + "\\Collection1"));
}

}  // namespace
}  // namespace serveruitest
