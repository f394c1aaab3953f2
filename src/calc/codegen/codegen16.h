// The 16-bit code generator: byte code to real-mode x86 code for the lower-level controllers, which load
// and run it under their own run time. One forward pass like the i386 generator's, with a constant pool
// behind the code and a link list whose first word is the pool start.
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
#include <string>
#include <vector>

#include "calc/front/qvcomp.h"

namespace calc {

enum class Op : uint8_t;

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

class TQVComp16 : public CodeGenerator {
public:
  // Generates code for `byteCode` and result mode `mode` (rmFloat, rmBoolean, rmProgram or rmFormula).
  // Constructs the lower level does not run, and inconsistent byte code, raise an assertion.
  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) override;
  // Descriptors of routines by number: the result kind of a call, and the module text that names every
  // routine the code calls in ProcNames. A called number without one is an assertion.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
    routines_ = std::move(lookup);
  }
  void ClearOutput() override;
  const std::vector<uint8_t>& Code() const override { return out_; }
  const std::vector<uint16_t>& Links() const override { return links_; }
  // One line per call, in call order, duplicates kept; lines joined with CR LF.
  std::string ProcNames() const override;

private:
  enum class Defer { None, Param, Imm, Slot };
  // What the generated code has pushed on the machine stack.
  enum class Item : uint8_t {
    Word,      // a Boolean or integer value
    Dword,     // a string value (far pointer)
    Real,      // a 6-byte real (SoftReal)
    Selector,  // a CASE selector
    Vector,    // the far address of a vector reached through a reference vector
    Arg1,      // a call argument of one word
    Arg2,      // a call argument of two words
  };
  // Values of the Boolean/integer/string stack; the top one is in registers.
  enum class Val : uint8_t { Word, Dword };
  // Where a value taken off the machine stack goes.
  enum class Dest : uint8_t { Ax, Cx, Dx, DxAx, EsDi };
  struct State {
    std::vector<Val> vals;
    std::vector<Item> items;
    int floats = 0;
    bool operator==(const State&) const = default;
  };
  struct Jump {
    size_t site;
    State state;  // at the jump's target
  };
  enum class SlotKind : uint8_t { Zero, Float };
  struct Slot {
    SlotKind kind;
    float value;
  };
  struct Fixup {
    size_t site;
    int slot;  // a pool slot, or -1 - literal
    int addend;
  };

  void Reset();
  void Prologue();
  void Finish();
  void Step();
  bool StepControl(Op op);
  bool StepLoops(Op op, const uint8_t* a);
  bool StepCase(Op op, const uint8_t* a);
  bool StepCalls(Op op, const uint8_t* a);
  bool StepStrings(Op op, const uint8_t* a);
  bool StepBooleans(Op op);
  bool StepIntegers(Op op, const uint8_t* a);
  bool StepFloats(Op op, const uint8_t* a);
  bool StepElements(Op op, const uint8_t* a);

  uint8_t Param();
  uint8_t ElemParam();
  Defer DeferOperand(bool floatOperand);

  // --- emitting ---
  void Emit(std::initializer_list<uint8_t> bytes);
  void Emit16(uint16_t v);
  void PoolAddress(int slot, int addend = 0);  // a 16-bit offset of a slot, fixed up at the end
  // opcode bytes with the ES prefix, then ModRM addressing ES:[DI + disp]
  void EsDi(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp = 0);
  // opcode bytes, then ModRM addressing DS:[pool slot + addend]
  void PoolOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot, int addend = 0);
  // opcode bytes, then ModRM addressing SS:[BP + disp8]
  void BpOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp);
  size_t JumpRel16(std::initializer_list<uint8_t> opcode);
  void PatchRel16(size_t site, size_t target);
  void Land(std::vector<size_t>& sites);
  void FarCall(int routine);  // call far with its link entry, its name into ProcNames
  void NoteRoutine(int routine);

  // --- slots and parameters ---
  int NewSlot(SlotKind kind, float value = 0);
  int ParamSlot(uint8_t p);
  // ES:DI := the far address of parameter p (or the waiting vector for 255).
  void ParamAddress(uint8_t p);

  // --- the value stacks ---
  State Snapshot() const { return {vals_, items_, floats_}; }
  void Restore(const State& s);
  void PushItem(Item item) { items_.push_back(item); }
  void PopItem(Item item);
  static int ItemBytes(Item item);
  // Takes item k off the machine stack into `dest`, moving what lies above it down.
  void TakeItem(size_t k, Dest dest);
  size_t TopmostValueItem() const;
  void SaveTop();
  void PushLive(Val kind);
  void RestoreTop();  // the value now on top of the stack back into registers
  void DropTop();
  void PopLeft();  // the left operand of a binary operator into CX
  void DropSavedValue();
  void IntBinary(uint8_t memOpcode, uint8_t immReg, std::initializer_list<uint8_t> regForm);
  void IntCompare(uint8_t setcc);
  void FloatArith(uint8_t memReg, uint8_t popSecond, int routine);
  void FloatCompare(uint8_t setccDirect, uint8_t setccSwapped, uint8_t skipIfFalse);
  // SoftReal routines: a live value in AX survives the call in SI; the result is pushed.
  bool BeginRealCall();
  void EndRealCall(bool axSaved);
  void PushRealResult();
  void LoadBit(uint8_t p);

  // --- elements and calls ---
  int FloatSize() const { return soft_ ? 6 : 4; }
  void ElementAddress(uint8_t p, uint8_t indexReg, int size);
  void CharAddress(uint8_t p, uint8_t indexReg);
  void PushElementVector(uint8_t k, uint8_t p);
  void ElementArgument(uint8_t k, uint8_t p);
  void Call(int n, int routine);

  // input
  const uint8_t* bc_ = nullptr;
  size_t bcSize_ = 0;
  size_t pc_ = 0, next_ = 0;
  bool shared_ = false, soft_ = false;
  int mode_ = 0;

  // output
  std::vector<uint8_t> code_;
  std::vector<std::pair<int16_t, uint16_t>> entries_;  // (kind, offset)
  std::vector<Slot> slots_;
  int paramSlots_[256] = {};
  int dsSlot_ = 0, tableSlot_ = -1;
  std::vector<std::string> literals_;
  std::vector<Fixup> fixups_;
  std::vector<std::string> procNames_;
  std::vector<uint8_t> out_;
  std::vector<uint16_t> links_;

  // state
  std::vector<int> nativeAt_;
  std::vector<Jump> openJumps_;
  std::vector<size_t> exitJumps_;
  struct Loop {
    std::vector<size_t> breaks, continues;
  };
  std::vector<Loop> loops_;
  std::vector<size_t> indexFaults_;
  std::vector<Val> vals_;
  std::vector<Item> items_;
  int floats_ = 0;
  // Values set aside by FCMP (the comparison needs AX) until the comparison's result arrives.
  std::vector<std::vector<Val>> compareSaved_;
  struct CallFrame {
    std::vector<Val> saved;
    size_t firstItem;  // the frame's arguments lie from here
  };
  std::vector<CallFrame> calls_;
  std::function<const STProcDesc*(int)> routines_;
  Defer defer_ = Defer::None;
  uint8_t deferParam_ = 0;
  int32_t deferImm_ = 0;
  int deferSlot_ = 0;
  bool done_ = false;
};

}  // namespace calc
