// Test-only blocks that take part as rows of a table aggregate (two types answering a row kind), and
// the helpers that add an aggregate of a registered type, and blocks into it, to the harness
// controller.
#pragma once

#include <cstdint>

#include "blocks/harness.h"

namespace blocks_test {

class TTestRow : public kolt::TFB {
public:
  static constexpr uint16_t kBase = kolt::catTableRow, kSubA = 990, kSubB = 991;
  TTestRow(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kBase;
    SubType = kSubA;
  }
  void InitRefsPtr(kolt::TDevice*) override {}
  void GetMemberKind(uint8_t& kind, void*& p) override {
    kind = 3;
    p = this;
  }
};

class TTestRowB : public TTestRow {
public:
  TTestRowB(uint8_t agr, uint16_t pos) : TTestRow(agr, pos) { SubType = kSubB; }
};

// Counts its passes.
class TPassCounter : public kolt::TFB {
public:
  static constexpr uint16_t kBase = kolt::catMiddleLevel, kSub = 992;
  TPassCounter(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kBase;
    SubType = kSub;
  }
  void InitRefsPtr(kolt::TDevice*) override {}
  void Serve() override { ++Passes; }
  int Passes = 0;
};

// Once per binary, with the harness's types.
inline void RegisterTestRowTypes() {
  static const bool done = [] {
    RegisterHarnessTypes();
    static kolt::TFbClassRec a{&kolt::CreateFbOf<TTestRow>, TTestRow::kBase, TTestRow::kSubA, 0, 0, nullptr};
    static kolt::TFbClassRec b{&kolt::CreateFbOf<TTestRowB>, TTestRow::kBase, TTestRow::kSubB, 0, 0, nullptr};
    static kolt::TFbClassRec c{
        &kolt::CreateFbOf<TPassCounter>, TPassCounter::kBase, TPassCounter::kSub, 0, 0, nullptr};
    kolt::RegisterFbClass(a);
    kolt::RegisterFbClass(b);
    kolt::RegisterFbClass(c);
    return true;
  }();
  (void)done;
}

// Aggregate n of the harness controller, of a registered aggregate type.
inline kolt::TAgr* AddAgr(ControlHarness& h, int n, uint16_t subType, const char* name) {
  auto* a = static_cast<kolt::TAgr*>(
      kolt::CreateFbByType(h.dev, kolt::PackRef(uint32_t(n), 0, 0), kolt::catAggregate, subType, 0));
  a->Name = name;
  h.dev->PutAgr(a);
  a->InitFields();
  return a;
}

// A block of a registered type at the next position of an aggregate.
inline kolt::TFB* AddTo(ControlHarness& h, kolt::TAgr* a, uint16_t base, uint16_t sub, const char* name) {
  const int pos = a->Count() + 1;
  a->GrowTo(pos);
  kolt::TFB* fb = kolt::CreateFbByType(h.dev, kolt::PackRef(a->AgrIndex, uint32_t(pos), 0), base, sub, 0);
  fb->Name = name;
  a->PutFB(fb);
  fb->InitFields();
  return fb;
}

}  // namespace blocks_test
