// The machine code the i386 and the x86-64 targets share, part of the i386 generator (its code is in
// codegen386.cpp) and extended by the native back end (codegen64). Both run the same machine model:
// Boolean, integer and string values share one stack whose top is EAX (Booleans 0/1 in AL) and whose
// deeper values are on the machine stack (4-byte slots on i386, 8-byte ones on x86-64); Floats live on
// the x87 stack, single precision in memory; string results and concatenations go through pool
// temporaries, released at the end of each statement; the same instructions for every operator. What
// differs is behind the hooks of this class: how a 32-bit address field is filled (the link list of a
// stored image, or the fixups of native code placed in memory), where a fault jumps, and the checks
// native code adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calc/codegen/walker.h"

namespace calc {

class X86Target : public CodeWalker {
public:
  const std::vector<uint8_t>& Bytes() const { return code_; }

protected:
  // Register numbers in ModRM (the 64-bit registers where they address memory on x86-64).
  static constexpr uint8_t rAX = 0, rCX = 1, rDX = 2, rBX = 3, rSP = 4, rBP = 5, rSI = 6, rDI = 7;
  static constexpr uint8_t kRexW = 0x48;
  // Second bytes of the near conditional jumps (0F 8x).
  static constexpr uint8_t kJb = 0x82, kJae = 0x83, kJe = 0x84, kJne = 0x85, kJa = 0x87, kJp = 0x8A;
  // What a parameter's extent is when its field designates a vector block.
  static constexpr uint32_t kWholeVector = 0xFFFFFFFFu;

  // A 32-bit field that linking or placement fills: a parameter's address, a pool slot's address,
  // the offset of a vector's element pointer (routine-table entry 21), a routine's call displacement.
  enum class Field : uint8_t { Param, Slot, VectorOffset, Routine };
  enum class Fault : uint8_t { Index, FloatCompare };

  // A memory operand: what the ModRM byte (with SIB and displacement) after an opcode addresses.
  struct Mem {
    enum class Form : uint8_t { Absolute, Base, BaseDisp, BaseIndex };
    Form form = Form::Absolute;
    uint8_t base = 0, index = 0, scale = 1;
    int32_t disp = 0;
    Field field = Field::Param;
    int arg = 0;
    // [address]: a field filled with the address of `arg`.
    static Mem Absolute(Field field, int arg) { return {Form::Absolute, 0, 0, 1, 0, field, arg}; }
    // [base]
    static Mem At(uint8_t base) { return {Form::Base, base, 0, 1, 0, Field::Param, 0}; }
    // [base + disp], with the displacement always present (8 bits where it fits).
    static Mem At(uint8_t base, int32_t disp) { return {Form::BaseDisp, base, 0, 1, disp, Field::Param, 0}; }
    // [base + index * scale], scale 1, 2 or 4.
    static Mem Indexed(uint8_t base, uint8_t index, uint8_t scale) {
      return {Form::BaseIndex, base, index, scale, 0, Field::Param, 0};
    }
  };

  explicit X86Target(bool longMode) : long_(longMode) {}

  // --- what the two targets do their own way ---
  virtual void EmitField(Field field, int arg) = 0;
  virtual void FaultJump(uint8_t jcc, Fault fault) = 0;  // a conditional jump (0F jcc) to the fault's exit
  virtual void Divide(bool modulo, const Operand& right) = 0;
  virtual void CheckJump(int64_t /*rel*/) {}
  // The bytes from its address a parameter's field must offer (kWholeVector for a vector block).
  virtual void UseParam(uint8_t /*p*/, uint32_t /*bytes*/) {}
  // reg, an address read from memory, must leave `bytes` bytes (and `below` before them) in block memory.
  virtual void CheckAddress(uint8_t /*reg*/, uint32_t /*bytes*/, int32_t /*below*/ = 0) {}
  // Before an x87 division by `right` (at `m` in memory, or ST(0) when m is null).
  virtual void CheckFloatDivisor(const Mem* /*m*/, const Operand& /*right*/) {}
  virtual void NoteCall(int /*routine*/, const std::vector<ArgClass>& /*args*/) {}

  // --- emitting ---
  void Emit(std::initializer_list<uint8_t> bytes);
  void Emit32(uint32_t v);
  // The 8-bit immediate form where the value fits, else the 32-bit one.
  void EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32, int32_t v);
  // opcode bytes, then the ModRM byte (reg field `reg`) addressing m.
  void EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m);
  size_t JumpRel32(std::initializer_list<uint8_t> opcode);  // answers the operand's position
  void PatchRel32(size_t site, size_t target);
  void LandHere(std::vector<size_t>& sites);
  int NewSlot(uint32_t value);

  std::vector<uint8_t> code_;
  std::vector<uint32_t> pool_;                         // slot values: Float constants, 0 for the rest
  std::vector<std::pair<int, std::string>> literals_;  // string constants, each once: slot, bytes

  // --- the walker's hooks ---
  size_t Here() const override;
  void Begin() override;
  void EmitSpill(Val) override;
  void EmitReload(Val) override;
  void DropSpilled(int count) override;
  void DropSavedValue() override;
  size_t EmitJump() override;
  size_t EmitJumpIfFalse() override;
  void PatchJump(size_t site, size_t target) override;
  void EndStatement() override;
  void SaveSelector() override;
  void ReloadSelector() override;
  void DropSelector() override;
  void DropSelectors(int count) override;
  void ArgAddress(uint8_t p) override;
  void ArgValue(Val) override;
  void ArgFloat() override;
  void ArgElement(uint8_t kind, uint8_t p) override;
  void Call(int routine, const STProcDesc& desc, Result result, CallFrame& frame) override;
  void LoadString(uint8_t p) override;
  void LoadText(std::string_view text) override;
  void StoreString(uint8_t p, bool keep) override;
  void Concat() override;
  void LoadBool(uint8_t p) override;
  void LoadBoolConst(bool value) override;
  void LoadInt(uint8_t p, IntType type) override;
  void LoadIntConst(int32_t value) override;
  void StoreInt(uint8_t p, IntType type) override;
  void StoreEdge(uint8_t p) override;
  void LoadBit(uint8_t p) override;
  void StoreBit(uint8_t p, bool indexOnTop) override;
  void Logical(Logic op, const Operand& right) override;
  void Not() override;
  void IntArith(IntOp op, const Operand& right) override;
  void NotInt() override;
  void IntCompare(Cond cond, const Operand& right) override;
  void ForNext(uint8_t p) override;
  int FloatConstant(uint32_t bits) override;
  void LoadFloat(const Operand& from) override;
  void LoadIntAsFloat(uint8_t p, IntType type) override;
  void IntToFloat() override;
  void StoreFloat(uint8_t p, bool pop) override;
  void DropFloat() override;
  void FloatArith(FloatOp op, const Operand& right) override;
  void FloatCompare(Cond cond, const Operand& right) override;
  void LoadFloatElement(uint8_t p) override;
  void StoreFloatElement(uint8_t p, bool pop, Origin origin) override;
  void LoadElement(uint8_t p, ElemType type) override;
  void StoreElement(uint8_t p, ElemType type, bool indexOnTop) override;
  void StoreStringElement(uint8_t p, bool keep) override;
  void LoadChar(uint8_t p) override;
  void StoreChar(uint8_t p) override;
  void PushElementVector(uint8_t p) override;
  void StoreFloatResult() override;
  void StoreBoolResult() override;

  void Unwind(int slots);              // add esp, slots machine-stack slots
  void IncDec(uint8_t reg, bool dec);  // inc reg / dec reg
  // SharedCode: where p's address is.
  Mem TableEntry(uint8_t p) const { return Mem::At(rDI, int32_t(4 * p)); }
  // Parameter p's field: its address filled in, or with SharedCode [ESI] after loading the address.
  Mem ParamMem(uint8_t p, uint32_t bytes);
  void ParamOp(std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t p, uint32_t bytes);
  void SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot);
  Mem RightMem(const Operand& right);  // a parameter's field or a pool slot
  void ParamAddressTo(uint8_t reg, uint8_t p,
                      uint32_t bytes);  // mov reg, address of p (or pop the waiting vector)
  void SlotAddressTo(uint8_t reg, int slot);
  void CallRoutine(int number);
  int Temporary();
  void CheckIndex32(uint8_t reg);
  void IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode, const Operand& right);
  void ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale);
  void CharAddress(uint8_t p, uint8_t indexReg);

private:
  const bool long_;
  std::vector<int> tempsInUse_, tempsFree_;
};

}  // namespace calc
