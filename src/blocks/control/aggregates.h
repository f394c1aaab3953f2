// Aggregate types with fields of their own, and the architecture block of a controller without a lower
// level. The technological aggregate shows a piece of plant as one unit: it mirrors a main ULU, or
// assembles the same view from a group-mode block and three Boolean fields. The basket watches the
// input/output boards it holds; the designed aggregate is a placeholder whose members are not served.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/project/agr.h"

namespace blocks {

class TUlu;

constexpr uint16_t kUluAgrSub = 3, kIOAgrSub = 12, kDesignAgrSub = 13;  // category 6
constexpr uint16_t kArchNoLowSub = 1;                                   // category 19

class TUluAgr : public kolt::TAgr {
public:
  TUluAgr(uint8_t agr, uint16_t pos);

  // Fields 3-7 lead to the main ULU's ADir, Dir, SSF, GS and Mode, or to the fields of references 2-5,
  // or to cells of this block (never to the kernel's shared constants, which a write would change).
  uint8_t* ADir = nullptr;
  uint8_t* Dir = nullptr;
  uint8_t* SSF = nullptr;
  uint8_t* GS = nullptr;
  uint8_t* Mode = nullptr;
  uint8_t OwnADir = 0;
  uint8_t OwnDir = 0, OwnSSF = 0, OwnGS = 0, OwnMode = 7;
  TUlu* MainUlu = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 5; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
};

class TIOAgr : public kolt::TAgr {
public:
  TIOAgr(uint8_t agr, uint16_t pos);
  uint8_t SlowServs = 0;   // 3
  uint8_t IsHalfDown = 0;  // 4
  kolt::TDevice* Device = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Serve() override;
};

// Its designed fields stay empty in this program: it has the two aggregate fields only.
class TDesignAgr : public kolt::TAgr {
public:
  TDesignAgr(uint8_t agr, uint16_t pos);
  std::string FieldValueText(int i, const void* value) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void UnpackCommand(int) override {}
  void Serve() override {}
  void CheckSettings(std::string& text) override;
};

// The controller's architecture block when it has no lower level: the controller is master, and
// drives its outputs once it is ready, after OutputDelay extra passes over its aggregates.
class TArchNoLow : public kolt::TFB {
public:
  TArchNoLow(uint8_t agr, uint16_t pos);
  uint16_t OutputDelay = 10;  // 1
  kolt::TDevice* Device = nullptr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override { Device = dev; }
  void Initialize() override;
  void PreServe() override;
  void Serve() override {}
};

}  // namespace blocks
