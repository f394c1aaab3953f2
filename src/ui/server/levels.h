// The server's access levels: which level items the tray menu offers, choosing a level (its password
// asked through a dialog), changing the administrator password, and the password dialog's own rules
// (what may be typed, what OK accepts). Passwords are handled only as verifiers: a typed text is never
// logged, stored or kept after the question.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pel {
class UiServices;
}

namespace serverui {

struct LevelItem {
  int level;
  const char* caption;
};
// The four menu items, one radio group; level 3 has none.
inline constexpr LevelItem kLevelItems[4] = {{0, "Права &оператора"},
                                             {1, "Права &наладчика"},
                                             {2, "Права &администратора"},
                                             {4, "Права &разработчика"}};
inline constexpr const char* kChangePasswordCaption = "Сменить пароль";

// The level's item caption without its accelerator; "" for a level without an item.
std::string LevelName(int level);

enum class PasswordMode { Entry, Change };

// A key typed into one of the dialog's edits: only digits and Latin letters (and backspace) go in.
bool PasswordCharAccepted(char32_t c);
// A pasted text is taken whole or not at all.
bool PasswordPasteAccepted(std::string_view utf8);

// What the dialog's OK finds wrong, in the order it checks; "" when the dialog may close with OK.
std::string CheckPasswordEntry(PasswordMode mode, const std::string& verifier, const std::string& entered,
                               const std::string& newPassword = {}, const std::string& confirmation = {});

// The password questions as the commands ask them; the view shows the dialog.
class PasswordAsker {
public:
  virtual ~PasswordAsker() = default;
  // True when the dialog ended with OK on a password that matches the verifier.
  virtual bool AskPassword(const std::string& verifier) = 0;
  // True with a verifier of the new password when the dialog ended with OK.
  virtual bool AskNewPassword(const std::string& oldVerifier, std::string& newVerifier) = 0;
};

// The level commands of the main window's tray menu. The level itself is kolt::AccessLevel; the data
// cache's SYSTEM tag mirrors it and a peer may change it, so the checked item is read from it each time.
class TLevelCommands {
public:
  TLevelCommands(PasswordAsker& asker, pel::UiServices& ui) : asker_(asker), ui_(ui) {}

  // On opening the menu: the levels whose items are shown (the operator's always; the others only
  // with a stored password).
  std::vector<int> VisibleLevels() const;
  // The level whose item is checked.
  static int CheckedLevel();
  // Whether the level items (and the password command) can be clicked: not while a command runs.
  bool ItemsEnabled() const { return !busy_; }
  // Sets the level when its password is given; false leaves everything as it was.
  bool ChooseLevel(int level);
  // Asks the old administrator password and a new one and stores the new verifier.
  bool ChangeAdminPassword();

private:
  PasswordAsker& asker_;
  pel::UiServices& ui_;
  bool busy_ = false;
};

}  // namespace serverui
