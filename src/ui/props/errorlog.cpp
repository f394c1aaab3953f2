#include "ui/props/errorlog.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "kolt/base/qvbputil.h"
#include "kolt/project/project_lock.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/winsys.h"

namespace props {

namespace {

// The pending text keeps its newest lines only: a flood of errors must not grow it without bound.
constexpr size_t kPendingLines = 100;

struct LogEntry {
  uint64_t seq;
  std::string text;
};

struct ErrorState {
  std::mutex lock;  // guards everything below
  std::deque<LogEntry> log;
  uint64_t lastSeq = 0;
  std::string pending;
  bool postPending = false;  // ShowPendingError is on its way to the window thread
  bool dialogShown = false;  // the dialog is open on the window thread
  ErrorDialogPresenter dialog;
  TimerPause pause;
};

ErrorState& S() {
  static ErrorState s;
  return s;
}

std::string KeepNewestLines(const std::string& text) {
  size_t lines = 1;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] != '\n') continue;
    if (++lines > kPendingLines) return text.substr(i + 1);
  }
  return text;
}

bool DialogsWanted() { return kolt::StopOnEachError.load() || kolt::HideStopOnEachError.load(); }

// Asks the window thread to show the pending text, unless it is already asked; the caller holds the lock.
bool ClaimPost(ErrorState& s) {
  if (s.postPending || s.dialogShown || s.pending.empty()) return false;
  s.postPending = true;
  return true;
}

void ShowErrorDialog(const std::string& text) {
  ErrorDialogPresenter dialog;
  {
    std::lock_guard<std::mutex> g(S().lock);
    dialog = S().dialog;
  }
  const ErrorDialogInputs in = CurrentErrorDialogInputs();
  // Without a dialog the text stays in the log only.
  const ErrorDialogAnswer answer =
      dialog ? dialog(text, ErrorDialogRules(in)) : ErrorDialogAnswer{false, in.stopOnEachError};
  const ErrorDialogOutcome out = ErrorDialogAfterClose(answer, in);
  if (out.stopOnEachError) kolt::StopOnEachError = *out.stopOnEachError ? 1 : 0;
  if (out.callStopServe) {
    const auto stop = kolt::Hooks().OnStopServe;
    if (stop) stop();
  }
}

// The dialog with every running timer of the windows switched off meanwhile.
void ShowErrorPaused(const std::string& text) {
  TimerPause pause;
  {
    std::lock_guard<std::mutex> g(S().lock);
    pause = S().pause;
  }
  std::function<void()> resume = pause ? pause() : std::function<void()>();
  const vante::ScopeExit restart([&resume] {
    if (resume) resume();
  });
  ShowErrorDialog(text);
}

}  // namespace

std::vector<std::string> ErrorMessagesAfter(uint64_t& last) {
  ErrorState& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<std::string> lines;
  for (const LogEntry& e : s.log)
    if (e.seq > last) lines.push_back(e.text);
  if (!s.log.empty()) last = std::max(last, s.log.back().seq);
  return lines;
}

void ClearErrorMessages() {
  ErrorState& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.log.clear();
}

ErrorDialogState ErrorDialogRules(const ErrorDialogInputs& in) {
  ErrorDialogState st;
  st.boxChecked = in.stopOnEachError;
  st.boxVisible = !in.hideStopOnEachError;
  st.stopEnabled = in.projectRunning && in.stopServeSet;
  st.stopVisible = in.projectRunning || in.inScanStep;
  st.continueCaption = in.projectRunning ? "Продолжить" : "OK";
  return st;
}

ErrorDialogOutcome ErrorDialogAfterClose(const ErrorDialogAnswer& answer, const ErrorDialogInputs& in) {
  ErrorDialogOutcome out;
  out.callStopServe = answer.stop && in.stopServeSet;
  if (!in.hideStopOnEachError) out.stopOnEachError = answer.boxChecked;
  return out;
}

ErrorDialogInputs CurrentErrorDialogInputs() {
  ErrorDialogInputs in;
  in.stopOnEachError = kolt::StopOnEachError.load() != 0;
  in.hideStopOnEachError = kolt::HideStopOnEachError.load() != 0;
  in.projectRunning = kolt::ProjectRunning.load() != 0;
  in.inScanStep = kolt::InScanStep.load() != 0;
  in.stopServeSet = static_cast<bool>(kolt::Hooks().OnStopServe);
  return in;
}

void InstallErrorDisplay(ErrorDialogPresenter dialog, TimerPause pause) {
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().dialog = std::move(dialog);
    S().pause = std::move(pause);
  }
  kolt::Hooks().OnShowError = [](const std::string& text) { LogErrorMessage(text); };
}

void RemoveErrorDisplay() {
  kolt::Hooks().OnShowError = nullptr;
  ErrorState& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.dialog = nullptr;
  s.pause = nullptr;
  s.log.clear();
  s.pending.clear();
  s.postPending = false;
  s.dialogShown = false;
}

void LogErrorMessage(const std::string& text) {
  std::string stamp;
  try {
    stamp = kolt::GetFBDateTimeText();
  } catch (const std::exception&) {
    stamp = "??.??.???? ??:??:??";  // no time base yet: the text still counts
  }
  {
    ErrorState& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.log.push_back({++s.lastSeq, stamp + "\t" + text});
    while (s.log.size() > kErrorLogCapacity) s.log.pop_front();
  }
  if (DialogsWanted()) ShowErrorMessage(text);
}

void ShowErrorMessage(const std::string& text) {
  ErrorState& s = S();
  if (!vante::IsWindowThread() || kolt::ProjectLockHeld()) {
    // Handed over, never waited for: the reporter may be the scan, which the window thread may be
    // waiting for.
    bool post;
    {
      std::lock_guard<std::mutex> g(s.lock);
      s.pending = KeepNewestLines(kolt::JoinLines(s.pending, text));
      post = ClaimPost(s);
    }
    if (post) vante::PostToWindowThread(&ShowPendingError);
    return;
  }
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.dialogShown) {
      // No dialog from within the open one: shown when it closes.
      s.pending = KeepNewestLines(kolt::JoinLines(s.pending, text));
      return;
    }
    s.dialogShown = true;
  }
  const vante::ScopeExit closed([&s] {
    bool post;
    {
      std::lock_guard<std::mutex> g(s.lock);
      s.dialogShown = false;
      post = ClaimPost(s);  // left over by a dialog that failed
    }
    if (post) vante::PostToWindowThread(&ShowPendingError);
  });
  std::string next = text;
  for (;;) {
    ShowErrorPaused(next);
    std::lock_guard<std::mutex> g(s.lock);
    if (s.pending.empty() || !DialogsWanted()) {
      s.pending.clear();  // the texts are in the log
      return;
    }
    next.swap(s.pending);
    s.pending.clear();
  }
}

void ShowPendingError() {
  ZUL_ASSERT_MSG(vante::IsWindowThread(), "ShowPendingError: не главный поток");
  std::string text;
  {
    ErrorState& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.postPending = false;
    text.swap(s.pending);
  }
  if (!text.empty()) ShowErrorMessage(text);
}

std::string PendingErrorText() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().pending;
}

bool ErrorDialogShown() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().dialogShown;
}

}  // namespace props
