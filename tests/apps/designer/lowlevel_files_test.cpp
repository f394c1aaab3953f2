// Lower-level controller files: names, the snapshot list, and the questions of save, "&Сохранить для
// НУ" and controller deletion, answered by a scripted user, on real files in a temporary folder.
#include "apps/designer/core/lowlevel_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "apps/designer/core/device_checksums.h"
#include "apps/designer/designer_fixture.h"
#include "ui/pel/fakes.h"

namespace designertest {
namespace {

using designer::TLowLevelSnapshot;
using pel::MsgKind;
namespace fs = std::filesystem;

TEST(LowLevelFileName, InTheProjectFolderInUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mill1", "MILL1.QVC"},         {"LongControllerName", "LONGCONT.QVC"},
      {"мельница12", "МЕЛЬНИЦА.QVC"},  // eight characters, not bytes
      {"a/../b", "A_.._B.QVC"},       {"..\\..\\x", ".._.._X.QVC"},
      {"a\tb\x7f", "A_B_.QVC"},       {"/", "_.QVC"},
  };
  for (const auto& [name, file] : cases) {
    const fs::path p = designer::LowLevelFileName("/data/plant/Plant.QVP", name);
    EXPECT_EQ(p.parent_path(), fs::path("/data/plant")) << name;
    EXPECT_EQ(p.filename(), file) << name;
  }
  // Without a file name, or without a folder in it: the current folder.
  EXPECT_EQ(designer::LowLevelFileName("", "Mill1"), (fs::current_path() / "MILL1.QVC").string());
  EXPECT_EQ(designer::LowLevelFileName("Plant.QVP", "Mill1"), (fs::current_path() / "MILL1.QVC").string());
  EXPECT_EQ(designer::LowLevelNamePart("LongControllerName"), "LongCont");
}

TEST(LowLevelSnapshotList, EntriesMoveWithControllerNumbers) {
  TLowLevelSnapshot list;
  ASSERT_EQ(list.Count(), 16);
  for (int n = 1; n <= 3; ++n) list.Entries[size_t(n)] = {"K" + std::to_string(n), uint32_t(n)};
  list.RemoveEntry(2);
  EXPECT_EQ(list.Count(), 16);
  EXPECT_EQ(list.At(2).Text, "K3");
  EXPECT_EQ(list.At(15), designer::TLowLevelEntry{});
  list.InsertEntry(1);
  EXPECT_EQ(list.Count(), 17);
  EXPECT_EQ(list.At(1), designer::TLowLevelEntry{});
  EXPECT_EQ(list.At(2).Text, "K1");
  EXPECT_EQ(list.At(3).Text, "K3");
  EXPECT_EQ(list.At(40), designer::TLowLevelEntry{});
}

class LowLevelFiles : public DesignerProject {
protected:
  // The baseline of a load or save: checksums, then the snapshot.
  void TakeBaseline() {
    designer::ComputeDeviceChecksums(prj);
    designer::SnapshotLowLevelDevices(prj, baseline);
  }
  void Save() {
    designer::ComputeDeviceChecksums(prj);
    designer::SaveChangedLowLevelDevices(prj, baseline, ui);
  }
  static std::string DeleteQuestion(const char* name, const char* file) {
    return std::string("Контролер ") + name + " требует удаления проекта НУ (" + file +
           "). Удалить вариант для НУ?";
  }
  static std::string SaveQuestion(const char* text, const char* file) {
    return std::string("Контролер ") + text + " был изменен и требует сохранения на НУ (" + file +
           "). Сохранить для НУ?";
  }
  TLowLevelSnapshot baseline;
  peltest::FakeUi ui;
};

TEST_F(LowLevelFiles, SnapshotTakesNamePartAndChecksum) {
  AddDevice(1, "LongControllerName");
  TDevice* su = AddDevice(2, "Server");
  su->Flags |= fbOnlySU;
  TakeBaseline();
  EXPECT_EQ(baseline.At(0), designer::TLowLevelEntry{});
  EXPECT_EQ(baseline.At(1).Text, "LongCont");
  EXPECT_EQ(baseline.At(1).Value, uint32_t(prj.Devices[1]->QvcCrc32));
  EXPECT_NE(prj.Devices[1]->QvcCrc32, 0);
  EXPECT_EQ(baseline.At(2).Text, "Server");
  EXPECT_FALSE(baseline.At(2).Value.has_value());
  EXPECT_EQ(baseline.At(3), designer::TLowLevelEntry{});
  // A controller without a name cannot have a file: shown, and the entry stays empty.
  prj.Devices[1]->Name.clear();
  designer::SnapshotLowLevelDevice(prj, baseline, 1);
  EXPECT_EQ(baseline.At(1), designer::TLowLevelEntry{});
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(LowLevelFiles, RenameAsksToDeleteTheOldFileThenToSaveTheNew) {
  AddDevice(1, "Mill1");
  AddDevice(2, "Kiln");
  TakeBaseline();
  Touch("MILL1.QVC");
  prj.Devices[1]->Name = "Mill2";
  ui.Expect(MsgKind::Warning, DeleteQuestion("Mill2", "MILL1.QVC"), pel::mbYes);
  ui.Expect(MsgKind::Warning, SaveQuestion("Mill2", "MILL2.QVC"), pel::mbYes);
  Save();
  EXPECT_FALSE(Exists("MILL1.QVC"));
  EXPECT_TRUE(Exists("MILL2.QVC"));
  EXPECT_FALSE(Exists("KILN.QVC"));  // unchanged: not asked, not written
  EXPECT_GT(fs::file_size(dir / "MILL2.QVC"), 20u);
}

TEST_F(LowLevelFiles, RenameWithoutAnOldFileAsksOnlyToSave) {
  AddDevice(1, "Mill1");
  TakeBaseline();
  prj.Devices[1]->Name = "Mill2";
  ui.Expect(MsgKind::Warning, SaveQuestion("Mill2", "MILL2.QVC"), pel::mbNo);
  Save();
  EXPECT_FALSE(Exists("MILL2.QVC"));
}

TEST_F(LowLevelFiles, ChangedSettingAsksOnlyToSave) {
  AddDevice(1, "Mill1");
  TakeBaseline();
  Touch("MILL1.QVC");
  prj.Devices[1]->SaveSettingsPeriod = 30000;
  ui.Expect(MsgKind::Warning, SaveQuestion("Mill1", "MILL1.QVC"), pel::mbYes);
  Save();
  EXPECT_NE(peltest::ReadFile(dir / "MILL1.QVC"), "old");
  EXPECT_TRUE(Exists("MILL1.BAK"));  // the safe save kept the previous file
}

TEST_F(LowLevelFiles, FlaggedMiddleLevelOnlyAsksOnlyToDelete) {
  AddDevice(1, "Mill1");
  TakeBaseline();
  Touch("MILL1.QVC");
  prj.Devices[1]->Flags |= fbOnlySU;
  ui.Expect(MsgKind::Warning, DeleteQuestion("Mill1", "MILL1.QVC"), pel::mbYes);
  Save();
  EXPECT_FALSE(Exists("MILL1.QVC"));
}

TEST_F(LowLevelFiles, RemovedControllerShowsTheBaselineName) {
  AddDevice(1, "Mill1");
  AddDevice(2, "Kiln");
  TakeBaseline();
  Touch("KILN.QVC");
  prj.DeleteDevice(2);
  ui.Expect(MsgKind::Warning, DeleteQuestion("Kiln", "KILN.QVC"), pel::mbNo);
  Save();
  EXPECT_TRUE(Exists("KILN.QVC"));
}

TEST_F(LowLevelFiles, NothingChangedAsksNothing) {
  AddDevice(1, "Mill1");
  TDevice* su = AddDevice(2, "Server");
  su->Flags |= fbOnlySU;
  TakeBaseline();
  Touch("MILL1.QVC");
  su->SaveSettingsPeriod = 30000;  // a middle-level controller's settings carry no file
  Pls(1)->Tm0 = 999;               // a tuning value, which the lower level keeps itself
  Save();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(peltest::ReadFile(dir / "MILL1.QVC"), "old");
}

TEST_F(LowLevelFiles, NamesSharingEightCharactersWriteNothing) {
  AddDevice(1, "LongControllerA");
  AddDevice(2, "Other");
  TakeBaseline();
  prj.Devices[2]->Name = "LongControllerB";
  ui.Expect(
      MsgKind::Warning,
      "Контролеры LongControllerA и LongControllerB дают один файл НУ (LONGCONT.QVC). Файл не записан.");
  Save();
  EXPECT_FALSE(Exists("LONGCONT.QVC"));
  // The controller that did not change gets the same answer from "&Сохранить для НУ".
  ui.Expect(
      MsgKind::Warning,
      "Контролеры LongControllerA и LongControllerB дают один файл НУ (LONGCONT.QVC). Файл не записан.");
  EXPECT_FALSE(designer::SaveLowLevelDevice(prj, prj.Devices[1], baseline, ui));
  EXPECT_FALSE(Exists("LONGCONT.QVC"));
  EXPECT_EQ(designer::LowLevelFileSharer(prj, prj.Devices[2]), prj.Devices[1]);
  prj.Devices[1]->Flags |= fbOnlySU;  // never has a file: shares none
  EXPECT_EQ(designer::LowLevelFileSharer(prj, prj.Devices[2]), nullptr);
}

TEST_F(LowLevelFiles, NameWithSeparatorsStaysInTheFolder) {
  AddDevice(1, "a/../b");
  TakeBaseline();
  prj.Devices[1]->SaveSettingsPeriod = 30000;
  ui.Expect(MsgKind::Warning, SaveQuestion("a/../b", "A_.._B.QVC"), pel::mbYes);
  Save();
  EXPECT_TRUE(Exists("A_.._B.QVC"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "B.QVC"));
}

TEST_F(LowLevelFiles, SaveForTheLowerLevel) {
  EXPECT_FALSE(designer::SaveLowLevelDevice(prj, nullptr, baseline, ui));
  EXPECT_EQ(ui.beeps, 1);

  TDevice* su = AddDevice(1, "Server");
  su->Flags |= fbOnlySU;
  TDevice* mill = AddDevice(2, "Mill1");
  TakeBaseline();
  int prepared = 0;
  ui.Expect(
      MsgKind::Warning,
      "Контролер Server не может быть сохранен для НУ, поскольку имеет флаг \"выполнять только на СУ\".",
      pel::mbCancel);
  EXPECT_FALSE(designer::SaveLowLevelDevice(prj, su, baseline, ui, [&] { ++prepared; }));
  EXPECT_EQ(prepared, 0);
  EXPECT_FALSE(Exists("SERVER.QVC"));

  // Written after the preparation; its entry is taken again, so the next save does not ask for it.
  mill->SaveSettingsPeriod = 30000;
  EXPECT_TRUE(designer::SaveLowLevelDevice(prj, mill, baseline, ui, [&] {
    ++prepared;
    designer::ComputeDeviceChecksums(prj);
  }));
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(Exists("MILL1.QVC"));
  Save();
  EXPECT_EQ(ui.asked.size(), 1u) << "a question after the lower-level save";
}

TEST_F(LowLevelFiles, DeletingControllerTwoOfThreeShiftsTheEntries) {
  AddDevice(1, "K1");
  AddDevice(2, "K2");
  AddDevice(3, "K3");
  TakeBaseline();
  Touch("K2.QVC");
  Touch("K3.QVC");
  ui.Expect(MsgKind::Warning,
            "Контролер K2 требует удаления варианта для НУ (K2.QVC). Удалить вариант для НУ?", pel::mbYes);
  designer::DeleteDevice(prj, prj.Devices[2], baseline, ui);
  EXPECT_FALSE(Exists("K2.QVC"));
  ASSERT_NE(prj.Devices[2], nullptr);
  EXPECT_EQ(prj.Devices[2]->Name, "K3");
  EXPECT_EQ(prj.Devices[3], nullptr);
  EXPECT_EQ(baseline.At(2).Text, "K3");
  EXPECT_EQ(baseline.At(3), designer::TLowLevelEntry{});
  EXPECT_EQ(baseline.Count(), 16);
  // K3 keeps its file name: its file is not offered for deletion; its number is part of its settings,
  // so only the save question comes.
  ui.Expect(MsgKind::Warning, SaveQuestion("K3", "K3.QVC"), pel::mbNo);
  Save();
  EXPECT_TRUE(Exists("K3.QVC"));

  // Without its file, deleting asks nothing.
  designer::DeleteDevice(prj, prj.Devices[1], baseline, ui);
  EXPECT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(baseline.At(1).Text, "K3");
}

}  // namespace
}  // namespace designertest
