/*
 * Implements the password dialog and its edits. TPasswordEdit checks each typed key and each paste
 * with PasswordCharAccepted and PasswordPasteAccepted and beeps on a refusal. TPassword shows one
 * edit in entry mode or three in change mode; OK checks the texts with CheckPasswordEntry against
 * the verifier it was given, keeps a verifier of the new password after an accepted change and
 * wipes its string copies. OK, Cancel and Escape all end through Finish, which sets closing_ and
 * clears the edits before done.
 */
#include "ui/server/view/passwordform.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/passwords.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvformutil.h"

namespace serverui {

namespace {

// Message options that carry only a title.
pel::AskOptions TitledBox(const char* title) {
  pel::AskOptions o;
  o.title = title;
  return o;
}

// Overwrites a copy of a typed text before it is freed.
void Wipe(std::string& s) {
  // Writing through a volatile pointer keeps the zeroing stores from being dropped as dead writes
  // before clear.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::string TextOf(const QLineEdit* e) { return e->text().toStdString(); }

void UseEditFont(QLineEdit* e) {
  QFont f = e->font();
  // A pixel size fixes the height regardless of the platform font's point size.
  f.setPixelSize(19);
  e->setFont(f);
}

}  // namespace

TPasswordEdit::TPasswordEdit(pel::UiServices& ui, QWidget* parent) : QLineEdit(parent), ui_(ui) {
  setEchoMode(QLineEdit::Password);
  setStyleSheet("lineedit-password-character: 42");
  setContextMenuPolicy(Qt::NoContextMenu);  // its paste would go round the check
  // Dropped text would reach the edit without passing through keyPressEvent.
  setAcceptDrops(false);
  UseEditFont(this);
}

// The clipboard is read through ui_ and its text is taken or refused as a whole. Typed printable
// text is checked per code point as UTF-32; keys with Control, Alt or Meta and keys with no
// printable text, such as Backspace or arrows, go to QLineEdit unchecked.
void TPasswordEdit::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste)) {
    const std::string text = ui_.GetClipboardText();
    if (PasswordPasteAccepted(text))
      insert(QString::fromStdString(text));
    else
      ui_.Beep();
    // Accepting the event here keeps QLineEdit's own paste from running.
    e->accept();
    return;
  }
  const QString text = e->text();
  const bool control = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!control && !text.isEmpty() && text.at(0).isPrint()) {
    const std::u32string chars = text.toStdU32String();
    for (char32_t c : chars) {
      if (!PasswordCharAccepted(c)) {
        ui_.Beep();
        e->accept();
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(e);
}

TPassword::TPassword(PasswordMode mode, std::string verifier, pel::UiServices& ui, QWidget* parent)
    : QDialog(parent), mode_(mode), verifier_(std::move(verifier)), ui_(ui) {
  setObjectName("Password");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);

  auto* gbxEnterPassword = new QGroupBox(this);
  auto* enterLayout = new QVBoxLayout(gbxEnterPassword);
  lblEnterPassword_ = new QLabel("Введите пароль:", gbxEnterPassword);
  edtEnterPassword = new TPasswordEdit(ui_, gbxEnterPassword);
  edtEnterPassword->setObjectName("edtEnterPassword");
  enterLayout->addWidget(lblEnterPassword_);
  enterLayout->addWidget(edtEnterPassword);
  layout->addWidget(gbxEnterPassword);

  gbxChangePassword = new QGroupBox(" Изменение пароля ", this);
  auto* changeLayout = new QGridLayout(gbxChangePassword);
  auto* lblNewPassword = new QLabel("Новый пароль:", gbxChangePassword);
  auto* lblConfirmPassword = new QLabel("Подтвердить пароль:", gbxChangePassword);
  edtNewPassword = new TPasswordEdit(ui_, gbxChangePassword);
  edtNewPassword->setObjectName("edtNewPassword");
  edtConfirmPassword = new TPasswordEdit(ui_, gbxChangePassword);
  edtConfirmPassword->setObjectName("edtConfirmPassword");
  changeLayout->addWidget(lblNewPassword, 0, 0);
  changeLayout->addWidget(edtNewPassword, 1, 0);
  changeLayout->addWidget(lblConfirmPassword, 2, 0);
  changeLayout->addWidget(edtConfirmPassword, 3, 0);
  layout->addWidget(gbxChangePassword);

  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton("Отмена", this);
  btnCancel->setObjectName("btnCancel");
  // With no auto-default button Enter clicks nothing; only the entry edit's returnPressed acts on
  // it.
  btnOK->setAutoDefault(false);
  btnCancel->setAutoDefault(false);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { Finish(QDialog::Rejected); });
  // Enter in the entry edit acts as OK.
  connect(edtEnterPassword, &QLineEdit::returnPressed, this, [this] { btnOKClick(); });

  ClearEdits();
  if (mode_ == PasswordMode::Change) {
    setWindowTitle("Изменение пароля");
    lblEnterPassword_->setText("Старый пароль:");
  } else {
    setWindowTitle("Ввод пароля");
    // The change widgets are also disabled so they cannot take focus while hidden.
    gbxChangePassword->hide();
    for (QWidget* w : {static_cast<QWidget*>(edtNewPassword), static_cast<QWidget*>(edtConfirmPassword),
                       static_cast<QWidget*>(lblNewPassword), static_cast<QWidget*>(lblConfirmPassword)})
      w->setEnabled(false);
  }
  // Width is at least 300 and height comes from the layout's hint, where the hidden group box
  // takes no room; setFixedSize then stops resizing.
  resize(300, 10);
  adjustSize();
  setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

TPassword::~TPassword() { ClearEdits(); }

void TPassword::ClearEdits() {
  for (QLineEdit* e : {static_cast<QLineEdit*>(edtEnterPassword), static_cast<QLineEdit*>(edtNewPassword),
                       static_cast<QLineEdit*>(edtConfirmPassword)})
    if (e) e->clear();
}

// In entry mode fresh and confirm stay empty. The verifier is made before fresh is wiped; on an
// error the box is shown and the dialog stays open with the edits untouched.
void TPassword::btnOKClick() {
  std::string entered = TextOf(edtEnterPassword);
  std::string fresh = mode_ == PasswordMode::Change ? TextOf(edtNewPassword) : std::string();
  std::string confirm = mode_ == PasswordMode::Change ? TextOf(edtConfirmPassword) : std::string();
  const std::string error = CheckPasswordEntry(mode_, verifier_, entered, fresh, confirm);
  if (error.empty() && mode_ == PasswordMode::Change) newVerifier_ = settings::MakePasswordVerifier(fresh);
  Wipe(entered);
  Wipe(fresh);
  Wipe(confirm);
  if (!error.empty()) {
    ui_.Ask(pel::MsgKind::Error, error, pel::mbOk, TitledBox("Ошибка ввода"));
    return;
  }
  Finish(QDialog::Accepted);
}

// The edits are emptied before done, since the dialog object lives on in its caller after it
// closes.
void TPassword::Finish(int result) {
  closing_ = true;
  ClearEdits();
  done(result);
}

void TPassword::closeEvent(QCloseEvent* e) {
  // Only OK and Cancel close the dialog; the title bar's button does not.
  if (closing_)
    QDialog::closeEvent(e);
  else
    e->ignore();
}

// Escape goes through Finish instead of QDialog's reject so the edits are cleared; Enter is
// swallowed here.
void TPassword::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    Finish(QDialog::Rejected);
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;  // no default button
  QDialog::keyPressEvent(e);
}

bool AskPassword(const std::string& verifier, pel::UiServices& ui) {
  TPassword dlg(PasswordMode::Entry, verifier, ui);
  return props::ShowModalKeepOnTop(&dlg) == QDialog::Accepted;
}

// On cancel newVerifier is left untouched.
bool AskNewPassword(const std::string& oldVerifier, std::string& newVerifier, pel::UiServices& ui) {
  TPassword dlg(PasswordMode::Change, oldVerifier, ui);
  if (props::ShowModalKeepOnTop(&dlg) != QDialog::Accepted) return false;
  newVerifier = dlg.NewVerifier();
  return true;
}

}  // namespace serverui
