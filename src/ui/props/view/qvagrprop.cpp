/*
 * Provides three designer windows over an aggregate. The category list page edits the category
 * names of kolt::DetailFB through a CategoryEditor and rebuilds the list after each action. The
 * category table lets each block of the aggregate take one of those categories. The library list
 * shows and deletes the aggregate's library entries. Grid cells are read and written through
 * callbacks, and each callback takes the project lock while it touches project data. In each
 * destructor the view is deleted before the grid it refers to.
 */
#include "ui/props/view/qvagrprop.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/project_lock.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/categories.h"
#include "ui/props/qvrefconvert.h"
#include "vante/exceptions.h"

namespace props {

using kolt::ProjectLockGuard;

namespace {
// Converts with an explicit length, so the whole std::string is read as UTF-8.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The list page and the category table both work on kolt::DetailFB, which must be an aggregate;
// anything else fails the assertion.
kolt::TAgr* DetailAgr() {
  kolt::TFB* fb = kolt::DetailFB;
  ZUL_ASSERT_MSG(fb != nullptr && kolt::IsAggregate(fb), "DetailFB - не агрегат");
  return static_cast<kolt::TAgr*>(fb);
}
}  // namespace

// ---- the category list page ----

TAgrForm::TAgrForm(pel::UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName("AgrForm");
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  editor_ = std::make_unique<CategoryEditor>(ui_, DetailAgr());
  gbCats = new QGroupBox(QStringLiteral("Список категорий"), this);
  lbCats = new QListWidget(gbCats);
  lbCats->setObjectName("lbCats");
  lbCats->setSelectionMode(QAbstractItemView::SingleSelection);
  btnEdit = new QPushButton(QStringLiteral("&Изменить"), gbCats);
  btnAdd = new QPushButton(QStringLiteral("&Добавить"), gbCats);
  btnDel = new QPushButton(QStringLiteral("&Удалить"), gbCats);
  btnTable = new QPushButton(QStringLiteral("Таблица"), gbCats);
  btnEdit->setObjectName("btnEdit");
  btnAdd->setObjectName("btnAdd");
  btnDel->setObjectName("btnDel");
  btnTable->setObjectName("btnTable");
  QFont bold = btnTable->font();
  bold.setBold(true);
  btnTable->setFont(bold);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnEdit, btnAdd, btnDel, btnTable}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* inner = new QHBoxLayout(gbCats);
  inner->addWidget(lbCats, 1);
  inner->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gbCats);
  connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(btnTable, &QPushButton::clicked, this, [this] { btnTableClick(); });
  connect(lbCats, &QListWidget::itemDoubleClicked, this, [this] { btnEditClick(); });
  // The editor follows the list's current row, so Edit, Add and Delete act on the highlighted
  // category.
  connect(lbCats, &QListWidget::currentRowChanged, this, [this](int row) { editor_->Select(row); });
  ShowList();
}

TAgrForm::~TAgrForm() = default;

void TAgrForm::ShowList() {
  // Signals are blocked while the list is refilled, so clearing and reselecting do not feed rows
  // back into editor_->Select.
  const QSignalBlocker block(lbCats);
  lbCats->clear();
  for (const std::string& c : editor_->Items()) lbCats->addItem(Q(c));
  lbCats->setCurrentRow(editor_->Selected());
}

void TAgrForm::btnEditClick() {
  // Each button first syncs the editor's selection, then acts, then rebuilds the list from
  // editor_->Items(), which picks up additions, renames and removals.
  editor_->Select(lbCats->currentRow());
  editor_->Edit();
  ShowList();
}

void TAgrForm::btnAddClick() {
  editor_->Select(lbCats->currentRow());
  editor_->Add();
  ShowList();
}

void TAgrForm::btnDelClick() {
  editor_->Select(lbCats->currentRow());
  editor_->Delete();
  ShowList();
}

void TAgrForm::btnTableClick() { ShowCatTable(ui_); }

// ---- the category table ----

TCatTableForm::TCatTableForm(pel::UiServices& ui, QWidget* parent)
    : TPropsForm(parent), agr_(DetailAgr()), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("CatTableForm");
  setWindowTitle(QStringLiteral("CatTableForm"));
  resize(480, 360);
  grid_->SetUi(&ui);
  std::vector<std::string> cats;
  {
    // The blocks and the category names are copied once under the lock; the category column keeps
    // the enum values it had when the table was opened.
    ProjectLockGuard lock;
    AddAgrFBs(agr_, blocks_);
    cats = agr_->Groups;
  }
  auto& cols = grid_->Columns();
  cols.SetCount(3);
  cols[0].Ident = "Name";
  cols[0].Caption = "ФБ";
  cols[0].DataType = pel::cdtString;
  cols[0].SetWidth(120);
  cols[0].OnGetCellData = [this](int obj, pel::TCellData& d) {
    // blocks_ holds the block pointers gathered at construction; each cell read takes the lock
    // again before it touches a block.
    ProjectLockGuard lock;
    d = pel::TCellData::Str(blocks_[size_t(obj)]->Name);
  };
  cols[1].Ident = "Type";
  cols[1].Caption = "Тип";
  cols[1].DataType = pel::cdtString;
  cols[1].SetWidth(160);
  cols[1].OnGetCellData = [this](int obj, pel::TCellData& d) {
    ProjectLockGuard lock;
    d = pel::TCellData::Str(kolt::FBTypeNameOf(blocks_[size_t(obj)]));
  };
  cols[2].Ident = "Cat";
  cols[2].Caption = "Категория";
  cols[2].DataType = pel::cdtEnum;
  cols[2].EnumValues = cats;
  cols[2].Options |= pel::coEditEnable;
  cols[2].SetWidth(140);
  cols[2].OnGetCellData = [this](int obj, pel::TCellData& d) {
    ProjectLockGuard lock;
    const uint8_t c = blocks_[size_t(obj)]->Category;
    // A byte beyond the list stands for the first category.
    d = pel::TCellData::Int(c < agr_->Groups.size() ? c : 0u, pel::cdtEnum);
  };
  cols[2].OnSetEditValue = [this](int obj, const pel::TCellData& d) {
    if (d.IsNull) return;
    ProjectLockGuard lock;
    // A value beyond the aggregate's current category list is ignored, and a Null edit changes
    // nothing.
    if (d.Value < agr_->Groups.size()) blocks_[size_t(obj)]->Category = uint8_t(d.Value);
  };
  grid_->SetEditing(true);
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  grid_->SetItemCount(int(blocks_.size()));
  grid_->Loaded();
  grid_->Reload(false);
  RestorePlacement(this, kPlacement);
}

TCatTableForm::~TCatTableForm() {
  SavePlacement(this, kPlacement);
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void ShowCatTable(pel::UiServices& ui) {
  TCatTableForm form(ui, QApplication::activeWindow());
  ShowModalKeepOnTop(&form);
}

// ---- the library list ----

TLibrsForm::TLibrsForm(pel::UiServices& ui, kolt::TAgr* agr, QWidget* parent)
    : TPropsForm(parent), agr_(agr), grid_(std::make_unique<pel::TTabListGrid>()) {
  ZUL_ASSERT(agr_ != nullptr);
  setObjectName("LibrsForm");
  setWindowTitle(QStringLiteral("Библиотеки"));
  resize(420, 300);
  grid_->SetUi(&ui);
  auto& cols = grid_->Columns();
  cols.SetCount(1);
  cols[0].Ident = "Librs";
  cols[0].Caption = "Библиотеки";
  cols[0].DataType = pel::cdtString;
  cols[0].SetWidth(360);
  cols[0].OnGetCellData = [this](int obj, pel::TCellData& d) {
    ProjectLockGuard lock;
    // Rows beyond the current library count answer Null, so a grid still sized for a longer list
    // shows empty cells.
    d = size_t(obj) < agr_->Libraries.size() ? pel::TCellData::Str(agr_->Libraries[size_t(obj)])
                                             : pel::TCellData::Null(pel::cdtString);
  };
  grid_->SetOptionsEx(grid_->OptionsEx | pel::goRowDeleting);
  // Ask has the grid put its question before OnDelete removes the chosen entries.
  grid_->OnCanDelete = [](std::vector<int>&, pel::TCanDoResult& r) { r = pel::TCanDoResult::Ask; };
  grid_->OnDelete = [this](const std::vector<int>& objs) { DeleteLibraries(agr_, objs); };
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  grid_->Loaded();
  // Refresh reads the library count under the lock, sets the row count and reloads.
  Refresh();
}

TLibrsForm::~TLibrsForm() {
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void TLibrsForm::Refresh() {
  size_t n;
  {
    ProjectLockGuard lock;
    n = agr_->Libraries.size();
  }
  grid_->SetItemCount(int(n));
  grid_->Reload(false);
}

void TLibrsForm::showEvent(QShowEvent* e) {
  TPropsForm::showEvent(e);
  // Refreshes on every show, so libraries added or removed elsewhere are counted.
  Refresh();
}

void ShowLibraries(pel::UiServices& ui, kolt::TAgr* agr) {
  TLibrsForm form(ui, agr, QApplication::activeWindow());
  // Shown with exec() rather than ShowModalKeepOnTop.
  form.exec();
}

}  // namespace props
