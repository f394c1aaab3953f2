// The x86-64 back end: the byte code the i386 generator reads, turned into machine code of the host,
// which runs on the scan thread in place of the i386 image in the emulated CPU with the same results,
// bit for bit. Its structure is the i386 generator's: one pass, one function per opcode family, the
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
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"

namespace calc {

enum class Op : uint8_t;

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

class TQVComp64 {
public:
  // Descriptors of routines by number (the result kind of a call), as the i386 generator has them.
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
    routines_ = std::move(lookup);
  }
  // Generates code for the byte code that `i386` generated its image from a moment ago (its offsets
  // give the fault addresses). False, with Refusal() saying why, for code that cannot run natively;
  // inconsistent byte code raises an assertion as in the i386 generator.
  bool Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, const TQVComp32& i386);

  const std::vector<uint8_t>& Code() const { return code_; }
  const std::vector<NativeFixup>& Fixups() const { return fixups_; }
  // The offset in the i386 image that each fault site reports.
  const std::vector<uint32_t>& FaultSites() const { return sites_; }
  const std::vector<FloatCell>& FloatCells() const { return floatCells_; }
  // The bytes from its address each parameter's field must offer (0: unused), checked before the code
  // runs against block memory.
  const std::map<uint8_t, uint32_t>& ParamExtents() const { return extents_; }
  // Each call: its routine and the argument classes of its call site (the hidden string result last).
  const std::vector<std::pair<int, std::vector<ArgClass>>>& Calls() const { return calls_; }
  const std::string& Refusal() const { return refusal_; }

private:
  enum class Defer { None, Param, Imm, Slot };

  struct Mem {
    enum class Form : uint8_t { Fixed, Base, BaseDisp, BaseIndex };
    Form form = Form::Fixed;
    uint8_t base = 0, index = 0, scale = 1;
    int32_t disp = 0;
    NativeFixup::Kind fix = NativeFixup::ParamAddress;
    int fixArg = 0;
    // [address]: a 32-bit absolute address that placement fills.
    static Mem Fixed(NativeFixup::Kind kind, int arg) {
      Mem m;
      m.fix = kind;
      m.fixArg = arg;
      return m;
    }
    static Mem At(uint8_t base) { return {Form::Base, base, 0, 1, 0, NativeFixup::ParamAddress, 0}; }
    static Mem At(uint8_t base, int32_t disp) {
      return {Form::BaseDisp, base, 0, 1, disp, NativeFixup::ParamAddress, 0};
    }
    static Mem Indexed(uint8_t base, uint8_t index, uint8_t scale) {
      return {Form::BaseIndex, base, index, scale, 0, NativeFixup::ParamAddress, 0};
    }
  };

  void Reset();
  void Finish();
  void Refuse(const std::string& why);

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
  uint8_t ElemParam();
  void CheckVectorParam(uint8_t p);
  void UseParam(uint8_t p, uint32_t bytes);

  // --- emitting ---
  void Emit(std::initializer_list<uint8_t> bytes);
  void Emit32(uint32_t v);
  void EmitFixup(NativeFixup::Kind kind, int arg);  // a 32-bit field placement fills
  void EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32, int32_t v);
  void EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m);
  Mem ParamMem(uint8_t p, uint32_t bytes);
  Mem TableEntry(uint8_t p) { return Mem::At(7, int32_t(4 * p)); }
  void ParamOp(std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t p, uint32_t bytes) {
    EmitOp(opcode, reg, ParamMem(p, bytes));
  }
  void SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot);
  Mem DeferredMem(uint32_t bytes);
  size_t JumpRel32(std::initializer_list<uint8_t> opcode);
  void PatchRel32(size_t site, size_t target);
  void Land(std::vector<size_t>& sites);
  // A conditional jump (0F 8x) to a fault exit of `kind` that reports `i386Offset`.
  void FaultJump(uint8_t jcc, NativeExit kind, int i386Offset);
  // reg (a 32-bit address) must leave `bytes` bytes inside the data part of block memory.
  void CheckAddress(uint8_t reg, uint32_t bytes, int32_t below = 0);
  int SiteOfOp() const;

  // --- the value stacks and operators ---
  void PushLive();
  void DropTop();
  void PopLeft();
  void IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode);
  void IntCompare(uint8_t setcc);
  void Divide(bool modulo);
  void FloatCompare(uint8_t setccDirect, uint8_t setccSwapped);
  void FloatArith(uint8_t memReg, uint8_t popOpcode, bool divide);
  void CountFloat(int delta);
  void CheckIndex32(uint8_t reg);
  void LoadBit(uint8_t p);
  void DropSavedValue();

  // --- calls, strings, elements ---
  void CallRoutine(int number);
  void ParamAddressTo(uint8_t reg, uint8_t p, uint32_t bytes);
  void SlotAddressTo(uint8_t reg, int slot);
  int NewSlot();
  int Temporary();
  void ReleaseTemporaries();
  void Call(int n, int routine);
  void ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale);
  void CharAddress(uint8_t p, uint8_t indexReg);
  void PushElementVector(uint8_t k, uint8_t p);
  void ElementArgument(uint8_t k, uint8_t p);
  void AddFloatCell(FloatCell::Kind kind, uint8_t p);
  void NoteFloatWrite(uint8_t elemParam);

  // input
  const uint8_t* bc_ = nullptr;
  size_t bcSize_ = 0;
  size_t pc_ = 0;
  size_t next_ = 0;
  bool shared_ = false;
  int mode_ = 0;
  const TQVComp32* i386_ = nullptr;
  std::function<const STProcDesc*(int)> routines_;

  // output
  std::vector<uint8_t> code_;
  std::vector<NativeFixup> fixups_;
  std::vector<uint32_t> sites_;
  std::vector<FloatCell> floatCells_;
  std::map<uint8_t, uint32_t> extents_;
  std::vector<std::pair<int, std::vector<ArgClass>>> calls_;
  std::string refusal_;

  // state
  std::vector<int> nativeAt_;
  std::vector<size_t> openJumps_;
  std::vector<size_t> exitJumps_;
  struct Loop {
    std::vector<size_t> breaks, continues;
  };
  std::vector<Loop> loops_;
  struct Pending {
    size_t site;      // the rel32 of the jump
    uint32_t result;  // what EAX holds at the exit
  };
  std::vector<Pending> faults_;
  struct Mark {
    size_t site;  // the rel32 of the jump to the mark
    size_t back;  // where the code goes on
  };
  std::vector<Mark> marks_;
  std::map<std::pair<int, int>, uint32_t> siteIndex_;  // (kind, i386 offset) -> site
  int live_ = 0;
  int floats_ = 0;
  int caseSaved_ = 0;
  struct CallFrame {
    int savedLive = 0;
    std::vector<ArgClass> args;
    // Per argument, what a by-reference one designates: a parameter's field, or an element of the
    // vector a parameter designates (or of one a reference vector designates); else nothing.
    struct Origin {
      int param = -1;
      FloatCell::Kind kind = FloatCell::Scalar;
    };
    std::vector<Origin> origins;
  };
  std::vector<CallFrame> frames_;
  int pool_ = 0;                      // pool slots the i386 generator allocated so far (the same order)
  std::vector<uint32_t> poolValues_;  // a Float constant's bits, 0 for string slots
  std::map<std::string, int> literalSlots_;
  std::vector<int> tempsInUse_, tempsFree_;
  Defer defer_ = Defer::None;
  uint8_t deferParam_ = 0;
  int32_t deferImm_ = 0;
  int deferSlot_ = 0;
  bool done_ = false;
  // The reference vectors whose designated vectors wait on the machine stack, the last pushed last.
  std::vector<uint8_t> pushedFrom_;
};

}  // namespace calc
