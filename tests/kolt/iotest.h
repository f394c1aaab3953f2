// Test-only blocks around the input/output boards: a dispatcher (category 10, subtype 200) with a
// choice list, and the plant models' imitation port (13.20) with fields 7, 8 and 9, registered with
// the channel boards (after the kernel's test types).
#pragma once

#include <mutex>
#include <string>

#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/io/qvfbios.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/device_sim.h"
#include "kolt/testblocks.h"

namespace kolt_io {

using namespace kolt;

constexpr uint16_t kTestDispSub = 200;

class TTestDisp : public TFBIODisp {
public:
  TTestDisp(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kTestDispSub; }
  // A dispatcher exchanges in every pre-serve and so stays in the list.
  void PreServe() override {
    ++preServed;
    Ready = 1;
  }
  int BoardChannels(TFBIOBoard* b) override { return b->SubType <= ioDiscreteOut ? 8 : 4; }
  bool HasUnitNumbers(TFBIOBoard*) override { return true; }
  int DispatcherPort() override { return port; }
  void FillTypeList(TChoiceList& list, TFBIOBoard*) override { list = {{0, "Нет"}, {7, "Модуль 7"}}; }
  void BoardStateChanged(TFBIOBoard* b, uint8_t state) override {
    lastBoard = b;
    lastState = state;
  }
  int port = 0;
  int preServed = 0;
  TFBIOBoard* lastBoard = nullptr;
  uint8_t lastState = 0;
};

// The plant models' port: field 7 goes to the partner, field 8 comes from it, field 9 names it.
class TTestImitPort : public TFBPort {
public:
  TTestImitPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
    SubType = kImitPortSubType;
    NFields = 9;
  }
  ~TTestImitPort() override { TTestImitPort::Close(); }
  int32_t Out = 0;     // 7
  int32_t In = 0;      // 8
  uint8_t Number = 0;  // 9
  void* FieldByIndex(int i) override {
    switch (i) {
      case 7: return &Out;
      case 8: return &In;
      case 9: return &Number;
      default: return TFBPort::FieldByIndex(i);
    }
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    static TFieldInfoFull f[3] = {{"Out", "К партнёру", 7, 12, dtInteger},
                                  {"In", "От партнёра", 8, 12, dtInteger},
                                  {"Number", "Номер", 9, 3, dtByte}};
    return i >= 7 && i <= 9 ? &f[i - 7] : TFBPort::FieldInfoByIndex(i);
  }
  void Close() override { Connected = psClosed; }
  uint16_t Write(const void*, uint16_t) override { return 0; }
  uint16_t Read(void*, uint16_t) override { return 0; }
  void Open() override { Connected = psConnected; }
};

inline void RegisterIOTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_test::RegisterTestTypes();
    if (!FindFbClass(catIoBoard, ioDiscreteIn, 0)) RegisterIOBoards();
    if (!FindFbClass(catPort, kUdpPortSubType, 0)) RegisterUDPPort();
    if (!FindFbClass(catPort, kVeltaPortSubType, 0)) RegisterVeltaPort();
    static TFbClassRec disp{&CreateFbOf<TTestDisp>, catIoDispatcher, kTestDispSub, 0, 0, nullptr};
    RegisterFbClass(disp);
    static TFbClassRec imit{&CreateFbOf<TTestImitPort>, catPort, kImitPortSubType, 0, 0, nullptr};
    RegisterFbClass(imit);
  });
}

}  // namespace kolt_io
