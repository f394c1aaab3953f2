// The data container (18.1): a block whose fields the engineer defines. Each field has a name, a
// comment, a data type, an access kind, a value cell and, through the reference of the same number, may
// stand for a field of another block. It is the base of the data calculators, procedures, templates and
// instances, and of the data-link, table-row, commutator and OPC blocks.
//
// Memory: the value cells (one 32-bit cell per own field: a value, a string handle, or a block's guest
// address for type 8) and the resolved targets (one 32-bit guest address per reference, behind an
// unused entry 0, so that a data calculator can run its code on that table) are block memory, since
// calculator code addresses them. Descriptors, shadow cells and the bit sets are ordinary memory.
//
// While the container executes on the lower level, the middle level watches the fields that travel
// down and raises the block's change flags when one of them changes (DetectChanges).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/project/device.h"

namespace calc {

constexpr uint16_t kDataContainerSub = 1;  // 18.1
constexpr int kMaxDataFields = 255;

// 256 bits, bit i for field i: byte i / 8, bit i % 8 (least significant first).
using FieldSet = std::array<uint8_t, 32>;
inline bool InSet(const FieldSet& s, int i) { return (s[size_t(i) >> 3] >> (i & 7)) & 1; }
inline void PutInSet(FieldSet& s, int i, bool on) {
  const auto bit = uint8_t(1u << (i & 7));
  s[size_t(i) >> 3] = uint8_t(on ? s[size_t(i) >> 3] | bit : s[size_t(i) >> 3] & ~bit);
}

class TFBData : public kolt::TFB, public kolt::TFBSharing {
public:
  TFBData(uint8_t agr, uint16_t pos);
  ~TFBData() override;

  uint32_t* Values = nullptr;    // own field count cells
  uint32_t* Targets = nullptr;   // RefCount resolved targets (entry r - 1 for reference r); nil without
  uint8_t Bound = 0;             // the resolved targets are valid
  uint8_t RefsMismatch = 1;      // stored definitions carried another reference count
  std::vector<uint32_t> Shadow;  // one per watched field; Ready (the OK byte) marks them prepared
  FieldSet Watched{};
  std::vector<kolt::TFieldInfoFull> Infos;  // own descriptors

  // --- TFB operations ---
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void UnpackCommand(int) override {}
  void PreInitRefs(kolt::TDevice*) override { Bound = 0; }
  int GetNRefs() override { return OwnFieldCount; }
  void SetNRefs(int n) override;
  void Initialize() override;
  void Serve() override;
  void LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  uint8_t FieldStatus(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
  int EditableRefCount() override;
  void SetFieldValue(int i, const void* value) override;

  // --- the family's operations, in slot order ---
  virtual void FieldCountChanged(int) {}
  virtual int FieldExtraSize(int) { return 0; }
  virtual void WriteFieldExtra(kolt::TQVStream&, int) {}
  virtual void ReadFieldExtra(kolt::TQVStream&, int) {}
  // Field n (1 to the count) is cleared and the fields above it move down; the caller shrinks the count.
  virtual void DeleteField(int n);
  // The caller has grown the count: the fields from n move up and field n is empty.
  virtual void InsertField(int n);
  virtual void RenumberFields();
  virtual int FirstFieldOffset() { return 0; }
  virtual int FirstRefOffset() { return 0; }
  virtual int FieldRefIndex(int n);
  // Fields whose access kind sends them down by the setpoint, directive-command or directive-value
  // channel.
  virtual void CollectWatchedFields(FieldSet& set, int& count);
  // The most own fields the type holds: a count beyond it is refused before anything changes.
  virtual int MaxFields() const { return kMaxDataFields; }

  // --- plain operations ---
  // The address of the field reference n designates, through the block's controller; nil for an
  // empty reference or one without a field. A reference that raises is cleared and the error passes on.
  void* GetRefTarget(int n);
  // References of the project to the fields the container's fields stand for move to the container's
  // fields, and back.
  void Comutate();
  void UnComutate();
  // The reference array and the resolved targets shift up (insert) or down (delete) at slot n.
  void InsertRefSlot(int n);
  void DeleteRefSlot(int n);
  // The cell of own field i holds nothing: a string is released.
  void ClearField(int i);
  // Changes own field i's data type, clearing the cell under the old type first.
  void SetFieldType(int i, uint8_t type);
  // The shadow cells go and the watched set is built again at the next change detection.
  void ResetWatch();
  // Change detection (Serve, SetFieldValue).
  void DetectChanges();
  // The reference of own field i; 0 when it has no reference slot.
  uint32_t FieldRef(int i);
  // Own field i stands for another block's field: that block and field, resolved now.
  bool ForwardedField(int i, kolt::TFB*& block, int& field);
  // The cell a watched field is read from: the field its reference designates when resolved, else its
  // own cell.
  void* FieldValueAddr(int i);

protected:
  // Sizes the resolved targets to n entries behind entry 0 (kept entries keep their values).
  void ResizeTargets(int n);
  uint32_t* TargetTable() { return table_; }
  // Descriptor text of the container's export and of its descendants' exports.
  std::string ExportLine(int i);

private:
  void PrepareWatch();
  uint32_t* table_ = nullptr;
  uint16_t tableCount_ = 0;  // entries of table_, entry 0 included
};

// Single-quoted as the exports show texts (embedded quotes doubled).
std::string Quoted(const std::string& text);
// The reference kind a field of a data type is described with: 15 for none, 6-12 for 1-7, 1 for 8.
uint8_t RefKindOfDataType(int type);

}  // namespace calc
