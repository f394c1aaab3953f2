// The base of the vector blocks (category 21): every own field is one element of a single array of
// values of one primitive data type. The element storage lives in block memory and is held as one
// 32-bit guest address followed by the 32-bit element count, because compiled calculator code reaches
// the elements from the block's address through the offset in routine entry 21.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"

namespace kolt {

class TFBPrimVect : public TFB {
public:
  TFBPrimVect(uint8_t agr, uint16_t pos);
  ~TFBPrimVect() override;

  // Read by calculator code: keep the two together and in this order.
  uint32_t Storage = 0;  // guest address of the elements, 0 = none
  uint32_t Count = 0;    // elements in the storage, equal to the own field count
  uint8_t ElemType = 0;
  uint8_t ElemSize = 0;

  // Releases strings and clears the storage when the type changes (new storage when the elements grow:
  // references must be resolved again), then sets type and size.
  void SetElemType(uint8_t type);
  int ElemCount() const { return OwnFieldCount; }
  // Address of element i (1-based); nil outside 1..ElemCount or without storage.
  void* ElemAddr(int i);

  void* FieldByIndex(int i) override;
  void InitRefsPtr(TDevice*) override {}
  int GetNRefs() override { return ElemCount(); }
  void SetNRefs(int n) override;
  void CheckSettings(std::string& text) override;

protected:
  // For derived types: resizes the storage to n elements (kept elements keep their values, new ones are
  // zero, strings of dropped ones are released) and the own field count with it. Element addresses
  // change: references must be resolved again afterwards.
  void ResizeStorage(int n);
};

// Bytes per element of a data type (types 1-6 from the type sizes, every other code 4).
uint8_t VectElemSize(uint8_t type);
// The offset of TFBPrimVect::Storage from the TFB* of a vector block, measured on a live instance.
uint32_t VectStorageOffset();
// Registers that offset as routine entry 21; before any calculator links.
void RegisterPrimVect();

}  // namespace kolt
