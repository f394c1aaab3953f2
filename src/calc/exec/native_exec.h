// Running calculators: which path runs a linked image, and the run itself.
//
// When a calculator links, its run plan is made: native when the record's byte code is at hand (kept
// from this process's compile of its text, or its text compiled again through the owner's compiler),
// the i386 image this compiler makes from that byte code equals the stored Code32 byte for byte, and
// the x86-64 generator takes the code. Otherwise the stored image runs in the emulated CPU, as it came.
// Machine code from a file or a peer therefore never runs natively: only what this compiler makes does.
//
// Native code runs on the calling thread through one trampoline (which sets the x87 control word the
// emulator uses, 0x037F, and brings the stack back after a fault exit) and calls the routines' executors
// through thunks of the host's calling convention, with the same argument checks as the trap stubs.
// Runs nest (a routine running another calculator) with the emulated CPU's depth limit, counted
// together with emulated runs on the same thread.
//
// After every run, on both paths: a division by a zero Float switches the calculator off (the emulator
// flags it in the x87 status word, native code marks it), then every Float cell the code may write (its
// Float parameters and the elements of its Float vectors) is checked: inf is an overflow, NaN an invalid
// operation, as the processor with its exceptions unmasked would have reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calc/codegen/codegen64.h"

namespace kolt {
class TFB;
}

namespace calc {

class TCalc;
struct NativeCodePage;

// How one linked image runs. Made by PlanRun and read by RunImage; never changed once made.
struct RunPlan {
  RunPlan() = default;
  ~RunPlan();
  RunPlan(const RunPlan&) = delete;
  RunPlan& operator=(const RunPlan&) = delete;

  bool Native() const { return entry != nullptr; }

  void* entry = nullptr;           // the native image, sealed; nil: the emulated CPU runs the i386 image
  NativeCodePage* page = nullptr;  // the executable pages that hold it
  std::string why;                 // why the emulated CPU runs it; empty for a native plan
  bool shared = false;
  uint32_t image = 0;  // the i386 image's guest address: where faults are reported
  uint32_t vectorOffset = 0;
  std::vector<uint32_t> sites;                        // i386 offsets of the native fault sites
  std::vector<FloatCell> cells;                       // the Float cells the code may write
  std::vector<uint32_t> linkedCells;                  // not shared: each cell's address as linked
  std::vector<FloatCell> inputs;                      // the Float cells it reads
  std::vector<uint32_t> linkedInputs;                 // not shared: as linked
  std::vector<std::pair<uint8_t, uint32_t>> extents;  // shared: checked against each run's table
};

// Makes the plan for the image that `calc`'s Code32 holds, just linked. `owner` is the block that
// carries the record, whose compiler can compile the text again when the record has no byte code.
std::shared_ptr<const RunPlan> PlanRun(TCalc& calc, kolt::TFB* owner);

// Runs CodeInUse once with the table by its plan, then the checks after a run. A fault raises
// kolt::EGuestFault with its text and the address in the i386 image. A NaN or an infinity in a Float
// cell faults only when the run made it: no written or read Float cell held its bits before the run.
void RunImage(TCalc& calc, const uint32_t* table);

// Native execution for all calculators: on unless a program setting switches it off here or the
// environment variable KEST_CALC_EMULATED is set to 1. Takes effect at the next link.
void SetNativeExecution(bool on);
bool NativeExecution();

// Compiles a linked record's text again, as its owner's compiler does, and answers the byte code; false
// when it does not compile. The calculator library installs the project compiler's.
using TextCompiler = std::function<bool(kolt::TFB* owner, const TCalc& calc, std::vector<uint8_t>& byteCode)>;
void SetTextCompiler(TextCompiler compiler);

// Thunks for every routine that has a trap stub and none yet; AttachRoutineStubs calls it.
void AttachNativeThunks();

}  // namespace calc
