/*
 * Keeps an aggregate's category list and its blocks' category bytes in step. CategoryEditor works
 * on a copy of the list and asks its questions through UiServices without holding the lock. It
 * then changes the copy, the aggregate's list and, through the Renumber functions, every block,
 * all under one project lock. DeleteLibraries trims the library list on its own.
 */
#include "ui/props/categories.h"

#include <algorithm>
#include <optional>

#include "kolt/block/fb.h"
#include "kolt/project/agr.h"
#include "kolt/project/project_lock.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace props {

using kolt::ProjectLockGuard;

// Example with k = 2: byte 3 becomes 4, byte 1 stays 1, and byte 255 stays 255.
uint8_t CategoryAfterInsert(uint8_t category, int k) {
  // A byte already at the top (beyond any list) stays where it is.
  return category >= k && category < 255 ? uint8_t(category + 1) : category;
}

// Example with k = 2: byte 2 becomes 0, byte 3 becomes 2, and byte 1 stays 1.
uint8_t CategoryAfterDelete(uint8_t category, int k) {
  if (category == k) return 0;
  return category > k ? uint8_t(category - 1) : category;
}

namespace {
template <class F>
void ForEachBlock(kolt::TAgr* agr, F f) {
  // Positions run from 1 to Count inclusive, and empty positions are skipped.
  for (int pos = 1; pos <= agr->Count(); ++pos)
    if (kolt::TFB* fb = agr->FBAt(pos)) f(fb);
}
}  // namespace

void RenumberOnInsert(kolt::TAgr* agr, int k) {
  ZUL_ASSERT(agr != nullptr);
  ProjectLockGuard lock;
  ForEachBlock(agr, [k](kolt::TFB* fb) { fb->Category = CategoryAfterInsert(fb->Category, k); });
}

void RenumberOnDelete(kolt::TAgr* agr, int k) {
  ZUL_ASSERT(agr != nullptr);
  ProjectLockGuard lock;
  ForEachBlock(agr, [k](kolt::TFB* fb) { fb->Category = CategoryAfterDelete(fb->Category, k); });
}

bool AskString(pel::UiServices& ui, const std::string& caption, std::string& text) {
  const std::optional<std::string> answer = ui.AskText(caption, "", text);
  if (!answer) return false;
  text = *answer;
  return true;
}

CategoryEditor::CategoryEditor(pel::UiServices& ui, kolt::TAgr* agr) : ui_(ui), agr_(agr) {
  ZUL_ASSERT(agr_ != nullptr);
  ProjectLockGuard lock;
  items_ = agr_->Groups;
  // The selection starts on the last entry, or at -1 when the list is empty.
  selected_ = int(items_.size()) - 1;
}

void CategoryEditor::Select(int index) { selected_ = index >= 0 && index < int(items_.size()) ? index : -1; }

void CategoryEditor::Edit() {
  if (selected_ < 0) {
    ui_.Beep();
    return;
  }
  std::string text = items_[size_t(selected_)];
  if (!AskString(ui_, "Изменить категорию", text)) return;
  // A category without a name could not be added either.
  if (text.empty()) {
    ui_.Beep();
    return;
  }
  items_[size_t(selected_)] = text;
  ProjectLockGuard lock;
  // The aggregate's list is written only where it still has that index; the copy is written
  // regardless.
  if (size_t(selected_) < agr_->Groups.size()) agr_->Groups[size_t(selected_)] = text;
}

void CategoryEditor::Add() {
  if (int(items_.size()) >= kMaxCategories) {
    ui_.Ask(pel::MsgKind::Warning, "Больше 255 категорий добавлять нельзя.", pel::mbOk);
    return;
  }
  std::string text;
  // A cancelled question leaves text empty, so it beeps just as an empty answer does.
  AskString(ui_, "Добавить категорию", text);
  if (text.empty()) {
    ui_.Beep();
    return;
  }
  // The new entry goes after the selection: with entry 2 selected, k is 3, and categories 3 and up
  // move to 4 and up.
  const int k = selected_ < 0 ? 0 : selected_ + 1;
  items_.insert(items_.begin() + k, text);
  {
    ProjectLockGuard lock;  // re-entrant: the list and the blocks change in one hold
    // The index is clamped, so a shorter aggregate list gets the entry appended.
    agr_->Groups.insert(agr_->Groups.begin() + std::min<ptrdiff_t>(k, ptrdiff_t(agr_->Groups.size())), text);
    RenumberOnInsert(agr_, k);
  }
  selected_ = k;
}

void CategoryEditor::Delete() {
  if (items_.size() <= 1) {
    ui_.Ask(pel::MsgKind::Warning, "Единственную категорию удалять нельзя.", pel::mbOk);
    return;
  }
  // Index 0, the first entry, is never deleted.
  if (selected_ <= 0) {
    ui_.Beep();
    return;
  }
  const int k = selected_;
  items_.erase(items_.begin() + k);
  {
    ProjectLockGuard lock;  // re-entrant: the list and the blocks change in one hold
    if (size_t(k) < agr_->Groups.size()) agr_->Groups.erase(agr_->Groups.begin() + k);
    RenumberOnDelete(agr_, k);
  }
  // The selection moves to the entry above, and the blocks of category k now carry 0.
  selected_ = k - 1;
}

void DeleteLibraries(kolt::TAgr* agr, std::vector<int> indexes) {
  ZUL_ASSERT(agr != nullptr);
  // Sorting from highest down and removing duplicates means each erase leaves the smaller indexes
  // still pointing at their entries: {1, 3, 1} erases 3, then 1.
  std::sort(indexes.begin(), indexes.end(), std::greater<>());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  ProjectLockGuard lock;
  for (int i : indexes)
    if (i >= 0 && size_t(i) < agr->Libraries.size()) agr->Libraries.erase(agr->Libraries.begin() + i);
}

}  // namespace props
