// Block types for the tests of records, project and settings files and the scan: a counter with a
// saved integer setpoint and a Boolean input, a block with a real, a string and a block-reference
// field, a type whose type data starts with 255 and a length, and stand-ins for the neighbours the
// controller talks to (a pre-serve block, the link block, the architecture block, a global data block).
// Registered under triples no real type uses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/testblocks.h"

namespace kolt_rec {

using namespace kolt;

constexpr uint16_t kCat = catMiddleLevel;
constexpr uint16_t kCounterSub = 900, kValuesSub = 901, kTypeDataSub = 902, kTwinSub = 903;

// Counts scans while its input is true; Setpoint is a saved setpoint, Count a status.
class TCounterFB : public TFBCmd {
public:
  TCounterFB(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
    BaseType = kCat;
    SubType = kCounterSub;
    NFields = 3;
  }
  int32_t Setpoint = 0;  // 2
  int32_t Count = 0;     // 3
  uint8_t* In = nullptr;
  uint8_t* Gate = nullptr;
  int served = 0, tepInits = 0, initialized = 0, commandsRun = 0;
  bool throwOnServe = false, throwOnInitialize = false, throwOnSettings = false;
  std::function<void()> onServe;  // runs first in Serve

  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[4] = {{},
                                  {"Command", "Команда", 1, 7, 5},
                                  {"Setpoint", "Уставка счётчика", 2, 10, 5},
                                  {"Count", "Счёт", 3, 14, 5}};
    return f;
  }
  static TRefInfo* RefInfos() {
    static TRefInfo r[3] = {{},
                            {6, "In", "Вход счёта", 0, 0, 0, nullptr},
                            {6, "Gate", "Разрешение только на СУ", 0, 0, 4, nullptr}};
    return r;
  }
  void* FieldByIndex(int i) override {
    if (i == 2) return &Setpoint;
    if (i == 3) return &Count;
    return TFBCmd::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= 3) return &Fields()[i];
    return TFBCmd::FieldInfoByIndex(i);
  }
  int RefCount() override { return 2; }
  TRefInfo* RefInfoByIndex(int r) override { return r >= 1 && r <= 2 ? &RefInfos()[r] : nullptr; }
  void InitRefsPtr(TDevice* dev) override {
    In = static_cast<uint8_t*>(GetRefValueAddr(1, dev));
    Gate = static_cast<uint8_t*>(GetRefValueAddr(2, dev));
  }
  void UnpackCommand(int) override { ++commandsRun; }
  void InitTepFields() override { ++tepInits; }
  void SaveSettingsExtra(TQVStream& s) override {
    if (throwOnSettings) throw std::runtime_error("уставки не сохраняются");
    TFBCmd::SaveSettingsExtra(s);
  }
  void Initialize() override {
    TFBCmd::Initialize();
    if (throwOnInitialize) throw std::runtime_error("счётчик не готов");
    ++initialized;
  }
  void Serve() override {
    if (onServe) onServe();
    ++served;
    if (throwOnServe) throw std::runtime_error("счётчик сломан");
    if (In && *In) ++Count;
  }
};

// A real setpoint, a designer string and a saved block reference.
class TValuesFB : public TFB {
public:
  TValuesFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCat;
    SubType = kValuesSub;
    NFields = 4;
  }
  ~TValuesFB() override { StrClear(Text); }
  float Real = 0;       // 1
  uint32_t Text = 0;    // 2
  uint32_t Target = 0;  // 3: a block (guest address)
  uint8_t Flag = 0;     // 4: a Boolean setpoint
  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[5] = {{},
                                  {"Real", "Вещественная уставка", 1, 10, 6},
                                  {"Text", "Текст", 2, 1, 7},
                                  {"Target", "Связанный ФБ", 3, 16, 8},
                                  {"Flag", "Флаг", 4, 10, 1}};
    return f;
  }
  void* FieldByIndex(int i) override {
    switch (i) {
      case 1: return &Real;
      case 2: return &Text;
      case 3: return &Target;
      case 4: return &Flag;
      default: return TFB::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= 4) return &Fields()[i];
    return TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
};

// Writes type data the way skippable types do: 255, a word length, then a name.
class TTypeDataFB : public TFB {
public:
  TTypeDataFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCat;
    SubType = kTypeDataSub;
    NFields = 1;
  }
  std::string Tag = "тег";
  int32_t Value = 0;
  std::function<void()> onSave;  // runs as the type data is written
  static TFieldInfoFull* Fields() {
    static TFieldInfoFull f[2] = {{}, {"Value", "Значение", 1, 10, 5}};
    return f;
  }
  void* FieldByIndex(int i) override { return i == 1 ? &Value : TFB::FieldByIndex(i); }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i == 1 ? &Fields()[1] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}
  void SaveTypeData(TQVStream& s, uint32_t) override {
    if (onSave) onSave();
    s.WriteByte(255);
    s.WriteWord(uint16_t(StringSize(Tag)));
    WriteString(s, Tag);
  }
  void LoadTypeData(TQVStream& s, uint32_t) override {
    const uint8_t b = s.ReadByteValue();
    if (b != 255) throw std::runtime_error("type data");
    s.ReadWordValue();
    Tag = ReadString(s);
    if (Tag == "сбой") throw std::runtime_error("данные типа испорчены");
  }
};

// Two reference slots of one name, for matching slots by name.
class TTwinFB : public TFB {
public:
  TTwinFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCat;
    SubType = kTwinSub;
  }
  static TRefInfo* RefInfos() {
    static TRefInfo r[4] = {{},
                            {1, "X", "Первый", 0, 0, 0, nullptr},
                            {1, "x", "Второй", 0, 0, 0, nullptr},
                            {1, "Y", "Третий", 0, 0, 0, nullptr}};
    return r;
  }
  int RefCount() override { return 3; }
  TRefInfo* RefInfoByIndex(int r) override { return r >= 1 && r <= 3 ? &RefInfos()[r] : nullptr; }
  void InitRefsPtr(TDevice*) override {}
};

// Field 1 is wherever its reference points: each resolution of it resolves one reference more.
constexpr uint16_t kProxySub = 904;
class TProxyFB : public TFB {
public:
  TProxyFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = kCat;
    SubType = kProxySub;
    NFields = 1;
  }
  static TFieldInfoFull* Info() {
    static TFieldInfoFull f{"Out", "Выход", 1, 12, 1};
    return &f;
  }
  static TRefInfo* RefInfo() {
    static TRefInfo r{6, "Src", "Источник", 0, 0, 0, nullptr};
    return &r;
  }
  void* FieldByIndex(int i) override {
    if (i != 1) return TFB::FieldByIndex(i);
    TDevice* dev = MyDevice();
    return dev ? dev->ResolveRef(Ref(1)) : nullptr;
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override { return i == 1 ? Info() : TFB::FieldInfoByIndex(i); }
  int RefCount() override { return 1; }
  TRefInfo* RefInfoByIndex(int r) override { return r == 1 ? RefInfo() : nullptr; }
  void InitRefsPtr(TDevice*) override {}
};

// Stand-ins for the controller's neighbours.
constexpr uint16_t kStubSub = 900;

// A port: joins the pre-serve list; ready when told.
class TStubPort : public TFB {
public:
  TStubPort(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catPort;
    SubType = kStubSub;
  }
  bool ready = true;
  int preServed = 0, served = 0, closed = 0;
  void InitRefsPtr(TDevice*) override {}
  void PreServe() override {
    ++preServed;
    Ready = ready ? 1 : 0;
  }
  void Serve() override { ++served; }
};

// The lower-to-middle link: field 1 is its state byte (2 connected).
class TStubLink : public TFB, public TLinkState {
public:
  TStubLink(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catLink;
    SubType = kStubSub;
    NFields = 1;
  }
  uint8_t State = 0;
  bool ready = true;
  int preServed = 0;
  static TFieldInfoFull* Info() {
    static TFieldInfoFull f{"State", "Состояние связи", 1, 14, 2};
    return &f;
  }
  void* FieldByIndex(int i) override { return i == 1 ? &State : TFB::FieldByIndex(i); }
  TFieldInfoFull* FieldInfoByIndex(int i) override { return i == 1 ? Info() : TFB::FieldInfoByIndex(i); }
  bool LinkConnected() const override { return State == 2; }
  void InitRefsPtr(TDevice*) override {}
  void PreServe() override {
    ++preServed;
    Ready = ready ? 1 : 0;
  }
};

// The architecture block: decides mastership and may stop the controller for the scan.
class TStubArch : public TFB {
public:
  TStubArch(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catArchitecture;
    SubType = kStubSub;
  }
  bool master = true, block = false;
  int preServed = 0;
  void InitRefsPtr(TDevice*) override {}
  void PreServe() override {
    ++preServed;
    TDevice* dev = MyDevice();
    dev->IsMaster = master ? 1 : 0;
    dev->NotLink = 0;
    dev->CanLocalOutput = dev->CanRemoteOutput = 1;
    if (block) dev->Ready = 0;
  }
};

// A data block whose fields every block of its controller may name.
class TStubData : public TFB, public TFBSharing {
public:
  TStubData(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = 14;
    Modifier = kStubSub;
  }
  void InitRefsPtr(TDevice*) override {}
};

inline void RegisterRecordTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_test::RegisterTestTypes();  // the controller and the aggregate, once per program
    static TFbClassRec r1{&CreateFbOf<TCounterFB>, kCat, kCounterSub, 0, 0, nullptr};
    static TFbClassRec r2{&CreateFbOf<TValuesFB>, kCat, kValuesSub, 0, 0, nullptr};
    static TFbClassRec r3{&CreateFbOf<TTypeDataFB>, kCat, kTypeDataSub, 0, 0, nullptr};
    static TFbClassRec r4{&CreateFbOf<TTwinFB>, kCat, kTwinSub, 0, 0, nullptr};
    RegisterFbClass(r1);
    RegisterFbClass(r2);
    RegisterFbClass(r3);
    RegisterFbClass(r4);
    static TFbClassRec r9{&CreateFbOf<TProxyFB>, kCat, kProxySub, 0, 0, nullptr};
    RegisterFbClass(r9);
    static TFbClassRec r5{&CreateFbOf<TStubPort>, catPort, kStubSub, 0, 0, nullptr};
    static TFbClassRec r6{&CreateFbOf<TStubLink>, catLink, kStubSub, 0, 0, nullptr};
    static TFbClassRec r7{&CreateFbOf<TStubArch>, catArchitecture, kStubSub, 0, 0, nullptr};
    static TFbClassRec r8{&CreateFbOf<TStubData>, catData, 14, kStubSub, 0, nullptr};
    RegisterFbClass(r5);
    RegisterFbClass(r6);
    RegisterFbClass(r7);
    RegisterFbClass(r8);
  });
}

using kolt_test::Builder;

}  // namespace kolt_rec
