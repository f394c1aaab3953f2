/*
 * Runs one simulated exchange step for an I/O dispatcher. The controller's simulation says whether
 * inputs arrived, outputs are enabled and data is active, and then each board is served according
 * to its type. Input boards are read after their poll pause, and changed outputs are committed.
 * Any send is profiled and passed back to the simulation.
 */
#include "kolt/io/qvdimit.h"

#include <algorithm>
#include <string>

#include "kolt/block/fbtypes.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// Profile counter of transfers to the imitator (the record's seventh counter).
constexpr int kProfileWriteImit = 4;

}  // namespace

void ServeSimulated(TFBIODisp* disp) {
  ZUL_ASSERT(disp != nullptr);
  TDevice* dev = disp->Device ? disp->Device : disp->MyDevice();
  TDeviceSim* sim = dev ? dev->Simulation.get() : nullptr;
  bool inputs = true, outputs = true, noData = false;
  if (sim) {
    inputs = sim->InputsArrived(disp);
    outputs = sim->OutputsEnabled();
    noData = !sim->Active();
  }
  // Ready 0 means no pass has finished yet. That pass serves every input board without waiting for
  // its pause, and it runs even when inputs and outputs are both off.
  const bool started = disp->Ready != 0;
  if (!started) {
    for (TFBIOBoard* b : disp->Boards) b->Ready = 1;  // the first pass serves them all
  } else if (!inputs && !outputs) {
    return;
  }
  disp->NoDatas = noData ? uint8_t(disp->Boards.size()) : 0;
  bool anySent = false;
  for (TFBIOBoard* b : disp->Boards) {
    b->Al_NoData = noData ? 1 : 0;
    bool sent = false;
    switch (b->SubType) {
      case ioDiscreteIn:
      case ioAnalogIn:
      case ioRealIn: {
        b->DataArrived = 0;
        if (!started ||
            (inputs && TimerElapsed(b->StateTimer) >= uint32_t(std::max<int32_t>(b->MinNoServe, 0)))) {
          StartTimer(b->StateTimer);
          if (inputs) {
            if (b->SubType == ioDiscreteIn) {
              auto* di = dynamic_cast<TFBIOBoolInp*>(b);
              ZUL_ASSERT(di != nullptr);
              di->UnpackChannels(di->RawIO);
            } else {
              b->DataArrived = 1;  // the simulation wrote the channel values themselves
            }
          }
        }
        break;
      }
      case ioDiscreteOut:
        if (outputs && b->ImageChanged()) {
          auto* out = dynamic_cast<TFBIOBoolOut*>(b);
          ZUL_ASSERT(out != nullptr);
          // The raw word is the packed outputs with the Inverse bits flipped; CommitImage then
          // records the current channels as the image handed over.
          out->RawIO = uint16_t(out->Packed ^ out->Inverse);
          out->CommitImage();
          sent = true;
        }
        break;
      case ioAnalogOut:
      case ioRealOut:
        if (outputs && b->ImageChanged()) {
          b->CommitImage();
          sent = true;
        }
        break;
      default:
        vante::AssertFailed(("Неизвестный тип УСО " + std::to_string(b->SubType)).c_str(), __FILE__,
                            __LINE__);
    }
    if (sent) {
      anySent = true;
      if (ProfilingOn) ProfileAdd(b->GlobalId, kProfileWriteImit, 1);
    }
  }
  if (anySent && sim) sim->OutputsChanged(disp);
  // With external imitation on and no active data, Ready falls back to 0, so the next step is
  // again a first pass.
  disp->Ready = (ExternalImitation.load(std::memory_order_relaxed) && noData) ? 0 : 1;
}

}  // namespace kolt
