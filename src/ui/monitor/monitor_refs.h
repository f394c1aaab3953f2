// The table window's edits of a monitor's reference list, apart from the widgets: rows inserted and
// deleted with the block told of each change, and fields added in groups after the current row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TDevice;
class TFB;
}  // namespace kolt

namespace blocks {
class TFBGUIMon;
}

namespace monitorui {

// The reference a monitor of controller `dev` keeps for field `field` of fb: local (aggregate, position,
// field) inside its controller, 253 with the block's GlobalId for another controller.
uint32_t MonitorRefTo(kolt::TDevice* dev, kolt::TFB* fb, int field);

// Keeps the first min(n, count) references, sets the count to n and resolves again.
void SetRowCount(blocks::TFBGUIMon* mon, kolt::TDevice* dev, int n);
// An empty reference at row r (0-based; the references from r on move down). False at 255.
bool InsertRow(blocks::TFBGUIMon* mon, kolt::TDevice* dev, int row);
// Removes the rows (0-based): RefDeleted for each, highest first, then the shorter count.
void DeleteRows(blocks::TFBGUIMon* mon, kolt::TDevice* dev, std::vector<int> rows);

// Adds fields after a row, keeping their order, all inside one update that is closed whatever happens.
class TFieldAdder {
public:
  // Fields go after row `current` (0-based; -1 = at the start).
  TFieldAdder(blocks::TFBGUIMon* mon, kolt::TDevice* dev, int current);
  ~TFieldAdder();  // resolves the references again
  TFieldAdder(const TFieldAdder&) = delete;
  TFieldAdder& operator=(const TFieldAdder&) = delete;

  // Adds field `field` of fb unless its type is 0; a field already watched is skipped and its name
  // collected. Raises "Слишком много ссылок" at 255 references.
  void Add(kolt::TFB* fb, int field);
  // The fields of fb whose access kind is in the mask (bit i = kind i), in field order.
  void AddByKinds(kolt::TFB* fb, uint32_t mask);
  const std::vector<std::string>& Skipped() const { return skipped_; }
  int Added() const { return added_; }

private:
  blocks::TFBGUIMon* mon_;
  kolt::TDevice* dev_;
  int insertAt_;  // 0-based
  int added_ = 0;
  std::vector<std::string> skipped_;
};

// Access-kind masks (bit i = kind i) of the alarm kinds, the status kinds and both.
struct KindMasks {
  uint32_t alarms = 0, states = 0, both = 0;
};
KindMasks AccessKindMasks();

// "Добавить алармы и статусы диспетчера": the dispatcher's alarm and status fields, for a dispatcher of
// type 1 also those of the block its first reference names, then the alarm fields of each board (at
// most 512). Raises when disp is not an input/output dispatcher.
void AddDispatcherFields(TFieldAdder& add, kolt::TDevice* dev, kolt::TFB* disp);
// "Добавить каналы УСО": the field of each channel of an input/output board, channel k being field
// 256 - k. Raises when board is not one.
void AddBoardChannels(TFieldAdder& add, kolt::TFB* board);
// "Добавить ссылки ФБ": the field each resolving reference of fb designates; a reference equal in
// aggregate, position and field to one already listed is passed over.
void AddRefTargets(TFieldAdder& add, blocks::TFBGUIMon* mon, kolt::TDevice* dev, kolt::TFB* fb);

// A new reference in row r (0-based) typed or picked by the user: stored, the block told, the references
// resolved again with the window's controller and the change marked in the project.
void ChangeRef(blocks::TFBGUIMon* mon, kolt::TDevice* dev, int row, uint32_t ref);

// "Свойства поля" is offered for Boolean, byte and integer fields only.
bool HasValueTable(kolt::TDevice* dev, uint32_t ref);

// The warning naming the fields that were skipped ("" when none).
std::string SkippedFieldsText(const std::vector<std::string>& names, kolt::TFB* fb, bool channels = false);

}  // namespace monitorui
