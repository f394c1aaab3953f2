// Where kernel error texts end: the program-wide message log, and the error dialog on the window thread.
//
// LogErrorMessage is the kernel's error display (installed by InstallErrorDisplay at start-up, before
// any project loads). It logs each text and, while StopOnEachError or HideStopOnEachError asks for it,
// shows it in the dialog. No reporting thread ever waits for the dialog: off the window thread, and on
// it while the project lock is held or the dialog is already open, the text joins the pending text and
// the window thread is asked (through vante's posting hook) to show it. Closing the dialog shows what
// came in meanwhile, as long as dialogs are still wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace props {

// --- the message log: one entry per text, "dd.mm.yyyy hh:nn:ss", a TAB, the text ---
constexpr size_t kErrorLogCapacity = 10000;  // the oldest entries give way
// The entries after `last` (0: from the oldest kept), in order; `last` becomes the newest one's number.
// Asking again with it yields each entry once, also when entries were dropped in between.
std::vector<std::string> ErrorMessagesAfter(uint64_t& last);
void ClearErrorMessages();

// --- the dialog's rules ---
struct ErrorDialogInputs {
  bool stopOnEachError = false;
  bool hideStopOnEachError = false;
  bool projectRunning = false;
  bool inScanStep = false;
  bool stopServeSet = false;
};
struct ErrorDialogState {
  bool boxChecked = false;  // "О&станавливаться при каждом сообщении"
  bool boxVisible = false;
  bool stopEnabled = false;  // "Остановить"
  bool stopVisible = false;
  std::string continueCaption;  // "Продолжить" or "OK"
};
ErrorDialogState ErrorDialogRules(const ErrorDialogInputs& in);

struct ErrorDialogAnswer {
  bool stop = false;  // "Остановить" pressed; any other close continues
  bool boxChecked = false;
};
struct ErrorDialogOutcome {
  bool callStopServe = false;
  std::optional<bool> stopOnEachError;  // the switch's new value, when the box stands for it
};
ErrorDialogOutcome ErrorDialogAfterClose(const ErrorDialogAnswer& answer, const ErrorDialogInputs& in);
// The kernel's switches and hooks as the dialog reads them now.
ErrorDialogInputs CurrentErrorDialogInputs();

// --- installation ---
// Shows the dialog modally on the window thread (never called with the project lock held).
using ErrorDialogPresenter =
    std::function<ErrorDialogAnswer(const std::string& text, const ErrorDialogState&)>;
// Switches every running timer of the program's windows off and answers the call that switches those
// still alive on again.
using TimerPause = std::function<std::function<void()>()>;
// Installs LogErrorMessage as the kernel's error display.
void InstallErrorDisplay(ErrorDialogPresenter dialog, TimerPause pause = {});
// Removes it and forgets the log and the pending text (program end, tests).
void RemoveErrorDisplay();

void LogErrorMessage(const std::string& text);
void ShowErrorMessage(const std::string& text);
// The call posted to the window thread: shows the pending text. Window thread only.
void ShowPendingError();
std::string PendingErrorText();
// Set on the window thread while the dialog is open.
bool ErrorDialogShown();

}  // namespace props
