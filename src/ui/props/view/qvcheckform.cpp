/*
 * Shows project check findings in a read-only text window with buttons to close, save to a file
 * and copy to the clipboard. Text comes in either as lines or as one block that SplitCheckText
 * breaks up. Lines() splits the memo's text again, so saving and copying use what the window
 * shows. Escape in the memo closes the window as the Close button does. RunCheckAndShow checks one
 * block or the whole project under an hourglass, and opens the window when asked to or when there
 * are findings.
 */
#include "ui/props/view/qvcheckform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/pel/ui_services.h"
#include "ui/props/checkresults.h"
#include "ui/props/qvcheck.h"

namespace props {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }
constexpr const char* kPlacement = "CheckForm";
}  // namespace

TCheckForm::TCheckForm(pel::UiServices& ui, QWidget* parent) : TPropsForm(parent), ui_(ui) {
  setObjectName("CheckForm");
  setWindowTitle(QStringLiteral("Результаты проверки проекта"));
  resize(600, 400);
  auto* top = new QWidget(this);
  top->setObjectName("TopPanel");
  auto* buttons = new QHBoxLayout(top);
  buttons->setContentsMargins(4, 4, 4, 4);
  btnClose_ = new QPushButton(QStringLiteral("Закрыть"), top);
  btnSave_ = new QPushButton(QStringLiteral("Сохранить в файл..."), top);
  btnCopy_ = new QPushButton(QStringLiteral("Скопировать в clipboard"), top);
  btnClose_->setDefault(true);
  // Auto-default is turned off on every button; Close stays the default button.
  for (QPushButton* b : {btnClose_, btnSave_, btnCopy_}) b->setAutoDefault(false);
  btnClose_->setDefault(true);
  buttons->addWidget(btnClose_);
  buttons->addWidget(btnSave_);
  buttons->addWidget(btnCopy_);
  buttons->addStretch(1);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The form filters the memo's key presses; see eventFilter.
  memo_->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addWidget(memo_, 1);
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnSave_, &QPushButton::clicked, this, [this] { SaveClicked(); });
  connect(btnCopy_, &QPushButton::clicked, this, [this] { CopyClicked(); });
  RestorePlacement(this, kPlacement);
  memo_->setFocus();
}

TCheckForm::~TCheckForm() { SavePlacement(this, kPlacement); }

void TCheckForm::SetLines(const std::vector<std::string>& lines) {
  std::string text;
  // Puts "\n" between lines and none after the last one.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  memo_->setPlainText(Q(text));
}

// One finding per line, whatever the line breaks.
void TCheckForm::SetText(const std::string& text) { SetLines(SplitCheckText(text)); }

std::vector<std::string> TCheckForm::Lines() const {
  return SplitCheckText(memo_->toPlainText().toStdString());
}

void TCheckForm::SaveClicked() {
  const pel::FileChoice choice =
      ui_.ChooseFile(pel::FileDialogKind::Save, "", CheckFileFilters(), kCheckFileExt, ".");
  // An empty path means the dialog was cancelled, and nothing is saved.
  if (choice.path.empty()) return;
  // A failure is shown and the window stays open.
  try {
    SaveCheckResults(choice.path, Lines());
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
}

void TCheckForm::CopyClicked() { ui_.SetClipboardText(CheckResultsText(Lines())); }

bool TCheckForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == memo_ && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    reject();
    return true;
  }
  return TPropsForm::eventFilter(watched, e);
}

bool RunCheckAndShow(pel::UiServices& ui, kolt::TFB* fb, bool alwaysShow) {
  std::vector<std::string> lines;
  bool clean;
  {
    const pel::HourglassGuard wait(ui);
    // Lets the hourglass cursor appear before the check blocks the event loop.
    QCoreApplication::processEvents();
    // With no block the whole project is checked; clean is the checker's answer.
    clean = fb ? CheckFB(fb, lines) : CheckProject(lines);
  }
  // Returns clean whether or not the window was shown.
  if (alwaysShow || !clean) ShowCheckResults(ui, lines, fb);
  return clean;
}

void ShowCheckResults(pel::UiServices& ui, const std::vector<std::string>& lines, kolt::TFB* fb) {
  TCheckForm form(ui, QApplication::activeWindow());
  form.SetLines(lines);
  form.setWindowTitle(Q(CheckResultsCaption(fb)));
  ShowModalKeepOnTop(&form);
}

void ShowCheckText(pel::UiServices& ui, const std::string& text) {
  TCheckForm form(ui, QApplication::activeWindow());
  form.SetText(text);
  ShowModalKeepOnTop(&form);
}

}  // namespace props
