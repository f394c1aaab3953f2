// The run and edit commands in the main window with the real catalogue, on the offscreen platform; the
// Add menu and a running project are grabbed to PNG files in the test's folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "apps/designer/view/edit_commands.h"
#include "apps/designer/view/qvprjform.h"
#include "blocks/block_families.h"
#include "blocks/catalogue/catalogue.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "ui/pel/fakes.h"
#include "ui/pel/qtfixture.h"
#include "vante/datetime.h"

namespace {

namespace fs = std::filesystem;
using namespace designer;

// Each test gets the offscreen Qt application, its own folder and registry, a fixed clock, the
// real block types and catalogue, and a main project whose controller 1 holds an empty aggregate
// A1, with the form's tree built over it.
class EditView : public ::testing::Test {
protected:
  void SetUp() override {
    peltest::App();
    dir = fs::temp_directory_path() / ("kest_designer_edit_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    ::setenv("KEST_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // The kernel's clock is fixed at one moment for the whole test.
    kolt_rec::ManualTime::Install(vante::EncodeDateTime({2026, 3, 14, 10, 0, 0, 0}));
    blocks::StartBlockTypes();
    blocks::RegisterCatalogue();
    kolt::InstallCatalogueHooks();
    form = std::make_unique<TPrjForm>(ui);
    form->resize(1100, 600);
    kolt_test::Builder b(kolt::MainProject());
    dev = kolt::MainProject().Devices[1];
    agr = b.Agr(dev, 1, "A1", 0);
    kolt::MainProject().FileName = (dir / "Plant.qvp").string();
    form->RebuildTree();
  }
  // The form goes first, and pending events are handled a few times while the main project still
  // exists; only then is the project cleared and the kernel and catalogue reset.
  void TearDown() override {
    form.reset();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    kolt::MainProject().Clear();
    kolt::SetCurrentProject(nullptr);
    kolt::ResetKernelState();
    kolt::ResetCatalogueForTests();
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  // The node's block shown and the popup's contents made as when it opens.
  void Popup(kolt::TFB* fb) {
    QStandardItem* node = form->FindFBNode(fb);
    ASSERT_NE(node, nullptr);
    form->SelectNode(node);
    form->ShowSelectedFB();
    // Emitting aboutToShow by hand makes the popup fill and hide its items as it does when it
    // really opens.
    emit form->TreePopup()->aboutToShow();
  }
  // Visible entry items of the Add menu, and whether a visible submenu has no visible entry.
  void Offered(QMenu* menu, std::vector<kolt::TFBTypeEntry*>& out, bool& emptyShown) {
    const auto& catalogue = kolt::FBTypeCatalogue();
    for (QAction* a : menu->actions()) {
      if (!a->isVisible()) continue;
      if (QMenu* sub = a->menu()) {
        const size_t before = out.size();
        Offered(sub, out, emptyShown);
        // Once any visible submenu adds nothing, emptyShown stays true for the rest of the walk,
        // including later calls that reuse the flag.
        emptyShown = emptyShown || out.size() == before;
      } else if (a->property("tag").toInt() >= 0) {
        out.push_back(catalogue[size_t(a->property("tag").toInt())]);
      }
    }
  }
  void Grab(QWidget* w, const char* name) {
    const QPixmap pm = w->grab();
    ASSERT_FALSE(pm.isNull());
    // The image is saved in the system temporary folder, not in dir, so it survives TearDown
    // removing dir.
    const fs::path out = fs::temp_directory_path() / name;
    ASSERT_TRUE(pm.save(QString::fromStdString(out.string()), "PNG"));
  }
  QAction* EntryAction(const char* typeName) {
    const auto& catalogue = kolt::FBTypeCatalogue();
    for (QAction* a : form->AddMenu()->findChildren<QAction*>()) {
      // An action without a tag counts as -1. The tag is checked against the catalogue size before
      // indexing, and the first action whose type name matches is returned.
      const int tag = a->property("tag").isValid() ? a->property("tag").toInt() : -1;
      if (tag >= 0 && size_t(tag) < catalogue.size() && catalogue[size_t(tag)]->TypeName == typeName)
        return a;
    }
    return nullptr;
  }

  fs::path dir;
  peltest::FakeUi ui;
  std::unique_ptr<TPrjForm> form;
  kolt::TDevice* dev = nullptr;
  kolt::TAgr* agr = nullptr;
};

TEST_F(EditView, UnderAControllerTheAddMenuOffersOnlyAggregatesAndControllersWithEmptySubmenusHidden) {
  Popup(dev);
  std::vector<kolt::TFBTypeEntry*> offered;
  bool emptyShown = false;
  Offered(form->AddMenu(), offered, emptyShown);
  ASSERT_FALSE(offered.empty());
  for (kolt::TFBTypeEntry* e : offered)
    EXPECT_TRUE(e->BaseType == kolt::catAggregate || e->BaseType == kolt::catController) << e->TypeName;
  EXPECT_FALSE(emptyShown);
  // Under a controller, SaveLowItem shows and ClearAgrItem hides; under an aggregate it is the
  // other way round.
  EXPECT_TRUE(form->Item("SaveLowItem")->isVisible());
  EXPECT_FALSE(form->Item("ClearAgrItem")->isVisible());
  // Each menu is popped up to be grabbed and then hidden, so the next Popup starts with it closed.
  form->AddMenu()->popup(QPoint(0, 0));
  Grab(form->AddMenu(), "designer_add_menu_controller.png");
  form->AddMenu()->hide();

  Popup(agr);
  offered.clear();
  Offered(form->AddMenu(), offered, emptyShown);
  EXPECT_GT(offered.size(), 20u);
  EXPECT_TRUE(form->Item("ClearAgrItem")->isVisible());
  EXPECT_FALSE(form->Item("SaveLowItem")->isVisible());
  form->AddMenu()->popup(QPoint(0, 0));
  Grab(form->AddMenu(), "designer_add_menu_aggregate.png");
  form->AddMenu()->hide();
}

TEST_F(EditView, AddingAfterTheAggregateNodePutsTheBlockFirstAndShowsIt) {
  Popup(agr);
  QAction* port = EntryAction("PComPort");
  ASSERT_NE(port, nullptr);
  port->trigger();
  ASSERT_EQ(agr->Count(), 1);
  kolt::TFB* fb = agr->FBAt(1);
  ASSERT_NE(fb, nullptr);
  // The new block is named ComPort_ followed by its global id, becomes the detail block and the
  // selected node, and no question is asked.
  EXPECT_EQ(fb->Name, "ComPort_" + std::to_string(fb->GlobalId));
  EXPECT_EQ(kolt::DetailFB, fb);
  EXPECT_EQ(form->NodeBlock(form->SelectedNode()), fb);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(EditView, ARunningProjectShowsItsPropertiesAndCtrlF2StopsWithoutAMessage) {
  Popup(agr);
  EntryAction("PComPort")->trigger();
  kolt::TFB* fb = agr->FBAt(1);
  // InitItem starts the run: the project runs, the run timer ticks, and Start and Step are
  // disabled until it stops.
  form->Item("InitItem")->trigger();
  EXPECT_EQ(kolt::ProjectRunning.load(), 1);
  EXPECT_TRUE(form->RunTimer().isActive());
  EXPECT_FALSE(form->Item("StartItem")->isEnabled());
  EXPECT_FALSE(form->Item("StepItem")->isEnabled());
  form->SelectAndShow(fb);
  QTabWidget* pages = form->PageControl();
  pages->setCurrentWidget(form->PropSheet());
  form->show();
  QApplication::processEvents();
  Grab(form.get(), "designer_running_properties.png");
  // StopItem stops the run without asking anything, and Start is enabled again.
  form->Item("StopItem")->trigger();
  EXPECT_EQ(kolt::ProjectRunning.load(), 0);
  EXPECT_FALSE(form->RunTimer().isActive());
  EXPECT_TRUE(ui.asked.empty()) << "Ctrl+F2 stops without the message";
  EXPECT_TRUE(form->Item("StartItem")->isEnabled());
}

TEST_F(EditView, ANameWithACharacterNamesCannotHoldIsRefusedInTheTree) {
  QStandardItem* node = form->FindFBNode(agr);
  ASSERT_NE(node, nullptr);
  // "A.1" is refused, and both the block's name and the node text go back to A1; a Cyrillic name
  // with an underscore is accepted.
  node->setText("A.1");
  EXPECT_EQ(agr->Name, "A1");
  EXPECT_EQ(node->text(), "A1");
  node->setText("Печь_2");
  EXPECT_EQ(agr->Name, "Печь_2");
}

}  // namespace
