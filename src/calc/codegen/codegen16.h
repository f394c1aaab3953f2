// The 16-bit code generator: byte code to real-mode x86 code for the lower-level controllers, which load
// and run it under their own run time. The walk over the byte code is the i386 generator's
// (walker.h); this target gives it a constant pool right behind the code (after retf, or after the
// index fault's interrupt) and a link list whose first word is the pool start.
//
// The image is a far procedure generated for offset 0 of its segment, so the pool's offsets are
// absolute in that segment and the code refers to its pool slots and string texts itself; the link list
// carries only parameter entries (kind p, the offset of p's pool slot from the pool start) and routine
// entries (kind 256 + n, the code offset of the 4-byte far address of a call, or for entry 21 of a
// 2-byte value: the offset of the element pointer inside a vector block).
//
// Machine model:
//   - On entry: push bp, push ds, DS into its pool slot (a cs: store), DS := CS; with SharedCode the
//     caller passes the parameter table's far address in DX:AX and the code keeps it in a second slot.
//     Parameter p's far address is read with les di: from its pool slot, which the run time fills, or
//     with SharedCode from the table: the (p+1)-th far pointer with SoftReal, the p-th without.
//     Every access to a value goes through ES:[DI]. The end: pop ds, pop bp, retf.
//   - Booleans in AL, integers in AX (parameters read as their low word; a Long is written as AX
//     sign-extended), strings as far pointers in DX:AX; deeper values on the machine stack.
//   - Floats on the x87 stack (single in memory), or with SoftReal 6-byte reals on the machine stack,
//     handled by run-time routines 0-5 (see below).
//   - Strings: a string variable holds the far pointer of a length-prefixed text or 0:0; literals stay
//     in the pool; routine 67 assigns.
//   - A vector block holds at the offset of entry 21 the far pointer of its elements and after it the
//     16-bit element count. Elements: Boolean 1 byte, Int 2, Float 4 (6 with SoftReal), string and
//     block elements a 4-byte far pointer. An index outside 1..count, and a character index outside
//     the text, jumps to `int kIndexFaultVector` at the end of the code.
//
// Run-time routines (far calls; each pops its own arguments, pushed in order; they keep SI, BP and DS):
//   0      Real48 of a 4-byte signed integer; result in DX:BX:AX (AX the low word)
//   1-4    add, subtract, multiply, divide two 6-byte reals (left pushed first); result in DX:BX:AX
//   5      compares two 6-byte reals (left pushed first), pops 12 bytes and answers in the flags as
//          fcom would: CF left < right, ZF equal
//   67     assigns a string: the variable's far address, then the value's far pointer (8 bytes); the
//          value comes back in DX:AX
// Procedures (CALL) are called with the caller's DS, which the code reloads from its slot and sets back
// to CS afterwards; results come in AL, AX, or for a Float in DX:BX:AX (SoftReal) or ST(0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calc/front/qvcomp.h"

namespace calc {

// The Real48 routines of the lower level's run time (routine-table numbers).
constexpr int kRoutineRealFromInt = 0;
constexpr int kRoutineRealAdd = 1;
constexpr int kRoutineRealSub = 2;
constexpr int kRoutineRealMul = 3;
constexpr int kRoutineRealDiv = 4;
constexpr int kRoutineRealCompare = 5;
// The module text under which the run-time routines the 16-bit code calls are registered (their
// names in ProcNames): no middle-level module, the lower level's run-time library.
inline constexpr char kRunTime16Module[] = "/QVCalcRT";

class RealModeTarget;

class TQVComp16 : public CodeGenerator {
public:
  TQVComp16();
  ~TQVComp16() override;

  // Descriptors of routines by number: the result kind of a call, and the module text that names every
  // routine the code calls in ProcNames. A called number without one is an assertion.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup);
  // Generates code for `byteCode` and result mode `mode` (rmFloat, rmBoolean, rmProgram or rmFormula).
  // Constructs the lower level does not run, and inconsistent byte code, raise an assertion.
  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) override;
  const std::vector<uint8_t>& Code() const override;
  const std::vector<uint16_t>& Links() const override;
  // One line per call, in call order, duplicates kept; lines joined with CR LF.
  std::string ProcNames() const override;
  void ClearOutput() override;

private:
  std::unique_ptr<RealModeTarget> target_;
};

}  // namespace calc
