// The frame of the native back end on each thread that runs native code: what generated code and the
// routine thunks exchange with C++. Native code reaches it through [RBX + 8] (platform::ThreadRun's
// user pointer), so the offsets below are part of the generated code.
#pragma once

#include <cstdint>

namespace calc {

struct NativeFrame {
  uint64_t savedRsp = 0;   // the machine stack at the trampoline's call, for the fault exits
  uint32_t regs[3] = {};   // EAX, ECX, EDX at a routine call, and as the routine leaves them
  uint8_t zeroDivide = 0;  // a Float division met a zero divisor during the run
  uint8_t pad[3] = {};
  uint8_t fpu[40] = {};  // Floats passed in ST(0), 10 bytes each (the last first); a Float result
};

constexpr int32_t kFrameSavedRsp = 0, kFrameRegs = 8, kFrameZeroDivide = 20, kFrameFpu = 24;
constexpr int kFrameFpuSlots = 4;

}  // namespace calc
