/*
 * Tests TLevelCommands and the password dialog's checks. TLevelCommands offers only the access
 * levels that have a password verifier stored under settings::kBasePath. It asks a PasswordAsker
 * for the password, sets the shared AccessLevel and logs the outcome. The fixture writes verifiers
 * straight into the current-user hive. TypingAsker answers with CheckPasswordEntry, the dialog's
 * own check, so typed text is accepted or refused as it would be in the UI. CheckPasswordEntry's
 * order of rules and the character filters are tested on their own.
 */
#include "ui/server/levels.h"

#include <gtest/gtest.h>

#include "serverui_fixture.h"
#include "settings/passwords.h"

namespace serveruitest {
namespace {

using platform::Hive;
using platform::RegistryKey;
using serverui::PasswordMode;
using serverui::TLevelCommands;

// Answers the dialog with a typed text, checked against the verifier as the dialog does.
struct TypingAsker : serverui::PasswordAsker {
  // typed is checked as the entry password or the old password; typedNew is given as both the new
  // password and its confirmation.
  std::string typed, typedNew;
  // Counts dialog calls, so tests can prove that level 0 and refused levels never reach the
  // dialog.
  int asked = 0;
  bool AskPassword(const std::string& verifier) override {
    ++asked;
    // An empty error text from CheckPasswordEntry means the entry was accepted.
    return serverui::CheckPasswordEntry(PasswordMode::Entry, verifier, typed).empty();
  }
  bool AskNewPassword(const std::string& oldVerifier, std::string& newVerifier) override {
    ++asked;
    // typedNew is passed as both the new password and its confirmation, so only the old-password
    // and length rules can refuse it here.
    if (!serverui::CheckPasswordEntry(PasswordMode::Change, oldVerifier, typed, typedNew, typedNew).empty())
      return false;
    // Only the verifier made from the new text leaves the asker; the typed text itself is never
    // returned.
    newVerifier = settings::MakePasswordVerifier(typedNew);
    return true;
  }
};

class Levels : public ServerUiTest {
protected:
  // The value name comes from kAccessPwdNames indexed by the level.
  static void SetLevelPassword(int level, const std::string& password) {
    RegistryKey::Create(Hive::CurrentUser, settings::kBasePath)
        .WriteString(settings::kAccessPwdNames[level], settings::MakePasswordVerifier(password));
  }
  TypingAsker asker;
  // Declared after asker, so the asker exists before commands takes it.
  TLevelCommands commands{asker, ui};
};

TEST_F(Levels, OnlyLevelsWithAStoredPasswordAreOffered) {
  // With no verifier stored, level 0 is the only level offered.
  EXPECT_EQ(commands.VisibleLevels(), std::vector<int>{0});
  SetLevelPassword(1, "tuner1");
  SetLevelPassword(4, "coder1");
  // A stored value that is no verifier (an old checksum) means no password.
  RegistryKey::Create(Hive::CurrentUser, settings::kBasePath).WriteString("AdminPwd", "12345");
  EXPECT_EQ(commands.VisibleLevels(), (std::vector<int>{0, 1, 4}));
}

TEST_F(Levels, AWrongPasswordKeepsTheLevelAndLogsOnlyTheLevel) {
  SetLevelPassword(1, "tuner1");
  asker.typed = "Tuner1";
  // "Tuner1" differs from the stored "tuner1" only in case, and it is refused.
  EXPECT_FALSE(commands.ChooseLevel(1));
  EXPECT_EQ(AccessLevel.load(), 0);
  EXPECT_EQ(TLevelCommands::CheckedLevel(), 0);
  // The refusal writes one warning naming the level, no info line, and never the typed text.
  const auto warnings = LinesAt(3);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("1"), std::string::npos);
  EXPECT_TRUE(LinesAt(2).empty());
  EXPECT_EQ(AllLogText().find("Tuner1"), std::string::npos);
}

TEST_F(Levels, TheRightPasswordSetsTheLevelAndLogsItsName) {
  SetLevelPassword(1, "tuner1");
  asker.typed = "tuner1";
  EXPECT_TRUE(commands.ChooseLevel(1));
  EXPECT_EQ(TLevelCommands::CheckedLevel(), 1);
  const auto info = LinesAt(2);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].text.find("Права наладчика"), std::string::npos);
  EXPECT_TRUE(commands.ItemsEnabled());
  // The operator level asks nothing.
  EXPECT_TRUE(commands.ChooseLevel(0));
  EXPECT_EQ(asker.asked, 1);
  EXPECT_EQ(AccessLevel.load(), 0);
  // Neither the hive nor the log holds the plain password.
  EXPECT_EQ(HiveText().find("tuner1"), std::string::npos);
  EXPECT_EQ(AllLogText().find("tuner1"), std::string::npos);
}

TEST_F(Levels, APasswordRemovedAfterTheMenuOpenedIsRefused) {
  SetLevelPassword(2, "admin1");
  EXPECT_EQ(commands.VisibleLevels(), (std::vector<int>{0, 2}));
  // Level 2 was listed before its value was deleted. ChooseLevel reads the value again and shows
  // the error box without asking.
  RegistryKey::Create(Hive::CurrentUser, settings::kBasePath).DeleteValue("AdminPwd");
  ui.Expect(pel::MsgKind::Error, "Введен неверный пароль.");
  EXPECT_FALSE(commands.ChooseLevel(2));
  EXPECT_EQ(asker.asked, 0);
  EXPECT_EQ(AccessLevel.load(), 0);
  EXPECT_EQ(ui.askOptions.back().title, "Ошибка ввода");
}

TEST_F(Levels, TheCheckedItemFollowsALevelSetElsewhere) {
  // CheckedLevel reads AccessLevel each time, so a value written elsewhere shows without calling
  // ChooseLevel.
  AccessLevel = 4;  // a peer's write of the SYSTEM tag
  EXPECT_EQ(TLevelCommands::CheckedLevel(), 4);
}

TEST_F(Levels, TheDialogChecksInItsOrder) {
  const std::string stored = settings::MakePasswordVerifier("old12");
  struct Case {
    std::string old, fresh, confirm, error;
  };
  // The first rule that fails gives the error. With "old12", "", "x" the new password is checked
  // before the confirmation. With "abcd" typed twice, the old password, presence and match all
  // pass, and the minimum length of 5 fails.
  const Case cases[] = {
      {"", "", "", "Не введен старый пароль."},
      {"old13", "", "", "Не корректно введен старый пароль."},
      {"old12", "", "x", "Не введен новый пароль."},
      {"old12", "abcd", "", "Не введено подтверждение пароля."},
      {"old12", "abcde", "abcdE", "Новый пароль не совпадает с подтверждением пароля."},
      {"old12", "abcd", "abcd", "Длина пароля должна быть не менее 5-и символов."},
      {"old12", "abcde", "abcde", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serverui::CheckPasswordEntry(PasswordMode::Change, stored, c.old, c.fresh, c.confirm), c.error)
        << c.old << "/" << c.fresh << "/" << c.confirm;
  EXPECT_EQ(serverui::CheckPasswordEntry(PasswordMode::Entry, stored, "old13"), "Введен неверный пароль.");
  // An empty verifier refuses even empty text, so a level with no password can never be entered by
  // typing nothing.
  EXPECT_EQ(serverui::CheckPasswordEntry(PasswordMode::Entry, "", ""), "Введен неверный пароль.");
  EXPECT_EQ(serverui::CheckPasswordEntry(PasswordMode::Entry, stored, "old12"), "");
}

TEST_F(Levels, OnlyDigitsAndLatinLettersGoIn) {
  // Backspace is accepted so the field can be edited; spaces, tabs, punctuation, underscore and
  // Cyrillic letters are refused.
  for (char32_t c : {U'0', U'9', U'A', U'Z', U'a', U'z', U'\b'})
    EXPECT_TRUE(serverui::PasswordCharAccepted(c));
  for (char32_t c : {U'д', U' ', U'!', U'_', U'Ё', U'\t'}) EXPECT_FALSE(serverui::PasswordCharAccepted(c));
  // Pasted text goes in only if every character passes the same filter.
  EXPECT_TRUE(serverui::PasswordPasteAccepted("abC123"));
  EXPECT_FALSE(serverui::PasswordPasteAccepted("ab c"));
  EXPECT_FALSE(serverui::PasswordPasteAccepted("abд"));
}

TEST_F(Levels, ChangingTheAdministratorPasswordStoresAVerifier) {
  Profile();
  SetLevelPassword(2, "admin1");
  AccessLevel = 2;
  // The check reads the current-user value, the change writes the profile's; the default answers first.
  RegistryKey::Create(Hive::LocalMachine, settings::kBasePath)
      .WriteString("DefaultAdminPwd", settings::MakePasswordVerifier("kerbo1"));
  asker.typed = "kerbo1";
  asker.typedNew = "abcd";
  // The four-letter new password fails the length rule, so nothing is stored.
  EXPECT_FALSE(commands.ChangeAdminPassword());
  asker.typedNew = "fresh5";
  ui.Expect(pel::MsgKind::Information, "Пароль успешно изменен.");
  EXPECT_TRUE(commands.ChangeAdminPassword());
  // ReadAdminPwd returns the verifier the change wrote, and it verifies "fresh5".
  EXPECT_TRUE(settings::VerifyPassword("fresh5", settings::ReadAdminPwd()));
  EXPECT_EQ(HiveText(Hive::LocalMachine).find("fresh5"), std::string::npos);
  // Nothing at the operator level.
  AccessLevel = 0;
  // At level 0 the change returns false without opening the dialog, so asked stays at 2.
  EXPECT_FALSE(commands.ChangeAdminPassword());
  EXPECT_EQ(asker.asked, 2);
}

}  // namespace
}  // namespace serveruitest
