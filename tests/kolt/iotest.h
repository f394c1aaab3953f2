// Test-only blocks around the input/output boards: a dispatcher (category 10, subtype 200) with a
// choice list, registered with the channel boards (after the kernel's test types).
#pragma once

#include <mutex>
#include <string>

#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/testblocks.h"

namespace kolt_io {

using namespace kolt;

constexpr uint16_t kTestDispSub = 200;

class TTestDisp : public TFBIODisp {
public:
  TTestDisp(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kTestDispSub; }
  int BoardChannels(TFBIOBoard* b) override { return b->SubType <= ioDiscreteOut ? 8 : 4; }
  bool HasUnitNumbers(TFBIOBoard*) override { return true; }
  int DispatcherPort() override { return port; }
  void FillTypeList(TChoiceList& list, TFBIOBoard*) override { list = {{0, "Нет"}, {7, "Модуль 7"}}; }
  void BoardStateChanged(TFBIOBoard* b, uint8_t state) override {
    lastBoard = b;
    lastState = state;
  }
  int port = 0;
  TFBIOBoard* lastBoard = nullptr;
  uint8_t lastState = 0;
};

inline void RegisterIOTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_test::RegisterTestTypes();
    if (!FindFbClass(catIoBoard, ioDiscreteIn, 0)) RegisterIOBoards();
    static TFbClassRec disp{&CreateFbOf<TTestDisp>, catIoDispatcher, kTestDispSub, 0, 0, nullptr};
    RegisterFbClass(disp);
  });
}

}  // namespace kolt_io
