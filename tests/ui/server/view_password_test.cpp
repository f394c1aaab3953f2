/*
 * Tests the password dialog in entry and change modes, each built from a verifier for a known
 * password and the fake screen. Typed or pasted characters are filtered with a beep. Expected
 * error boxes are queued on the fake screen before the click that raises them. Each test then
 * checks whether the dialog stays open, its result, and that the entry field is emptied once it
 * closes.
 */
#include "ui/server/view/passwordform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "serverui_fixture.h"
#include "settings/passwords.h"
#include "ui/pel/qtfixture.h"

namespace serveruitest {
namespace {

using peltest::U;
using serverui::PasswordMode;
using serverui::TPassword;

class PasswordDialog : public ServerUiTest {
protected:
  void SetUp() override {
    peltest::App();
    ServerUiTest::SetUp();
  }
  // Shows the dialog without blocking, as its modal loop would.
  std::unique_ptr<TPassword> Open(PasswordMode mode, const std::string& password) {
    auto dlg = std::make_unique<TPassword>(mode, settings::MakePasswordVerifier(password), ui);
    dlg->open();
    return dlg;
  }
};

TEST_F(PasswordDialog, EntryMode) {
  auto dlg = Open(PasswordMode::Entry, "abc12");
  EXPECT_EQ(U(dlg->windowTitle()), "Ввод пароля");
  EXPECT_FALSE(dlg->gbxChangePassword->isVisible());
  EXPECT_FALSE(dlg->edtNewPassword->isEnabled());
  EXPECT_EQ(dlg->edtEnterPassword->echoMode(), QLineEdit::Password);
  // Characters outside 0-9, A-Z, a-z are swallowed with a beep.
  for (const char* typed : {"д", " ", "!"}) {
    // The event carries no key code, only the text, so the dialog is judged on the characters
    // alone.
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(typed));
    QApplication::sendEvent(dlg->edtEnterPassword, &key);
  }
  EXPECT_EQ(ui.beeps, 3);
  EXPECT_EQ(dlg->edtEnterPassword->text(), "");
  // A pasted text with one such character is refused whole.
  ui.clipboardIn = "ab c";
  QTest::keySequence(dlg->edtEnterPassword, QKeySequence::Paste);
  EXPECT_EQ(ui.beeps, 4);
  EXPECT_EQ(dlg->edtEnterPassword->text(), "");
  ui.clipboardIn = "abc";
  QTest::keySequence(dlg->edtEnterPassword, QKeySequence::Paste);
  EXPECT_EQ(dlg->edtEnterPassword->text(), "abc");
  peltest::SaveShot(*dlg, "serverui_password_entry");
  // A wrong password keeps the dialog open after its box.
  ui.Expect(pel::MsgKind::Error, "Введен неверный пароль.");
  // "abc" is checked against "abc12" and fails.
  QTest::keyClick(dlg->edtEnterPassword, Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(ui.askOptions.back().title, "Ошибка ввода");
  // The title bar's close is refused.
  dlg->close();
  EXPECT_TRUE(dlg->isVisible());
  // "abc" and "12" together make the right password.
  QTest::keyClicks(dlg->edtEnterPassword, "12");
  QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(dlg->edtEnterPassword->text(), "");  // nothing typed is kept
}

TEST_F(PasswordDialog, EscapeIsCancel) {
  auto dlg = Open(PasswordMode::Entry, "abc12");
  QTest::keyClicks(dlg->edtEnterPassword, "abc12");
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_EQ(dlg->edtEnterPassword->text(), "");
}

TEST_F(PasswordDialog, ChangeModeStaysOpenOnEachFailure) {
  auto dlg = Open(PasswordMode::Change, "old12");
  EXPECT_EQ(U(dlg->windowTitle()), "Изменение пароля");
  EXPECT_TRUE(dlg->gbxChangePassword->isVisible());
  EXPECT_TRUE(dlg->edtConfirmPassword->isEnabled());
  peltest::SaveShot(*dlg, "serverui_password_change");
  // Each Expect queues the next box the fake screen must see. The empty script at the end shows
  // that both queued boxes were shown.
  ui.Expect(pel::MsgKind::Error, "Не введен старый пароль.");
  QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
  QTest::keyClicks(dlg->edtEnterPassword, "old12");
  QTest::keyClicks(dlg->edtNewPassword, "new1");
  QTest::keyClicks(dlg->edtConfirmPassword, "new1");
  ui.Expect(pel::MsgKind::Error, "Длина пароля должна быть не менее 5-и символов.");
  QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
  EXPECT_TRUE(dlg->isVisible());
  // "new1" and "5" make "new15", five characters, which passes the length rule; the new verifier
  // is then checked against it.
  QTest::keyClicks(dlg->edtNewPassword, "5");
  QTest::keyClicks(dlg->edtConfirmPassword, "5");
  QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_TRUE(settings::VerifyPassword("new15", dlg->NewVerifier()));
  EXPECT_TRUE(ui.script.empty());
}

}  // namespace
}  // namespace serveruitest
