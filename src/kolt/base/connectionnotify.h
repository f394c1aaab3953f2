// The process-wide list of windows that want to know when the link to live data is made or lost.
// Windows subscribe on the window thread; the server walks the list from its own threads. Callbacks run
// under the list's lock and may only post to the window thread: calling back into the list from one is a
// programming error and fails an assertion instead of deadlocking.
#pragma once

namespace kolt {

// (form, true: attach / false: detach)
using TTagsNotifyProc = void (*)(void* form, bool attach);

void RegisterTagsNotify(TTagsNotifyProc proc, void* form);
void UnregisterTagsNotify(TTagsNotifyProc proc, void* form);
bool IsTagsNotifyRegistered(TTagsNotifyProc proc, void* form);
int TagsNotifyCount();
// Frees every subscription.
void ClearTagsNotify();
// Program end: logs "Одна или более процедур инициализации не удалены из списка" at level 4 when
// subscriptions remain, then clears the list.
void FinalizeTagsNotify();

// With a procedure: calls only it with the form; without: every subscription in list order. The first
// exception ends the walk and is logged at level 4.
void AttachTags(TTagsNotifyProc proc = nullptr, void* form = nullptr);
void DetachTags(TTagsNotifyProc proc = nullptr, void* form = nullptr);

}  // namespace kolt
