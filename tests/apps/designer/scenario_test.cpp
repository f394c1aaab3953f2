// One working session through the main window on the offscreen platform, with the real catalogue: a
// project named on the command line, blocks added from the Add menu, one renamed, a run on hand-driven
// ticks, Ctrl+F2, Ctrl+S; the saved file read back lists the same as the project saved.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStandardItemModel>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/designer/core/saver.h"
#include "apps/designer/core/text_export.h"
#include "apps/designer/view/qvprjform.h"
#include "apps/designer/view/run_commands.h"
#include "blocks/block_families.h"
#include "blocks/catalogue/catalogue.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "support/golden.h"
#include "ui/pel/fakes.h"
#include "ui/pel/qtfixture.h"
#include "vante/datetime.h"

namespace {

namespace fs = std::filesystem;
using designer::TPrjForm;

class Scenario : public ::testing::Test {
protected:
  void SetUp() override {
    peltest::App();
    dir = fs::temp_directory_path() / ("kest_designer_scenario_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    ::setenv("KEST_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
    blocks::StartBlockTypes();
    blocks::RegisterCatalogue();
    kolt::InstallCatalogueHooks();
    sink = [this](const std::string& text) { errors.push_back(text); };
    errorScope = std::make_unique<kolt::ThreadErrorSinkScope>(sink);
  }
  void TearDown() override {
    form.reset();
    Pump();
    errorScope.reset();
    kolt::MainProject().Clear();
    kolt::SetCurrentProject(nullptr);
    kolt::ResetKernelState();
    kolt::ResetCatalogueForTests();
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // The project file as the kernel writes it: one controller with one empty aggregate.
  std::string WriteFixture() {
    const std::string file = (dir / "Цех.qvp").string();
    kolt::TProject p;
    {
      kolt::ProjectScope scope(&p);
      kolt_test::Builder build(p);
      kolt::TDevice* dev = build.Device(1, "Печь");
      build.Agr(dev, 1, "Горелка", 0);
      kolt::SaveProjectFile(p, file);
    }
    p.Clear();
    return file;
  }
  // A new main window started as with the file on the command line.
  void Open(const std::string& file) {
    form = std::make_unique<TPrjForm>(ui);
    form->resize(1100, 600);
    form->StartUp({file});
    Pump();
  }
  // The Add menu as it opens on the block's node.
  void PopupOn(kolt::TFB* fb) {
    QStandardItem* node = form->FindFBNode(fb);
    ASSERT_NE(node, nullptr);
    form->SelectNode(node);
    form->ShowSelectedFB();
    emit form->TreePopup()->aboutToShow();
  }
  // Chooses the type's entry of the Add menu; the entry must be offered.
  void Add(const char* typeName) {
    const auto& catalogue = kolt::FBTypeCatalogue();
    for (QAction* a : form->AddMenu()->findChildren<QAction*>()) {
      const int tag = a->property("tag").isValid() ? a->property("tag").toInt() : -1;
      if (tag >= 0 && size_t(tag) < catalogue.size() && catalogue[size_t(tag)]->TypeName == typeName) {
        ASSERT_TRUE(a->isVisible()) << typeName;
        a->trigger();
        return;
      }
    }
    FAIL() << "no entry " << typeName;
  }
  // A menu command through its item, which must carry the key.
  void Command(const char* item, const char* key) {
    QAction* a = form->Item(item);
    ASSERT_NE(a, nullptr) << item;
    EXPECT_EQ(a->shortcut(), QKeySequence(key)) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
  }
  static std::string Listing() {
    designer::TSaveText text;
    text.WriteProject();
    return text.Text();
  }

  fs::path dir;
  peltest::FakeUi ui;
  std::unique_ptr<TPrjForm> form;
  std::vector<std::string> errors;
  std::function<void(const std::string&)> sink;
  std::unique_ptr<kolt::ThreadErrorSinkScope> errorScope;
};

TEST_F(Scenario, AnEditedRunAndSavedProjectReadsBackAsSaved) {
  const std::string file = WriteFixture();
  Open(file);
  kolt::TProject& prj = kolt::MainProject();
  EXPECT_EQ(prj.FileName, file);
  kolt::TDevice* dev = prj.Devices[1];
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Name, "Печь");
  EXPECT_FALSE(form->Saver().IsProjectModified()) << "just loaded";

  // An aggregate on the controller's node goes first (the loaded one moves up), a port in it and a
  // vector after the port.
  PopupOn(dev);
  Add("PAgr");
  kolt::TAgr* agr = dev->Agrs[1];
  ASSERT_NE(agr, nullptr);
  ASSERT_NE(dev->Agrs[2], nullptr);
  EXPECT_EQ(dev->Agrs[2]->Name, "Горелка");
  PopupOn(agr);
  Add("PComPort");
  ASSERT_EQ(agr->Count(), 1);
  kolt::TFB* port = agr->FBAt(1);
  PopupOn(port);
  Add("PFBUniVector");
  ASSERT_EQ(agr->Count(), 2);
  kolt::TFB* vector = agr->FBAt(2);
  ASSERT_NE(vector, nullptr);
  EXPECT_NE(vector, port);

  // Renamed in the tree: a name with a dot is refused, a Cyrillic one taken.
  QStandardItem* node = form->FindFBNode(vector);
  ASSERT_NE(node, nullptr);
  node->setText("Вектор.1");
  EXPECT_NE(vector->Name, "Вектор.1");
  node->setText("Вектор_1");
  EXPECT_EQ(vector->Name, "Вектор_1");
  EXPECT_TRUE(form->Saver().IsProjectModified());

  // F9, then passes on hand-driven ticks: the controller leaves its first scan and serves its
  // aggregates.
  Command("InitItem", "F9");
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  EXPECT_TRUE(form->RunTimer().isActive());
  for (int pass = 0; pass < 5; ++pass) {
    kolt_rec::ManualTime::Advance(1);
    form->RunCommands().Control().TimerTick();
  }
  EXPECT_EQ(dev->FirstScan, 0);
  EXPECT_EQ(dev->Status, 7) << "served its aggregates";

  // Ctrl+F2: stopped, without the stopped message.
  Command("StopItem", "Ctrl+F2");
  EXPECT_EQ(kolt::ProjectRunning.load(), 0);
  EXPECT_FALSE(form->RunTimer().isActive());
  EXPECT_TRUE(ui.asked.empty()) << ui.asked.front();

  // Ctrl+S writes the file it was opened from, without a dialog; the changed controller's lower-level
  // file is offered and written beside it.
  const auto before = fs::last_write_time(file);
  ui.Expect(pel::MsgKind::Warning,
            "Контролер Печь был изменен и требует сохранения на НУ (ПЕЧЬ.QVC). Сохранить для НУ?",
            pel::mbYes);
  Command("SaveItem", "Ctrl+S");
  EXPECT_TRUE(ui.fileRequests.empty());
  EXPECT_EQ(ui.asked.size(), 1u);
  EXPECT_NE(fs::last_write_time(file), before);
  EXPECT_TRUE(fs::exists(dir / "ПЕЧЬ.QVC"));
  EXPECT_FALSE(form->Saver().IsProjectModified()) << "just saved";
  const std::string saved = Listing();

  // Read back in a new window: the same listing, the golden one, and nothing to save.
  form.reset();
  Pump();
  kolt::MainProject().Clear();
  Open(file);
  EXPECT_EQ(kolt::MainProject().FileName, file);
  const std::string loaded = Listing();
  EXPECT_TRUE(testsupport::ExpectSameAsGolden(saved, loaded, "listing after reading back"));
  EXPECT_TRUE(
      testsupport::ExpectGoldenFile(fs::path(KEST_TEST_DATA) / "designer" / "scenario_listing.txt", loaded));
  EXPECT_FALSE(form->Saver().IsProjectModified()) << "read back";
  EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
