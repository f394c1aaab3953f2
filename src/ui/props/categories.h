// An aggregate's categories and library list as the designer edits them: the renumbering of the blocks'
// category bytes when a category is inserted or deleted, the category list editor behind the
// aggregate's page, the one-line text question it asks through, and the removal of library entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TAgr;
}

namespace pel {
class UiServices;
}

namespace props {

constexpr int kMaxCategories = 255;

// A block's category after a category was inserted at index k (those at k or above move up), or after
// category k was deleted (its blocks go to 0, those above it move down).
uint8_t CategoryAfterInsert(uint8_t category, int k);
uint8_t CategoryAfterDelete(uint8_t category, int k);
// The same over every block of the aggregate, under the project lock.
void RenumberOnInsert(kolt::TAgr* agr, int k);
void RenumberOnDelete(kolt::TAgr* agr, int k);

// The one-line text question: false (text unchanged) when cancelled.
bool AskString(pel::UiServices& ui, const std::string& caption, std::string& text);

// The aggregate page's category list: a copy of the aggregate's list with a selection, whose edits go
// to the aggregate (under the project lock) and its blocks. Questions are asked without the lock.
class CategoryEditor {
public:
  CategoryEditor(pel::UiServices& ui, kolt::TAgr* agr);

  const std::vector<std::string>& Items() const { return items_; }
  int Selected() const { return selected_; }  // -1: none
  void Select(int index);

  // "&Изменить": without a selection a beep; otherwise the entry is asked for anew; an empty answer
  // beeps and keeps the entry, a cancelled one keeps it silently.
  void Edit();
  // "&Добавить": at 255 entries a warning; otherwise the new name is asked for (empty beeps) and goes
  // after the selected entry (first without one), selected, the blocks following.
  void Add();
  // "&Удалить": a list of one entry gives a warning, the first entry or none a beep; otherwise the
  // entry goes and the blocks follow.
  void Delete();

private:
  pel::UiServices& ui_;
  kolt::TAgr* agr_;
  std::vector<std::string> items_;
  int selected_ = -1;
};

// Removes the aggregate's library entries of the given indexes, from the highest down, under the lock.
void DeleteLibraries(kolt::TAgr* agr, std::vector<int> indexes);

}  // namespace props
