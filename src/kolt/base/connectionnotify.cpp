/*
 * Keeps one process-wide list of (procedure, form) subscriptions behind a mutex and calls them to
 * attach or detach tags. Every entry point first takes a Guard, which locks the list and records
 * the locking thread, so a callback that calls back into the list fails the assertion instead of
 * blocking forever on the non-recursive mutex. Registration refuses a pair already present, so
 * removal finds at most one match. AttachTags and DetachTags share Walk, which runs the one given
 * procedure or every entry while the lock is held.
 */
#include "kolt/base/connectionnotify.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "vante/exceptions.h"
#include "vante/log.h"

namespace kolt {

namespace {

struct TNtfyObj {
  TTagsNotifyProc Proc;
  void* Form;
};

struct NotifyList {
  std::mutex lock;
  // The locking thread's id, default-constructed while nobody holds the lock; atomic because
  // another thread reads it in Guard before it waits for the lock.
  std::atomic<std::thread::id> owner{};
  std::vector<TNtfyObj> items;
};

NotifyList& List() {
  static NotifyList l;
  return l;
}

// Holds the list's lock and remembers the holder, so re-entry from a callback is caught.
class Guard {
public:
  Guard() : l_(List()) {
    // The check must come before lock(): a re-entering thread would otherwise block on its own
    // lock and never reach the assertion.
    ZUL_ASSERT_MSG(l_.owner.load() != std::this_thread::get_id(),
                   "Список уведомлений тэгов: повторный вход из процедуры уведомления");
    l_.lock.lock();
    l_.owner.store(std::this_thread::get_id());
  }
  ~Guard() {
    l_.owner.store(std::thread::id{});
    l_.lock.unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  NotifyList& l_;
};

std::vector<TNtfyObj>::iterator Find(TTagsNotifyProc proc, void* form) {
  auto& items = List().items;
  return std::find_if(items.begin(), items.end(),
                      [&](const TNtfyObj& o) { return o.Proc == proc && o.Form == form; });
}

// The lock is taken even when one procedure is given, so the call waits for any registration in
// progress. An exception from a procedure ends the loop and is logged with the attach or detach
// text; the outer handler logs anything raised outside the procedures, tagged AttachTags or
// DetachTags.
void Walk(TTagsNotifyProc proc, void* form, bool attach) {
  const char* text = attach ? "Ошибка выполнения метода инициализации тэгов - %s"
                            : "Ошибка выполнения метода отключения тэгов - %s";
  try {
    Guard g;
    try {
      if (proc) {
        proc(form, attach);
      } else {
        for (const TNtfyObj& o : List().items) o.Proc(o.Form, attach);
      }
    } catch (const std::exception& e) {
      vante::LogFmt(4, text, e.what());
    }
  } catch (const std::exception& e) {
    vante::LogFmt(4, attach ? "AttachTags: %s" : "DetachTags: %s", e.what());
  }
}

}  // namespace

void RegisterTagsNotify(TTagsNotifyProc proc, void* form) {
  ZUL_ASSERT(proc != nullptr);
  Guard g;
  // A pair is identified by both procedure and form, so one procedure may serve several forms.
  if (Find(proc, form) == List().items.end()) List().items.push_back({proc, form});
}

void UnregisterTagsNotify(TTagsNotifyProc proc, void* form) {
  Guard g;
  auto it = Find(proc, form);
  if (it != List().items.end()) List().items.erase(it);
}

bool IsTagsNotifyRegistered(TTagsNotifyProc proc, void* form) {
  Guard g;
  return Find(proc, form) != List().items.end();
}

int TagsNotifyCount() {
  Guard g;
  return int(List().items.size());
}

void ClearTagsNotify() {
  Guard g;
  List().items.clear();
}

void FinalizeTagsNotify() {
  Guard g;
  if (!List().items.empty()) vante::Log("Одна или более процедур инициализации не удалены из списка", 4);
  List().items.clear();
}

void AttachTags(TTagsNotifyProc proc, void* form) { Walk(proc, form, true); }
void DetachTags(TTagsNotifyProc proc, void* form) { Walk(proc, form, false); }

}  // namespace kolt
