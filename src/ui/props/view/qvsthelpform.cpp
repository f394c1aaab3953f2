/*
 * The procedure help list and the description form. TSTHelpForm keeps the pairs from STHelpLines
 * in lines_, and row i of the list is pair i, so LineDesc maps a row to its descriptor. Tooltip
 * events on the viewport and Enter on the list are caught by eventFilter; a double click or Enter
 * opens ShowSTProcDesc modally above the list. TSTHelpDescForm builds its STProcDescription once,
 * in the initializer, and a four-column grid reads its params through callbacks. The grid is owned
 * by a unique_ptr, while the view is a Qt child that the destructor deletes first.
 */
#include "ui/props/view/qvsthelpform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstreg.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/exceptions.h"

namespace props {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
}  // namespace

TSTHelpForm::TSTHelpForm(pel::UiServices& ui, QWidget* parent) : TPropsForm(parent), ui_(ui) {
  setObjectName("STHelpForm");
  setWindowTitle(QStringLiteral("Справка по ST-процедурам"));
  resize(520, 480);
  lbHelp = new QListWidget(this);
  lbHelp->setObjectName("lbHelp");
  // Tooltip events arrive at the viewport and key presses at the list itself, so both are
  // filtered.
  lbHelp->viewport()->installEventFilter(this);
  lbHelp->installEventFilter(this);
  btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
  btnClose->setObjectName("btnClose");
  // The button never becomes the default when focused, so Enter in the list opens a line instead
  // of closing the form.
  btnClose->setAutoDefault(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbHelp, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(btnClose);
  layout->addLayout(row);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lbHelp, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OpenLine(lbHelp->row(item)); });
  lines_ = STHelpLines();
  for (const STHelpLine& l : lines_) {
    // The tab between name and comment shows as a gap.
    std::string shown = l.first;
    // Only the first tab is replaced: "Name\tcomment" shows as "Name    comment", and any later
    // tabs stay as they are.
    if (const size_t tab = shown.find('\t'); tab != std::string::npos) shown.replace(tab, 1, "    ");
    lbHelp->addItem(Q(shown));
  }
  // Selecting row 0 lets Enter work at once. An empty list leaves currentRow at -1, for which
  // LineDesc returns null and OpenLine does nothing.
  if (!lines_.empty()) lbHelp->setCurrentRow(0);
  lbHelp->setFocus();
}

TSTHelpForm::~TSTHelpForm() = default;

const kolt::TSTProcDesc* TSTHelpForm::LineDesc(int row) const {
  // -1 or any row past the end gives null, and so does a pair whose descriptor is null.
  return row >= 0 && size_t(row) < lines_.size() ? lines_[size_t(row)].second : nullptr;
}

bool TSTHelpForm::ShowLineHint(const QPoint& pos) {
  QListWidgetItem* item = lbHelp->itemAt(pos);
  const kolt::TSTProcDesc* desc = item ? LineDesc(lbHelp->row(item)) : nullptr;
  std::string text;
  if (desc) {
    // A failure to build the signature hides the hint rather than letting an exception leave event
    // handling.
    try {
      text = STProcSignature(*desc);
    } catch (const std::exception&) {
      text.clear();
    }
  }
  // An empty text also hides a hint still shown from another line.
  if (text.empty()) {
    QToolTip::hideText();
    return false;
  }
  const QRect rect = lbHelp->visualItemRect(item);
  // Passing the item's rect makes Qt hide the tip once the mouse leaves that line; the timeout is
  // taken from the text.
  QToolTip::showText(lbHelp->viewport()->mapToGlobal(pos), Q(text), lbHelp->viewport(), rect,
                     STHintTimeoutMs(text));
  return true;
}

void TSTHelpForm::OpenLine(int row) {
  if (const kolt::TSTProcDesc* desc = LineDesc(row)) ShowSTProcDesc(ui_, *desc);
}

bool TSTHelpForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lbHelp->viewport() && e->type() == QEvent::ToolTip) {
    ShowLineHint(static_cast<QHelpEvent*>(e)->pos());
    // Tooltip events over the viewport are always consumed, even when no hint is shown, so the
    // default handling never adds a tip of its own.
    return true;
  }
  if (watched == lbHelp && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenLine(lbHelp->currentRow());
      return true;
    }
  }
  return TPropsForm::eventFilter(watched, e);
}

TSTHelpDescForm::TSTHelpDescForm(pel::UiServices& ui, const kolt::TSTProcDesc& desc, QWidget* parent)
    : TPropsForm(parent), d_(DescribeSTProc(desc)), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("STHelpDescForm");
  setWindowTitle(QStringLiteral("Описание ST-процедуры"));
  resize(560, 400);
  grid_->SetUi(&ui);
  lblDesc = new QLabel(QStringLiteral("Описание:"), this);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  QFont bold = Memo->font();
  bold.setBold(true);
  Memo->setFont(bold);
  Memo->setMaximumHeight(60);
  lblParams = new QLabel(QStringLiteral("Параметры:"), this);
  auto& cols = grid_->Columns();
  // Four fixed columns, none of them sortable or filterable.
  cols.SetCount(4);
  const char* idents[4] = {"Type", "Pass", "Name", "Comment"};
  const char* captions[4] = {"Тип", "Передача", "Имя", "Описание"};
  const int widths[4] = {120, 110, 80, 170};
  for (int c = 0; c < 4; ++c) {
    cols[c].Ident = idents[c];
    cols[c].Caption = captions[c];
    cols[c].Options |= pel::coDisableSort | pel::coDisableFilter;
    cols[c].SetWidth(widths[c]);
  }
  cols[0].DataType = pel::cdtEnum;
  // Column 0's enum texts come from the reference kind table and column 1's from five pass texts;
  // the callbacks below give integers for these columns.
  cols[0].EnumValues.assign(kolt::kRefKindSingular, kolt::kRefKindSingular + kolt::kRefKindCount);
  cols[1].DataType = pel::cdtEnum;
  cols[1].EnumValues.assign(kSTPassTexts, kSTPassTexts + 5);
  cols[2].DataType = pel::cdtString;
  cols[3].DataType = pel::cdtString;
  // obj is a row index into d_.params; it stays in range because the item count is set to
  // params.size() below.
  cols[0].OnGetCellData = [this](int obj, pel::TCellData& c) {
    c = pel::TCellData::Int(uint32_t(d_.params[size_t(obj)].type), pel::cdtEnum);
  };
  cols[1].OnGetCellData = [this](int obj, pel::TCellData& c) {
    c = pel::TCellData::Int(uint32_t(d_.params[size_t(obj)].pass), pel::cdtEnum);
  };
  cols[2].OnGetCellData = [this](int obj, pel::TCellData& c) {
    c = pel::TCellData::Str(d_.params[size_t(obj)].name);
  };
  cols[3].OnGetCellData = [this](int obj, pel::TCellData& c) {
    c = pel::TCellData::Str(d_.params[size_t(obj)].comment);
  };
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  lblModules = new QLabel(QStringLiteral("Модули:"), this);
  ModuleMemo = new QPlainTextEdit(this);
  ModuleMemo->setObjectName("ModuleMemo");
  ModuleMemo->setReadOnly(true);
  ModuleMemo->setMaximumHeight(50);
  btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblDesc);
  layout->addWidget(Memo);
  layout->addWidget(lblParams);
  layout->addWidget(view_, 1);
  layout->addWidget(lblModules);
  layout->addWidget(ModuleMemo);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(btnClose);
  layout->addLayout(row);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  // Replaces the generic title set above with the procedure's own caption.
  setWindowTitle(Q(d_.caption));
  Memo->setPlainText(Q(d_.signature));
  // The modules label and memo are hidden when the description names no modules.
  const bool modules = !d_.modules.empty();
  lblModules->setVisible(modules);
  ModuleMemo->setVisible(modules);
  ModuleMemo->setPlainText(Q(d_.modules));
  // The count is set before Loaded and Reload, so the grid never asks for a row past params.
  grid_->SetItemCount(int(d_.params.size()));
  grid_->Loaded();
  grid_->Reload(false);
}

// Qt deletes children only in ~QObject, which runs after grid_ has already been destroyed, so the
// view has to go here first.
TSTHelpDescForm::~TSTHelpDescForm() {
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void ShowSTHelp(pel::UiServices& ui) {
  // Both entry points show a stack-held form above the active window, with its stay-on-top flag.
  TSTHelpForm form(ui, QApplication::activeWindow());
  ShowModalKeepOnTop(&form);
}

void ShowSTProcDesc(pel::UiServices& ui, const kolt::TSTProcDesc& desc) {
  TSTHelpDescForm form(ui, desc, QApplication::activeWindow());
  ShowModalKeepOnTop(&form);
}

}  // namespace props
