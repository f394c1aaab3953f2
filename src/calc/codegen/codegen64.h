// The x86-64 back end: the byte code the i386 generator reads, turned into machine code of the host,
// which runs on the scan thread in place of the i386 image in the emulated CPU with the same results,
// bit for bit. It is the i386 generator's walk (walker.h) over the same x86 target (x86_target.h): the
// same machine model (the Boolean/integer/string stack with its top in EAX and the rest on the machine
// stack, now in 8-byte slots; Floats on the x87 stack, single precision in memory; the same
// instructions for every operator), the same placement of calls and the same constant pool: the code
// addresses the pool of the linked i386 image. Block memory lies below 2 GiB, so a 32-bit address is
// an absolute operand and a zero-extended 32-bit register a pointer; parameter tables stay 32-bit.
//
// What the native code does besides the i386 code, so that no fault raises a signal:
//   - an integer division checks its divisor (zero, and -1 with INT_MIN) before the idiv;
//   - a Float division marks a zero divisor, which after the run is the x87 zero-divide flag the
//     emulator sets for any zero divisor (0/0 and inf/0 included);
//   - every address read from memory (a vector's storage, a block reached through a reference vector,
//     a string's text) is checked to lie in the data part of block memory;
//   - every backward jump polls the thread's stop word (the low bit of [RBX]);
//   - each check that fails jumps to a fault exit that returns to C++ with the fault's kind and the
//     address in the i386 image the emulator would have reported.
// Code that cannot give the same results natively (more than eight x87 values at once, where the
// emulator wraps around and the processor does not; a DROP count the i386 generator encodes wrongly;
// a call whose arguments do not match the routine's registered descriptor) is refused and runs in the
// emulated CPU.
//
// Register use: RBX holds the thread's run state (platform::ThreadRun: the stop word at offset 0, the
// native frame at offset 8), RDI the parameter table of shared code; RAX, RCX, RDX and RSI as in the
// i386 code. Generated code keeps nothing else in registers, so routine thunks save only RDI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"

namespace calc {

// Why native code returned early: the low byte of its result. The bits above index its fault sites.
enum class NativeExit : uint8_t { Done = 0, Index, FloatCompare, Divide, Timeout, Access, Routine };

// A Float cell the code may write, checked for inf and NaN after every run.
struct FloatCell {
  enum Kind : uint8_t {
    Scalar,       // the parameter's field
    Elements,     // every element of the Float vector the parameter designates
    RefElements,  // every element of every vector the reference vector designates
  };
  Kind kind;
  uint8_t param;
  bool operator==(const FloatCell& o) const { return kind == o.kind && param == o.param; }
};

// The extent ParamExtents() gives a parameter that designates a vector block: its element pointer and
// count at the offset of routine-table entry 21.
constexpr uint32_t kVectorExtent = 0xFFFFFFFFu;

// A 32-bit field of the code that placement fills in.
struct NativeFixup {
  enum Kind : uint8_t {
    ParamAddress,   // the address of parameter `arg`
    SlotAddress,    // the address of pool slot `arg` of the i386 image
    VectorOffset,   // routine-table entry 21
    Routine,        // rel32 to the thunk of routine `arg`
    RoutineSaving,  // rel32 to the thunk of routine `arg` that keeps live x87 values
    Exit,           // rel32 to the common exit
  };
  Kind kind;
  int arg;
  uint32_t offset;
};

class X64Target;

class TQVComp64 {
public:
  TQVComp64();
  ~TQVComp64();

  // Descriptors of routines by number (the result kind of a call), as the i386 generator has them.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup);
  // Generates code for the byte code that `i386` generated its image from a moment ago (its offsets
  // give the fault addresses). False, with Refusal() saying why, for code that cannot run natively;
  // inconsistent byte code raises an assertion as in the i386 generator.
  bool Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, const TQVComp32& i386);

  const std::vector<uint8_t>& Code() const;
  const std::vector<NativeFixup>& Fixups() const;
  // The offset in the i386 image that each fault site reports.
  const std::vector<uint32_t>& FaultSites() const;
  const std::vector<FloatCell>& FloatCells() const;
  // The bytes from its address each parameter's field must offer (0: unused), checked before the code
  // runs against block memory.
  const std::map<uint8_t, uint32_t>& ParamExtents() const;
  // Each call: its routine and the argument classes of its call site (the hidden string result last).
  const std::vector<std::pair<int, std::vector<ArgClass>>>& Calls() const;
  const std::string& Refusal() const;

private:
  std::unique_ptr<X64Target> target_;
};

}  // namespace calc
