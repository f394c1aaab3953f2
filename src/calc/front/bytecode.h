// The intermediate byte code between the calculator front end and the two machine-code generators.
// It is never stored: it lives only between a compile and the code generations that follow it.
// An instruction is one opcode byte and its operands, little-endian. Operand kinds:
//   p   parameter byte 0-254; 255 = the vector whose address the preceding ARG_ELEM_REF pushed
//   d16 jump distance: forward jumps count from the end of their operand to the target, LOOP counts
//       from the end of its operand back to the loop head
//   n, k, f, r  bytes
// Element opcodes take the 1-based index from the integer stack. In statements the front end compiles
// the index before the value, so STOREBIT, STOREB_ELEM, STOREI_ELEM and STORECHAR find the index under
// the value, consume it and leave the stored value on its stack like STOREB and STOREL do (a statement
// then drops it with DROPB or DROP 1 0). In a logic formula (mode 9) the index of a STOREBIT or
// STOREB_ELEM target is compiled after the formula's value: the index is on top, the value under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calc {

enum class Op : uint8_t {
  END = 0,
  LOADB = 1,
  LOADF = 2,
  CONSTF = 3,
  STOREF = 4,
  STOREF_POP = 5,
  DROPF = 6,
  LOADF_ELEM = 7,
  STOREF_ELEM = 8,
  STOREF_ELEM_POP = 9,
  ADDF = 10,
  SUBF = 11,
  MULF = 12,
  DIVF = 13,
  AND = 14,
  OR = 15,
  NOT = 16,
  XOR = 17,
  ANDI = 18,
  ORI = 19,
  NOTI = 20,
  XORI = 21,
  EQF = 22,
  NEF = 23,
  GTF = 24,
  GEF = 25,
  LTF = 26,
  LEF = 27,
  JMPF = 28,
  JMP = 29,
  LOOP = 30,
  JOINI = 31,
  JOINF = 32,
  LABEL = 33,
  CALL_BEGIN = 34,
  ARG_REF = 35,
  ARG_ELEM_REF = 36,
  CALL = 37,
  ARG_INT = 38,
  ARG_FLOAT = 39,
  ARG_FLOAT_FPU = 40,
  ARG_BOOL = 41,
  ARG_STR = 42,
  CALL_RESULT = 43,
  LOADL_F = 44,
  LOADW_F = 45,
  LOADI_F = 46,
  LOADBY_F = 47,
  PUSHB = 48,
  STOREB = 49,
  DROPB = 50,
  LOADB_NEW = 51,
  FALSE = 52,
  TRUE = 53,
  LOADBIT = 54,
  LOADBIT_NEW = 55,
  STOREBIT = 56,
  LOADB_ELEM = 57,
  LOADB_ELEM_NEW = 58,
  STOREB_ELEM = 59,
  STOREB_EDGE = 60,
  LOADS = 61,
  LOADS_ELEM = 62,
  CONSTS = 63,
  STORES_POP = 64,
  STORES_ELEM_POP = 65,
  CONCAT = 66,
  STORES = 67,
  STORES_ELEM = 68,
  END_STMT = 69,
  LOADL = 70,
  LOADW = 71,
  LOADI = 72,
  LOADBY = 73,
  CONSTI = 74,
  STOREL = 75,
  STOREI = 76,
  STOREW = 77,
  STOREBY = 78,
  DROP = 79,
  LOADI_ELEM = 80,
  STOREI_ELEM = 81,
  LOADCHAR = 82,
  STORECHAR = 83,
  ADDI = 84,
  SUBI = 85,
  MULI = 86,
  DIVI = 87,
  MODI = 88,
  ITOF = 89,
  FCMP = 90,
  EQI = 91,
  NEI = 92,
  GTI = 93,
  GEI = 94,
  LTI = 95,
  LEI = 96,
  FOR_BEGIN = 97,
  FOR_NEXT = 98,
  FOR_END = 99,
  BREAK = 100,
  CONTINUE = 101,
  EXIT = 102,
  CASE_BEGIN = 103,
  CASE_TEST = 104,
  CASE_END = 105,
};

constexpr int kOpCount = 106;
// The parameter number that stands for the vector pushed by ARG_ELEM_REF.
constexpr uint8_t kPushedVector = 255;

// ARG_ELEM_REF's k: what the referenced element is.
enum ElemRefKind : uint8_t {
  erByte = 0,    // a Boolean element
  erWord = 1,    // an Int element
  erDword = 2,   // a Float or String element
  erVector = 3,  // an element of a block or reference vector: the block it refers to
  erChar = 4,    // a character of a string
};

// DROP's f: the n values of the integer stack, or the n CASE selectors saved on the machine stack
// (control leaves their CASE statements; nothing is on the value stacks then).
constexpr uint8_t kDropValues = 0;
constexpr uint8_t kDropSelectors = 1;

// Operand layout of an opcode.
enum class OperandKind : uint8_t {
  None,
  Param,      // p
  Single,     // 4-byte single
  Int32,      // 4-byte integer
  Dist16,     // d16
  KindParam,  // k, p (ARG_ELEM_REF)
  CountProc,  // n, r (CALL)
  CountFlag,  // n, f (DROP)
  Byte,       // k or f (BREAK, CONTINUE, CASE_TEST)
  String,     // n, n bytes (CONSTS)
};

OperandKind OperandsOf(Op op);
const char* OpName(Op op);
// Size of the instruction at code[pos] (opcode included); 0 when it runs past the end or the opcode is
// unknown.
size_t InstructionSize(const uint8_t* code, size_t size, size_t pos);

// Writes byte code into a growing buffer. Positions let the front end rewind a failed alternative and
// patch forward jumps once their target is known.
class ByteCodeWriter {
public:
  size_t Pos() const { return buf_.size(); }
  void Truncate(size_t pos);
  void Clear() { buf_.clear(); }

  void Emit(Op op) { buf_.push_back(static_cast<uint8_t>(op)); }
  void EmitP(Op op, uint8_t p);
  void EmitByte2(Op op, uint8_t a, uint8_t b);      // ARG_ELEM_REF k p, CALL n r, DROP n f
  void EmitInt(Op op, int32_t v);                   // CONSTI
  void EmitSingle(Op op, float v);                  // CONSTF
  void EmitString(Op op, std::string_view cp1251);  // CONSTS, at most 254 bytes
  // Emits a d16 instruction with a zero distance; answers the operand's position.
  size_t EmitJump(Op op);
  // Forward jump: sets the distance from the end of the operand at `operandPos` to `target`.
  // Answers false when it does not fit in 16 bits.
  bool PatchForward(size_t operandPos, size_t target);
  // LOOP back to `head`: emits the instruction; false when the distance does not fit.
  bool EmitLoop(size_t head);

  const std::vector<uint8_t>& Bytes() const { return buf_; }
  std::vector<uint8_t>& MutableBytes() { return buf_; }

private:
  void Put16(uint16_t v);
  void Put32(uint32_t v);
  std::vector<uint8_t> buf_;
};

// One instruction per line-item, joined by "; ", e.g. "LOADL 1; CONSTI 2; ADDI; STOREL 3". String
// literals are shown in UTF-8 between quotes, jump distances as numbers. A malformed tail shows as
// "?? <offset>".
std::string Disassemble(const uint8_t* code, size_t size);
inline std::string Disassemble(const std::vector<uint8_t>& code) {
  return Disassemble(code.data(), code.size());
}

}  // namespace calc
