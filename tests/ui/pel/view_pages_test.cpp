// Pages, the action module over Qt, the popups and the forms of the services, driven on the
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>

#include "fakes.h"
#include "qtfixture.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/fontform.h"
#include "ui/pel/view/pagecontrol.h"
#include "ui/pel/view/qt_ui_services.h"
#include "ui/pel/view/tablistgridview.h"

using namespace pel;
using namespace peltest;

namespace {

// Saves a PNG under the given name in PEL_SNAPSHOT_DIR, and only when that variable is set.
void Snapshot(QWidget& w, const std::string& name) {
  if (const char* dir = std::getenv("PEL_SNAPSHOT_DIR"))
    w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + Q(name) + QStringLiteral(".png"));
}

// A page of names: the data is the list of numbers it shows.
class NamesForm : public PelPageForm {
public:
  // The page's data; the grid's row objects are indexes into it.
  std::vector<intptr_t> values;
  TTabListGrid& grid;
  TabListGridView* view;
  // Set by the fixture before any form is built, because the constructor hands it to the grid.
  static inline FakeUi* ui = nullptr;
  NamesForm() : grid(MakeGrid<TTabListGrid>()) {
    setWindowTitle(QStringLiteral("Имена"));
    grid.SetUi(ui);
    TColumnData& c = grid.Columns().Add();
    c.Ident = "Value";
    c.Caption = "Значение";
    c.DataType = cdtSignedInt;
    c.Options |= coKeyColumn;
    // Each cell shows the value at the object's index, cut to 32 bits.
    c.OnGetCellData = [this](int i, TCellData& d) {
      d.Value = static_cast<uint32_t>(values[static_cast<size_t>(i)]);
    };
    // Objects are recorded by their value and found again by a linear search, which gives -1 when
    // the value is gone, so a position can be stored as a value and looked up again.
    grid.OnRecordObj = [this](int obj, ObjClass&, TGridData& d) {
      d = static_cast<TGridData>(values[static_cast<size_t>(obj)]);
    };
    grid.OnIndexOfItem = [this](TGridData d) {
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == static_cast<intptr_t>(d)) return static_cast<int>(i);
      return -1;
    };
    grid.Loaded();
    auto* l = new QVBoxLayout(this);
    view = new TabListGridView(grid);
    l->addWidget(view);
    Helper().KeepTopPos = true;
    // Page data given to the page replaces the values and resizes the grid to match.
    Helper().OnSetData = [this](const PageData& d, intptr_t) {
      values = d;
      grid.SetItemCount(static_cast<int>(values.size()));
    };
    // Reading the page gives a copy of the values and the user data 7.
    Helper().OnGetData = [this](PageData& d, intptr_t& ud) {
      d = values;
      ud = 7;
    };
  }
};

struct PagesTest : ::testing::Test {
  FakeUi ui;
  std::unique_ptr<QMainWindow> main;
  QtActionModule* module = nullptr;
  TPelPageControl* pages = nullptr;
  TActionHelper mainHelper;
  QLineEdit* mainEdit = nullptr;
  // Forms read ui when they are built, so it and the default services are set before any
  // registration or page.
  void SetUp() override {
    App();
    NamesForm::ui = &ui;
    SetDefaultUiServices(&ui);
    RegisterPageForm("TNamesForm", [] { return new NamesForm; });
    // A form class whose factory throws, used by the failing-replacement test.
    RegisterPageForm("TBrokenForm", []() -> PelPageForm* { throw vante::EZul("форма не загружается"); });
    main = std::make_unique<QMainWindow>();
    main->setWindowTitle(QStringLiteral("Проект"));
    module = new QtActionModule(ui, main.get());
    auto* central = new QWidget;
    auto* l = new QVBoxLayout(central);
    mainEdit = new QLineEdit;
    l->addWidget(mainEdit);
    pages = new TPelPageControl;
    pages->PopupMenu = module->TabPopup;
    l->addWidget(pages);
    main->setCentralWidget(central);
    // Binds mainHelper to the central widget, so focus anywhere inside it adds mainHelper to the
    // action chain after the page's helper.
    QtActionModule::SetHelper(central, &mainHelper);
    TPageActionLink close;
    close.action = ActSaveSettings;
    close.onExecute = [] {};
    // The save-settings link gives the main helper an action of its own, which shows when only the
    // window's chain is active.
    mainHelper.ActionLinks.push_back(close);
    main->resize(520, 320);
    main->show();
    // The window is made active, so focus changes on the offscreen platform reach the module.
    QApplication::setActiveWindow(main.get());
    QApplication::processEvents();
  }
  void TearDown() override {
    // Destroying the window takes the pages and the module with it; pending events are then
    // handled before the services are reset.
    main.reset();
    QApplication::processEvents();
    SetDefaultUiServices(nullptr);
  }
  // A static_cast, so only pages built from NamesForm classes may be asked for.
  NamesForm* Page(int i) { return static_cast<NamesForm*>(pages->widget(i)); }
};

}  // namespace

TEST_F(PagesTest, FormsAreFreedOnCloseUnlessTheyCloseThemselves) {
  struct OwnClose : PelPageForm {
    bool OwnCloseHandling() const override { return true; }
  };
  RegisterPageForm("TOwnCloseForm", [] { return new OwnClose; });
  std::unique_ptr<PelPageForm> own(CreatePageForm("TOwnCloseForm"));
  // A form handling its own close is left without WA_DeleteOnClose, so the unique_ptr here still
  // owns it; a plain form gets the attribute.
  EXPECT_FALSE(own->testAttribute(Qt::WA_DeleteOnClose));
  std::unique_ptr<PelPageForm> plain(CreatePageForm("TNamesForm"));
  EXPECT_TRUE(plain->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(plain->FormClass(), "TNamesForm");
  // An unregistered class name throws EZul.
  EXPECT_THROW(CreatePageForm("TUnknownForm"), vante::EZul);
}

TEST_F(PagesTest, ClosingPicksTheNextActivePage) {
  for (const char* c : {"A", "B", "C"}) pages->AddPage("TNamesForm", {1, 2, 3}, 0, true, c);
  ASSERT_EQ(pages->count(), 3);
  pages->SetActivePageIndex(0);
  pages->ClosePageAt(0);  // the first: the next one
  EXPECT_EQ(pages->tabText(pages->currentIndex()).toStdString(), "B");
  pages->AddPage("TNamesForm", {1}, 0, true, "D");
  // The pages are now B, C and D.
  pages->SetActivePageIndex(2);
  pages->ClosePageAt(2);  // the last: the previous one
  EXPECT_EQ(pages->tabText(pages->currentIndex()).toStdString(), "C");
  pages->ClosePageAt(0);  // not the active one: it stays
  EXPECT_EQ(pages->tabText(pages->currentIndex()).toStdString(), "C");
  EXPECT_EQ(pages->count(), 1);
}

TEST_F(PagesTest, ClonesFollowEachOther) {
  pages->AddPage("TNamesForm", {10, 20, 30, 40}, 0, true, "Узлы");
  pages->setTabToolTip(0, QStringLiteral("все узлы"));
  // The clone is inserted after its source and copies its caption, tooltip and data.
  const int i = pages->ClonePageAt(0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(pages->tabText(1).toStdString(), "Узлы");
  EXPECT_EQ(pages->tabToolTip(1).toStdString(), "все узлы");
  EXPECT_EQ(Page(1)->values, (std::vector<intptr_t>{10, 20, 30, 40}));
  Snapshot(*main, "pages");
  pages->SetActivePageIndex(0);
  // Row 3 is object 2, because rows count the one fixed row; the clone picks up that current
  // object when it becomes active.
  Page(0)->grid.MoveToCell(1, 3);  // object 30
  pages->SetActivePageIndex(1);
  EXPECT_EQ(Page(1)->grid.GetCurrentObjIndex(), 2);
  // Row 4, object 3, in the clone carries back to the original in the same way.
  Page(1)->grid.MoveToCell(1, 4);
  pages->SetActivePageIndex(0);
  EXPECT_EQ(Page(0)->grid.GetCurrentObjIndex(), 3);
}

TEST_F(PagesTest, AReplacementThatFailsClosesThePage) {
  pages->AddPage("TNamesForm", {1, 2}, 0, true, "X");
  pages->AddPage("TNamesForm", {3}, 0, true, "Y");
  // Replacing with the same class keeps the page count and its data, 3 alone.
  pages->ReplacePage(1, "TNamesForm", 1, 0);
  // The replacement's outcome is checked only after pending events are handled.
  QApplication::processEvents();
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(Page(1)->values, (std::vector<intptr_t>{3}));
  // A factory that throws closes the page instead: X goes, Y remains, and the error text is shown
  // once through the services.
  pages->ReplacePage(0, "TBrokenForm", 1, 0);
  QApplication::processEvents();
  EXPECT_EQ(pages->count(), 1);
  EXPECT_EQ(pages->tabText(0).toStdString(), "Y");
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], "форма не загружается");
}

TEST_F(PagesTest, FocusBindsThePageChain) {
  pages->AddPage("TNamesForm", {1, 2}, 0, true, "A");
  // Focus in the page's view binds its helper ahead of the main helper in the chain.
  Page(0)->view->setFocus();
  QApplication::processEvents();
  const auto& chain = module->Module().Chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], &Page(0)->Helper());
  EXPECT_EQ(chain[1], &mainHelper);
  EXPECT_TRUE(module->Action(ActClosePage)->isVisible());
  EXPECT_TRUE(module->Action(ActMarkVisible)->isEnabled());
  EXPECT_EQ(module->Action(ActMarkVisible)->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
  // In the cell editor Ctrl+A selects the text; on the grid it is the shared action's shortcut.
  Page(0)->grid.SetEditing(true);
  // Both the editing switch and the column's edit option are set before the editor is opened.
  Page(0)->grid.Columns()[0].Options |= coEditEnable;
  Page(0)->grid.OpenEditor(0);
  ASSERT_TRUE(Page(0)->view->EditorOpen());
  QWidget* editor = Page(0)->view->TabDelegate()->Editor();
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Page(0)->grid.GetMarkCount(), 0);
  Page(0)->view->HideEditor();
  Page(0)->view->setFocus();
  QApplication::processEvents();
  QTest::keyClick(Page(0)->view, Qt::Key_A, Qt::ControlModifier);
  // On the grid, Ctrl+A marks both rows.
  EXPECT_EQ(Page(0)->grid.GetMarkCount(), 2);
  // Focus outside the pages drops the page helper: the close action hides, and the main helper's
  // action shows.
  mainEdit->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(module->Module().Chain().size(), 1u);
  EXPECT_FALSE(module->Action(ActClosePage)->isVisible());
  EXPECT_TRUE(module->Action(ActSaveSettings)->isVisible());
  // The page's close action closes it; the last page closes the window with it.
  Page(0)->view->setFocus();
  QApplication::processEvents();
  module->Action(ActClosePage)->trigger();
  QApplication::processEvents();
  EXPECT_EQ(pages->count(), 0);
  EXPECT_FALSE(main->isVisible());
}

TEST_F(PagesTest, PopupsAndTheirFileLists) {
  const auto dir = TempDir();
  // Files matching the .mrk mask in both letter cases, plus one other file.
  for (const char* n : {"b.mrk", "A.mrk", "D.MRK", "c.txt"}) std::ofstream(dir / n) << "x";
  pages->AddPage("TNamesForm", {1, 2}, 0, true, "A");
  // The helper's mark folder is where the file lists are read from.
  Page(0)->Helper().MarkSaveSubdir = dir.string();
  Page(0)->view->setFocus();
  QApplication::processEvents();
  TPelPopupMenu* popup = module->MainGridPopup;
  // Showing the popup fills it; its first entry opens the marking submenu.
  popup->popup(QPoint(10, 10));
  QApplication::processEvents();
  QMenu* marking = popup->actions()[0]->menu();
  ASSERT_NE(marking, nullptr);
  EXPECT_EQ(marking->title().toStdString(), "Маркировка");
  QStringList captions;
  // Only visible actions count, with separators as -, so the check sees what the user sees for
  // this page.
  for (QAction* a : marking->actions())
    if (a->isVisible()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(
      captions.join(QLatin1Char('|')).toStdString(),
      "Маркировать видимые|Снять маркировку с видимых|Сбросить &всю маркировку|Инвертировать маркированные|-|"
      "Показать маркированные|Скрыть маркированные|Снять фильтр по маркированным|Показать все|-|Отменить|"
      "Повторить|Отменить сортировку|-|К следующему маркированному|Прочитать маркированные|Записать "
      "маркированные...");
  QStringList files;
  for (QAction* a : module->FileListMenu(1)->actions())
    files << (a->isSeparator() ? QStringLiteral("-") : a->text());
  // Mark files are sorted regardless of case, with extensions dropped and c.txt left out, then
  // come a separator and the item for other files.
  EXPECT_EQ(files.join(QLatin1Char('|')).toStdString(), "A|b|D|-|Прочие...");
  marking->popup(QPoint(40, 10));
  Snapshot(*marking, "main_grid_popup");
  marking->hide();
  popup->hide();
  // A chosen file is loaded as marks.
  Page(0)->grid.SetRowMark(1, true);
  Page(0)->grid.SaveMarksToFile((dir / "A.mrk").string());
  Page(0)->grid.ClearMarks();
  // The first entry, A, loads the marks saved just above: one marked row.
  module->FileListMenu(1)->actions()[0]->trigger();
  EXPECT_EQ(Page(0)->grid.GetMarkCount(), 1);
  // An empty folder: the plain item opens the dialog.
  Page(0)->Helper().MarkSaveSubdir = (dir / "empty").string();
  module->MarkGridPopup->popup(QPoint(10, 10));
  QApplication::processEvents();
  bool plain = false;
  for (QAction* a : module->MarkGridPopup->actions())
    if (a->isVisible() && a->text() == QStringLiteral("Прочитать маркированные...")) plain = true;
  EXPECT_TRUE(plain);
  // With no files, the list submenu hides and the plain item shows instead.
  EXPECT_FALSE(module->FileListMenu(0)->menuAction()->isVisible());
  module->MarkGridPopup->hide();
  // Shift+F10 on the tabs opens the tab popup.
  pages->tabBar()->setFocus();
  QTest::keyClick(pages->tabBar(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(module->TabPopup->isVisible());
  QApplication::processEvents();
  Snapshot(*module->TabPopup, "tab_popup");
  module->TabPopup->hide();
  std::filesystem::remove_all(dir);
}

TEST_F(PagesTest, LookupFormChoosesWithEnter) {
  // Installs the lookup runner that the test's last line resets, so later tests do not use it.
  InstallLookupForms();
  RegisterPageForm("TLookupNames", [] {
    auto* f = new NamesForm;
    f->values = {5, 6, 7};
    // The values are set after construction, so the item count is set to match.
    f->grid.SetItemCount(3);
    f->Helper().OnSetLookup = [](TColumnData&, int&, std::vector<int>*, bool&) {};
    return f;
  });
  pages->AddPage("TNamesForm", {1, 2}, 0, true, "A");
  TColumnData& c = Page(0)->grid.Columns()[0];
  c.LookupFormClass = "TLookupNames";
  TCellData cur = TCellData::Int(1, cdtInt);
  // Runs once the modal lookup dialog is up, with the form inside the dialog.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto* f = d->findChild<NamesForm*>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->grid.GetCurrentObjIndex(), 1);  // the cell's value
    // Row 3 is object 2; Enter chooses it, and 2 is what reaches the cell.
    f->grid.MoveToCell(1, 3);
    Snapshot(*d, "lookup_form");
    QTest::keyClick(d, Qt::Key_Return);
  });
  Page(0)->Helper().ShowLookupForm(c, cur, nullptr);
  EXPECT_EQ(cur.Value, 2u);
  // RunLookupForm() returns the hook by reference; nulling it undoes InstallLookupForms for later
  // tests.
  RunLookupForm() = nullptr;
}

// ---- the forms of the services ----

TEST(ServiceForms, MarkQuestionWithADisabledButton) {
  App();
  QtUiServices qui;
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(U(box->windowTitle()), "Подтверждение");
    QStringList names;
    for (QAbstractButton* b : box->buttons()) names << b->text();
    // Sorted because the message box orders its buttons by the platform's layout rules.
    names.sort();
    EXPECT_EQ(U(names.join(QLatin1Char('|'))), "Для маркированных|Для текущей|Отмена");
    // mbNo maps to QMessageBox::No, which is shown but disabled; Yes is the default button.
    EXPECT_FALSE(box->button(QMessageBox::No)->isEnabled());
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    Snapshot(*box, "mark_query");
    box->button(QMessageBox::Yes)->click();
  });
  AskOptions o;
  o.title = "Подтверждение";
  o.captions = {{mbYes, "Для маркированных"}, {mbNo, "Для текущей"}, {mbCancel, "Отмена"}};
  o.disabled = mbNo;
  o.defaultButton = mbYes;
  EXPECT_EQ(
      qui.Ask(
          MsgKind::Confirmation,
          "Текущая ячейка не маркирована. Выполнить операцию \r\nдля маркированных ячеек или для текущей?",
          mbYes | mbNo | mbCancel, o),
      mbYes);
}

TEST(ServiceForms, FontDialogApplyThenCancel) {
  App();
  QtUiServices qui;
  TFontDesc font;
  font.name = "DejaVu Sans";
  font.size = 9;
  std::vector<TFontDesc> applied;
  QTimer::singleShot(0, [] {
    auto* f = dynamic_cast<FontForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(U(f->windowTitle()), "Шрифт");
    f->Size()->setValue(14);
    f->Style(0)->setChecked(true);
    // Apply hands the callback the current choice, size 14 with style 0 as fsBold, while the
    // dialog stays open.
    f->ApplyButton()->click();
    Snapshot(*f, "font_dialog");
    f->CancelButton()->click();
  });
  // Cancel answers false, and font keeps size 9, though the callback saw the applied change.
  EXPECT_FALSE(qui.ChooseFont(font, [&](const TFontDesc& f) { applied.push_back(f); }));
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].size, 14);
  EXPECT_EQ(applied[0].styles, fsBold);
  EXPECT_EQ(font.size, 9);
  QTimer::singleShot(0, [] {
    auto* f = dynamic_cast<FontForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    // The second dialog starts from the unchanged font, so checking style 1 alone gives fsItalic
    // only.
    f->Style(1)->setChecked(true);
    f->OkButton()->click();
  });
  // A null callback is accepted here, where the script never applies.
  EXPECT_TRUE(qui.ChooseFont(font, nullptr));
  EXPECT_EQ(font.styles, fsItalic);
}

TEST(ServiceForms, FileDialogShowsDescriptionsAndFiltersByMasks) {
  App();
  const auto dir = TempDir();
  for (const char* n : {"rows.csv", "rows.tsv", "notes.txt"}) std::ofstream(dir / n) << "x";
  QtUiServices qui;
  // Polls until the dialog runs: building it may already let timers fire.
  QTimer poll;
  // Every 10 ms the timer looks for a visible modal file dialog and stops once it finds one.
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    poll.stop();
    auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(U(types->itemText(0)), "Со стандартным разделением (*.сsv)");
    EXPECT_EQ(U(types->itemText(1)), "С разделением табуляциями (*.tsv)");
    QApplication::processEvents();
    // The list fills asynchronously, so a short wait comes before it is read.
    QTest::qWait(50);
    auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    QStringList shown;
    for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
      shown << list->model()->index(r, 0, list->rootIndex()).data().toString();
    // With the first filter in force, only rows.csv shows.
    EXPECT_EQ(U(shown.join(QLatin1Char('|'))), "rows.csv");
    Snapshot(*d, "file_dialog");
    types->setCurrentIndex(1);
    emit types->activated(1);  // as a choice of the user's
    // Both signals are emitted, as the combo itself would emit them on a choice.
    emit types->textActivated(types->itemText(1));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("rows.tsv"));
    QMetaObject::invokeMethod(d, "accept");
    if (d->isVisible()) static_cast<QDialog*>(d)->done(QDialog::Rejected);  // never left open
  });
  poll.start();
  const FileChoice c =
      qui.ChooseFile(FileDialogKind::Open, "Вставить из файла", GridFileFilters(), "csv", dir.string());
  EXPECT_EQ(c.path, (dir / "rows.tsv").string());
  // The chosen name keeps its own .tsv, and the filter's index is 1.
  EXPECT_EQ(c.filterIndex, 1);
  std::filesystem::remove_all(dir);
}

// Without a default extension a bare name takes the chosen filter's.
TEST(ServiceForms, SaveDialogGivesABareNameTheChosenFiltersExtension) {
  App();
  const auto dir = TempDir();
  QtUiServices qui;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    poll.stop();
    auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    types->setCurrentIndex(1);
    emit types->activated(1);
    emit types->textActivated(types->itemText(1));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("listing"));
    QMetaObject::invokeMethod(d, "accept");
    if (d->isVisible()) static_cast<QDialog*>(d)->done(QDialog::Rejected);
  });
  poll.start();
  const FileChoice c = qui.ChooseFile(FileDialogKind::Save, "Сохранить",
                                      {{"Проекты", "*.qvp"}, {"Тексты", "*.txt"}}, "", dir.string());
  // listing takes .txt from filter 1, the second one, chosen above.
  EXPECT_EQ(c.path, (dir / "listing.txt").string());
  EXPECT_EQ(c.filterIndex, 1);
  std::filesystem::remove_all(dir);
}
