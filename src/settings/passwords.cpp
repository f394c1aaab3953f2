/*
 * Stores and checks access and administrator passwords as one-way yescrypt hashes made with
 * libxcrypt. MakePasswordVerifier turns a password into a verifier, and the Write functions accept
 * only verifiers. VerifyPassword rehashes a candidate using the stored verifier as its setting.
 * Reads pass through Usable, which turns empty, zero or old decimal checksum values into "no
 * password"; it logs each old checksum once per place and value, keeping the last one per place in
 * gWarned under gWarnedLock. The administrator password is looked up in the default project's key
 * first, then in the base key.
 */
#include "settings/passwords.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/registry.h"
#include "settings/store.h"
#include "vante/log.h"
#include "vante/scope_exit.h"

namespace settings {

namespace {

using platform::Hive;
using platform::RegistryKey;

// The setting prefix given to crypt_gensalt_ra, which selects yescrypt for new verifiers.
constexpr const char* kVerifierPrefix = "$y$";  // yescrypt

// Old decimal checksums already reported, by where they are stored: one line each, not one per read.
std::mutex gWarnedLock;
std::map<std::string, std::string> gWarned;

// True for digits after optional leading spaces, as in "  12345". Blanks alone, or any other
// character, give false.
bool IsOldChecksum(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "", "0", "000" and "  " all count as zero.
bool IsZero(const std::string& text) { return text.find_first_not_of(" 0") == std::string::npos; }

std::string Usable(const std::string& stored, const std::string& where) {
  if (stored.empty() || IsZero(stored)) return {};
  if (IsOldChecksum(stored)) {
    bool report = false;
    {
      std::lock_guard<std::mutex> g(gWarnedLock);
      // Keyed by place: the same old value read again logs nothing, and a different one logs
      // again.
      std::string& last = gWarned[where];
      report = last != stored;
      last = stored;
    }
    if (report)
      vante::Log("Пароль " + where +
                     " хранится в старом виде (контрольная сумма) и не действует: задайте его заново.",
                 4);
    return {};
  }
  // Any other value that crypt_checksalt does not accept also reads as no password.
  return IsPasswordVerifier(stored) ? stored : std::string();
}

// The hash of the password with the setting (a fresh salt or a stored verifier); empty on failure.
std::string Hash(const std::string& password, const char* setting) {
  void* data = nullptr;
  int size = 0;
  // crypt_ra allocates data and out points into it, so the returned string is built from out
  // before release frees data at scope end.
  vante::ScopeExit release([&] { std::free(data); });
  const char* out = crypt_ra(password.c_str(), setting, &data, &size);
  // A result starting with '*' is libxcrypt's failure token.
  if (!out || out[0] == '*') return {};
  return out;
}

// For example, "Proj" gives "Proj\Proj".
std::string DoubledKey(const std::string& section) { return section + "\\" + section; }

}  // namespace

std::string MakePasswordVerifier(const std::string& password) {
  // The hash reads a C string, which would stop at a NUL and ignore the rest of the password.
  if (password.find('\0') != std::string::npos)
    throw std::invalid_argument("A password cannot hold the character NUL");
  // Count 0 and no random bytes let libxcrypt choose its default cost and draw the salt itself.
  char* salt = crypt_gensalt_ra(kVerifierPrefix, 0, nullptr, 0);
  if (!salt) throw std::runtime_error(std::string("Cannot make a password salt: ") + std::strerror(errno));
  vante::ScopeExit release([&] { std::free(salt); });
  // release frees salt only after Hash has used it.
  std::string v = Hash(password, salt);
  if (v.empty()) throw std::runtime_error("Cannot hash the password");
  return v;
}

bool IsPasswordVerifier(const std::string& text) {
  return !text.empty() && text.find('\0') == std::string::npos &&
         crypt_checksalt(text.c_str()) == CRYPT_SALT_OK;
}

bool VerifyPassword(const std::string& password, const std::string& verifier) {
  if (!IsPasswordVerifier(verifier) || password.find('\0') != std::string::npos) return false;
  // A stored verifier carries the method, cost and salt, so hashing with it reproduces the
  // verifier exactly when the password matches.
  const std::string h = Hash(password, verifier.c_str());
  if (h.size() != verifier.size()) return false;
  // Every byte is compared without an early exit, so the time taken does not depend on where the
  // first difference lies.
  unsigned char diff = 0;
  for (size_t i = 0; i < h.size(); ++i)
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(h[i]) ^ static_cast<unsigned char>(verifier[i])));
  return diff == 0;
}

std::string ReadAccessPwd(int level) {
  // Reading accepts levels 0 to 4, while writing and clearing accept only 1 to 4.
  if (level < 0 || level > 4)
    throw std::out_of_range("Access level " + std::to_string(level) + " is not 0-4");
  const char* name = kAccessPwdNames[level];
  const auto key = RegistryKey::Open(Hive::CurrentUser, kBasePath);
  // A missing key reads as no password.
  if (!key) return {};
  return Usable(key->ReadString(name), "уровня " + std::to_string(level) + " (" + name + ")");
}

namespace {

void CheckWritableLevel(int level) {
  if (level < 1 || level > 4)
    throw std::out_of_range("Access level " + std::to_string(level) + " is not 1-4");
}

}  // namespace

void WriteAccessPwd(int level, const std::string& verifier) {
  CheckWritableLevel(level);
  if (!IsPasswordVerifier(verifier))
    throw std::invalid_argument(std::string(kAccessPwdNames[level]) + " takes a password verifier only");
  RegistryKey::Create(Hive::CurrentUser, kBasePath).WriteString(kAccessPwdNames[level], verifier);
}

bool ClearAccessPwd(int level) {
  CheckWritableLevel(level);
  const auto key = RegistryKey::Open(Hive::CurrentUser, kBasePath, platform::Access::ReadWrite);
  // False when the key cannot be opened; otherwise DeleteValue's answer.
  return key && key->DeleteValue(kAccessPwdNames[level]);
}

std::string NewPasswordError(const std::string& password, const std::string& confirmation) {
  if (password != confirmation) return "Новый пароль не совпадает с подтверждением пароля.";
  // Size is counted in bytes. Any byte outside ASCII digits and letters, such as part of a
  // Cyrillic letter, is refused by the loop below. An empty result means the password is
  // acceptable.
  if (password.size() < 5) return "Длина пароля должна быть не менее 5-и символов.";
  for (const char c : password)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return "Пароль может содержать только цифры и латинские буквы.";
  return {};
}

std::string ReadAdminPwd() {
  const std::string section = DefaultSection();
  if (!section.empty()) {
    const auto key = RegistryKey::Open(Hive::LocalMachine, DoubledKey(section));
    // A stored value answers, even when it reads as none: it never falls back to the default.
    if (key && key->ValueExists("AdminPwd"))
      return Usable(key->ReadString("AdminPwd"), "администратора проекта (AdminPwd)");
  }
  const auto base = RegistryKey::Open(Hive::LocalMachine, kBasePath);
  if (!base) return {};
  return Usable(base->ReadString("DefaultAdminPwd"), "администратора по умолчанию (DefaultAdminPwd)");
}

void WriteAdminPwd(const std::string& verifier) {
  if (!IsPasswordVerifier(verifier)) throw std::invalid_argument("AdminPwd takes a password verifier only");
  const std::string section = DefaultSection();
  // Without a default project there is no key to write to.
  if (section.empty()) throw std::runtime_error("Не задан проект по умолчанию.");
  RegistryKey::Create(Hive::LocalMachine, DoubledKey(section)).WriteString("AdminPwd", verifier);
}

}  // namespace settings
