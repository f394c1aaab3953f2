/*
 * Two enumeration filter dialogs over the dialog state's entries. EnumFilterForm moves entries
 * between two lists through the state and rebuilds both lists from it after every change.
 * LongEnumFilterForm shows one list with a lookup button, and lets Delete remove the current entry
 * through the state's callback. In both forms the widgets are always refilled from st_, and Store
 * writes back only the first check box.
 */
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/pel/view/qt_forms.h"

namespace pel {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QListWidget* MakeList(const char* name, QAbstractItemView::SelectionMode mode) {
  auto* list = new QListWidget;
  list->setObjectName(QString::fromLatin1(name));
  list->setSelectionMode(mode);
  list->setMinimumSize(170, 200);
  return list;
}
}  // namespace

// ---- two lists ----

EnumFilterForm::EnumFilterForm(DialogState& state, UiServices& ui, QWidget* parent)
    : PelForm(state, ui, parent) {
  auto* grid = new QGridLayout;
  // List 0 holds entries with list 0 and list 1 those with list 1; double-clicking moves the
  // selection out of the clicked list.
  lists_[0] = MakeList("lbxSel", QAbstractItemView::ExtendedSelection);
  lists_[1] = MakeList("lbxAvail", QAbstractItemView::ExtendedSelection);
  for (int i = 0; i < 2; ++i) {
    auto* caption =
        new QLabel(i < static_cast<int>(st_.listCaptions.size()) ? Q(st_.listCaptions[i]) : QString());
    caption->setBuddy(lists_[i]);
    grid->addWidget(caption, 0, i * 2);
    grid->addWidget(lists_[i], 1, i * 2);
    connect(lists_[i], &QListWidget::itemDoubleClicked, this, [this, i] { Move(i); });
  }
  auto* middle = new QVBoxLayout;
  show_ = new QPushButton(QStringLiteral("<<"));
  show_->setToolTip(QStringLiteral("Показать отмеченные"));
  hide_ = new QPushButton(QStringLiteral(">>"));
  hide_->setToolTip(QStringLiteral("Спрятать отмеченные"));
  swap_ = new QPushButton(QStringLiteral("<->"));
  for (QPushButton* b : {show_, hide_, swap_}) {
    b->setAutoDefault(false);
    b->setFixedWidth(40);
    middle->addWidget(b);
  }
  middle->addStretch(1);
  grid->addLayout(middle, 1, 1);
  // "<<" moves the selection out of list 1 and ">>" out of list 0.
  connect(show_, &QPushButton::clicked, this, [this] { Move(1); });
  connect(hide_, &QPushButton::clicked, this, [this] { Move(0); });
  connect(swap_, &QPushButton::clicked, this, [this] {
    SwapDialogLists(st_);
    Fill();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  empty_ = MakeCheck(0);
  layout->addWidget(empty_);
  layout->addSpacing(6);
  layout->addLayout(MakeButtons(0));
  Fill();
}

void EnumFilterForm::Fill() {
  for (QListWidget* l : lists_) l->clear();
  // Entries assigned to any other list are not shown.
  for (const DialogEntry& e : st_.entries)
    if (e.list == 0 || e.list == 1) lists_[e.list]->addItem(Q(e.text));
}

void EnumFilterForm::Move(int from) {
  std::vector<int> rows;
  // Rows arrive in selection order and are sorted ascending before the move. With nothing
  // selected, the state is left alone.
  for (QListWidgetItem* it : lists_[from]->selectedItems()) rows.push_back(lists_[from]->row(it));
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  MoveDialogEntries(st_, from, rows);
  Fill();
}

void EnumFilterForm::Store() {
  if (!st_.checks.empty()) st_.checks[0].checked = empty_->isChecked();
}

// ---- one list and the lookup ----

LongEnumFilterForm::LongEnumFilterForm(DialogState& state, UiServices& ui, QWidget* parent)
    : PelForm(state, ui, parent) {
  auto* layout = new QVBoxLayout(this);
  list_ = MakeList("lbxSel", QAbstractItemView::SingleSelection);
  list_->setMinimumWidth(300);
  list_->installEventFilter(this);
  auto* caption = new QLabel(st_.listCaptions.empty() ? QString() : Q(st_.listCaptions[0]));
  caption->setBuddy(list_);
  layout->addWidget(caption);
  layout->addWidget(list_);
  auto* row = new QHBoxLayout;
  lookup_ = new QPushButton(st_.buttons.empty() ? QString() : Q(st_.buttons[0]));
  lookup_->setAutoDefault(false);
  connect(lookup_, &QPushButton::clicked, this, [this] {
    // Stored first so the lookup callback sees the current check box. A throwing lookup is shown,
    // and the list is still refilled.
    Store();
    try {
      if (st_.extraButton) st_.extraButton(st_);
    } catch (const std::exception& e) {
      ui_.ShowException(e);
    }
    Fill(list_->currentRow());
  });
  row->addWidget(lookup_);
  row->addStretch(1);
  layout->addLayout(row);
  empty_ = MakeCheck(0);
  layout->addWidget(empty_);
  layout->addSpacing(6);
  layout->addLayout(MakeButtons(1));
  Fill(0);
}

void LongEnumFilterForm::Fill(int current) {
  list_->clear();
  for (const DialogEntry& e : st_.entries) list_->addItem(Q(e.text));
  // The row is clamped: with 5 entries, 7 becomes 4 and -1 becomes 0. An empty list gets no
  // current row.
  if (list_->count() > 0) list_->setCurrentRow(std::clamp(current, 0, list_->count() - 1));
}

bool LongEnumFilterForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    const auto mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Delete with Shift, Ctrl or Alt passes through to the list. A plain Delete is always
    // consumed, even when nothing is removed.
    if (k->key() == Qt::Key_Delete && mods == Qt::NoModifier) {
      const int row = list_->currentRow();
      // Removed only when the current item is also selected and the state supplies a delete
      // callback.
      if (row >= 0 && list_->currentItem() && list_->currentItem()->isSelected() && st_.deleteEntry) {
        st_.deleteEntry(st_, row);
        // Refilling at the same row makes the next entry current, or the last one when the final
        // entry was deleted.
        Fill(row);
      }
      return true;
    }
  }
  return PelForm::eventFilter(watched, event);
}

void LongEnumFilterForm::Store() {
  if (!st_.checks.empty()) st_.checks[0].checked = empty_->isChecked();
}

}  // namespace pel
