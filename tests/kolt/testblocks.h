// Block types that exist only for the kernel's tests: a block with a field of every data type,
// references, commands and an alarm; a small extender that lends fields. And the one builder of test
// projects and the project fixture built with it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace kolt_test {

using namespace kolt;

constexpr uint16_t kTestBase = catMiddleLevel, kTestSub = 200;
constexpr uint16_t kExtBase = catData, kExtSub = 4;

class TTestFB : public TFBCmd {
public:
  TTestFB(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
    BaseType = kTestBase;
    SubType = kTestSub;
    NFields = 11;
  }

  uint8_t BoolVal = 0;    // 2
  uint8_t ByteVal = 0;    // 3
  uint16_t WordVal = 0;   // 4
  int16_t SmallVal = 0;   // 5
  int32_t IntVal = 0;     // 6
  float RealVal = 0;      // 7
  uint32_t StrVal = 0;    // 8 (string handle)
  uint32_t BlockVal = 0;  // 9 (block guest address)
  uint8_t Alarm = 0;      // 10
  int32_t DirValue = 0;   // 11

  // Resolved references.
  void* In1 = nullptr;
  void* In2 = nullptr;
  void* In3 = nullptr;

  // What the commands saw.
  int unpacked = 0, forwarded = 0;
  bool allOnSUSeen = false;
  bool throwOnUnpack = false;

  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[12] = {
        {},
        {"Command", "Команда", 1, 7, 5},
        {"BoolVal", "Логическая уставка", 2, 10, 1},
        {"ByteVal", "Байт наладки", 3, 5, 2},
        {"WordVal", "Вычисляемое слово", 4, 12, 3},
        {"SmallVal", "Целое редактора", 5, 1, 4},
        {"IntVal", "Статус", 6, 14, 5},
        {"RealVal", "Вещественная уставка", 7, 10, 6},
        {"StrVal", "Строка", 8, 1, 7},
        {"BlockVal", "Ссылка на ФБ", 9, 12, 8},
        {"Alarm", "Выход за нижнюю предупредительную границу", 10, 17, 1},
        {"DirValue", "Директива-значение", 11, 22, 5},
    };
    return f;
  }
  static TRefInfo* RefInfos() {
    static TRefInfo r[4] = {
        {},
        {6, "In1", "Логический вход", 0, 0, 1, nullptr},
        {11, "In2", "Вещественный вход", 0, 0, 0, nullptr},
        {1, "In3", "Любой ФБ", 0, 0, 0, nullptr},
    };
    return r;
  }

  ~TTestFB() override { StrClear(StrVal); }

  void* FieldByIndex(int i) override {
    switch (i) {
      case 2: return &BoolVal;
      case 3: return &ByteVal;
      case 4: return &WordVal;
      case 5: return &SmallVal;
      case 6: return &IntVal;
      case 7: return &RealVal;
      case 8: return &StrVal;
      case 9: return &BlockVal;
      case 10: return &Alarm;
      case 11: return &DirValue;
      default: return TFBCmd::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 2 && i <= 11) return &Fields()[i];
    if (i == 1) return &Fields()[1];
    return TFBCmd::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice* dev) override {
    In1 = GetRefValueAddr(1, dev);
    In2 = GetRefValueAddr(2, dev);
    In3 = dev ? dev->ResolveRef(Ref(3)) : nullptr;
  }
  int RefCount() override { return 3; }
  TRefInfo* RefInfoByIndex(int r) override { return r >= 1 && r <= 3 ? &RefInfos()[r] : nullptr; }
  void UnpackCommand(int i) override {
    ++unpacked;
    allOnSUSeen = AllOnSU();
    (void)i;
    if (throwOnUnpack) throw std::runtime_error("команда не выполнена");
  }
  void ForwardCommand(int) override {
    ++forwarded;
    allOnSUSeen = AllOnSU();
  }
  void CommandNames(int variant, std::string& text) override {
    text = variant == 2 ? "Start;Stop" : "Пуск;Стоп";
  }
};

// An extender that lends its own integer fields; element keys are its field numbers.
class TTestExt : public TFB {
public:
  TTestExt(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kExtBase;
    SubType = kExtSub;
    NFields = 2;
  }
  int32_t Vals[2] = {0, 0};
  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[3] = {{}, {"Ext1", "Первое", 1, 12, 5}, {"Ext2", "Второе", 2, 12, 5}};
    return f;
  }
  void* FieldByIndex(int i) override { return i == 1 || i == 2 ? &Vals[i - 1] : TFB::FieldByIndex(i); }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 1 || i == 2 ? &Fields()[i] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
  std::string FieldValueText(int i, const void* value) override {
    return "ext" + std::to_string(i) + "=" + std::to_string(*static_cast<const int32_t*>(value));
  }
};

// The controller and the aggregate unless the kernel's start registered them already (a binary that
// registers every program type first); likewise the extension type, whose triple a block family may own
// there (the fuzz targets then read the golden files' such blocks as that family's).
inline void RegisterTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!FindFbClass(catController, 0, 0)) RegisterDevice();
    if (!FindFbClass(catAggregate, 1, 0)) RegisterAgr();
    static TFbClassRec testRec{&CreateFbOf<TTestFB>, kTestBase, kTestSub, 0, 0, nullptr};
    RegisterFbClass(testRec);
    static TFbClassRec extRec{&CreateFbOf<TTestExt>, kExtBase, kExtSub, 0, 0, nullptr};
    if (!FindFbClass(kExtBase, kExtSub, 0)) RegisterFbClass(extRec);
  });
}

// Builds controllers, aggregates and blocks into a project that is current on this thread. Test block
// types are of the middle-level category unless told otherwise.
class Builder {
public:
  explicit Builder(TProject& prj) : prj_(prj) {}
  TDevice* Device(int n, const char* name) {
    auto* dev =
        static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, uint32_t(n), 0), catController, 0, 0));
    dev->Name = name;
    prj_.AddDevice(dev);
    return dev;
  }
  TAgr* Agr(TDevice* dev, int a, const char* name, int positions) {
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(uint32_t(a), 0, 0), catAggregate, 1, 0));
    agr->Name = name;
    agr->SetNRefs(positions);
    dev->PutAgr(agr);
    agr->InitFields();
    return agr;
  }
  // A block at position pos of aggregate a of the controller.
  template <class T>
  T* Block(TDevice* dev, int a, int pos, const char* name, uint16_t sub, uint16_t cat = catMiddleLevel,
           uint16_t mod = 0) {
    auto* fb = static_cast<T*>(CreateFbByType(dev, PackRef(uint32_t(a), uint32_t(pos), 0), cat, sub, mod));
    fb->Name = name;
    dev->Agrs[a]->PutFB(fb);
    fb->InitFields();
    return fb;
  }

private:
  TProject& prj_;
};

// A project with controller 1 ("K1") holding aggregate 1 ("A1") of 8 positions, current on this
// thread for the test; the kernel's state is reset when the test ends.
class ProjectFixture : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterTestTypes();
    scope_ = std::make_unique<ProjectScope>(&prj);
    dev = build.Device(1, "K1");
    agr = build.Agr(dev, 1, "A1", 8);
  }
  void TearDown() override {
    prj.Clear();
    scope_.reset();
    ResetKernelState();
  }
  // A block of A1.
  template <class T = TTestFB>
  T* Add(int pos, const char* name, uint16_t base = kTestBase, uint16_t sub = kTestSub) {
    return build.Block<T>(dev, 1, pos, name, sub, base);
  }

  TProject prj;
  Builder build{prj};
  TDevice* dev = nullptr;
  TAgr* agr = nullptr;

private:
  std::unique_ptr<ProjectScope> scope_;
};

}  // namespace kolt_test
