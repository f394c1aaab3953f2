// Test-only block types and a small project for the tests of name lookup, the catalogue, the self-check,
// the procedure registry and the vectors. Their triples (category 14 subtypes 950+, vectors 21.950)
// belong to these tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/files/qvfile.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"
#include "kolt/time/qvtimer.h"

namespace catalogue_test {

using namespace kolt;

constexpr uint16_t kCatBase = catMiddleLevel, kCatSub = 950, kVectSub = 950;

// Variant 0 is sound; the others carry one deliberate fault each for the self-check.
enum Fault {
  kSound = 0,
  kFldIndOff = 1,
  kDescBeyond = 2,
  kDupRefNames = 3,
  kNoVirtual = 4,
  kBareTypeData = 5
};

template <int V>
class TCatBlock : public TFB {
public:
  TCatBlock(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCatBase;
    SubType = uint16_t(kCatSub + V);
    NFields = 5;
  }
  ~TCatBlock() override { StrClear(Text); }  // a block owns its string values
  uint8_t Flag = 0;                          // 1 Boolean
  int32_t Count = 0;                         // 2 integer
  float Level = 0;                           // 3 real
  uint32_t Target = 0;                       // 4 block (guest address)
  uint32_t Text = 0;                         // 5 string

  static TFieldInfoFull* Infos() {
    static TFieldInfoFull f[7] = {
        {},
        {"Flag", "Признак", 1, 10, dtBoolean},
        {"Count", "Счётчик", 2, 10, dtInteger},
        {"Level", "Уровень", 3, 12, dtReal},
        {"Target", "Блок", 4, 10, dtBlock},
        {"Text", "Текст", 5, 10, dtString},
        {"Extra", "Лишнее", 6, 10, dtInteger},
    };
    return f;
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= 5) {
      TFieldInfoFull* d = &Infos()[i];
      if (V == kFldIndOff && i == 3) {
        static TFieldInfoFull wrong = Infos()[3];
        wrong.FldInd = 4;
        return &wrong;
      }
      return d;
    }
    if (V == kDescBeyond && i == 6) return &Infos()[6];
    if (V == kNoVirtual) return nullptr;
    return TFB::FieldInfoByIndex(i);
  }
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Flag;
      case 2: return &Count;
      case 3: return &Level;
      case 4: return &Target;
      case 5: return &Text;
    }
    if (V == kNoVirtual) return nullptr;
    return TFB::FieldByIndex(i);
  }
  int RefCount() override { return 2; }
  TRefInfo* RefInfoByIndex(int r) override {
    static TRefInfo in1{2, "In", "Вход", 0, 0, 0, nullptr};
    static TRefInfo in2{6, "In2", "Вход 2", 0, 0, 0, nullptr};
    if (r == 1) return &in1;
    if (r == 2) {
      static TRefInfo dup{6, "IN", "Вход-двойник", 0, 0, 0, nullptr};
      return V == kDupRefNames ? &dup : &in2;
    }
    return nullptr;
  }
  void InitRefsPtr(TDevice*) override {}
  // Type data that a loader could not skip: no 255 and length in front.
  void SaveTypeData(TQVStream& s, uint32_t) override {
    if (V == kBareTypeData) s.WriteByte(7);
  }
};
using TCatSound = TCatBlock<kSound>;

// A vector of integers or of any element type, sized by the test.
class TCatVect : public TFBPrimVect {
public:
  TCatVect(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) { SubType = kVectSub; }
  void Resize(int n) { ResizeStorage(n); }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= ElemCount()) {
      info_.Name = "E" + std::to_string(i);
      info_.FldInd = uint8_t(i);
      info_.AccessKind = 10;
      info_.DataType = ElemType;
      return &info_;
    }
    return TFB::FieldInfoByIndex(i);
  }

private:
  TFieldInfoFull info_;
};

// A shareable data block (category 18) with named integer fields; subtype 1 holds its own values,
// subtype 18 stands for fields of other blocks (reference i is field i's target).
template <uint16_t Sub>
class TCatData : public TFB, public TFBSharing {
public:
  TCatData(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = Sub;
    Modifier = 950;
  }
  // Sets the field names (before InitFields).
  void SetNames(std::vector<std::string> names) {
    infos_.clear();
    for (size_t i = 0; i < names.size(); ++i)
      infos_.push_back(TFieldInfoFull{names[i], "Поле " + names[i], uint8_t(i + 1), 10, dtInteger});
    values_.assign(names.size(), 0);
    NFields = uint8_t(names.size());
    Refs.assign(names.size(), 0);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= int(infos_.size())) return &infos_[size_t(i - 1)];
    return TFB::FieldInfoByIndex(i);
  }
  void* FieldByIndex(int i) override {
    if (i >= 1 && i <= int(values_.size())) return &values_[size_t(i - 1)];
    return TFB::FieldByIndex(i);
  }
  int RefCount() override { return int(Refs.size()); }
  TRefInfo* RefInfoByIndex(int r) override {
    static TRefInfo any{15, "", "Любое поле", 0, 0, 0, nullptr};
    return r >= 1 && r <= RefCount() ? &any : nullptr;
  }
  void InitRefsPtr(TDevice*) override {}

private:
  std::vector<TFieldInfoFull> infos_;
  std::vector<int32_t> values_;  // not read by calculators in these tests
};

inline void RegisterCatalogueTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_test::RegisterTestTypes();  // the controller and the aggregate, once per program
    static TFbClassRec r0{&CreateFbOf<TCatBlock<kSound>>, kCatBase, kCatSub, 0, 0, nullptr};
    static TFbClassRec rv{&CreateFbOf<TCatVect>, catVector, kVectSub, 0, 0, nullptr};
    RegisterFbClass(r0);
    RegisterFbClass(rv);
    static TFbClassRec d1{&CreateFbOf<TCatData<1>>, catData, 1, 950, 0, nullptr};
    static TFbClassRec d18{&CreateFbOf<TCatData<18>>, catData, 18, 950, 0, nullptr};
    RegisterFbClass(d1);
    RegisterFbClass(d18);
  });
}

// The kernel tests' project fixture (controller 1 "K1" with aggregate 1 "A1" of 8 positions) with these
// types registered; blocks go into any aggregate.
// Test extenders: G = 1 (category 18, subtype 25) and G = 2 (subtype 26); values live in the block.
template <int G, uint16_t Sub>
class TCatExt : public TFBVect {
public:
  TCatExt(uint8_t agr, uint16_t pos) : TFBVect(agr, pos) {
    SubType = Sub;
    Modifier = 950;
    GroupSize = G;
    Extends = true;
    Templates = Tmpl();
  }
  static const TFieldInfoFull* Tmpl() {
    static const TFieldInfoFull t[2] = {{"Lo", "Мин ", 1, 14, dtInteger}, {"Hi", "Макс ", 2, 10, dtInteger}};
    return t;
  }
  int32_t Vals[255] = {};
  void* FieldByIndex(int i) override {
    if (i >= 1 && i <= OwnFieldCount) return &Vals[i - 1];
    return TFB::FieldByIndex(i);
  }
  void InitRefsPtr(TDevice*) override { InitElements(); }
  TRefInfo* RefInfoByIndex(int r) override {
    if (r < 1 || r > RefCount()) return nullptr;
    ref_ = TRefInfo{15, "", "Базовое поле", 0, 0, 0, nullptr};
    SetRefKind(ref_, r);
    return &ref_;
  }

private:
  TRefInfo ref_;
};
using TExt1 = TCatExt<1, 25>;
using TExt2 = TCatExt<2, 26>;

inline void RegisterExtTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCatalogueTypes();
    static TFbClassRec r1{&CreateFbOf<TExt1>, catData, 25, 950, 0, nullptr};
    static TFbClassRec r2{&CreateFbOf<TExt2>, catData, 26, 950, 0, nullptr};
    RegisterFbClass(r1);
    RegisterFbClass(r2);
  });
}

class CatalogueProject : public kolt_test::ProjectFixture {
protected:
  void SetUp() override {
    RegisterCatalogueTypes();
    ProjectFixture::SetUp();
  }
  TAgr* AddAgr(TDevice* d, int n, const char* name) { return build.Agr(d, n, name, 8); }
  TDevice* AddDevice(int n, const char* name) { return build.Device(n, name); }
  template <class T = TCatSound>
  T* Add(TAgr* a, int pos, const char* name, uint16_t base = kCatBase, uint16_t sub = kCatSub,
         uint16_t mod = 0) {
    return build.Block<T>(prj.Devices[a->DevIndex], a->AgrIndex, pos, name, sub, base, mod);
  }
};

}  // namespace catalogue_test
