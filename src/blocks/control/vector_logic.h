// Vector blocks: each applies one operation element by element to fields of other blocks of its
// controller. An element is a reference to a field; for each element the block owns a group of fields
// (its template), which the kernel lends to the referenced block as virtual fields. TVectorBlock is the
// frame the logic and conversion blocks here and the counters (counters.h) share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kolt/block/qvfbvect.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kInvESub = 9, kEnumOrSub = 10, kSetOrSub = 11, kSetAndSub = 12, kMinMaxSub = 13,
                   kI2WSub = 25, kW2ISub = 26;  // category 18

// One field value of an element's group, in block memory with the block.
union TVectorCell {
  uint8_t b;
  uint16_t w;
  int16_t s;
  int32_t i;
  float f;
  uint32_t raw;
};

class TVectorBlock : public kolt::TFBVect {
public:
  // An element's input and the state a member keeps for it.
  struct Element {
    const void* In = nullptr;  // nil: unresolved or too narrow; the element is skipped
    uint8_t InType = 0;
    uint8_t Last = 0;
    kolt::TTickTimer Timer = 0;
    int64_t Ticks = 0;
  };

  // The template (group size = its length), the element reference's kind and comment, and the data
  // types an input may have (one width).
  TVectorBlock(uint8_t agr, uint16_t pos, uint16_t subType, const kolt::TFieldInfoFull* templates,
               uint8_t groupSize, uint8_t refKind, const char* refComment,
               std::initializer_list<uint8_t> inputTypes);

  TVectorCell Cells[255] = {};
  std::vector<Element> Recs;

  void* FieldByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void ResizeElements(int n) override;
  // One pass of Serve, as the start of a run.
  void Initialize() override;
  // Sets OK; on the lower level without the all-on-SU mode nothing more; else ServeElement for each
  // resolved element.
  void Serve() override;

  // Field k (from 0) of element e (from 1).
  TVectorCell& Cell(int e, int k) { return Cells[(e - 1) * GroupSize + k]; }
  // The input of element e read as a number of its type (Booleans and bytes 0-255).
  double InputValue(int e) const;
  uint8_t InputByte(int e) const { return *static_cast<const uint8_t*>(Recs[size_t(e - 1)].In); }
  bool InputOn(int e) const { return InputByte(e) != 0; }
  int32_t InputInt(int e) const;

protected:
  virtual void ServeElement(int /*e*/) {}

private:
  uint8_t refKind_;
  const char* refComment_;
  std::vector<uint8_t> inputTypes_;
  kolt::TRefInfo refInfo_;
};

class TFBInvE : public TVectorBlock {
public:
  TFBInvE(uint8_t agr, uint16_t pos);
  std::string FieldValueText(int i, const void* value) override;

protected:
  void ServeElement(int e) override;
};

// The Enum/Set-to-Bool blocks share the texts of their mask and result fields.
class TMaskVector : public TVectorBlock {
public:
  using TVectorBlock::TVectorBlock;
  std::string FieldValueText(int i, const void* value) override;

protected:
  // The mask field's text: the referenced field's names of the set bits (Enum), or of the value (Set).
  virtual std::string MaskText(int e, int32_t mask) = 0;
};

class TFBEnumOR : public TMaskVector {
public:
  TFBEnumOR(uint8_t agr, uint16_t pos);

protected:
  void ServeElement(int e) override;
  std::string MaskText(int e, int32_t mask) override;
};

class TFBSetOR : public TMaskVector {
public:
  TFBSetOR(uint8_t agr, uint16_t pos, uint16_t subType = kSetOrSub);

protected:
  void ServeElement(int e) override;
  std::string MaskText(int e, int32_t mask) override;
};

class TFBSetAND : public TFBSetOR {
public:
  TFBSetAND(uint8_t agr, uint16_t pos);

protected:
  void ServeElement(int e) override;
};

class TFBMinMax : public TVectorBlock {
public:
  TFBMinMax(uint8_t agr, uint16_t pos);
  void Initialize() override {}

protected:
  void ServeElement(int e) override;
};

// Integer to word and word to integer: the top bit inverted.
class TFBI2W : public TVectorBlock {
public:
  TFBI2W(uint8_t agr, uint16_t pos, uint16_t subType = kI2WSub);

protected:
  void ServeElement(int e) override;
};

class TFBW2I : public TFBI2W {
public:
  TFBW2I(uint8_t agr, uint16_t pos);
};

}  // namespace blocks
