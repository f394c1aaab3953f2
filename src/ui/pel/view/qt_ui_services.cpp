#include "ui/pel/view/qt_ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <memory>

#include "ui/pel/view/qt_forms.h"
#include "vante/exceptions.h"

namespace pel {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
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
  struct B {
    int bit;
    QMessageBox::StandardButton qt;
  } map[] = {{mbOk, QMessageBox::Ok},
             {mbYes, QMessageBox::Yes},
             {mbNo, QMessageBox::No},
             {mbCancel, QMessageBox::Cancel}};
  for (const B& b : map)
    if (buttons & b.bit) box.addButton(b.qt);
  // Escape gives Cancel, or No where there is no Cancel.
  if (buttons & mbCancel)
    box.setEscapeButton(QMessageBox::Cancel);
  else if (buttons & mbNo)
    box.setEscapeButton(QMessageBox::No);
  else if (buttons & mbOk)
    box.setEscapeButton(QMessageBox::Ok);
  const int r = box.exec();
  for (const B& b : map)
    if (r == b.qt) return b.bit;
  return (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : mbOk;
}

void QtUiServices::ShowExceptionText(const std::string& text) {
  QMessageBox::critical(parent_, QString(), Q(text));
}

void QtUiServices::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtUiServices::EndWait() { QApplication::restoreOverrideCursor(); }
void QtUiServices::SetClipboardText(const std::string& text) { QApplication::clipboard()->setText(Q(text)); }
void QtUiServices::Beep() { QApplication::beep(); }

// The form designed for the state; the logic validates and applies what it leaves in the state.
DialogResult QtUiServices::RunDialog(DialogState& st) {
  std::unique_ptr<PelForm> form = MakePelForm(st, *this, parent_);
  ZUL_ASSERT_MSG(form != nullptr, ("No form " + st.form).c_str());
  form->exec();
  return form->Result();
}

}  // namespace pel
