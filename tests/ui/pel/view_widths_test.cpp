// Saved column widths come back exactly as saved whether the settings load before the window has a size
// or while it shows; widths wider than the view are still cut once the view is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>

#include "fakes.h"
#include "qtfixture.h"
#include "tabfixture.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/view/tablistgridview.h"

using namespace pel;
using namespace peltest;

namespace {

struct SavedWidthsTest : TabFixture {
  TActionModule module;
  TPageHelper helper;
  std::filesystem::path dir;
  std::unique_ptr<QWidget> window;
  TabListGridView* gv = nullptr;
  // Every width fits a 700-px window; the first is the one reported cut to 231 at the first show.
  const std::vector<int> saved{321, 120, 180, 44, 30};

  void SetUp() override {
    App();
    TabFixture::SetUp();
    grid.SetView(nullptr);
    grid.SetHost(nullptr);
    dir = TempDir();
    helper.FormClass = "TBlockListForm";
    helper.StorageName = (dir / "settings.ini").string();
    helper.SetGrid(&grid);
    LoadNames(5);
    for (int c = 0; c < 5; ++c) Col(c).SetWidth(saved[static_cast<size_t>(c)]);
    helper.SaveSettings();
    for (int c = 0; c < 5; ++c) Col(c).SetWidth(64);
  }
  void TearDown() override {
    window.reset();
    helper.SetGrid(nullptr);
    std::filesystem::remove_all(dir);
    TabFixture::TearDown();
  }
  // A hidden, never-sized window holding the grid, as a form builds it.
  void Build() {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    gv = new TabListGridView(grid, window.get());
    layout->addWidget(gv);
  }
  void Show(int width, int height) {
    window->resize(width, height);
    window->show();
    QApplication::processEvents();
  }
  std::vector<int> Widths() {
    std::vector<int> w;
    for (int c = 0; c < 5; ++c) w.push_back(Col(c).Width());
    return w;
  }
};

}  // namespace

TEST_F(SavedWidthsTest, LoadedIntoAHiddenWindowThenShown) {
  Build();
  helper.LoadSettings();
  EXPECT_EQ(Widths(), saved);
  Show(700, 300);
  EXPECT_EQ(Widths(), saved);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(gv->columnWidth(c), saved[static_cast<size_t>(c)]) << c;
  // A later resize is the user's: it still cuts a column wider than the view.
  window->resize(200, 300);
  QApplication::processEvents();
  EXPECT_LT(Col(0).Width(), saved[0]);
  EXPECT_LE(Col(0).Width(), gv->ClientWidth() - 5);
}

TEST_F(SavedWidthsTest, LoadedAtShowBeforeTheLayoutSizesTheView) {
  // The window is up but the view still has the size it had before its form was laid out.
  window = std::make_unique<QWidget>();
  gv = new TabListGridView(grid, window.get());
  gv->setGeometry(0, 0, 240, 100);
  Show(700, 300);
  helper.LoadSettings();
  EXPECT_EQ(Widths(), saved);
  gv->setGeometry(0, 0, 700, 300);
  QApplication::processEvents();
  EXPECT_EQ(Widths(), saved);
}

TEST_F(SavedWidthsTest, AColumnDraggedWiderThanTheViewIsCut) {
  Build();
  helper.LoadSettings();
  Show(700, 300);
  gv->horizontalHeader()->resizeSection(1, 2000);
  QApplication::processEvents();
  EXPECT_LT(Col(1).Width(), 2000);
  EXPECT_LE(Col(1).Width(), gv->ClientWidth() - 5);
}
