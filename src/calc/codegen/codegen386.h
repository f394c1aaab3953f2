// The i386 code generator: byte code to 32-bit x86 machine code for the server and the designer, in one
// forward pass, with the link list and the constant pool that linking patches.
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
#include <string>
#include <vector>

#include "calc/codegen/link_kinds.h"
#include "calc/front/qvcomp.h"

namespace calc {

enum class Op : uint8_t;

constexpr uint8_t kIndexFaultVector = 0x81;
constexpr uint8_t kFloatFaultVector = 0x82;

// Run-time string routines that generated code calls (routine-table numbers).
constexpr int kRoutineStrAssign = 67;   // EAX: address of the variable, EDX: the string
constexpr int kRoutineStrConcat = 68;   // EAX: address of the temporary, EDX: left, ECX: right
constexpr int kRoutineStrRelease = 69;  // EAX: address of the variable
constexpr int kRoutineStrUnique = 70;   // EAX: address of the variable

// How an argument of a routine call travels.
enum class ArgClass : uint8_t {
  Ref,           // an address (by reference)
  Value,         // a Boolean, integer or string value
  Float,         // a Float by value: 4 bytes on the stack
  FloatFpu,      // a Float by value left in ST(0) (passing mode 4)
  StringResult,  // the hidden address of the string result, always last
};

// Where each argument goes. Registers are numbered as in ModRM: 0 EAX, 2 EDX, 1 ECX.
struct CallLayout {
  struct Place {
    int reg = -1;   // register, or -1
    int slot = -1;  // push order among the pushed arguments, or -1 (ST(0), the hidden result)
  };
  std::vector<Place> args;
  int pushed = 0;     // slots the caller pushes
  int popped = 0;     // trailing register arguments popped into their registers before the call
  int stackArgs = 0;  // arguments left on the stack for the callee (`ret 4k`)
  int stalePops = 0;  // register arguments' slots the caller pops after the call
};

// The one placement rule of the routine calling convention, shared by the generator and the stub
// generator: a mode-4 Float takes no register and no slot; the other non-Floats (the hidden string
// result last) fill EAX, EDX, ECX in order; by-value Floats and the fourth non-Float on are stack
// arguments, pushed left to right. A layout is valid only when the stack arguments sit together on top
// once the trailing register arguments are popped. Answers "" or the reason it cannot be placed.
std::string PlaceCall(const std::vector<ArgClass>& args, CallLayout& layout);

class TQVComp32 : public CodeGenerator {
public:
  // Generates code for `byteCode` and result mode `mode` (rmFloat, rmBoolean, rmProgram or rmFormula).
  // Inconsistent byte code, and opcodes this generator does not handle yet, raise an assertion.
  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) override;
  // Descriptors of routines by number (the result kind of a call); calls assert without them.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
    routines_ = std::move(lookup);
  }
  void ClearOutput() override;
  const std::vector<uint8_t>& Code() const override { return out_; }
  const std::vector<uint16_t>& Links() const override { return links_; }

  // Where the last generated code stands, for the addresses a fault of the native back end reports:
  // the offset of the code made for each byte-code offset (-1 inside an instruction), the offset of each
  // integer division's idiv by the byte-code offset of its opcode, and the offsets of the index and
  // Float fault exits (-1 when the code has none).
  const std::vector<int>& OffsetsOfByteCode() const { return nativeAt_; }
  const std::map<size_t, size_t>& DivideSites() const { return divideAt_; }
  int IndexFaultExit() const { return indexExit_; }
  int FloatFaultExit() const { return floatExit_; }

private:
  enum class Defer { None, Param, Imm, Slot };

  // A memory operand: what the ModRM byte (with SIB and displacement) after an opcode addresses.
  struct Mem {
    enum class Form : uint8_t { Linked, Base, BaseDisp, BaseIndex };
    Form form = Form::Linked;
    uint8_t base = 0, index = 0, scale = 1;
    int32_t disp = 0;
    int link = 0;
    // [address]: a 32-bit field that linking fills with the address of link kind `kind`.
    static Mem Linked(int kind) { return {Form::Linked, 0, 0, 1, 0, kind}; }
    // [base]
    static Mem At(uint8_t base) { return {Form::Base, base, 0, 1, 0, 0}; }
    // [base + disp], with the displacement always present (8 bits where it fits).
    static Mem At(uint8_t base, int32_t disp) { return {Form::BaseDisp, base, 0, 1, disp, 0}; }
    // [base + index * scale], scale 1, 2 or 4.
    static Mem Indexed(uint8_t base, uint8_t index, uint8_t scale) {
      return {Form::BaseIndex, base, index, scale, 0, 0};
    }
  };

  void Reset();
  void Finish();

  // One instruction: Step hands it to the function of its opcode family; each answers false for an
  // opcode that is not its own.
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

  Defer DeferOperand(bool floatOperand);
  uint8_t Param();
  uint8_t ElemParam();  // an element operation's vector: a parameter or the pushed vector (255)
  void CheckVectorParam(uint8_t p);

  // --- emitting ---
  void Emit(std::initializer_list<uint8_t> bytes);
  void Emit32(uint32_t v);
  void AddLink(int kind, size_t site);
  void EmitLinked(int kind);  // a 32-bit field that linking fills
  // The 8-bit immediate form where the value fits, else the 32-bit one.
  void EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32, int32_t v);
  // opcode bytes, then the ModRM byte (reg field `reg`) addressing m.
  void EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m);
  // Parameter p's field: its linked address, or with SharedCode [ESI] after loading the address.
  Mem ParamMem(uint8_t p);
  Mem TableEntry(uint8_t p);  // SharedCode: [EDI + 4p], where p's address is
  // p's address as the operand of an instruction: `immOpcode imm32` with the linked address, or with
  // SharedCode `memOpcode /memReg [EDI + 4p]`.
  void ParamAddress(std::initializer_list<uint8_t> immOpcode, uint8_t memOpcode, uint8_t memReg, uint8_t p);
  void ParamOp(std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t p) {
    EmitOp(opcode, reg, ParamMem(p));
  }
  void SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot);
  Mem DeferredMem();                                        // the deferred parameter or pool slot
  size_t JumpRel32(std::initializer_list<uint8_t> opcode);  // answers the operand's position
  void PatchRel32(size_t site, size_t target);
  void Land(std::vector<size_t>& sites);

  // --- the value stacks and operators ---
  void PushLive();
  void DropTop();
  void PopLeft();
  void IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode);
  void IntCompare(uint8_t setcc);
  void FloatCompare(uint8_t setccDirect, uint8_t setccSwapped);
  void FloatArith(uint8_t memReg, uint8_t popOpcode);
  void CheckIndex32(uint8_t reg);
  void LoadBit(uint8_t p);
  void DropSavedValue();

  // --- calls, strings, elements ---
  void CallRoutine(int number);
  void ParamAddressTo(uint8_t reg, uint8_t p);  // mov reg, address of p
  void SlotAddressTo(uint8_t reg, int slot);
  int NewSlot(uint32_t value);
  int Temporary();
  void ReleaseTemporaries();
  void Call(int n, int routine);
  void ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale);
  void CharAddress(uint8_t p, uint8_t indexReg);
  void PushElementVector(uint8_t k, uint8_t p);
  void ElementArgument(uint8_t k, uint8_t p);

  // input
  const uint8_t* bc_ = nullptr;
  size_t bcSize_ = 0;
  size_t pc_ = 0;    // the current instruction
  size_t next_ = 0;  // after its operands
  bool shared_ = false;
  int mode_ = 0;

  // output
  std::vector<uint8_t> code_;
  std::vector<std::pair<int16_t, uint16_t>> entries_;
  std::vector<uint32_t> pool_;
  std::vector<uint8_t> out_;
  std::vector<uint16_t> links_;

  // state
  std::vector<int> nativeAt_;
  std::vector<size_t> openJumps_;
  std::vector<size_t> exitJumps_;
  struct Loop {
    std::vector<size_t> breaks, continues;
  };
  std::vector<Loop> loops_;
  std::vector<size_t> indexFaults_, floatFaults_;
  std::map<size_t, size_t> divideAt_;
  int indexExit_ = -1, floatExit_ = -1;
  int live_ = 0;       // values of the Boolean/integer/string stack
  int floats_ = 0;     // values of the x87 stack
  int caseSaved_ = 0;  // CASE selectors saved on the machine stack
  struct CallFrame {
    int savedLive = 0;
    std::vector<ArgClass> args;
  };
  std::vector<CallFrame> calls_;
  std::function<const STProcDesc*(int)> routines_;
  std::map<std::string, int> literalSlots_;
  std::vector<std::pair<int, std::string>> literals_;  // slot, bytes
  std::vector<int> tempsInUse_, tempsFree_;
  Defer defer_ = Defer::None;
  uint8_t deferParam_ = 0;
  int32_t deferImm_ = 0;
  int deferSlot_ = 0;
  bool done_ = false;
  // Vectors reached through an element of a reference vector wait on the machine stack for their
  // element operation; a statement with such elements on both sides has two waiting, the target's
  // under the source's, and each operation pops the one pushed last.
  int pushedVectors_ = 0;
};

}  // namespace calc
