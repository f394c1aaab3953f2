/*
 * Describes the calculator byte code's instruction set and writes and reads instructions. A table
 * indexed by opcode value gives each opcode's name and operand kind. OperandsOf and OpName read
 * that table, and InstructionSize adds the operand size to the opcode byte and checks it against
 * the buffer. ByteCodeWriter appends opcodes and little-endian operands, and it fills in jump
 * distances either later (PatchForward) or at once (EmitLoop). Disassemble steps through code with
 * InstructionSize and prints each operand according to its kind.
 */
#include "calc/front/bytecode.h"

#include <cstring>

#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"

namespace calc {

namespace {

struct OpInfo {
  const char* name;
  OperandKind operands;
};

constexpr OperandKind N = OperandKind::None;
constexpr OperandKind P = OperandKind::Param;

// The entries must stay in the numeric order of Op, because the table is indexed by the opcode
// value; the array has kOpCount entries.
const OpInfo kOps[kOpCount] = {
    {"END", N},
    {"LOADB", P},
    {"LOADF", P},
    {"CONSTF", OperandKind::Single},
    {"STOREF", P},
    {"STOREF_POP", P},
    {"DROPF", N},
    {"LOADF_ELEM", P},
    {"STOREF_ELEM", P},
    {"STOREF_ELEM_POP", P},
    {"ADDF", N},
    {"SUBF", N},
    {"MULF", N},
    {"DIVF", N},
    {"AND", N},
    {"OR", N},
    {"NOT", N},
    {"XOR", N},
    {"ANDI", N},
    {"ORI", N},
    {"NOTI", N},
    {"XORI", N},
    {"EQF", N},
    {"NEF", N},
    {"GTF", N},
    {"GEF", N},
    {"LTF", N},
    {"LEF", N},
    {"JMPF", OperandKind::Dist16},
    {"JMP", OperandKind::Dist16},
    {"LOOP", OperandKind::Dist16},
    {"JOINI", N},
    {"JOINF", N},
    {"LABEL", N},
    {"CALL_BEGIN", N},
    {"ARG_REF", P},
    {"ARG_ELEM_REF", OperandKind::KindParam},
    {"CALL", OperandKind::CountProc},
    {"ARG_INT", N},
    {"ARG_FLOAT", N},
    {"ARG_FLOAT_FPU", N},
    {"ARG_BOOL", N},
    {"ARG_STR", N},
    {"CALL_RESULT", N},
    {"LOADL_F", P},
    {"LOADW_F", P},
    {"LOADI_F", P},
    {"LOADBY_F", P},
    {"PUSHB", N},
    {"STOREB", P},
    {"DROPB", N},
    {"LOADB_NEW", P},
    {"FALSE", N},
    {"TRUE", N},
    {"LOADBIT", P},
    {"LOADBIT_NEW", P},
    {"STOREBIT", P},
    {"LOADB_ELEM", P},
    {"LOADB_ELEM_NEW", P},
    {"STOREB_ELEM", P},
    {"STOREB_EDGE", P},
    {"LOADS", P},
    {"LOADS_ELEM", P},
    {"CONSTS", OperandKind::String},
    {"STORES_POP", P},
    {"STORES_ELEM_POP", P},
    {"CONCAT", N},
    {"STORES", P},
    {"STORES_ELEM", P},
    {"END_STMT", N},
    {"LOADL", P},
    {"LOADW", P},
    {"LOADI", P},
    {"LOADBY", P},
    {"CONSTI", OperandKind::Int32},
    {"STOREL", P},
    {"STOREI", P},
    {"STOREW", P},
    {"STOREBY", P},
    {"DROP", OperandKind::CountFlag},
    {"LOADI_ELEM", P},
    {"STOREI_ELEM", P},
    {"LOADCHAR", P},
    {"STORECHAR", P},
    {"ADDI", N},
    {"SUBI", N},
    {"MULI", N},
    {"DIVI", N},
    {"MODI", N},
    {"ITOF", N},
    {"FCMP", N},
    {"EQI", N},
    {"NEI", N},
    {"GTI", N},
    {"GEI", N},
    {"LTI", N},
    {"LEI", N},
    {"FOR_BEGIN", N},
    {"FOR_NEXT", P},
    {"FOR_END", N},
    {"BREAK", OperandKind::Byte},
    {"CONTINUE", OperandKind::Byte},
    {"EXIT", N},
    {"CASE_BEGIN", N},
    {"CASE_TEST", OperandKind::Byte},
    {"CASE_END", N},
};

size_t OperandSize(OperandKind k) {
  switch (k) {
    case OperandKind::None: return 0;
    case OperandKind::Param:
    case OperandKind::Byte: return 1;
    case OperandKind::Dist16:
    case OperandKind::KindParam:
    case OperandKind::CountProc:
    case OperandKind::CountFlag: return 2;
    case OperandKind::Single:
    case OperandKind::Int32: return 4;
    // Only the count byte is counted here; InstructionSize adds the characters it announces.
    case OperandKind::String: return 1;  // plus the characters
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

}  // namespace

OperandKind OperandsOf(Op op) {
  auto i = static_cast<unsigned>(op);
  return i < kOpCount ? kOps[i].operands : OperandKind::None;
}

const char* OpName(Op op) {
  auto i = static_cast<unsigned>(op);
  return i < kOpCount ? kOps[i].name : "??";
}

size_t InstructionSize(const uint8_t* code, size_t size, size_t pos) {
  if (pos >= size) return 0;
  // The top bit of the opcode byte is masked off, so 0x80|op is sized as op; the same mask is used
  // in Disassemble.
  unsigned op = code[pos] & 0x7F;
  if (op >= kOpCount) return 0;
  OperandKind k = kOps[op].operands;
  size_t n = 1 + OperandSize(k);
  if (k == OperandKind::String) {
    // The count byte itself must lie inside the buffer before it is read.
    if (pos + 1 >= size) return 0;
    n += code[pos + 1];
  }
  // For example, CONSTS at pos 10 with count 3 needs 1+1+3 = 5 bytes and is accepted only when
  // size is at least 15.
  return pos + n <= size ? n : 0;
}

void ByteCodeWriter::Truncate(size_t pos) {
  // The buffer can only be shortened, back to a position Pos() answered earlier.
  ZUL_ASSERT(pos <= buf_.size());
  buf_.resize(pos);
}

// The low byte comes first, the same little-endian order that Disassemble's u16 reads back.
void ByteCodeWriter::Put16(uint16_t v) {
  buf_.push_back(static_cast<uint8_t>(v));
  buf_.push_back(static_cast<uint8_t>(v >> 8));
}

void ByteCodeWriter::Put32(uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteCodeWriter::EmitP(Op op, uint8_t p) {
  Emit(op);
  buf_.push_back(p);
}

void ByteCodeWriter::EmitByte2(Op op, uint8_t a, uint8_t b) {
  Emit(op);
  buf_.push_back(a);
  buf_.push_back(b);
}

void ByteCodeWriter::EmitInt(Op op, int32_t v) {
  Emit(op);
  Put32(static_cast<uint32_t>(v));
}

void ByteCodeWriter::EmitSingle(Op op, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Emit(op);
  Put32(bits);
}

void ByteCodeWriter::EmitString(Op op, std::string_view s) {
  // The limit keeps the length within the single count byte.
  ZUL_ASSERT(s.size() <= 254);
  Emit(op);
  buf_.push_back(static_cast<uint8_t>(s.size()));
  buf_.insert(buf_.end(), s.begin(), s.end());
}

size_t ByteCodeWriter::EmitJump(Op op) {
  Emit(op);
  size_t at = buf_.size();
  // The zero distance is a placeholder for PatchForward.
  Put16(0);
  return at;
}

bool ByteCodeWriter::PatchForward(size_t operandPos, size_t target) {
  ZUL_ASSERT(operandPos + 2 <= buf_.size() && target >= operandPos + 2);
  // The distance counts from the end of the operand: an operand at 10 with target 20 gives 20-12 =
  // 8.
  size_t d = target - (operandPos + 2);
  // When the distance is too large, the placeholder is left unchanged and the caller decides what
  // to do.
  if (d > 0xFFFF) return false;
  buf_[operandPos] = static_cast<uint8_t>(d);
  buf_[operandPos + 1] = static_cast<uint8_t>(d >> 8);
  return true;
}

bool ByteCodeWriter::EmitLoop(size_t head) {
  // end is the position just past the LOOP about to be emitted (opcode plus 2-byte operand): with
  // head 4 and 20 bytes written, end is 23 and the distance is 19.
  size_t end = buf_.size() + 3;
  ZUL_ASSERT(head <= buf_.size());
  size_t d = end - head;
  if (d > 0xFFFF) return false;
  Emit(Op::LOOP);
  Put16(static_cast<uint16_t>(d));
  return true;
}

std::string Disassemble(const uint8_t* code, size_t size) {
  std::string out;
  size_t pos = 0;
  while (pos < size) {
    if (!out.empty()) out += "; ";
    size_t n = InstructionSize(code, size, pos);
    // An unknown opcode or a truncated instruction ends the listing with its offset.
    if (n == 0) {
      out += "?? " + std::to_string(pos);
      break;
    }
    auto op = static_cast<Op>(code[pos] & 0x7F);
    out += OpName(op);
    const uint8_t* a = code + pos + 1;
    auto u16 = [&](const uint8_t* b) { return unsigned(b[0]) | unsigned(b[1]) << 8; };
    auto u32 = [&](const uint8_t* b) {
      return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    switch (OperandsOf(op)) {
      case OperandKind::None: break;
      case OperandKind::Param:
      case OperandKind::Byte: out += " " + std::to_string(a[0]); break;
      case OperandKind::Dist16: out += " " + std::to_string(u16(a)); break;
      case OperandKind::KindParam:
      case OperandKind::CountProc:
      // The two byte operands are printed as two separate numbers.
      case OperandKind::CountFlag: out += " " + std::to_string(a[0]) + " " + std::to_string(a[1]); break;
      // CONSTI's operand is shown as a signed value.
      case OperandKind::Int32: out += " " + std::to_string(static_cast<int32_t>(u32(a))); break;
      case OperandKind::Single: {
        uint32_t bits = u32(a);
        float f;
        std::memcpy(&f, &bits, 4);
        out += " " + vante::FloatToText(f);
        break;
      }
      case OperandKind::String:
        // The string's bytes follow its count byte and are converted from CP1251 for display.
        out += " '" + vante::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(a + 1), a[0])) + "'";
        break;
    }
    pos += n;
  }
  return out;
}

}  // namespace calc
