// Block types that exist only for the calculator's tests, registered once per process (with the real
// registrations, by EnsureCalcRuntime) under triples no real type uses: vectors of category 21 by
// element type, a block with a field of every data type and of the access kinds the placement rules
// look at, and a block of 255 integer fields; and stand-ins for the controller timer (14.21) and the
// universal vector (21.1), whose real types no unit of this binary registers. Later test stand-ins join
// this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/block/qvfbprvc.h"

namespace calc::testing {

// Vectors: 21.201 Boolean, 21.202 Int, 21.203 Float, 21.204 String, 21.205 references (one reference
// per element, each element the block it resolves to), 21.206 Byte (no element type of the language).
constexpr uint16_t kBoolVectorSub = 201, kIntVectorSub = 202, kFloatVectorSub = 203, kStringVectorSub = 204,
                   kRefVectorSub = 205, kByteVectorSub = 206;

class TTestVector : public kolt::TFBPrimVect {
public:
  TTestVector(uint8_t agr, uint16_t pos, uint16_t sub, uint8_t elemType);
  // Element count; a vector of references gets as many references.
  void Resize(int n);
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void SetNRefs(int n) override { Resize(n); }
  int RefCount() override;
  void SetRefCount(int n) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  std::vector<kolt::TFieldInfoFull> infos_;
};

template <uint16_t Sub, uint8_t Elem>
class TTestVectorOf : public TTestVector {
public:
  TTestVectorOf(uint8_t agr, uint16_t pos) : TTestVector(agr, pos, Sub, Elem) {}
};

// 21.1, the universal vector: made with byte elements; tests switch a vector to another element type
// (strings, Floats) before sizing it.
constexpr uint16_t kUniversalSub = 1;
using TUniversalVector = TTestVectorOf<kUniversalSub, kolt::dtByte>;

// 14.201: a field of every data type, value names on Mode and Bits, and fields of the access kinds the
// placement rules look at.
class TCalcBank : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 201;
  enum Field : int {
    fBool = 1,  // Boolean, "Рабочие данные (RW)" like the others unless said
    fMode,      // byte: Стоп/Пуск/Авария (Stop/Run/Fault)
    fWord,
    fSmall,
    fInt,
    fReal,
    fStr,
    fBlock,     // a block reference, "Вычисляемое"
    fDesign,    // smallint, "Редактор": design data
    fSuDesign,  // single, "Редактор СУ": design data that is not on the lower level
    fSuStat,    // integer, "Статус СУ": not on the lower level
    fStat,      // integer, "Статус": sent up by the status channel
    fSetp,      // single, "Уставка": sent down by the setpoint channel
    fBits,      // integer with two named bits: 0 Готов (Ready), 3 Сбой (Failure)
    kFieldCount = fBits,
  };
  TCalcBank(uint8_t agr, uint16_t pos);
  ~TCalcBank() override;

  uint8_t BoolVal = 0, Mode = 0;
  uint16_t WordVal = 0;
  int16_t SmallVal = 0;
  int32_t IntVal = 0;
  float RealVal = 0;
  uint32_t StrVal = 0;
  uint32_t BlockVal = 0;
  int16_t Design = 0;
  float SuDesign = 0;
  int32_t SuStat = 0, Stat = 0;
  float Setp = 0;
  int32_t Bits = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
};

// 14.202: 255 integer fields F1..F255.
class TWideBank : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 202;
  TWideBank(uint8_t agr, uint16_t pos);
  int32_t F[255] = {};
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

// 14.21, the controller timer: field 1 a two-byte flag ("Boolean" by its descriptor).
class TTimerStandIn : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 21;
  TTimerStandIn(uint8_t agr, uint16_t pos);
  uint16_t Active = 0;
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

// Called by TCalcBank::FieldValueText before it answers (tests that hold a thread inside it).
extern std::function<void()> gOnBankText;

// Registers the types above (once).
void RegisterCalcTestTypes();

}  // namespace calc::testing
