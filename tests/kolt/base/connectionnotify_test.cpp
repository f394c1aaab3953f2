/*
 * Checks a registry of callback and form pairs that is walked to attach and detach tags: duplicate
 * pairs, walk order, exceptions, reentry and final cleanup. The callbacks append to the shared
 * calls vector. The fixture swaps in its own log sinks so a test can count logged messages. SetUp
 * resets kernel state before swapping, and TearDown restores the previous sinks before resetting
 * again, so each test starts with an empty registry.
 */
#include "kolt/base/connectionnotify.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/names/kernel_registration.h"
#include "vante/log.h"

namespace {

using namespace kolt;

std::vector<std::string> calls;
// form must point to a NUL-terminated text, as f1 and f2 do; the result is that text plus "+" on
// attach or "-" on detach.
void NotifyA(void* form, bool attach) {
  calls.push_back(std::string(static_cast<const char*>(form)) + (attach ? "+" : "-"));
}
void NotifyThrows(void*, bool) { throw std::runtime_error("сбой"); }
// Registers from inside a walk; the reentry test expects this to be logged and dropped, not added
// and not deadlocked.
void NotifyReenters(void* form, bool) { RegisterTagsNotify(&NotifyA, form); }

class Sinks : public vante::LogSinks {
public:
  // Only Event texts are kept, because Logged searches nothing else.
  void Event(int, int, std::string_view text) override { events.emplace_back(text); }
  void Console(std::string_view) override {}
  void Debug(std::string_view) override {}
  std::vector<std::string> events;
};

class TagsNotify : public ::testing::Test {
protected:
  void SetUp() override {
    ResetKernelState();
    calls.clear();
    // The previous sinks are kept so that TearDown can put them back.
    prev = vante::SetLogSinks(&sinks);
  }
  void TearDown() override {
    vante::SetLogSinks(prev);
    ResetKernelState();
  }
  size_t Logged(const std::string& part) const {
    size_t n = 0;
    // An event adds at most one to the count, even if the part occurs in it twice.
    for (const auto& e : sinks.events) n += e.find(part) != std::string::npos;
    return n;
  }
  Sinks sinks;
  vante::LogSinks* prev = nullptr;
  // Each array holds two letters and a terminator; their distinct addresses are the forms.
  char f1[3] = "f1", f2[3] = "f2";
};

TEST_F(TagsNotify, PairsAreUnique) {
  RegisterTagsNotify(&NotifyA, f1);
  RegisterTagsNotify(&NotifyA, f1);
  RegisterTagsNotify(&NotifyA, f2);
  // The second, identical pair was ignored, so two remain.
  EXPECT_EQ(TagsNotifyCount(), 2);
  AttachTags();
  EXPECT_EQ(calls, (std::vector<std::string>{"f1+", "f2+"}));
  UnregisterTagsNotify(&NotifyA, f1);
  UnregisterTagsNotify(&NotifyA, f1);  // nothing left to remove
  EXPECT_FALSE(IsTagsNotifyRegistered(&NotifyA, f1));
  EXPECT_TRUE(IsTagsNotifyRegistered(&NotifyA, f2));
  calls.clear();
  DetachTags();
  DetachTags(&NotifyA, f1);  // only the one given
  // DetachTags() reaches only f2 because f1 was unregistered; the explicit call then notifies f1
  // alone, giving "f2-" then "f1-".
  EXPECT_EQ(calls, (std::vector<std::string>{"f2-", "f1-"}));
}

TEST_F(TagsNotify, FirstExceptionEndsTheWalkAndIsLogged) {
  RegisterTagsNotify(&NotifyThrows, f1);
  RegisterTagsNotify(&NotifyA, f2);
  AttachTags();
  // The throwing callback was registered first, so the walk ends before NotifyA on f2 runs.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Logged("Ошибка выполнения метода инициализации тэгов - сбой"), 1u);
  DetachTags();
  EXPECT_EQ(Logged("Ошибка выполнения метода отключения тэгов - сбой"), 1u);
}

TEST_F(TagsNotify, ReentryFromACallbackIsCaughtNotDeadlocked) {
  RegisterTagsNotify(&NotifyReenters, f1);
  AttachTags();
  // Still 1: the inner registration of (NotifyA, f1) made from the callback added nothing.
  EXPECT_EQ(TagsNotifyCount(), 1);
  EXPECT_EQ(Logged("повторный вход"), 1u);
}

TEST_F(TagsNotify, LeftoverIsReportedOnceAtTheEnd) {
  RegisterTagsNotify(&NotifyA, f1);
  RegisterTagsNotify(&NotifyA, f2);
  // Two leftover pairs produce one message, not one per pair, and the list is emptied.
  FinalizeTagsNotify();
  EXPECT_EQ(Logged("Одна или более процедур инициализации не удалены из списка"), 1u);
  EXPECT_EQ(TagsNotifyCount(), 0);
  // On an empty list no second message is logged.
  FinalizeTagsNotify();
  EXPECT_EQ(Logged("Одна или более процедур инициализации не удалены из списка"), 1u);
}

}  // namespace
