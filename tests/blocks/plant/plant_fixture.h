// The plant family's test fixture: the harness types with the plant family, and a stand-in for the
// basin table complex that only carries the fields its members report into (a test-only modifier of
// the complex's triple).
#pragma once

#include <cstdint>
#include <mutex>

#include "blocks/control/table_rows.h"
#include "blocks/harness.h"
#include "blocks/plant/plant_registration.h"
#include "blocks/plant/slurry/mech_st.h"
#include "kolt/project/agr.h"

namespace blocks_test {

// An aggregate with the basin complex's base and sub type, picked out in the class registry by its
// own modifier 99. It holds only the four fields that mechanisms and basins report into, and
// passes every other index to TAgr.
class TComplexStub : public kolt::TAgr {
public:
  static constexpr uint16_t kModifier = 99;
  TComplexStub(uint8_t agr, uint16_t pos) : TAgr(agr, pos) {
    BaseType = blocks::kBasComplexBase;
    SubType = blocks::kBasComplexSub;
    Modifier = kModifier;
  }
  int32_t VIMs = 0;
  int32_t Pumps = 0;
  float VMills = 0;
  uint8_t Mills = 0;
  void* FieldByIndex(int i) override {
    switch (i) {
      case blocks::kComplexVIMs: return &VIMs;
      case blocks::kComplexPumps: return &Pumps;
      case blocks::kComplexVMills: return &VMills;
      case blocks::kComplexMills: return &Mills;
      default: return TAgr::FieldByIndex(i);
    }
  }
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override {
    // The field infos are function statics, shared by every instance and returned by pointer, so
    // callers must not keep them for per-instance data.
    static kolt::TFieldInfoFull vims{"VIMs", "", 4, 14, kolt::dtInteger},
        pumps{"Pumps", "", 10, 14, kolt::dtInteger}, vmills{"VMills", "", 11, 14, kolt::dtReal},
        mills{"Mills", "", 28, 1, kolt::dtByte};
    switch (i) {
      case blocks::kComplexVIMs: return &vims;
      case blocks::kComplexPumps: return &pumps;
      case blocks::kComplexVMills: return &vmills;
      case blocks::kComplexMills: return &mills;
      default: return TAgr::FieldInfoByIndex(i);
    }
  }
};

// Guarded by call_once, so every rig may call it. Row types and plant blocks are registered before
// the complex class.
inline void RegisterPlantTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterTestRowTypes();
    blocks::RegisterPlantBlocks();
    static kolt::TFbClassRec stub{&kolt::CreateFbOf<TComplexStub>,
                                  blocks::kBasComplexBase,
                                  blocks::kBasComplexSub,
                                  TComplexStub::kModifier,
                                  0,
                                  nullptr};
    kolt::RegisterFbClass(stub);
  });
}

// The stand-in complex as aggregate n of the harness controller.
inline TComplexStub* AddComplexStub(ControlHarness& h, int n) {
  // The aggregate is created by its type triple, so RegisterPlantTestTypes must have run first. It
  // is put on the controller before InitFields is called.
  auto* a = static_cast<TComplexStub*>(kolt::CreateFbByType(h.dev, kolt::PackRef(uint32_t(n), 0, 0),
                                                            blocks::kBasComplexBase, blocks::kBasComplexSub,
                                                            TComplexStub::kModifier));
  a->Name = "BC";
  h.dev->PutAgr(a);
  a->InitFields();
  return a;
}

}  // namespace blocks_test
