/*
 * Implements the tray menu's access-level commands and the password dialog's input rules.
 * Passwords only ever reach settings::VerifyPassword or the PasswordAsker. What gets stored and
 * logged is a verifier or a level number. A BusyGuard holds busy_ while a command runs, so a
 * second click during a dialog is refused. The current level lives in kolt::AccessLevel and is
 * read from there each time.
 */
#include "ui/server/levels.h"

#include <algorithm>

#include "kolt/block/fbtypes.h"
#include "settings/passwords.h"
#include "ui/pel/ui_services.h"
#include "vante/log.h"

namespace serverui {

namespace {

pel::AskOptions TitledBox(const char* title) {
  pel::AskOptions o;
  o.title = title;
  return o;
}

constexpr size_t kMinPasswordLength = 5;

// Only ASCII digits and letters count; Cyrillic letters are refused.
bool Alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Holds the busy flag for the length of one command, whatever way it ends.
class BusyGuard {
public:
  // The destructor clears the flag on every return path and on exceptions, so the items never stay
  // disabled after a failed command.
  explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyGuard() { flag_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

private:
  bool& flag_;
};

}  // namespace

std::string LevelName(int level) {
  for (const LevelItem& item : kLevelItems) {
    if (item.level != level) continue;
    std::string name = item.caption;
    // "Права &оператора" becomes "Права оператора". An empty result means no menu item, and
    // ChooseLevel treats that as an unknown level.
    name.erase(std::remove(name.begin(), name.end(), '&'), name.end());
    return name;
  }
  return {};
}

bool PasswordCharAccepted(char32_t c) { return c == '\b' || Alnum(c); }

// An empty paste passes, since all_of over no bytes is true.
bool PasswordPasteAccepted(std::string_view utf8) {
  // Bytes of a non-Latin character are all above 0x7F, so a byte check refuses them too.
  return std::all_of(utf8.begin(), utf8.end(), [](char c) { return Alnum(static_cast<unsigned char>(c)); });
}

std::string CheckPasswordEntry(PasswordMode mode, const std::string& verifier, const std::string& entered,
                               const std::string& newPassword, const std::string& confirmation) {
  // Entry mode checks only the entered password. The remaining checks apply to Change and run in
  // the order the messages are shown.
  if (mode == PasswordMode::Entry)
    return settings::VerifyPassword(entered, verifier) ? std::string() : "Введен неверный пароль.";
  if (entered.empty()) return "Не введен старый пароль.";
  if (!settings::VerifyPassword(entered, verifier)) return "Не корректно введен старый пароль.";
  if (newPassword.empty()) return "Не введен новый пароль.";
  if (confirmation.empty()) return "Не введено подтверждение пароля.";
  if (newPassword != confirmation) return "Новый пароль не совпадает с подтверждением пароля.";
  // Size counts bytes, which equals characters here, because only ASCII letters and digits can be
  // typed or pasted. For example, "abcd" fails.
  if (newPassword.size() < kMinPasswordLength) return "Длина пароля должна быть не менее 5-и символов.";
  return {};
}

std::vector<int> TLevelCommands::VisibleLevels() const {
  std::vector<int> levels;
  for (const LevelItem& item : kLevelItems)
    if (item.level == 0 || settings::IsPasswordVerifier(settings::ReadAccessPwd(item.level)))
      levels.push_back(item.level);
  return levels;
}

int TLevelCommands::CheckedLevel() { return kolt::AccessLevel.load(); }

bool TLevelCommands::ChooseLevel(int level) {
  // Re-entry while a dialog is open, and levels without an item (such as 3), are refused before
  // the busy flag is set.
  if (busy_ || LevelName(level).empty()) return false;
  const BusyGuard busy(busy_);
  if (level != 0) {
    const std::string verifier = settings::ReadAccessPwd(level);
    // A password removed after the menu opened leaves nothing to check against: a wrong password.
    const bool ok = settings::IsPasswordVerifier(verifier) ? asker_.AskPassword(verifier) : false;
    if (!ok) {
      // The asker was not shown in this case, so the error box is raised here. When the asker
      // itself returned false, no second box appears.
      if (!settings::IsPasswordVerifier(verifier))
        ui_.Ask(pel::MsgKind::Error, "Введен неверный пароль.", pel::mbOk, TitledBox("Ошибка ввода"));
      // Only the level number is logged, never the text that was typed.
      vante::Log("Отказ в смене уровня доступа: неверный пароль уровня " + std::to_string(level), 3);
      return false;
    }
  }
  kolt::AccessLevel = static_cast<uint8_t>(level);
  vante::Log("Уровень доступа: " + LevelName(level), 2);
  return true;
}

bool TLevelCommands::ChangeAdminPassword() {
  // At the operator level (0) the command is refused.
  if (busy_ || kolt::AccessLevel.load() == 0) return false;
  const BusyGuard busy(busy_);
  std::string verifier;
  // The asker receives the stored administrator verifier and returns only a new verifier, which is
  // then written as it is.
  if (!asker_.AskNewPassword(settings::ReadAdminPwd(), verifier)) return false;
  settings::WriteAdminPwd(verifier);
  ui_.Ask(pel::MsgKind::Information, "Пароль успешно изменен.", pel::mbOk, TitledBox("Информация"));
  return true;
}

}  // namespace serverui
