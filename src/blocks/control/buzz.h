// TFBBuzz: the base of blocks over a variable list of conditions, each a reference with an inversion
// (or needed-state) flag and a free comment. OR and AND combine Boolean fields into a state and a mask
// of the conditions that hold; the group-mode block (group_mode.h) stands on the same base over ULUs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kOrSub = 3, kAndSub = 4;  // category 5
// The property form stops adding conditions here; a stored project may hold more.
constexpr int kBuzzFormLimit = 31;

class TFBBuzz : public kolt::TFB {
public:
  struct Entry {
    const uint8_t* Addr = nullptr;  // the Boolean (OR, AND)
    kolt::TFB* Member = nullptr;    // the block (group mode)
    uint8_t Inv = 0;
    std::string Comment;  // UTF-8
  };

  TFBBuzz(uint8_t agr, uint16_t pos);
  ~TFBBuzz() override;

  uint8_t State = 0;           // 1
  int32_t BitStates = 0;       // 2
  std::vector<Entry> Entries;  // one per condition, in reference order

  int Count() const { return int(Entries.size()); }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return Count(); }
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  // A new count frees every comment; the same count keeps them.
  void SetRefCount(int n) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

  // The comments, or reference names, of the conditions whose bit the mask has, joined by ", ".
  std::string MaskText(int32_t mask);
  // Condition i (from 1) holds: resolved, and its byte differs from Inv.
  bool Holds(int i) const;
  // The mask of the holding conditions (condition i sets bit (i - 1) mod 32).
  int32_t HoldingMask(bool& any, bool& all) const;
};

class TFBOR : public TFBBuzz {
public:
  TFBOR(uint8_t agr, uint16_t pos);
  void Serve() override;
};

class TFBAND : public TFBBuzz {
public:
  TFBAND(uint8_t agr, uint16_t pos);
  void Serve() override;
};

}  // namespace blocks
