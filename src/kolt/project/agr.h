// The aggregate block: the ordered positions of one aggregate of a controller, served in order and
// gated by an optional condition reference. This is the kernel's core of it; master aggregates, group
// names and library reloading come with the project file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kolt/block/fb.h"

namespace kolt {

class TAgr : public TFBCmd {
public:
  TAgr(uint8_t agr, uint16_t pos);
  ~TAgr() override;

  uint8_t ClearCond = 0;
  uint8_t* Cond = nullptr;    // resolved reference 1
  uint16_t MasterAgr = 0;     // GlobalId of the aggregate this one is placed under
  uint16_t LoadedMaster = 0;  // read in the structure pass, applied in the values pass
  std::vector<std::string> Groups{"<Остальные ФБ>"};
  std::vector<int> Children;  // GlobalIds of the aggregates placed under this one
  std::vector<std::string> Libraries;

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 1; }
  int GetNRefs() override { return int(positions_.size()); }
  void SetNRefs(int n) override;
  void Initialize() override;
  void Serve() override;
  TRefInfo* RefInfoByIndex(int r) override;
  // Family operations 54, 55.
  virtual bool IsTableAgr() { return false; }
  virtual int FixedCount() { return 0; }

  int Count() const { return int(positions_.size()); }
  TFB* FBAt(int pos) const;  // nil for an empty position or one out of range
  // Places a block at its FBIndex (the position must exist and be empty); the aggregate owns it.
  void PutFB(TFB* fb);
  // Takes the block out of its position without destroying it; the caller owns it then.
  TFB* TakeFB(int pos);
  TFB* FindFBByName(std::string_view name) const;
  int IndexOfFBName(std::string_view name) const;
  void FreeFBs();

  // Only while GlobalIds are in use: leaves the old master's child list and joins the new one's.
  void SetParent(uint16_t master);
  // The positions a lower-level file keeps: none for a middle-level-only aggregate, else all but the
  // trailing empty or middle-level-only ones.
  int LowerLevelCount() const;
  bool HasNameClash(const TAgr* other) const;
  // Fills the aggregate from its library files (resolved against the project file's folder); a file
  // that fails is reported and the next one is taken.
  void ReloadLibraries();
  // A step name for sequence blocks: "<Нет>" for 0; an aggregate above 255 positions: range error.
  std::string GetFBName(int pos) const;

  // Used by the controller's structure edits.
  void InsertPosition(int pos);
  // Appends empty positions up to n (never removes any).
  void GrowTo(int n);
  void RemovePosition(int pos);
  void Renumber(int agr);

private:
  std::vector<TFB*> positions_;
  TRefInfo condInfo_;
};

TFB* CreateAgr(int32_t packed);
// Registers the type with the block-type registry (once, at start-up).
void RegisterAgr();

}  // namespace kolt
