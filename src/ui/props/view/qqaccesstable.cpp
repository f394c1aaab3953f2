/*
 * Builds the read-only field-kind grid. Column 0 names each access flag bit from kAccessBitTexts,
 * and there is one enum column per access kind that shows FieldKindCell(row, kind) as "Да", with
 * zero left empty. Cells are fetched through OnGetCellData callbacks, so the grid itself stores no
 * data. The page helper loads and saves the column layout under the form's settings section. The
 * view is created over the grid and is deleted before it.
 */
#include "ui/props/view/qqaccesstable.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kolt/block/qvaccess.h"
#include "ui/pel/pagehelper.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/fieldkinds.h"
#include "vante/log.h"

namespace props {

TAccessForm::TAccessForm(pel::UiServices& ui, QWidget* parent)
    : TPropsForm(parent), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("AccessForm");
  setWindowTitle(QStringLiteral("Свойства полей"));
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(13);
  setFont(f);
  resize(800, 600);
  grid_->SetUi(&ui);
  grid_->DefaultColWidth = 80;
  grid_->SetDefaultRowLines(2);
  grid_->SetDefaultRowHeight(38);
  grid_->Options |= pel::goColSizing | pel::goColMoving;
  auto& cols = grid_->Columns();
  cols.SetCount(1 + kFieldKindColumns);
  pel::TColumnData& names = cols[0];
  names.Ident = "PropNames";
  names.Caption = "Имена флагов";
  names.DataType = pel::cdtLongString;
  names.Options |= pel::coWordWrap | pel::coInitialSort;
  names.SetWidth(200);
  names.OnGetCellData = [](int obj, pel::TCellData& d) {
    // Rows outside the flag text table answer Null, so an object index out of range shows an empty
    // cell instead of indexing past the array.
    d = obj >= 0 && obj < kFieldKindRows ? pel::TCellData::Str(kolt::kAccessBitTexts[obj], pel::cdtLongString)
                                         : pel::TCellData::Null(pel::cdtLongString);
  };
  for (int k = 1; k <= kFieldKindColumns; ++k) {
    pel::TColumnData& c = cols[k];
    c.Ident = "Col" + std::to_string(k);
    // Column k takes the name of access kind k, so kAccessKindNames is read from index 1 on and
    // its index 0 is not shown.
    c.Caption = kolt::kAccessKindNames[k];
    c.DataType = pel::cdtEnum;
    c.EnumValues = {"Нет", "Да"};
    c.Alignment = pel::TColumnAlignment::caCenter;
    c.Options |= pel::coZeroAsEmpty | pel::coVertCaption;
    c.SetWidth(32);
    // k is captured by value so that each column asks FieldKindCell for its own kind.
    c.OnGetCellData = [k](int obj, pel::TCellData& d) {
      d = pel::TCellData::Int(uint32_t(FieldKindCell(obj, k)), pel::cdtEnum);
    };
  }
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  if (pel::QtActionModule* m = pel::QtActionModule::Instance()) {
    view_->PopupMenu = m->MainGridPopup;
    view_->PopupMenuAux = m->AuxGridPopup;
    view_->PopupMenuMark = m->MarkGridPopup;
  }
  pageHelper_ = std::make_unique<pel::TPageHelper>();
  pageHelper_->FormClass = "TAccessForm";
  pageHelper_->IniSection = kSettingsSection;
  pageHelper_->StorageName = kSettingsRoot;
  pageHelper_->StorageUsesRegistry = true;
  pageHelper_->SetGrid(grid_.get());
  pel::QtActionModule::SetHelper(view_, pageHelper_.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  grid_->SetItemCount(kFieldKindRows);
  grid_->Loaded();
  // Room for seven lines of a vertical caption; the flag names stay in view when the kinds scroll.
  grid_->SetHeaderRowHeight(FieldKindHeaderHeight(grid_->DefaultRowHeight, grid_->DefaultRowLines()));
  grid_->SetFixedCols(grid_->LeadingCols() + 1);
  grid_->Reload(false);
  // A damaged stored layout costs the layout, never the window.
  try {
    // Runs last, after the columns and fixed columns are defined, so the stored layout applies to
    // the finished columns.
    pageHelper_->LoadSettings();
  } catch (const std::exception& e) {
    vante::Log(std::string("QQAccessTable: ") + e.what(), 4);
  }
}

void TAccessForm::showEvent(QShowEvent* e) {
  TPropsForm::showEvent(e);
  // Laid out while still without its size, the view scrolled the first kinds under the names.
  view_->horizontalScrollBar()->setValue(0);
}

TAccessForm::~TAccessForm() {
  try {
    // The settings are saved only while the action module instance still exists; a failure is
    // logged at level 4 and the destructor carries on.
    if (pel::TActionModule::Instance()) pageHelper_->SaveSettings();
  } catch (const std::exception& e) {
    vante::Log(std::string("QQAccessTable: ") + e.what(), 4);
  }
  // The helper is detached from the view before pageHelper_ is reset, so the view is not left
  // holding a destroyed helper.
  pel::QtActionModule::SetHelper(view_, nullptr);
  pageHelper_.reset();
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void ShowAccessTable(pel::UiServices& ui) {
  // The form lives on the stack: ShowModalKeepOnTop returns when the window closes, and the
  // destructor then saves the layout.
  TAccessForm form(ui, QApplication::activeWindow());
  form.setWindowState(form.windowState() | Qt::WindowMaximized);
  ShowModalKeepOnTop(&form);
}

}  // namespace props
