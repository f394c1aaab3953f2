/*
 * Runs the configurator without Qt, in one of two ways chosen by RunHost from the arguments. With
 * no arguments, the applet library next to the program is stepped through the applet protocol in
 * order: init, count, inquire, double click, stop and exit. `--set-password` or `--clear-password`
 * with a level writes or clears one access level's stored verifier instead. Every outcome is one
 * of three exit statuses, and failures put a line on standard error. Typed password text is
 * overwritten once it has been checked or turned into a verifier.
 */
#include "apps/config/config_host.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "apps/config/applet_protocol.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/userdirs.h"
#include "settings/passwords.h"

namespace configapp {

namespace {

constexpr const char* kUsage =
    "Использование: kestconfig5 [--set-password N | --clear-password N], N - уровень доступа 1-4.";

int Fail(const std::string& library, const std::string& text) {
  platform::WriteStderrLine("kestconfig5: " + library + ": " + text);
  return kHostFailed;
}

// Overwrites a secret before its memory goes back.
void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

int RunApplet(const std::string& libraryPath) {
  std::string error;
  const std::unique_ptr<platform::SharedLibrary> lib = platform::SharedLibrary::Open(libraryPath, error);
  if (!lib) return Fail(libraryPath, error);
  const auto entry = reinterpret_cast<CPlAppletFn>(lib->Symbol(kAppletEntry, error));
  if (!entry) return Fail(libraryPath, error);
  // A zero init answer means the library cannot run, so no other message is sent, not even exit.
  if (entry(nullptr, kCplInit, 0, 0) == 0) return Fail(libraryPath, "инициализация не выполнена");
  // A negative count is taken as zero; then nothing is inquired or opened, but exit is still sent.
  const long count = std::max(0L, entry(nullptr, kCplGetCount, 0, 0));
  std::vector<AppletInfo> infos(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i)
    entry(nullptr, kCplInquire, i, reinterpret_cast<intptr_t>(&infos[size_t(i)]));
  int status = kHostDone;
  // Only the first applet is opened, with the data its inquire filled in. A non-zero answer gives
  // kHostFailed, but stop and exit still follow.
  if (count > 0 && entry(nullptr, kCplDblClk, 0, infos[0].data) != 0) status = kHostFailed;
  for (long i = 0; i < count; ++i) entry(nullptr, kCplStop, i, infos[size_t(i)].data);
  entry(nullptr, kCplExit, 0, 0);
  return status;
}

int RunPasswordCommand(bool clear, const std::string& levelText) {
  // Only a single digit from 1 to 4 is a level. For example, "12", "0", "5" or an empty text all
  // give 0, which is refused with the usage text.
  const int level =
      levelText.size() == 1 && levelText[0] >= '1' && levelText[0] <= '4' ? levelText[0] - '0' : 0;
  if (level == 0) {
    platform::WriteStderrLine(kUsage);
    return kHostRefused;
  }
  try {
    if (clear) {
      settings::ClearAccessPwd(level);
      return kHostDone;
    }
    // A line that cannot be read counts as empty and goes through the password rules like typed
    // text.
    std::string password = platform::ReadSecretLine("Новый пароль: ").value_or("");
    std::string confirmation = platform::ReadSecretLine("Подтвердить пароль: ").value_or("");
    const std::string refusal = settings::NewPasswordError(password, confirmation);
    // The confirmation is only needed for the rule check, so it is wiped before either outcome.
    Wipe(confirmation);
    if (!refusal.empty()) {
      Wipe(password);
      platform::WriteStderrLine(refusal);
      return kHostRefused;
    }
    // Only the verifier reaches the store, and the password is wiped as soon as the verifier
    // exists.
    std::string verifier = settings::MakePasswordVerifier(password);
    Wipe(password);
    settings::WriteAccessPwd(level, verifier);
    return kHostDone;
  } catch (const std::exception& e) {
    platform::WriteStderrLine(std::string("kestconfig5: ") + e.what());
    return kHostFailed;
  }
}

int RunHost(const std::vector<std::string>& args) {
  if (args.empty()) return RunApplet(platform::ProgramFolder() + "/" + kAppletLibrary);
  if (args.size() == 2 && (args[0] == "--set-password" || args[0] == "--clear-password"))
    return RunPasswordCommand(args[0] == "--clear-password", args[1]);
  platform::WriteStderrLine(kUsage);
  return kHostRefused;
}

}  // namespace configapp
