/*
 * Gives the settings windows one closing path: done and closeEvent both go through TakeBack, which
 * calls the subclass's FormDestroy until it succeeds once. An event filter lets only numeric keys
 * into line edits.
 */
#include "ui/forms/control/settings_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "kolt/block/fbtypes.h"
#include "ui/forms/control/apoint_form.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace forms {

TSettingsDialog::TSettingsDialog(pel::UiServices& ui, QWidget* parent)
    : QDialog(parent), ui_(ui), fb_(kolt::DetailFB), dev_(kolt::DetailDevice) {
  ZUL_ASSERT(fb_ != nullptr);
  ZUL_ASSERT(dev_ != nullptr);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

bool TSettingsDialog::TakeBack() {
  // Once stored, later closes skip FormDestroy; a failed call leaves stored_ false so the next
  // close tries again.
  if (!stored_) stored_ = FormDestroy();
  return stored_;
}

void TSettingsDialog::done(int r) {
  if (TakeBack()) QDialog::done(r);
}

void TSettingsDialog::closeEvent(QCloseEvent* e) {
  if (!TakeBack()) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

bool TSettingsDialog::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
    auto* k = static_cast<QKeyEvent*>(e);
    const QString t = k->text();
    // Keys with no text (arrows, Tab) and Backspace pass so editing still works; any text longer
    // than one character is refused.
    if (t.isEmpty() || k->key() == Qt::Key_Backspace) return false;
    if (t.size() == 1 && apoint::NumericKey(t[0].unicode())) return false;
    ui_.Beep();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

}  // namespace forms
