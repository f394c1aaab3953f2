// The value copiers: middle-level blocks with no fields of their own that copy field values between
// blocks each scan. TFBCopy copies a list of source-destination pairs, TFBICopy a list of
// source-destination-condition triples; both obey a general condition (reference 1).
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kCopySub = 6, kICopySub = 7;  // category 14

class TValueCopier : public kolt::TFB {
public:
  // What a resolved item copies: nothing, that many bytes, or a string by its refcounted handle.
  static constexpr uint8_t kNoCopy = 0, kCopyString = 255;

  struct Item {
    void* Src = nullptr;
    void* Dst = nullptr;
    const uint8_t* Cond = nullptr;  // triples: the item's own condition
    bool CondBroken = false;        // a condition is set but names no Boolean field
    uint8_t Size = kNoCopy;
    uint8_t Type = 0;  // the data type both ends had when they resolved
  };

  ~TValueCopier() override;

  // The references per item: 2 (pairs) or 3 (triples).
  int Arity() const { return arity_; }
  int ItemCount() const { return int(Items.size()); }
  std::vector<Item> Items;
  const uint8_t* Cond = nullptr;

  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return count_; }
  // n must be 1 plus a whole number of items and at most 255; the references that fit are kept.
  void SetRefCount(int n) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  bool RefSlotsNamed() override { return false; }

  // The reference numbers of item k (1-based): its source, destination and (triples) condition.
  int SrcRef(int k) const { return 2 + (k - 1) * arity_; }
  int DstRef(int k) const { return SrcRef(k) + 1; }
  int CondRef(int k) const { return SrcRef(k) + 2; }

protected:
  TValueCopier(uint8_t agr, uint16_t pos, uint16_t subType, int arity);

private:
  // The field a reference designates still has the type and the place it resolved with.
  bool StillThere(uint32_t ref, const void* addr, uint8_t type) const;
  kolt::TDevice* dev_ = nullptr;
  int arity_;
  int count_ = 1;
};

class TFBCopy : public TValueCopier {
public:
  TFBCopy(uint8_t agr, uint16_t pos) : TValueCopier(agr, pos, kCopySub, 2) {}
};

class TFBICopy : public TValueCopier {
public:
  TFBICopy(uint8_t agr, uint16_t pos) : TValueCopier(agr, pos, kICopySub, 3) {}
};

}  // namespace blocks
