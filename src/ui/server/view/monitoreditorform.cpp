/*
 * Builds the monitor-set editor and the small name dialog it uses. TCollectionCreater owns a
 * fields table (upper_), a list of set tables (sets_) and a TCollectionEditor that works on both,
 * and the tool bar's actions reach that editor only through Run. A press on blocks in the project
 * tree shows them in the upper table. The sets' OnChanged and OnRemoving callbacks keep one grid
 * view per set table in setViews_, and SyncSets rebuilds the tabs and the combo from them, with
 * syncing_ keeping the widgets' own signals from feeding back into the active set. EditMonitorSets
 * loads the settings and the sets, runs the dialog modally and saves.
 */
#include "ui/server/view/monitoreditorform.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/view/qvformutil.h"
#include "ui/server/prjtree.h"
#include "ui/server/view/prjtreeview.h"

namespace serverui {

// OK is the default button, so Enter in the edit accepts the dialog; the edit starts with the text
// passed in.
TNameDlg::TNameDlg(const std::string& caption, const std::string& group, const std::string& text,
                   QWidget* parent)
    : QDialog(parent) {
  setObjectName("NameDlg");
  setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(this);
  GroupBox = new QGroupBox(QString::fromStdString(group), this);
  auto* inner = new QVBoxLayout(GroupBox);
  Edit = new QLineEdit(QString::fromStdString(text), GroupBox);
  Edit->setObjectName("Edit");
  Edit->setMinimumWidth(260);
  inner->addWidget(Edit);
  layout->addWidget(GroupBox);
  auto* buttons = new QHBoxLayout;
  btnOk = new QPushButton("ОК", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Отмена", this);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// On any result but Accepted the text is replaced with an empty string, so callers must go by the
// return value: an accepted empty edit and a cancel both leave text empty.
bool AskName(const std::string& caption, const std::string& group, std::string& text) {
  TNameDlg dlg(caption, group, text);
  const bool ok = props::ShowModalKeepOnTop(&dlg) == QDialog::Accepted;
  text = ok ? dlg.Edit->text().toStdString() : std::string();
  return ok;
}

// Item i becomes action i, and i is what toggle receives, so the items' order must match the bit
// numbering that the table's ToggleColumn expects; hidden items still take an invisible slot to
// keep that numbering. Clearing first lets this run on every aboutToShow without the actions
// piling up.
void ColumnMenu::Fill(QMenu* menu, const std::vector<ColumnMenuItem>& items,
                      const std::function<void(int)>& toggle) {
  menu->clear();
  for (size_t bit = 0; bit < items.size(); ++bit) {
    QAction* a = menu->addAction(QString::fromStdString(items[bit].Caption));
    a->setCheckable(true);
    a->setChecked(items[bit].Checked);
    a->setVisible(items[bit].Visible);
    // toggle is copied into the lambda because the reference passed in ends with Fill, while the
    // connection lasts as long as the action.
    QObject::connect(a, &QAction::triggered, menu, [toggle, bit] { toggle(int(bit)); });
  }
}

TCollectionCreater::TCollectionCreater(kolt::TProject& prj, pel::UiServices& ui, uint16_t mask,
                                       bool archiveOnly, const std::string& title, NameAsker ask,
                                       QWidget* parent)
    : QDialog(parent),
      upper_(std::make_unique<TFieldsTable>(prj, ui)),
      sets_(std::make_unique<TTablesList>(prj, ui, std::move(ask))) {
  setObjectName("CollectionCreater");
  setWindowTitle("Редактор наборов");
  setSizeGripEnabled(true);
  // Both tables get the same mask as their available columns and as their visible ones.
  upper_->SetAvailableColumns(mask);
  upper_->SetVisibleColumns(mask);
  upper_->SetArchiveOnly(archiveOnly);
  sets_->SetAvailableColumns(mask);
  sets_->SetVisibleColumns(mask);
  sets_->Title = title;
  // The editor is built last because it takes both tables, which must already be set up; the tool
  // bar reaches its commands only through Run.
  editor_ = std::make_unique<TCollectionEditor>(*upper_, *sets_, ui, title);

  auto* layout = new QVBoxLayout(this);
  auto* tools = new QToolBar(this);
  tools->setObjectName("ToolBar");
  QStyle* st = style();
  // The member pointer is captured by value, so each action still knows its command after the
  // constructor returns.
  auto action = [&](const char* caption, QStyle::StandardPixmap icon, void (TCollectionEditor::*command)()) {
    QAction* a = tools->addAction(st->standardIcon(icon), caption);
    a->setToolTip(caption);
    connect(a, &QAction::triggered, this, [this, command] { Run(command); });
    return a;
  };
  ActionAddCollection =
      action("Добавить набор", QStyle::SP_FileDialogNewFolder, &TCollectionEditor::AddCollection);
  ActionDelCollection = action("Удалить набор", QStyle::SP_TrashIcon, &TCollectionEditor::DelCollection);
  ActionRenameCollection =
      action("Переименовать набор", QStyle::SP_FileDialogDetailedView, &TCollectionEditor::RenameCollection);
  tools->addSeparator();
  ActionAddItems = action("Добавить элементы в набор", QStyle::SP_ArrowDown, &TCollectionEditor::AddItems);
  ActionDelItems = action("Удалить элементы из набора", QStyle::SP_ArrowUp, &TCollectionEditor::DelItems);
  ActionClearItems = action("Очистить набор", QStyle::SP_DialogResetButton, &TCollectionEditor::ClearItems);
  layout->addWidget(tools);

  auto* vertical = new QSplitter(Qt::Vertical, this);
  auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
  tree_ = new TPrjTreeView(TakeProjectSnapshot(prj), horizontal);
  upperView_ = new pel::TabListGridView(upper_->Grid(), horizontal);
  UpperMenu = new QMenu(this);
  // Refilling the menu each time it is about to show keeps its checks in step with the table's
  // current columns.
  connect(UpperMenu, &QMenu::aboutToShow, this, [this] {
    ColumnMenu::Fill(UpperMenu, upper_->ColumnMenu(), [this](int bit) { upper_->ToggleColumn(bit); });
  });
  upperView_->PopupMenu = UpperMenu;
  // Only the grid (index 1) grows with the splitter; the tree keeps the width it gets from
  // setSizes.
  horizontal->setStretchFactor(1, 1);
  horizontal->setSizes({220, 640});
  // The pointer handed to ShowBlocks is to the callback's argument, so it is valid only during
  // that call.
  tree_->OnSelect = [this](const std::vector<uint16_t>& blocks) { upper_->ShowBlocks(&blocks); };

  auto* lower = new QWidget(vertical);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Набор:", lower));
  Combo = new QComboBox(lower);
  Combo->setObjectName("Combo");
  Combo->setMinimumWidth(200);
  top->addWidget(Combo);
  top->addStretch();
  lowerLayout->addLayout(top);
  Tabs = new QTabWidget(lower);
  lowerLayout->addWidget(Tabs);
  SetsMenu = new QMenu(this);
  connect(SetsMenu, &QMenu::aboutToShow, this, [this] {
    // With no active set there is no table to ask, and the menu keeps whatever it held last.
    if (sets_->Active() < 0) return;
    ColumnMenu::Fill(SetsMenu, sets_->Table(sets_->Active()).ColumnMenu(),
                     [this](int bit) { sets_->ToggleColumn(bit); });
  });
  vertical->setStretchFactor(0, 3);
  vertical->setStretchFactor(1, 2);
  layout->addWidget(vertical, 1);

  auto* buttons = new QHBoxLayout;
  btnOk = new QPushButton("ОК", this);
  btnCancel = new QPushButton("Отмена", this);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // activated comes only from the user, but currentChanged on the tabs also fires while SyncSets
  // removes and re-adds tabs; syncing_ keeps those passes from changing the active set, and -1
  // comes when the last tab goes.
  connect(Combo, &QComboBox::activated, this, [this](int i) {
    if (!syncing_) sets_->SetActive(i);
  });
  connect(Tabs, &QTabWidget::currentChanged, this, [this](int i) {
    if (!syncing_ && i >= 0) sets_->SetActive(i);
  });
  sets_->OnChanged = [this] { SyncSets(); };
  // Dropping the view at i before the table goes keeps setViews_ in the tables' order, which
  // SyncSets relies on when it matches views to tables.
  sets_->OnRemoving = [this](int i) {
    if (i < 0 || size_t(i) >= setViews_.size()) return;
    delete setViews_[size_t(i)];
    setViews_.erase(setViews_.begin() + i);
  };
  resize(860, 620);
}

// The views are Qt children, which ~QDialog would delete only after the unique_ptr members had
// already destroyed the tables. The callbacks are unset first so no table change during teardown
// reaches this half-destroyed dialog.
TCollectionCreater::~TCollectionCreater() {
  // The views refer to the tables: they go first.
  sets_->OnChanged = nullptr;
  sets_->OnRemoving = nullptr;
  for (pel::TabListGridView* v : setViews_) delete v;
  setViews_.clear();
  delete upperView_;
  upperView_ = nullptr;
}

// Gives null for any index outside the views, including a negative one.
pel::TabListGridView* TCollectionCreater::SetView(int i) const {
  return i >= 0 && size_t(i) < setViews_.size() ? setViews_[size_t(i)] : nullptr;
}

// Views are matched to tables by grid identity: from the first index whose view does not show that
// table's grid, every view is dropped and rebuilt. Example: three tables with views and a fourth
// added at the end; indices 0 to 2 match, index 3 has no view, so one new view is made.
void TCollectionCreater::SyncSets() {
  syncing_ = true;
  // A view per table: OnRemoving dropped the views of removed tables, so new tables at the end lack one.
  while (int(setViews_.size()) > sets_->Count()) {
    delete setViews_.back();
    setViews_.pop_back();
  }
  for (int i = 0; i < sets_->Count(); ++i) {
    pel::TabListGridView* v = i < int(setViews_.size()) ? setViews_[size_t(i)] : nullptr;
    if (!v || &v->Grid() != &sets_->Table(i).Grid()) {
      // From here on the tables have no view of their own yet.
      for (size_t k = size_t(i); k < setViews_.size(); ++k) delete setViews_[k];
      setViews_.resize(size_t(i));
      for (int j = i; j < sets_->Count(); ++j) {
        auto* view = new pel::TabListGridView(sets_->Table(j).Grid(), Tabs);
        view->PopupMenu = SetsMenu;
        view->GridReset();  // the table was filled before it had a view
        setViews_.push_back(view);
      }
      break;
    }
  }
  while (Tabs->count() > 0) Tabs->removeTab(0);
  Combo->clear();
  for (int i = 0; i < sets_->Count(); ++i) {
    Tabs->addTab(setViews_[size_t(i)], QString::fromStdString(sets_->Caption(i)));
    Combo->addItem(QString::fromStdString(sets_->Caption(i)));
  }
  // A negative Active() leaves no current tab and no current combo item, and the combo text is
  // emptied too.
  Tabs->setCurrentIndex(sets_->Active());
  Combo->setCurrentIndex(sets_->Active());
  if (sets_->Active() < 0) Combo->setCurrentText(QString());
  syncing_ = false;
}

void TCollectionCreater::Run(void (TCollectionEditor::*command)()) { (editor_.get()->*command)(); }

// The form lives on the stack for the modal run; its tree and upper table are still alive when
// their settings are saved after it closes.
int EditMonitorSets(kolt::TProject& prj, pel::UiServices& ui, const std::string& root, uint16_t mask,
                    bool archiveOnly, const std::string& title) {
  TCollectionCreater form(prj, ui, mask, archiveOnly, title, AskName);
  form.Upper().LoadSettings(root);
  form.Tree()->LoadSettings(root);
  form.Sets().LoadFromRegistry(root);
  const int result = props::ShowModalKeepOnTop(&form);
  if (result == QDialog::Accepted) form.Sets().SaveToRegistry(root);
  form.Tree()->SaveSettings(root);
  form.Upper().SaveSettings(root);
  return result;
}

}  // namespace serverui
