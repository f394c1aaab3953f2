#include "ui/pel/view/qt_ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QUrl>
#include <memory>

#include "ui/pel/view/fontform.h"

#include "kolt/project/project_lock.h"
#include "ui/pel/view/qt_forms.h"
#include "vante/exceptions.h"

namespace pel {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A modal window runs an event loop: with the project lock held it would stop the scan until closed.
void CheckModalAllowed() {
  ZUL_ASSERT_MSG(!kolt::ProjectLockHeld(), "Диалог при захваченной блокировке проекта");
}
}  // namespace

int QtUiServices::Ask(MsgKind kind, const std::string& text, int buttons) {
  return Ask(kind, text, buttons, AskOptions{});
}

int QtUiServices::Ask(MsgKind kind, const std::string& text, int buttons, const AskOptions& options) {
  CheckModalAllowed();
  QMessageBox box(parent_);
  if (!options.title.empty()) box.setWindowTitle(Q(options.title));
  QString shown = Q(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box.setText(shown);
  // Lines given by the text stay whole: the box is as wide as the longest (within reason).
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    int widest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n')))
      widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    label->setMinimumWidth(std::min(widest + 8, 640));
  }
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
  for (const B& b : map) {
    if (!(buttons & b.bit)) continue;
    QPushButton* button = box.addButton(b.qt);
    for (const auto& [bit, caption] : options.captions)
      if (bit == b.bit) button->setText(Q(caption));
    if (options.disabled & b.bit) button->setEnabled(false);
    if (options.defaultButton == b.bit) box.setDefaultButton(button);
  }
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

std::optional<std::string> QtUiServices::AskText(const std::string& caption, const std::string& prompt,
                                                 const std::string& text) {
  CheckModalAllowed();
  TAskStrForm form(parent_);
  form.setWindowTitle(Q(caption));
  form.SetPrompt(prompt);
  form.edtStr->setText(Q(text));
  form.edtStr->selectAll();
  if (const QWidget* active = QApplication::activeWindow();
      active && (active->windowFlags() & Qt::WindowStaysOnTopHint))
    form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (form.exec() != QDialog::Accepted) return std::nullopt;
  return form.edtStr->text().toStdString();
}

void QtUiServices::ShowExceptionText(const std::string& text) {
  CheckModalAllowed();
  QMessageBox::critical(parent_, QString(), Q(text));
}

void QtUiServices::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtUiServices::EndWait() { QApplication::restoreOverrideCursor(); }
void QtUiServices::SetClipboardText(const std::string& text) { QApplication::clipboard()->setText(Q(text)); }
void QtUiServices::Beep() { QApplication::beep(); }

// The form designed for the state; the logic validates and applies what it leaves in the state.
DialogResult QtUiServices::RunDialog(DialogState& st) {
  CheckModalAllowed();
  std::unique_ptr<PelForm> form = MakePelForm(st, *this, parent_);
  ZUL_ASSERT_MSG(form != nullptr, ("No form " + st.form).c_str());
  // Over a stay-on-top window the form must stay on top too, or it opens behind it.
  if (const QWidget* active = QApplication::activeWindow();
      active && (active->windowFlags() & Qt::WindowStaysOnTopHint))
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  form->exec();
  return form->Result();
}

// The masks of the filters decide what is listed; the descriptions are shown exactly as they are (a
// description may hold a text in parentheses that is no pattern).
class MaskProxy : public QSortFilterProxyModel {
public:
  std::vector<QRegularExpression> masks;
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!fs || masks.empty()) return true;
    const QModelIndex i = fs->index(row, 0, parent);
    if (fs->isDir(i)) return true;
    const QString name = fs->fileName(i);
    for (const QRegularExpression& re : masks)
      if (re.match(name).hasMatch()) return true;
    return false;
  }
};

FileChoice QtUiServices::ChooseFile(FileDialogKind kind, const std::string& title,
                                    const std::vector<FileFilter>& filters, const std::string& defaultExt,
                                    const std::string& folder, const std::string& fileName) {
  CheckModalAllowed();
  QFileDialog dialog(parent_, Q(title), Q(folder));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setAcceptMode(kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(kind == FileDialogKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!defaultExt.empty()) dialog.setDefaultSuffix(Q(defaultExt));
  // Qt would take a pattern from the "(...)" of a description: each gets a pattern of "*" behind it,
  // hidden, and the proxy filters by the real mask.
  QStringList names;
  for (const FileFilter& f : filters) names << Q(f.description) + QStringLiteral(" (*)");
  auto* proxy = new MaskProxy;
  dialog.setProxyModel(proxy);
  int chosen = 0;
  const auto applyMask = [&, proxy](const QString& selected) {
    proxy->masks.clear();
    // The dialog names the filter by its full text or, with details hidden, by its description.
    int i = static_cast<int>(names.indexOf(selected));
    for (size_t k = 0; i < 0 && k < filters.size(); ++k)
      if (Q(filters[k].description) == selected) i = static_cast<int>(k);
    if (i >= 0) chosen = i;
    // Without a default extension a name typed bare takes the chosen filter's ("*.qvp": ".qvp"), so the
    // question before replacing a file asks about the file really written.
    if (i >= 0 && defaultExt.empty()) {
      const QString mask = Q(filters[static_cast<size_t>(i)].mask).section(QLatin1Char(';'), 0, 0).trimmed();
      const bool plain = mask.startsWith(QStringLiteral("*.")) && !mask.mid(2).contains(QLatin1Char('*')) &&
                         !mask.mid(2).contains(QLatin1Char('?'));
      dialog.setDefaultSuffix(plain ? mask.mid(2) : QString());
    }
    if (i >= 0) {
      for (const QString& m :
           Q(filters[static_cast<size_t>(i)].mask).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        proxy->masks.emplace_back(QRegularExpression::fromWildcard(m.trimmed(), Qt::CaseInsensitive));
    }
    proxy->invalidate();
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applyMask);
  if (!names.isEmpty()) {
    dialog.setNameFilters(names);
    dialog.selectNameFilter(names.front());
    applyMask(names.front());
  }
  if (!fileName.empty()) dialog.selectFile(Q(fileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  FileChoice c;
  c.path = dialog.selectedFiles().front().toUtf8().toStdString();
  c.filterIndex = chosen;
  return c;
}

bool QtUiServices::ChooseFont(TFontDesc& font, const std::function<void(const TFontDesc&)>& onApply) {
  CheckModalAllowed();
  FontForm form(font, onApply, parent_);
  if (form.exec() != QDialog::Accepted) return false;
  font = form.Font();
  return true;
}

void QtUiServices::OpenDocument(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

std::string QtUiServices::GetClipboardText() {
  return QApplication::clipboard()->text().toUtf8().toStdString();
}

}  // namespace pel
