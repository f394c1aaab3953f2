// The i386 code generator: byte code to 32-bit x86 machine code for the server and the designer, in the
// one pass of the code walker (walker.h) over the x86 target it shares with the native back end
// (x86_target.h, also in codegen386.cpp), with the link list and the constant pool that linking patches.
//
// Machine model: Boolean, integer and string values share one stack whose top is EAX (Booleans 0/1 in
// AL) and whose deeper values are on the machine stack; Floats live on the x87 stack, single precision
// in memory. A parameter is an absolute 32-bit address patched at link time, or with SharedCode the
// address loaded from the parameter table that arrives in EAX and stays in EDI.
//
// Run-time checks the generated code makes itself end in an interrupt at the end of the code proper:
// kIndexFaultVector for a bit index outside 1-32, an element index outside 1..count or a character
// index outside 1..length; kFloatFaultVector for a comparison with a NaN. A vector keeps its element
// pointer at the offset that routine-table entry 21 gives and its 32-bit element count right after it.
// An element of a vector reached through an element of a reference vector (rv[i][j], parameter 255 in
// the byte code): ARG_ELEM_REF 3 leaves that vector's address on the machine stack above the live
// values, and the element operation that follows pops it. Such vectors nest: in rv[2][1] := rv[1][2]
// the source's vector is pushed and popped while the target's waits below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "calc/codegen/call_layout.h"
#include "calc/codegen/link_kinds.h"
#include "calc/front/qvcomp.h"

namespace calc {

constexpr uint8_t kIndexFaultVector = 0x81;
constexpr uint8_t kFloatFaultVector = 0x82;

class I386Target;

class TQVComp32 : public CodeGenerator {
public:
  TQVComp32();
  ~TQVComp32() override;

  // Generates code for `byteCode` and result mode `mode` (rmFloat, rmBoolean, rmProgram or rmFormula).
  // Inconsistent byte code, and opcodes this generator does not handle yet, raise an assertion.
  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) override;
  // Descriptors of routines by number (the result kind of a call); calls assert without them.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup);
  void ClearOutput() override;
  const std::vector<uint8_t>& Code() const override;
  const std::vector<uint16_t>& Links() const override;

  // Where the last generated code stands, for the addresses a fault of the native back end reports:
  // the offset of the code made for each byte-code offset (-1 inside an instruction), the offset of each
  // integer division's idiv by the byte-code offset of its opcode, and the offsets of the index and
  // Float fault exits (-1 when the code has none).
  const std::vector<int>& OffsetsOfByteCode() const;
  const std::map<size_t, size_t>& DivideSites() const;
  int IndexFaultExit() const;
  int FloatFaultExit() const;

private:
  std::unique_ptr<I386Target> target_;
};

}  // namespace calc
