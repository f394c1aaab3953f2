// The one walk over the byte code that the three code generators share. It takes every decision that
// depends on the byte code alone -- which load is left to the next operator as its memory or immediate
// operand, what each value stack holds and where its values are (the top in registers, the rest set
// aside on the machine stack), the vectors reached through reference vectors that wait for their
// element operation, the arguments of calls and the result a routine gives, forward jumps with the
// state of the stacks at their targets, loops with their breaks and continues -- and asks its target,
// through the hooks below, for the machine code of each. A target knows instruction encodings and its
// machine's memory model; it never reads the byte code.
//
// Hook contracts: the walker updates its model of the stacks before it calls a hook, so that a hook sees
// the state after the operation (only the Float a routine returns is counted after its call). Where an
// operation pushes a new value on the integer stack and the previous top was in registers, a spill is
// pending: the hook calls SpillPending() at the point of its code where the previous top must leave the
// registers (generic pushes spill before the hook). Where an operation takes the top and the value under it
// must come back into registers, the hook calls Reload() where its code wants it, unless the walker says it
// does so itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/codegen/call_layout.h"

namespace calc {

struct STProcDesc;
enum class Op : uint8_t;

class CodeWalker {
public:
  virtual ~CodeWalker() = default;
  void SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup);
  // The offset of the code made for each byte-code offset (-1 inside an instruction).
  const std::vector<int>& OffsetsOfByteCode() const { return nativeAt_; }

protected:
  // A value of the Boolean/integer/string stack: one machine word (a Boolean, an integer, a block) or
  // a string (a handle, or on the 16-bit target a far pointer).
  enum class Val : uint8_t { Word, Dword };
  enum class IntType : uint8_t { Byte, Word, Int, Long };  // parameter widths; Word unsigned, Int signed
  enum class IntOp : uint8_t { Add, Sub, And, Or, Xor, Mul, Div, Mod };
  enum class Logic : uint8_t { And, Or, Xor };
  enum class FloatOp : uint8_t { Add, Sub, Mul, Div };
  enum class Cond : uint8_t { Eq, Ne, Gt, Ge, Lt, Le };  // left against right
  enum class ElemType : uint8_t { Bool, Int, String };
  // What a routine's call leaves: a word or a string on the integer stack, a Float, or nothing.
  enum class Result : uint8_t { None, Word, String, Float };

  // The right operand of an operator: on the stacks, or a load the walker left to the operator.
  struct Operand {
    enum class Kind : uint8_t { Stack, Param, Imm, Slot };
    Kind kind = Kind::Stack;
    uint8_t param = 0;
    int32_t imm = 0;
    int slot = 0;
    bool OnStack() const { return kind == Kind::Stack; }
  };
  // What a by-reference argument or an element store designates: parameter `param`'s field, an element
  // of the vector it designates, or an element of a vector that an element of reference vector `param`
  // designates.
  struct Origin {
    enum class Kind : uint8_t { None, Field, Elements, Reached };
    Kind kind = Kind::None;
    uint8_t param = 0;
  };
  struct CallFrame {
    std::vector<Val> saved;  // the values set aside for the call
    std::vector<ArgClass> args;
    std::vector<Origin> origins;  // per argument
  };
  // What a target's machine lets the walker leave to an operator, and when a Float comparison needs the
  // registers: integer operators on 16 bits take an Int or Word parameter as their operand too; x87
  // operators take a Float parameter or constant from memory (not where Floats are 6-byte reals on
  // the machine stack); a comparison that needs the registers from FCMP on sets the values aside there.
  struct Traits {
    bool wordIntegers = false;
    bool floatMemoryOperands = true;
    bool floatCompareSetsAside = false;
  };

  // Walks `byteCode` for result mode `mode` (rmFloat, rmBoolean, rmProgram or rmFormula).
  void Walk(const std::vector<uint8_t>& byteCode, int mode, bool shared);

  Traits traits_;

  // --- for the targets ---
  bool Shared() const { return shared_; }
  size_t Pc() const { return pc_; }
  const std::vector<Val>& Values() const { return vals_; }
  int Floats() const { return floats_; }
  const STProcDesc* LookUpRoutine(int number) const { return routines_ ? routines_(number) : nullptr; }
  [[noreturn]] void Fail(const std::string& what) const;  // "<target> code generator: what"
  // The previous top leaves the registers, when the push being made left it there.
  void SpillPending();
  // The top of the integer stack back into registers, when there is one.
  void Reload();

  // --- hooks: the target's code ---
  virtual const char* Name() const = 0;
  virtual size_t Here() const = 0;  // the offset the next instruction gets
  virtual void Begin() = 0;         // a new image: reset, then the entry
  virtual void End() = 0;           // after the result: the return, fault exits, pool and link list

  // The stacks. Spill moves the top (of `kind`) from registers to the machine stack, Reload's
  // counterpart brings the topmost value set aside (of `kind`) back.
  virtual void EmitSpill(Val kind) = 0;
  virtual void EmitReload(Val kind) = 0;
  virtual void DropSpilled(int count) = 0;  // `count` values under the top are dropped
  virtual void DropSavedValue() = 0;        // the value under the top is dropped (a formula's term)
  // What the generated code keeps besides the walker's model, saved and restored at forward jumps.
  virtual void SaveBranchState(std::vector<uint8_t>&) const {}
  virtual void RestoreBranchState(const std::vector<uint8_t>&) {}

  // Jumps: a forward jump answers the site PatchJump later aims.
  virtual size_t EmitJump() = 0;
  virtual size_t EmitJumpIfFalse() = 0;  // the condition was the top, now taken: test it, Reload, jump
  virtual void PatchJump(size_t site, size_t target) = 0;
  virtual void BeforeBackJump() {}
  virtual void EndStatement() {}

  // CASE: the selector set aside on the machine stack, brought back for a test, dropped at the end;
  // DropSelectors leaves `count` CASE statements at run time without changing the model.
  virtual void SaveSelector() = 0;
  virtual void ReloadSelector() = 0;
  virtual void DropSelector() = 0;
  virtual void DropSelectors(int count) = 0;

  // Calls. The argument hooks pass the value or address the walker took; Call calls the routine with
  // the frame's arguments and, for a result of None or Float, Reloads.
  virtual void BeginCall() {}
  virtual void ArgAddress(uint8_t p) = 0;
  virtual void ArgValue(Val kind) = 0;
  virtual void ArgFloat() = 0;
  virtual void ArgFloatFpu() {}
  virtual void ArgElement(uint8_t kind, uint8_t p) = 0;  // an element (an ElemRefKind) by reference
  virtual void CheckResult(int /*refKind*/) {}
  virtual void Call(int routine, const STProcDesc& desc, Result result, CallFrame& frame) = 0;
  virtual void CallResult() {}

  // Strings.
  virtual void LoadString(uint8_t p) = 0;
  virtual void LoadText(std::string_view text) = 0;
  virtual void StoreString(uint8_t p, bool keep) = 0;  // keep: the value stays on top
  virtual void Concat() = 0;

  // Booleans and integers.
  virtual void LoadBool(uint8_t p) = 0;
  virtual void LoadBoolConst(bool value) = 0;
  virtual void LoadInt(uint8_t p, IntType type) = 0;
  virtual void LoadIntConst(int32_t value) = 0;
  virtual void StoreInt(uint8_t p, IntType type) = 0;
  virtual void StoreEdge(uint8_t p) = 0;
  virtual void LoadBit(uint8_t p) = 0;
  virtual void StoreBit(uint8_t p, bool indexOnTop) = 0;  // with the index on top: Reload the value
  virtual void Logical(Logic op, const Operand& right) = 0;
  virtual void Not() = 0;
  virtual void IntArith(IntOp op, const Operand& right) = 0;
  virtual void NotInt() = 0;
  virtual void IntCompare(Cond cond, const Operand& right) = 0;
  virtual void ForNext(uint8_t p) = 0;  // a push: the loop variable's new value

  // Floats. FloatConstant answers the pool slot of a constant.
  virtual int FloatConstant(uint32_t bits) = 0;
  virtual void FloatPushed() {}
  virtual void LoadFloat(const Operand& from) = 0;  // a parameter or a pool slot
  virtual void LoadIntAsFloat(uint8_t p, IntType type) = 0;
  virtual void IntToFloat() = 0;  // the integer top was taken: convert it, Reload
  virtual void StoreFloat(uint8_t p, bool pop) = 0;
  virtual void DropFloat() = 0;
  virtual void FloatArith(FloatOp op, const Operand& right) = 0;
  virtual void FloatCompare(Cond cond, const Operand& right) = 0;  // a push: the Boolean

  // Elements and characters: the index was taken. p is a parameter, or kPushedVector for the vector
  // waiting on the machine stack (the walker took it off its model).
  virtual void LoadFloatElement(uint8_t p) = 0;                            // Reload after the address
  virtual void StoreFloatElement(uint8_t p, bool pop, Origin origin) = 0;  // Reload at the end
  virtual void LoadElement(uint8_t p, ElemType type) = 0;  // the index on top becomes the element
  virtual void StoreElement(uint8_t p, ElemType type, bool indexOnTop) = 0;  // with the index on top: Reload
  virtual void StoreStringElement(uint8_t p, bool keep) = 0;
  virtual void LoadChar(uint8_t p) = 0;
  virtual void StoreChar(uint8_t p) = 0;
  virtual void PushElementVector(uint8_t p) = 0;  // the inner index taken: Reload the outer one

  virtual void StoreFloatResult() = 0;
  virtual void StoreBoolResult() = 0;

private:
  struct State {
    std::vector<Val> vals;
    int floats = 0;
    std::vector<uint8_t> target;
    bool operator==(const State&) const = default;
  };
  struct Jump {
    size_t site;
    State state;  // at the jump's target
  };
  struct Loop {
    std::vector<size_t> breaks, continues;
  };

  void Reset();
  void Finish();
  void Step();
  bool StepControl(Op op, const uint8_t* a);
  bool StepCalls(Op op, const uint8_t* a);
  bool StepValues(Op op, const uint8_t* a);
  bool StepFloats(Op op, const uint8_t* a);
  bool StepElements(Op op, const uint8_t* a);

  const STProcDesc* Routine(int number) const;  // its descriptor; an assertion without one
  uint8_t Param() const;
  // An element operation's vector p: the waiting one (kPushedVector) leaves the model.
  uint8_t TakeVector(uint8_t p, Origin* origin = nullptr);
  uint8_t ElemParam(Origin* origin = nullptr) { return TakeVector(bc_[pc_ + 1], origin); }
  bool Defers(bool floatOperand) const;
  Operand TakeRight();
  void CallRoutine(int n, int routine);
  void DropSaved();
  void Push(Val kind);       // a new top, the previous one spilled first
  void PushLater(Val kind);  // a new top; the hook spills the previous one (SpillPending)
  void Drop();               // the top dropped, the next one reloaded
  void TakeLeft();           // the left operand under the top is taken
  void PushFloat();
  void SetAside(std::vector<Val>& into);
  State Snapshot() const;
  void Restore(State& s);
  void Land(std::vector<size_t>& sites);

  // input
  const uint8_t* bc_ = nullptr;
  size_t bcSize_ = 0;
  size_t pc_ = 0;    // the current instruction
  size_t next_ = 0;  // after its operands
  bool shared_ = false;
  int mode_ = 0;
  std::function<const STProcDesc*(int)> routines_;

  // the model
  std::vector<int> nativeAt_;
  std::vector<Val> vals_;
  bool spillPending_ = false;
  int floats_ = 0;
  int selectors_ = 0;             // CASE selectors on the machine stack
  std::vector<uint8_t> waiting_;  // reference vectors whose designated vectors wait, the last pushed last
  std::vector<CallFrame> frames_;
  std::vector<std::vector<Val>> compares_;  // values FCMP set aside (Traits::floatCompareSetsAside)
  Operand defer_;
  bool deferred_ = false;
  std::vector<Jump> openJumps_;
  std::vector<size_t> exitJumps_;
  std::vector<Loop> loops_;
  bool done_ = false;
};

}  // namespace calc
