/*
 * Exercises the project loader on real files in a test folder. Each test writes a project or
 * library with WriteProject, then calls LoadProjectFile in one load mode or calls StartUp. It then
 * checks the current project, its file name, the recent list the fake host keeps, the saver's
 * modified state, and the blocks handed to ShowAfterLoad. The fixture builds the loader over the
 * ui, windows, host and saver made by DesignerFiles, and drops it before the base tear-down.
 * Questions are answered ahead of time through ui.Expect, and file dialogs through ui.fileAnswers.
 */
#include "apps/designer/core/loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "files_fixture.h"
#include "kolt/files/qvprjfile.h"
#include "vante/exceptions.h"

namespace designertest {
namespace {

using designer::LoadMode;
using pel::MsgKind;

class Loader : public DesignerFiles {
protected:
  void SetUp() override {
    DesignerFiles::SetUp();
    // The loader can only be built after the base SetUp, because it is given ui, *windows, host
    // and *saver from the base fixture.
    loader = std::make_unique<designer::TProjectLoader>(ui, *windows, host, *saver);
    // Each call appends its block, so a test sees both how often the loader asked to show
    // something and what it was; a plain load passes nullptr.
    loader->ShowAfterLoad = [this](TFB* fb) { afterLoad.push_back(fb); };
  }
  void TearDown() override {
    // The loader was built over the base fixture's objects, so it is released before the base
    // tear-down.
    loader.reset();
    DesignerFiles::TearDown();
  }
  // Writes a project file built by fill (given the project, current for the call).
  void WriteProject(const std::string& name,
                    const std::function<void(TProject&, kolt_test::Builder&)>& fill) {
    // A separate project is made current through ProjectScope while it is built and saved, so the
    // project under test stays untouched; Clear empties it before it goes out of scope.
    TProject other;
    ProjectScope scope(&other);
    kolt_test::Builder b(other);
    fill(other, b);
    SaveProjectFile(other, File(name));
    other.Clear();
  }
  // One controller only on the middle level with aggregate 1 holding blocks of the given names.
  static void OneDevice(TProject&, kolt_test::Builder& b, const char* dev, std::vector<const char*> blocks) {
    // Controller 1 is marked with fbOnlySU. Aggregate 1 is named "Lib" with 4 positions. The
    // blocks take positions 1, 2, … in list order, so {"Pump", "Valve"} puts Pump at 1 and Valve
    // at 2.
    TDevice* d = b.Device(1, dev);
    d->Flags |= fbOnlySU;
    b.Agr(d, 1, "Lib", 4);
    int pos = 1;
    for (const char* n : blocks) b.Block<kolt_test::TTestFB>(d, 1, pos++, n, kolt_test::kTestSub);
  }
  // By default the controller holds a single block named P.
  void WriteDevice(const std::string& name, const char* dev, std::vector<const char*> blocks = {"P"}) {
    WriteProject(name, [&](TProject& p, kolt_test::Builder& b) { OneDevice(p, b, dev, blocks); });
  }

  std::unique_ptr<designer::TProjectLoader> loader;
  std::vector<TFB*> afterLoad;
};

// A plain load sets the file name, enters the file on the recent list and leaves the project
// unmodified, since the loaded state is the new baseline.
TEST_F(Loader, LoadTakesTheFileAndANewBaseline) {
  WriteDevice("plant.qvp", "Kiln");
  loader->LoadProjectFile(File("plant.qvp"), designer::lmLoad);
  EXPECT_EQ(Prj().FileName, File("plant.qvp"));
  ASSERT_NE(Prj().Devices[1], nullptr);
  EXPECT_EQ(Prj().Devices[1]->Name, "Kiln");
  EXPECT_EQ(host.recent, std::vector<std::string>{File("plant.qvp")});
  EXPECT_FALSE(saver->IsProjectModified());
  // ShowAfterLoad ran once, with nothing to select after a whole-project load.
  EXPECT_EQ(afterLoad, std::vector<TFB*>{nullptr});
  EXPECT_GE(host.rebuilds, 1);
}

TEST_F(Loader, OnlyAnExactQvcExtensionNamesTheController) {
  WriteDevice("plant.QVC", "Stored");
  WriteDevice("other.qvc", "Stored");
  loader->LoadProjectFile(File("plant.QVC"), designer::lmLoad);
  // With the upper-case ".QVC" extension, the controller takes the file's stem "plant" instead of
  // the name stored in the file.
  EXPECT_EQ(Prj().Devices[1]->Name, "plant");
  loader->LoadProjectFile(File("other.qvc"), designer::lmLoad);
  // With the lower-case ".qvc" extension, the stored name stays.
  EXPECT_EQ(Prj().Devices[1]->Name, "Stored");
}

// A file that cannot be read: shown, the project takes no file name (Save goes to Save As and cannot
// write the cut project over the file), and the file stays at the top of the recent list.
TEST_F(Loader, UnreadableFileLeavesTheProjectWithoutAFileName) {
  // The file is written in binary mode, so the byte comparison at the end sees exactly this text.
  std::ofstream(dir / "broken.qvp", std::ios::binary) << "this is no project file at all";
  // Both a first load and a reread are tried. Each round first loads good.qvp, so there is a file
  // name that the failed load must drop.
  for (LoadMode mode : {designer::lmLoad, designer::lmReread}) {
    WriteDevice("good.qvp", "Good");
    loader->LoadProjectFile(File("good.qvp"), designer::lmLoad);
    // Both message channels are emptied so the check below counts only the broken file's message.
    ui.errors.clear();
    shown.clear();
    loader->LoadProjectFile(File("broken.qvp"), mode);
    // The kernel reports a damaged record itself; anything else comes out of the loader and is shown.
    EXPECT_EQ(ui.errors.size() + shown.size(), 1u) << mode;
    EXPECT_EQ(Prj().FileName, "") << mode;
    EXPECT_EQ(host.recent.back(), File("broken.qvp"));
    ASSERT_NE(Prj().Devices[1], nullptr);
    // An empty answer cancels the file dialog that Save opens.
    ui.fileAnswers.push_back({});
    saver->Save();  // goes to Save As, which is cancelled
    // Save had to ask for a name, because the failed load left the file name empty.
    EXPECT_EQ(ui.fileRequests.back().kind, pel::FileDialogKind::Save);
  }
  // After both rounds the broken file still holds its original text, so nothing was written over
  // it.
  EXPECT_EQ(
      std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir / "broken.qvp")), {}),
      "this is no project file at all");
}

// An append keeps the project's file name (a.qvp b.qvp on the command line gives a project named a)
// and only puts the appended file on the recent list; what it brings counts as a change.
TEST_F(Loader, CommandLineLoadsTheFirstAndAppendsTheRest) {
  WriteDevice("a.qvp", "KA");
  WriteDevice("b.qvp", "KB");
  // The first file is loaded and the second is appended to it.
  loader->StartUp({File("a.qvp"), File("b.qvp")}, "");
  EXPECT_EQ(Prj().FileName, File("a.qvp"));
  EXPECT_EQ(Prj().DeviceCount(), 2);
  EXPECT_EQ(Prj().Devices[2]->Name, "KB");
  // Both files go on the recent list, in the order they were loaded.
  EXPECT_EQ(host.recent, (std::vector<std::string>{File("a.qvp"), File("b.qvp")}));
  // The appended controller counts as a change, so the save question names project "a"; Cancel
  // makes AskSaveProject return false.
  ui.Expect(MsgKind::Warning, "Проект a был изменен. Сохранить?", pel::mbCancel);
  EXPECT_FALSE(saver->AskSaveProject());
  // Without files: the most recent file, or the empty project as the baseline.
  loader->StartUp({}, File("b.qvp"));
  EXPECT_EQ(Prj().FileName, File("b.qvp"));
  EXPECT_EQ(loader->OpenFolder, dir.string());
  windows->NewProject();
  // With neither files nor a recent name, the empty project from NewProject stays, unmodified, as
  // the baseline.
  loader->StartUp({}, "");
  EXPECT_EQ(Prj().Devices[1]->Name, "NewDevice1");
  EXPECT_FALSE(saver->IsProjectModified());
}

TEST_F(Loader, CancelAtTheSaveQuestionChangesNothing) {
  WriteDevice("a.qvp", "KA");
  AddDevice(1, "Mine");
  // The project has no file name, so its name in the question is empty, which leaves the double
  // space.
  ui.Expect(MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbCancel);
  // Cancel ends the open before any file dialog, so the project keeps Mine.
  EXPECT_FALSE(loader->OpenProjectDialog());
  EXPECT_EQ(Prj().Devices[1]->Name, "Mine");
  EXPECT_TRUE(ui.fileRequests.empty());
  // No: the dialog opens with the project filter first.
  ui.Expect(MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbNo);
  // The answer picks a.qvp with filter index 0.
  ui.fileAnswers.push_back({File("a.qvp"), 0});
  EXPECT_TRUE(loader->OpenProjectDialog());
  EXPECT_EQ(Prj().Devices[1]->Name, "KA");
  EXPECT_EQ(ui.fileRequests[0].filters.size(), 4u);
  // Four filters are offered, and the project mask comes first.
  EXPECT_EQ(ui.fileRequests[0].filters[0].mask, "*.qvp");
}

// Refusals: the texts, nothing changes, and the project is still restarted, recompiled and rebuilt.
TEST_F(Loader, LibraryAndReplaceRefusals) {
  struct Case {
    LoadMode mode;
    const char* file;
    // select chooses what is selected when the load is asked for; cases 0 and 1 for a library test
    // both no selection and a controller.
    int select;  // 0 none, 1 controller, 2 aggregate, 3 block
    const char* text;
  };
  WriteDevice("lib.qvl", "L");
  WriteProject("two.qvl", [](TProject&, kolt_test::Builder& b) {
    b.Agr(b.Device(1, "L1"), 1, "A", 1);
    b.Agr(b.Device(2, "L2"), 1, "A", 1);
  });
  WriteProject("aggs.qvl", [](TProject&, kolt_test::Builder& b) {
    TDevice* d = b.Device(1, "L1");
    b.Agr(d, 1, "A", 1);
    b.Agr(d, 2, "B", 1);
  });
  WriteDevice("other.qvp", "Other");
  const Case cases[] = {
      {designer::lmAddLibrary, "lib.qvl", 1, "Добавлять из библиотеки можно только в агрегаты"},
      {designer::lmAddLibrary, "lib.qvl", 0, "Добавлять из библиотеки можно только в агрегаты"},
      {designer::lmReplaceDevice, "other.qvp", 2, "Заменять из файла можно только контроллеры"},
      {designer::lmReplaceDevice, "other.qvp", 3, "Заменять из файла можно только контроллеры"},
      {designer::lmAddLibrary, "two.qvl", 2, "В библиотечном проекте должен быть только один контроллер"},
      {designer::lmAddLibrary, "aggs.qvl", 2, "В библиотечном проекте должен быть только один агрегат"},
      {designer::lmReplaceDevice, "other.qvp", 1, "В проекте other нет контроллера Mine"},
  };
  for (const Case& c : cases) {
    // Each round starts from a controller named Mine with a known file name, so the checks can see
    // that the refusal kept both.
    TDevice* dev = AddDevice(1, "Mine");
    Prj().FileName = File("mine.qvp");
    // Maps the select code to the selection: the controller, its aggregate 1, that aggregate's
    // first block, or nothing.
    TFB* sel = c.select == 1   ? static_cast<TFB*>(dev)
               : c.select == 2 ? static_cast<TFB*>(dev->Agrs[1])
               : c.select == 3 ? dev->Agrs[1]->FBAt(1)
                               : nullptr;
    shown.clear();
    const int rebuilds = host.rebuilds;
    afterLoad.clear();
    // Only a replace aimed at a controller passes the selection check. It then finds no controller
    // named Mine in other.qvp, and that ends in EAbort instead of a normal return.
    if (c.select == 1 && c.mode == designer::lmReplaceDevice)
      EXPECT_THROW(loader->LoadProjectFile(File(c.file), c.mode, sel), vante::EAbort);
    else
      loader->LoadProjectFile(File(c.file), c.mode, sel);
    // Each refusal shows exactly its own text, once.
    EXPECT_EQ(shown, std::vector<std::string>{c.text}) << c.file;
    EXPECT_EQ(Prj().DeviceCount(), 1) << c.file;
    EXPECT_EQ(Prj().Devices[1], dev) << c.file;
    EXPECT_EQ(dev->Agrs[1]->FBAt(1)->Name, "P") << c.file;
    EXPECT_TRUE(dev->Agrs[1]->Libraries.empty()) << c.file;
    EXPECT_EQ(Prj().FileName, File("mine.qvp"));
    // A refusal still rebuilds exactly once.
    EXPECT_EQ(host.rebuilds, rebuilds + 1) << c.file;
    // ShowAfterLoad gets back the same selection, so the view returns to where it was.
    EXPECT_EQ(afterLoad, std::vector<TFB*>{sel}) << c.file;
  }
}

TEST_F(Loader, LibraryAddedTwiceIsListedOnce) {
  // The library sits in a subfolder of the project folder, so it is listed by its path relative to
  // mine.qvp's folder, "libs/pump.qvl".
  std::filesystem::create_directories(dir / "libs");
  WriteDevice("libs/pump.qvl", "L", {"Pump", "Valve"});
  TDevice* dev = AddDevice(1, "Mine");
  Prj().FileName = File("mine.qvp");
  TAgr* agr = dev->Agrs[1];
  // The aggregate is passed as the selection that receives the library's blocks.
  loader->LoadProjectFile(File("libs/pump.qvl"), designer::lmAddLibrary, agr);
  EXPECT_EQ(agr->Libraries, std::vector<std::string>{"libs/pump.qvl"});
  EXPECT_NE(agr->FindFBByName("Pump"), nullptr);
  EXPECT_NE(agr->FindFBByName("Valve"), nullptr);
  // Adding a library leaves the project's file name as it was.
  EXPECT_EQ(Prj().FileName, File("mine.qvp")) << "a library is no project file name";
  // Again: the names clash; Cancel keeps the aggregate, Yes takes the library over once more.
  ui.Expect(MsgKind::Confirmation, "В агрегате уже имеются ФБ, одноимённые библиотечным. \r\nЗАМЕНИТЬ их?",
            pel::mbCancel);
  // Cancel at the name-clash question leaves the aggregate and its library list as they were.
  loader->LoadProjectFile(File("libs/pump.qvl"), designer::lmAddLibrary, agr);
  ui.Expect(MsgKind::Confirmation, "В агрегате уже имеются ФБ, одноимённые библиотечным. \r\nЗАМЕНИТЬ их?",
            pel::mbYes);
  // Yes takes over the same-named blocks, and the library path is still listed only once.
  loader->LoadProjectFile(File("libs/pump.qvl"), designer::lmAddLibrary, agr);
  EXPECT_EQ(agr->Libraries, std::vector<std::string>{"libs/pump.qvl"});
  int pumps = 0;
  // Positions run from 1 to Count, and empty positions are skipped. Exactly one Pump means the
  // clashing block was replaced, not placed beside a second copy.
  for (int p = 1; p <= agr->Count(); ++p)
    if (agr->FBAt(p) && agr->FBAt(p)->Name == "Pump") ++pumps;
  EXPECT_EQ(pumps, 1);
  // Taking the library in marks the project as modified.
  EXPECT_TRUE(saver->IsProjectModified());
}

TEST_F(Loader, ReplaceTakesTheSameNamedControllerAndAppendKeepsTheName) {
  WriteProject("new.qvp", [](TProject&, kolt_test::Builder& b) {
    TDevice* d = b.Device(1, "Other");
    b.Agr(d, 1, "A", 1);
    TDevice* m = b.Device(2, "Mine");
    m->Flags |= fbOnlySU;
    // In the file, Mine is controller 2 and holds an aggregate named Fresh, so the replace has to
    // match by name, not by number.
    b.Agr(m, 1, "Fresh", 2);
  });
  TDevice* dev = AddDevice(1, "Mine");
  AddDevice(2, "Second");
  Prj().FileName = File("mine.qvp");
  // The selected controller, number 1, is replaced by the file's controller of the same name;
  // controller 2, Second, is not touched.
  loader->LoadProjectFile(File("new.qvp"), designer::lmReplaceDevice, dev);
  ASSERT_NE(Prj().Devices[1], nullptr);
  EXPECT_EQ(Prj().Devices[1]->Name, "Mine");
  EXPECT_EQ(Prj().Devices[1]->Agrs[1]->Name, "Fresh");
  EXPECT_EQ(Prj().Devices[2]->Name, "Second");
  // The replaced controller is the one handed to ShowAfterLoad.
  EXPECT_EQ(afterLoad, std::vector<TFB*>{Prj().Devices[1]});
  EXPECT_EQ(Prj().FileName, File("mine.qvp"));
  EXPECT_TRUE(host.recent.empty()) << "a replace puts nothing on the recent list";

  loader->LoadProjectFile(File("new.qvp"), designer::lmAppend);
  // The append adds both of the file's controllers after the two already present, which gives 4.
  EXPECT_EQ(Prj().DeviceCount(), 4);
  EXPECT_EQ(Prj().FileName, File("mine.qvp"));
  EXPECT_EQ(host.recent, std::vector<std::string>{File("new.qvp")});
}

}  // namespace
}  // namespace designertest
