// The data commutator (18.20): a data container whose fields are aliases. Field i is bound by
// reference i to a field of another block, and reading or writing the commutator's field reaches that
// field; other blocks reference the commutator's fields instead, so that one input/output channel,
// which may be referenced only once directly, serves several blocks. An unbound field keeps its own
// value. The commutator is visible controller-wide.
#pragma once

#include <cstdint>

#include "calc/blocks/data_container.h"

namespace blocks {

constexpr uint16_t kDataRefSub = 20;  // 18.20

class TFBDataRef : public calc::TFBData {
public:
  TFBDataRef(uint8_t agr, uint16_t pos);

  void* FieldByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return OwnFieldCount; }
  void SetRefCount(int n) override { SetNRefs(n); }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void FieldCountChanged(int n) override;

private:
  kolt::TRefInfo info_;
};

}  // namespace blocks
