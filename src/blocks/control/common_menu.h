// TFBCommonMenu: a menu whose items are the block's commands. An operator's choice sets ItemID, shows
// in Edited for one scan and, with DropIndex, falls back to 255 on the next scan. The items travel in
// the block's extra data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kCommonMenuSub = 9;  // category 16
// Joined items beyond this many characters are not saved.
constexpr size_t kCommonMenuSaveLimit = 256;

class TFBCommonMenu : public kolt::TFBCmd {
public:
  TFBCommonMenu(uint8_t agr, uint16_t pos);
  ~TFBCommonMenu() override;

  uint8_t DropIndex = 1;  // 2
  uint8_t ItemID = 0;     // 3
  uint8_t Edited = 0;     // 4
  uint32_t Items = 0;     // 5, string handle: the items joined
  uint8_t PrevItemID = 0;

  // The items (UTF-8); every change refreshes Items.
  const std::vector<std::string>& ItemList() const { return items_; }
  void SetItems(std::vector<std::string> items);
  // The items joined by ";" (no ";" after the last).
  std::string JoinedItems() const;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void UnpackCommand(int) override {}
  void Initialize() override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void CommandNames(int variant, std::string& text) override;

private:
  void ItemsChanged();
  std::vector<std::string> items_;
};

}  // namespace blocks
