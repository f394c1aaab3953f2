/*
 * Holds the program's default UiServices pointer, the list-editing helpers of two-list dialogs,
 * and the default UiServices behaviour: Ask with options, and exception display that stays silent
 * on the abort exception.
 */
#include "ui/pel/ui_services.h"

#include <algorithm>
#include <atomic>

#include "vante/exceptions.h"

namespace pel {

namespace {
std::atomic<UiServices*> gUi{nullptr};
}

void SetDefaultUiServices(UiServices* ui) { gUi = ui; }
UiServices* DefaultUiServices() { return gUi; }

// row is zero-based within the list: with entries in lists {0, 1, 0}, row 1 of list 0 is entry 2.
int DialogEntryAt(const DialogState& st, int list, int row) {
  int n = 0;
  for (size_t i = 0; i < st.entries.size(); ++i)
    if (st.entries[i].list == list && n++ == row) return static_cast<int>(i);
  return -1;
}

// Rows out of range are ignored, and a repeated row moves once. Moving entries keep their order,
// and each goes before the first destination entry whose index is not smaller, or else to the end.
// Moving index 3 into a list holding 1 and 5 gives 1, 3, 5.
void MoveDialogEntries(DialogState& st, int from, const std::vector<int>& rows) {
  std::vector<DialogEntry> moving;
  std::vector<bool> take(st.entries.size(), false);
  // Rows of the list to entries in one pass: a long list moved as a whole stays linear.
  std::vector<size_t> ofList;
  for (size_t i = 0; i < st.entries.size(); ++i)
    if (st.entries[i].list == from) ofList.push_back(i);
  for (int r : rows)
    if (r >= 0 && r < static_cast<int>(ofList.size())) take[ofList[r]] = true;
  std::vector<DialogEntry> rest;
  for (size_t i = 0; i < st.entries.size(); ++i) (take[i] ? moving : rest).push_back(st.entries[i]);
  for (DialogEntry& e : moving) {
    e.list = 1 - from;
    auto at = std::find_if(rest.begin(), rest.end(),
                           [&](const DialogEntry& x) { return x.list == e.list && x.index >= e.index; });
    rest.insert(at, e);
  }
  st.entries = std::move(rest);
}

void SwapDialogLists(DialogState& st) {
  for (DialogEntry& e : st.entries) e.list = 1 - e.list;
}

// Of the options only the disabled buttons are used: they are removed from the mask, while title,
// captions and default button are ignored.
int UiServices::Ask(MsgKind kind, const std::string& text, int buttons, const AskOptions& options) {
  return Ask(kind, text, buttons & ~options.disabled);
}

void UiServices::ShowException(const std::exception& e) {
  if (dynamic_cast<const vante::EAbort*>(&e)) return;
  ShowExceptionText(e.what());
}

// Must be called inside a catch handler, since it rethrows the current exception.
void UiServices::ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowExceptionText("Unknown exception");
  }
}

}  // namespace pel
