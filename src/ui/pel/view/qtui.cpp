/*
 * Puts the UI services on Qt widgets: message boxes driven by a bitmask of buttons, an error box,
 * a wait cursor, the clipboard, a beep, and a generic modal form built from a DialogState.
 * RunDialog builds its widgets from the state. It copies their contents back into that same state
 * before the OK check, before the extra action, on Abort and after a cancelled run, so callers
 * read every result from the state they passed in. Boxes and forms are parented to parent_.
 */
#include "ui/pel/view/qtui.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pel {

namespace {
// Converts between UTF-8 std::string and QString; the explicit length keeps embedded zero bytes
// and needs no terminator.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }
}  // namespace

int QtUiServices::Ask(MsgKind kind, const std::string& text, int buttons) {
  QMessageBox box(parent_);
  box.setText(Q(text));
  switch (kind) {
    case MsgKind::Information: box.setIcon(QMessageBox::Information); break;
    case MsgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
  }
  // Pairs each caller button bit with its Qt standard button; the same table adds the buttons and
  // maps the pressed Qt button back to a bit.
  struct B {
    int bit;
    QMessageBox::StandardButton qt;
  } map[] = {{mbOk, QMessageBox::Ok}, {mbYes, QMessageBox::Yes}, {mbNo, QMessageBox::No}, {mbCancel, QMessageBox::Cancel}};
  for (const B& b : map)
    if (buttons & b.bit) box.addButton(b.qt);
  // Escape gives Cancel, or No where there is no Cancel.
  if (buttons & mbCancel) box.setEscapeButton(QMessageBox::Cancel);
  else if (buttons & mbNo) box.setEscapeButton(QMessageBox::No);
  else if (buttons & mbOk) box.setEscapeButton(QMessageBox::Ok);
  // For standard buttons exec returns the StandardButton value, which the loop turns back into its
  // bit; e.g. with mbYes|mbNo, a click on No gives QMessageBox::No and so mbNo.
  const int r = box.exec();
  for (const B& b : map)
    if (r == b.qt) return b.bit;
  // Reached only when the result matches no table entry; the fallback follows the escape order:
  // Cancel, then No, then Ok.
  return (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : mbOk;
}

void QtUiServices::ShowExceptionText(const std::string& text) {
  QMessageBox::critical(parent_, QString(), Q(text));
}

// Qt stacks override cursors, so each BeginWait needs exactly one matching EndWait.
void QtUiServices::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtUiServices::EndWait() { QApplication::restoreOverrideCursor(); }
void QtUiServices::SetClipboardText(const std::string& text) { QApplication::clipboard()->setText(Q(text)); }
void QtUiServices::Beep() { QApplication::beep(); }

// A form from the state: labels, one or two lists, a combo box, check boxes, edits and the buttons
// (the first is OK, the second Cancel, a third one Abort; a leading "..." button runs the extra action).
DialogResult QtUiServices::RunDialog(DialogState& st) {
  QDialog dlg(parent_);
  dlg.setWindowTitle(Q(st.caption));
  // Every widget and layout below ends up owned by dlg through this layout, so all of them are
  // destroyed when dlg leaves scope on return.
  auto* layout = new QVBoxLayout(&dlg);
  for (const std::string& l : st.labels) layout->addWidget(new QLabel(Q(l)));
  std::vector<QListWidget*> lists;
  if (!st.listCaptions.empty()) {
    auto* row = new QHBoxLayout;
    for (size_t i = 0; i < st.listCaptions.size(); ++i) {
      auto* box = new QVBoxLayout;
      box->addWidget(new QLabel(Q(st.listCaptions[i])));
      auto* list = new QListWidget;
      list->setSelectionMode(QAbstractItemView::ExtendedSelection);
      box->addWidget(list);
      row->addLayout(box);
      lists.push_back(list);
    }
    layout->addLayout(row);
  }
  // Rebuilds the list widgets from st.entries: an entry's list field picks its widget, an
  // out-of-range list number skips the entry, and the entry's index rides along in Qt::UserRole.
  auto fillLists = [&] {
    for (QListWidget* l : lists) l->clear();
    for (const DialogEntry& e : st.entries) {
      if (e.list < 0 || e.list >= static_cast<int>(lists.size())) continue;
      auto* item = new QListWidgetItem(Q(e.text));
      item->setData(Qt::UserRole, e.index);
      lists[e.list]->addItem(item);
    }
  };
  // The reverse of fillLists: rebuilds st.entries from what the widgets hold, list by list in row
  // order, so entries that fillLists skipped do not come back.
  auto readLists = [&] {
    std::vector<DialogEntry> out;
    for (size_t l = 0; l < lists.size(); ++l)
      for (int i = 0; i < lists[l]->count(); ++i)
        out.push_back(DialogEntry{S(lists[l]->item(i)->text()), lists[l]->item(i)->data(Qt::UserRole).toInt(), static_cast<int>(l)});
    st.entries = out;
  };
  fillLists();
  if (lists.size() == 2) {
    // Moving entries keeps index order in the target list; "<->" swaps the lists.
    auto move = [&](int from) {
      // Reads first so st.entries matches the widgets before the selected items are moved to the
      // other list.
      readLists();
      for (QListWidgetItem* it : lists[from]->selectedItems()) {
        const int idx = it->data(Qt::UserRole).toInt();
        for (DialogEntry& e : st.entries)
          if (e.index == idx && e.list == from) e.list = 1 - from;
      }
      // A stable sort by index restores the original order in both lists; e.g. moving index 3 into
      // a list holding 1 and 5 places it between them.
      std::stable_sort(st.entries.begin(), st.entries.end(),
                       [](const DialogEntry& a, const DialogEntry& b) { return a.index < b.index; });
      fillLists();
    };
    auto* buttons = new QHBoxLayout;
    auto* toShown = new QPushButton(QStringLiteral("<<"));
    toShown->setToolTip(QStringLiteral("Показать отмеченные"));
    auto* toHidden = new QPushButton(QStringLiteral(">>"));
    toHidden->setToolTip(QStringLiteral("Спрятать отмеченные"));
    auto* swap = new QPushButton(QStringLiteral("<->"));
    QObject::connect(toShown, &QPushButton::clicked, [move] { move(1); });
    QObject::connect(toHidden, &QPushButton::clicked, [move] { move(0); });
    QObject::connect(swap, &QPushButton::clicked, [&] {
      readLists();
      for (DialogEntry& e : st.entries) e.list = 1 - e.list;
      fillLists();
    });
    QObject::connect(lists[0], &QListWidget::itemDoubleClicked, [move] { move(0); });
    QObject::connect(lists[1], &QListWidget::itemDoubleClicked, [move] { move(1); });
    buttons->addWidget(toShown);
    buttons->addWidget(toHidden);
    buttons->addWidget(swap);
    layout->addLayout(buttons);
  }
  QComboBox* combo = nullptr;
  // The enumeration filter forms, and any form whose name contains Date, get no combo box, and
  // then comboText is not read back.
  if (st.form != "TEnumFilterForm" && st.form != "TLongEnumFilterForm" && st.form.find("Date") == std::string::npos) {
    combo = new QComboBox;
    combo->setEditable(true);
    for (const std::string& s : st.comboItems) combo->addItem(Q(s));
    combo->setEditText(Q(st.comboText));
    layout->addWidget(combo);
  }
  std::vector<QLineEdit*> edits;
  for (const std::string& e : st.edits) {
    auto* ed = new QLineEdit(Q(e));
    // In the date filter form every edit at an odd position is hidden, but it still exists and is
    // read back into st.edits.
    if (st.form == "TDateFilterForm" && edits.size() % 2 == 1) ed->hide();
    edits.push_back(ed);
    layout->addWidget(ed);
  }
  std::vector<QCheckBox*> checks;
  for (const DialogCheck& c : st.checks) {
    auto* cb = new QCheckBox(Q(c.caption));
    cb->setChecked(c.checked);
    cb->setVisible(c.visible);
    cb->setEnabled(c.enabled);
    checks.push_back(cb);
    layout->addWidget(cb);
  }
  // Copies every widget value back into st; edits and check boxes map to st.edits and st.checks by
  // position.
  auto read = [&] {
    readLists();
    if (combo) st.comboText = S(combo->currentText());
    for (size_t i = 0; i < edits.size(); ++i) st.edits[i] = S(edits[i]->text());
    for (size_t i = 0; i < checks.size(); ++i) st.checks[i].checked = checks[i]->isChecked();
  };
  auto* box = new QHBoxLayout;
  DialogResult result = DialogResult::Cancel;
  std::vector<std::string> names = st.buttons;
  // A first button whose caption contains ... becomes the extra action above the button row and is
  // dropped from names, so OK, Cancel and Abort count from the next one.
  if (!names.empty() && names.front().find("...") != std::string::npos) {
    auto* extra = new QPushButton(Q(names.front()));
    // The callback may change st, including its entries; fillLists then shows the new entries
    // while the dialog stays open.
    QObject::connect(extra, &QPushButton::clicked, [&] {
      read();
      if (st.extraButton) st.extraButton(st);
      fillLists();
    });
    layout->addWidget(extra);
    names.erase(names.begin());
  }
  for (size_t i = 0; i < names.size(); ++i) {
    auto* b = new QPushButton(Q(names[i]));
    box->addWidget(b);
    if (i == 0) {
      b->setDefault(true);
      // OK closes the dialog only when validate is absent or returns true; otherwise the dialog
      // stays open with the values already read into st.
      QObject::connect(b, &QPushButton::clicked, [&] {
        read();
        if (!st.validate || st.validate(st)) {
          result = DialogResult::Ok;
          dlg.accept();
        }
      });
    } else if (i == 1) {
      QObject::connect(b, &QPushButton::clicked, [&] { dlg.reject(); });
    } else {
      QObject::connect(b, &QPushButton::clicked, [&] {
        read();
        result = DialogResult::Abort;
        // The exit code of done is not used; the Abort result travels in result.
        dlg.done(2);
      });
    }
  }
  layout->addLayout(box);
  // Escape, the window's close button and Cancel all reject and leave result at Cancel.
  dlg.exec();
  if (result == DialogResult::Cancel) read();  // list edits stay where a form says so
  return result;
}

}  // namespace pel
