// The password dialog: entry of a level's password, or change of the administrator password (old, new,
// confirmation). Only digits and Latin letters can be typed or pasted; the typed texts are cleared when
// the dialog closes and never leave it, only a verifier of the new password does.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <string>

#include "ui/server/levels.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace pel {
class UiServices;
}

namespace serverui {

// An edit of the dialog: refuses other characters (and a paste holding one) with a beep.
class TPasswordEdit : public QLineEdit {
public:
  TPasswordEdit(pel::UiServices& ui, QWidget* parent);

protected:
  void keyPressEvent(QKeyEvent* e) override;

private:
  pel::UiServices& ui_;
};

class TPassword : public QDialog {
public:
  TPassword(PasswordMode mode, std::string verifier, pel::UiServices& ui, QWidget* parent = nullptr);
  ~TPassword() override;

  PasswordMode Mode() const { return mode_; }
  // After OK in change mode: a verifier of the new password.
  const std::string& NewVerifier() const { return newVerifier_; }

  TPasswordEdit* edtEnterPassword = nullptr;
  TPasswordEdit* edtNewPassword = nullptr;
  TPasswordEdit* edtConfirmPassword = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QGroupBox* gbxChangePassword = nullptr;

protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  void btnOKClick();
  void Finish(int result);
  void ClearEdits();

  PasswordMode mode_;
  std::string verifier_;
  std::string newVerifier_;
  pel::UiServices& ui_;
  QLabel* lblEnterPassword_ = nullptr;
  bool closing_ = false;
};

// The questions of the level commands, shown as the dialog.
bool AskPassword(const std::string& verifier, pel::UiServices& ui);
bool AskNewPassword(const std::string& oldVerifier, std::string& newVerifier, pel::UiServices& ui);

class TDialogPasswordAsker : public PasswordAsker {
public:
  explicit TDialogPasswordAsker(pel::UiServices& ui) : ui_(ui) {}
  bool AskPassword(const std::string& verifier) override { return serverui::AskPassword(verifier, ui_); }
  bool AskNewPassword(const std::string& oldVerifier, std::string& newVerifier) override {
    return serverui::AskNewPassword(oldVerifier, newVerifier, ui_);
  }

private:
  pel::UiServices& ui_;
};

}  // namespace serverui
