// The tree's structural commands of the main window: the Add menu's entries and the popup's items by the
// shown block, and the AddFBOfType hook of the input/output dispatchers.
#pragma once

#include <cstdint>
#include <string>

class QEvent;
class QStandardItem;

namespace kolt {
class TFB;
struct TFBTypeEntry;
}  // namespace kolt
namespace pel {
class UiServices;
}

namespace designer {

class TPrjForm;

class TEditCommands {
public:
  // Enables the Add menu's entries and follows the popup with the shown block.
  TEditCommands(TPrjForm& form, pel::UiServices& ui);

  // The Add menu's entry of the catalogue (by index) after the selected block.
  void AddItemClick(int entry);
  // A new block of the catalogue's type after `after` (nil when none was made).
  kolt::TFB* AddFBOfType(uint16_t base, uint16_t sub, uint16_t mod, kolt::TFB* after);
  // The popup's items and the Add menu's entries for the shown block.
  void UpdatePopup();

  // Ctrl+Del on the selected node: a controller, aggregate or block, an empty position or slot.
  void DeleteItemClick();
  // Deletes the blocks of the selected aggregate after its built-in ones.
  void ClearAgrItemClick();
  // Moves the shown block behind the block the picker chooses.
  void MoveFromClick();
  // Moves a block or aggregate behind target (same controller), then shows it.
  void MoveFB(kolt::TFB* source, kolt::TFB* target);
  void RecostrFBtemClick();
  void ClearFieldsFlagItemClick();
  void FindFBItemClick();
  // "&Взять настройки от..." (mode 0: the picked block's settings) and "Добавить агрегаты из..." (mode 1:
  // the picked controller's aggregates appended).
  void TakeSettingsFrom(int mode);
  void CopyFromItemClick() { TakeSettingsFrom(0); }
  void AddContrItemClick() { TakeSettingsFrom(1); }
  // A node's caption was edited: the block takes it as its name when every character may be in one.
  void TreeNodeEdited(QStandardItem* node);

  // Drag and drop inside the tree (the tree's viewport events).
  bool TreeDragEvent(QEvent* e);

private:
  kolt::TFB* PickBlock(const char* title, uint16_t category = 0, uint16_t type = 0);
  void Warn(const std::string& text);
  template <class F>
  void Guarded(const char* name, F&& fn);
  kolt::TFB* Insert(const kolt::TFBTypeEntry& entry, kolt::TFB* target);

  TPrjForm& form_;
  pel::UiServices& ui_;
  kolt::TFB* dragged_ = nullptr;
};

}  // namespace designer
