/*
 * Tests the error display. They check the rules that pick the dialog's controls, what a closed
 * dialog hands back, and the path a text takes through kolt::ShowError. The fixture swaps the real
 * display for a recorder, and it keeps window-thread posts in `posted` so a test can run them by
 * hand with RunPosted. On the window thread a text is shown and logged at once. From a worker, or
 * under the project lock, it joins one pending text behind a single post. Texts that arrive while
 * the dialog is open follow it when it closes, unless its box was unticked.
 */
#include "ui/props/errorlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/project_lock.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace propstest {
namespace {

using props::ErrorDialogAnswer;
using props::ErrorDialogInputs;
using props::ErrorDialogState;

TEST(ErrorDialogRules, WhatTheDialogOffers) {
  struct Case {
    ErrorDialogInputs in;  // stop, hide, running, step, stop hook
    bool boxVisible, stopVisible, stopEnabled;
    const char* caption;
  };
  const Case cases[] = {
      {{true, false, false, false, true}, true, false, false, "OK"},         // nothing runs: "OK" only
      {{true, false, true, false, false}, true, true, false, "Продолжить"},  // running, no stop hook
      {{true, false, true, false, true}, true, true, true, "Продолжить"},
      {{false, false, false, true, true}, true, true, false, "OK"},  // stepping
      {{true, true, true, false, true}, false, true, true, "Продолжить"},
  };
  for (const Case& c : cases) {
    // Case two against three: with a project running, the stop button appears either way but is
    // enabled only when a stop hook exists. Stepping shows it disabled under "OK", and the hide
    // input removes only the box.
    const ErrorDialogState st = props::ErrorDialogRules(c.in);
    EXPECT_EQ(st.boxChecked, c.in.stopOnEachError);
    EXPECT_EQ(st.boxVisible, c.boxVisible);
    EXPECT_EQ(st.stopVisible, c.stopVisible);
    EXPECT_EQ(st.stopEnabled, c.stopEnabled);
    EXPECT_EQ(st.continueCaption, c.caption);
  }
  // After closing: the stop button reaches the hook; the box stores the switch unless it is hidden.
  const ErrorDialogInputs shown{true, false, true, false, true};
  // The answer reads {stop pressed, box ticked}: here stop was pressed with the box unticked. The
  // second call has the hide input set, so the box's state is not stored at all.
  auto out = props::ErrorDialogAfterClose({true, false}, shown);
  EXPECT_TRUE(out.callStopServe);
  EXPECT_EQ(out.stopOnEachError, false);
  out = props::ErrorDialogAfterClose({false, true}, {true, true, false, false, false});
  EXPECT_FALSE(out.callStopServe);
  EXPECT_FALSE(out.stopOnEachError.has_value());
}

class ErrorCore : public ::testing::Test {
protected:
  void SetUp() override {
    vante::MarkWindowThread();
    // A fixed clock gives every log line the same stamp, so expected lines can be written out in
    // full.
    kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0));
    // Posts are collected here instead of being run, so a test can see how many were made and
    // choose when they run.
    vante::SetPostHook([this](std::function<void()> call) { posted.push_back(std::move(call)); });
    kolt::HideStopOnEachError = 0;
    kolt::StopOnEachError = 1;
    // The default answer neither stops nor changes the box, so StopOnEachError stays 1 unless a
    // test sets `answer`.
    props::InstallErrorDisplay([this](const std::string& text, const ErrorDialogState& st) {
      EXPECT_FALSE(kolt::ProjectLockHeld());
      EXPECT_TRUE(props::ErrorDialogShown());
      shown.push_back(text);
      return answer ? answer(text, st) : ErrorDialogAnswer{false, st.boxChecked};
    });
  }
  void TearDown() override {
    props::RemoveErrorDisplay();
    vante::SetPostHook([](std::function<void()>) {});  // drops what is still kept
    // Calls held while no hook was set reach the next hook set (see PendingTextsWaitForTheHook),
    // so the empty hook above takes them before the hook is cleared.
    vante::SetPostHook(nullptr);
    kolt::ResetKernelState();
  }
  void RunPosted() {
    // Moving out first lets a call that posts again add to a fresh `posted` instead of the vector
    // being walked.
    auto calls = std::move(posted);
    posted.clear();
    for (auto& c : calls) c();
  }
  std::vector<std::string> Log() {
    // Starting from 0 each time returns every entry still kept, not only the ones new since the
    // last read.
    uint64_t last = 0;
    return props::ErrorMessagesAfter(last);
  }

  std::vector<std::function<void()>> posted;
  std::vector<std::string> shown;
  std::function<ErrorDialogAnswer(const std::string&, const ErrorDialogState&)> answer;
};

TEST_F(ErrorCore, TheWindowThreadShowsAndLogs) {
  kolt::ShowError("Ошибка 1");
  EXPECT_EQ(shown, std::vector<std::string>{"Ошибка 1"});
  EXPECT_EQ(Log(), std::vector<std::string>{"13.12.2026 10:00:00\tОшибка 1"});
  // Unticked in the dialog: later texts go to the log only.
  answer = [](const std::string&, const ErrorDialogState&) { return ErrorDialogAnswer{false, false}; };
  kolt::ShowError("Ошибка 2");
  // Unticking in the dialog turns the switch off, so "Ошибка 3" is logged but never shown.
  EXPECT_EQ(kolt::StopOnEachError.load(), 0);
  kolt::ShowError("Ошибка 3");
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(Log().size(), 3u);
  EXPECT_TRUE(posted.empty());
}

TEST_F(ErrorCore, TheStopButtonStopsTheRun) {
  int stops = 0;
  kolt::Hooks().OnStopServe = [&] { ++stops; };
  kolt::ProjectRunning = 1;
  answer = [](const std::string&, const ErrorDialogState& st) {
    EXPECT_TRUE(st.stopEnabled);
    return ErrorDialogAnswer{true, st.boxChecked};
  };
  kolt::ShowError("Авария");
  EXPECT_EQ(stops, 1);
}

// Each worker must finish within the wait without the window thread running anything. The two
// texts join with CRLF behind the first post, and the second adds none.
TEST_F(ErrorCore, WorkersNeverWaitAndShareOnePost) {
  const auto report = [](const char* text) {
    return std::async(std::launch::async, [text] { kolt::ShowError(text); });
  };
  auto a = report("Поток 1");
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker waited";
  auto b = report("Поток 2");
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker waited";
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(props::PendingErrorText(), "Поток 1\r\nПоток 2");
  RunPosted();
  EXPECT_EQ(shown, std::vector<std::string>{"Поток 1\r\nПоток 2"});
  EXPECT_EQ(props::PendingErrorText(), "");
  // Each text was logged on its own, though both were shown as one.
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ErrorCore, NoDialogUnderTheProjectLock) {
  {
    // The lock defers the dialog even on the window thread.
    const kolt::ProjectLockGuard lock;
    kolt::ShowError("В скане");
  }
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(posted.size(), 1u);
  RunPosted();
  EXPECT_EQ(shown, std::vector<std::string>{"В скане"});
}

TEST_F(ErrorCore, TextsDuringTheDialogFollowIt) {
  answer = [this](const std::string& text, const ErrorDialogState& st) {
    if (text == "Первая") {
      std::thread([] { kolt::ShowError("Вторая"); }).join();
      // Called from inside the display, both texts gather as pending and are shown in a second
      // dialog right after the first closes.
      props::ShowErrorMessage("Третья");  // this thread, past the kernel's own guard
      EXPECT_TRUE(posted.empty());        // shown when the dialog closes, not posted
    }
    return ErrorDialogAnswer{false, st.boxChecked};
  };
  kolt::ShowError("Первая");
  EXPECT_EQ(shown, (std::vector<std::string>{"Первая", "Вторая\r\nТретья"}));
  EXPECT_FALSE(props::ErrorDialogShown());
  EXPECT_TRUE(posted.empty());
}

TEST_F(ErrorCore, TextsDuringTheDialogAreDroppedWhenItWasUnticked) {
  answer = [](const std::string& text, const ErrorDialogState&) {
    if (text == "Первая") std::thread([] { kolt::ShowError("Вторая"); }).join();
    return ErrorDialogAnswer{false, false};
  };
  kolt::ShowError("Первая");
  EXPECT_EQ(shown, std::vector<std::string>{"Первая"});
  EXPECT_EQ(props::PendingErrorText(), "");
  EXPECT_EQ(Log().size(), 2u);  // but logged
}

TEST_F(ErrorCore, ThePendingTextKeepsItsNewestLines) {
  std::thread([] {
    for (int i = 1; i <= 150; ++i) kolt::ShowError("строка " + std::to_string(i));
  }).join();
  const std::string pending = props::PendingErrorText();
  EXPECT_EQ(pending.substr(0, pending.find('\r')), "строка 51");
  EXPECT_EQ(pending.substr(pending.rfind('\n') + 1), "строка 150");
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(ErrorCore, PendingTextsWaitForTheHook) {
  vante::SetPostHook(nullptr);
  std::thread([] { kolt::ShowError("рано"); }).join();
  EXPECT_EQ(vante::PendingWindowCalls(), 1u);
  vante::SetPostHook([this](std::function<void()> call) { posted.push_back(std::move(call)); });
  RunPosted();
  EXPECT_EQ(shown, std::vector<std::string>{"рано"});
}

TEST_F(ErrorCore, ThePostedCallBelongsToTheWindowThread) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      // Only the window thread may run the posted call; on a worker it throws.
      props::ShowPendingError();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  EXPECT_THROW(std::rethrow_exception(failure), vante::EAssertionFailed);
}

TEST_F(ErrorCore, TheLogKeepsItsNewestEntriesAndHandsEachOnce) {
  kolt::StopOnEachError = 0;  // log only
  for (int i = 1; i <= 5; ++i) props::LogErrorMessage("e" + std::to_string(i));
  uint64_t last = 0;
  EXPECT_EQ(props::ErrorMessagesAfter(last).size(), 5u);
  // `last` advances past what was returned, so a second read with it is empty.
  EXPECT_TRUE(props::ErrorMessagesAfter(last).empty());
  const int more = int(props::kErrorLogCapacity) + 10;
  for (int i = 6; i < 6 + more; ++i) props::LogErrorMessage("e" + std::to_string(i));
  const std::vector<std::string> lines = props::ErrorMessagesAfter(last);
  ASSERT_EQ(lines.size(), props::kErrorLogCapacity);
  // With capacity plus 10 new entries, the 10 oldest unread ones (e6 to e15) are overwritten
  // before the read.
  EXPECT_EQ(lines.front(), "13.12.2026 10:00:00\te16");  // e6-e15 gave way before they were read
  EXPECT_EQ(lines.back(), "13.12.2026 10:00:00\te" + std::to_string(5 + more));
  props::LogErrorMessage("e-last");
  EXPECT_EQ(props::ErrorMessagesAfter(last), std::vector<std::string>{"13.12.2026 10:00:00\te-last"});
  props::ClearErrorMessages();
  EXPECT_TRUE(props::ErrorMessagesAfter(last).empty());
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace propstest
