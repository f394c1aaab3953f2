/*
 * Builds the tech card's tuning window: a two-column grid whose rows follow kTechCardRows. The
 * name column comes from the table's captions. The value column is read, tested and written
 * through TTechCardRules on the window's block FFB. An edit in a value cell passes the editor's
 * text to Apply, which tests its characters, converts it and writes the field under the project
 * lock; the grid is then repainted and the change announced. SetValueText drives this same path
 * from code.
 */
#include "ui/forms/plant/tech_card_props.h"

#include <QVBoxLayout>
#include <cfloat>
#include <cmath>

#include "kolt/block/fb.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/control/control_grid.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"

namespace forms {

const TechCardRow kTechCardRows[20] = {
    {"Нижняя граница содержания оксида кальция", 1},
    {"Верхняя граница содержания оксида кальция", 8},
    {"Нижняя граница содержания оксида кремния ", 2},
    {"Верхняя граница содержания оксида кремния", 9},
    {"Нижняя граница содержания оксида алюминия", 3},
    {"Верхняя граница содержания оксида алюминия", 10},
    {"Нижняя граница содержания оксида магния", 4},
    {"Верхняя граница содержания оксида магния", 11},
    {"Нижняя граница содержания оксида калия", 5},
    {"Верхняя граница содержания оксида калия", 12},
    {"Нижняя граница содержания оксида серы", 6},
    {"Верхняя граница содержания оксида серы", 13},
    {"Нижняя граница содержания оксида железа", 7},
    {"Верхняя граница содержания оксида железа", 14},
    {"Модуль KH", 15},
    {"Модуль P", 16},
    {"Модуль N", 17},
    {"Отклонение модуля KH", 18},
    {"Отклонение модуля P", 19},
    {"Отклонение модуля N", 20},
};

namespace {

// Twenty rows, so every row index given to FieldOf must lie in 0-19.
constexpr int kRowCount = int(std::size(kTechCardRows));
enum { cName, cValue, kColumns };

// Maps a grid row to the card's field number through the table, e.g. row 1 to field 8. It asserts
// that the row is in range.
int FieldOf(int row) {
  ZUL_ASSERT(row >= 0 && row < kRowCount);
  return kTechCardRows[row].field;
}

}  // namespace

// A character filter only, not a parser. "1-2" passes here and is refused later by Convert.
bool TTechCardRules::TextPasses(const std::string& text) {
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != '-' && c != 'E' && c != 'e' && c != '\b' && c != vante::kDecimalSeparator)
      return false;
  }
  return true;
}

float TTechCardRules::Convert(const std::string& text) {
  double v = 0;
  // A value a single cannot hold would be stored as infinity and spoil every blend computed with it.
  if (!vante::TextToDouble(text, v) || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX))
    throw vante::EConvertError("'" + text + "' is not a valid floating point value");
  return float(v);
}

// The character test and the conversion both come before the lock is taken. A refused text writes
// nothing, and a conversion exception leaves the field untouched.
bool TTechCardRules::Apply(kolt::TFB* fb, int row, const std::string& text) {
  const int field = FieldOf(row);
  if (!TextPasses(text)) return false;
  const float v = Convert(text);
  kolt::ProjectLockGuard lock;
  fb->SetFieldValue(field, &v);
  return true;
}

std::string TTechCardRules::ValueText(kolt::TFB* fb, int row) {
  const int field = FieldOf(row);
  kolt::ProjectLockGuard lock;
  // Reads the field through its raw pointer as a single, so 1.5 shows as "1.500".
  return vante::FormatFloatMask("0.000", *static_cast<const float*>(fb->FieldByIndex(field)));
}

bool TTechCardRules::CanEdit(kolt::TFB* fb, int row) {
  const int field = FieldOf(row);
  kolt::ProjectLockGuard lock;
  return fb->CanEditField(field);
}

TTechCardProps::TTechCardProps(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, PageBit(pgTunings), parent), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("TechCardProps");
  setWindowTitle(QString::fromStdString(FFB->FBCaption()));
  // The other pages are hidden and the tunings page is made active, so the window shows only the
  // grid.
  for (Page p : {pgSimulate, pgControl, pgStatus, pgFlags, pgAlarms}) SetPageVisible(p, false);
  SetActivePage(pgTunings);

  auto& cols = grid_->Columns();
  cols.SetCount(kColumns);
  pel::TColumnData& name = cols[cName];
  name.Ident = "Name";
  name.Caption = "Наименование";
  name.DataType = pel::cdtString;
  name.SetWidth(352);
  // obj is the row index, so captions come straight from the table in its order.
  name.OnGetCellData = [](int obj, pel::TCellData& d) {
    d = pel::TCellData::Str(kTechCardRows[obj].caption);
  };
  pel::TColumnData& value = cols[cValue];
  value.Ident = "Value";
  value.Caption = "Значение";
  value.DataType = pel::cdtString;
  value.Alignment = pel::TColumnAlignment::caRightJustify;
  value.Options |= pel::coEditEnable;
  value.SetWidth(110);
  value.OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Str(TTechCardRules::ValueText(FFB, obj));
  };
  // The in-place editor opens only on rows whose field the current user may edit.
  value.OnEditShow = [this](int obj, bool& canShow) { canShow = TTechCardRules::CanEdit(FFB, obj); };
  value.OnSetEditText = [this](int obj, const std::string& s) {
    // A text with other characters is dropped without a word; a conversion error is shown by the grid.
    if (!TTechCardRules::Apply(FFB, obj, s)) vante::Abort();
    // Every cell is repainted, not only the edited one, and then the change is announced for this
    // form.
    grid_->InvalidateAll();
    AnnounceFormChanged(this);
  };
  grid_->IsEditableGrid = true;
  grid_->SetEditing(true);
  auto* lay = new QVBoxLayout(Sheet(pgTunings));
  lay->setContentsMargins(0, 0, 0, 0);
  view_ = MakeGridView(*grid_, Ui(), Sheet(pgTunings));
  lay->addWidget(view_);
  // The item count is set after the view exists, so Reload fills the view with all twenty rows.
  grid_->SetItemCount(kRowCount);
  grid_->Reload(true);
  resize(520, 500);
}

TTechCardProps::~TTechCardProps() { delete view_; }  // the view refers to the grid

void TTechCardProps::TuningsShow(QObject* sender) {
  TFbProps::TuningsShow(sender);
  // The captions' width again once the page has its size: the grid kept them inside the narrow page
  // it had when it was made.
  if (sender != &Timer()) grid_->Columns()[cName].SetWidth(352);
  // Repaints every value whether the call came from the timer or from a page switch, so the grid
  // follows the block's fields.
  grid_->InvalidateAll();
}

bool TTechCardProps::SetValueText(int row, const std::string& text) {
  // Goes through the value column's SetEditText, so the same OnSetEditText handler runs as for a
  // user's edit, including the silent drop of a refused text.
  return grid_->Columns()[cValue].SetEditText(row, text);
}

}  // namespace forms
