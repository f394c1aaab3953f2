#include "calc/codegen/codegen386.h"

#include <cstring>
#include <string>

#include "calc/codegen/x86_target.h"
#include "calc/front/bytecode.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr size_t kMaxPoolSlots = 255;

uint8_t ModRM(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod << 6 | reg << 3 | rm); }

bool FitsInt8(int32_t v) { return v >= -128 && v <= 127; }

// setcc second bytes by condition (Eq, Ne, Gt, Ge, Lt, Le): signed for integers; for Floats the
// condition as fcomp leaves it, and reversed for fcompp, which compares ST(1) with ST(0).
constexpr uint8_t kSetInt[] = {0x94, 0x95, 0x9F, 0x9D, 0x9C, 0x9E};
constexpr uint8_t kSetFloat[] = {0x94, 0x95, 0x97, 0x93, 0x92, 0x96};
constexpr uint8_t kSetFloatSwapped[] = {0x94, 0x95, 0x92, 0x96, 0x97, 0x93};
constexpr uint8_t kSetb = 0x92;

}  // namespace

// --- calling convention ------------------------------------------------------------------------------

std::string PlaceCall(const std::vector<ArgClass>& args, CallLayout& layout) {
  static const int kRegs[] = {0, 2, 1};  // EAX, EDX, ECX
  layout = CallLayout{};
  layout.args.resize(args.size());
  int nonFloats = 0;
  std::string kinds;  // per pushed slot: 'R' register, 'S' stack
  for (size_t i = 0; i < args.size(); ++i) {
    CallLayout::Place& place = layout.args[i];
    const ArgClass a = args[i];
    if (a == ArgClass::FloatFpu) continue;
    if (a == ArgClass::StringResult) {
      if (i + 1 != args.size() || nonFloats >= 3) return "Слишком много параметров у строковой функции";
      place.reg = kRegs[nonFloats++];
      continue;
    }
    if (a != ArgClass::Float && nonFloats < 3) place.reg = kRegs[nonFloats++];
    place.slot = layout.pushed++;
    kinds += place.reg >= 0 ? 'R' : 'S';
  }
  // R* S* R*: the trailing registers are popped, the stack arguments must then be on top.
  size_t end = kinds.size();
  while (end > 0 && kinds[end - 1] == 'R') --end;
  layout.popped = int(kinds.size() - end);
  size_t begin = end;
  while (begin > 0 && kinds[begin - 1] == 'S') --begin;
  if (kinds.find('S') < begin) return "Вещественный параметр в процедуре %s нужно передавать по ссылке";
  layout.stackArgs = int(end - begin);
  layout.stalePops = int(begin);
  return {};
}

// --- emitting ----------------------------------------------------------------------------------------

void X86Target::Begin() {
  code_.clear();
  pool_.clear();
  literals_.clear();
  tempsInUse_.clear();
  tempsFree_.clear();
}

void X86Target::Emit32(uint32_t v) {
  for (int i = 0; i < 4; ++i) code_.push_back(uint8_t(v >> (8 * i)));
}

void X86Target::Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }

size_t X86Target::Here() const { return code_.size(); }

void X86Target::EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32,
                        int32_t v) {
  if (FitsInt8(v)) {
    Emit(form8);
    Emit({uint8_t(v)});
  } else {
    Emit(form32);
    Emit32(uint32_t(v));
  }
}

// The one encoder of memory operands. An absolute address is mod 0 with r/m EBP on i386; on x86-64
// that would be RIP-relative, so it goes through a SIB byte without base or index.
void X86Target::EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m) {
  Emit(opcode);
  switch (m.form) {
    case Mem::Form::Absolute:
      if (long_) {
        Emit({ModRM(0, reg, rSP), 0x25});
      } else {
        Emit({ModRM(0, reg, rBP)});
      }
      EmitField(m.field, m.arg);
      return;
    case Mem::Form::Base:
      ZUL_ASSERT(m.base != rBP);  // [EBP] has no form without a displacement
      Emit({ModRM(0, reg, m.base)});
      break;
    case Mem::Form::BaseDisp: Emit({ModRM(FitsInt8(m.disp) ? 1 : 2, reg, m.base)}); break;
    case Mem::Form::BaseIndex: {
      ZUL_ASSERT(m.base != rBP && m.index != rSP);
      const uint8_t ss = m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
      Emit({ModRM(0, reg, rSP), uint8_t(ss << 6 | m.index << 3 | m.base)});
      return;
    }
  }
  if (m.base == rSP) Emit({0x24});  // SIB: ESP as the base, no index
  if (m.form == Mem::Form::BaseDisp) {
    if (FitsInt8(m.disp)) {
      Emit({uint8_t(m.disp)});
    } else {
      Emit32(uint32_t(m.disp));
    }
  }
}

size_t X86Target::JumpRel32(std::initializer_list<uint8_t> opcode) {
  Emit(opcode);
  const size_t site = code_.size();
  Emit32(0);
  return site;
}

void X86Target::PatchRel32(size_t site, size_t target) {
  const int64_t rel = int64_t(target) - int64_t(site + 4);
  CheckJump(rel);
  const uint32_t v = uint32_t(int32_t(rel));
  std::memcpy(&code_[site], &v, 4);
}

void X86Target::LandHere(std::vector<size_t>& sites) {
  for (size_t s : sites) PatchRel32(s, code_.size());
  sites.clear();
}

int X86Target::NewSlot(uint32_t value) {
  if (pool_.size() >= kMaxPoolSlots) Fail("range error (more than 255 constants)");
  pool_.push_back(value);
  return int(pool_.size() - 1);
}

void X86Target::Unwind(int slots) {
  if (long_) {
    EmitImm({kRexW, 0x83, 0xC4}, {kRexW, 0x81, 0xC4}, 8 * slots);  // add rsp, 8n
  } else {
    Emit({0x83, 0xC4, uint8_t(4 * slots)});  // add esp, 4n
  }
}

void X86Target::IncDec(uint8_t reg, bool dec) {
  if (long_) {
    Emit({0xFF, ModRM(3, dec ? 1 : 0, reg)});
  } else {
    Emit({uint8_t((dec ? 0x48 : 0x40) + reg)});
  }
}

X86Target::Mem X86Target::ParamMem(uint8_t p, uint32_t bytes) {
  UseParam(p, bytes);
  if (!Shared()) return Mem::Absolute(Field::Param, p);
  EmitOp({0x8B}, rSI, TableEntry(p));  // mov esi, [edi + 4p]
  return Mem::At(rSI);
}

void X86Target::ParamOp(std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t p, uint32_t bytes) {
  EmitOp(opcode, reg, ParamMem(p, bytes));
}

void X86Target::SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot) {
  EmitOp(opcode, reg, Mem::Absolute(Field::Slot, slot));
}

X86Target::Mem X86Target::RightMem(const Operand& right) {
  ZUL_ASSERT(right.kind == Operand::Kind::Param || right.kind == Operand::Kind::Slot);
  return right.kind == Operand::Kind::Param ? ParamMem(right.param, 4)
                                            : Mem::Absolute(Field::Slot, right.slot);
}

void X86Target::ParamAddressTo(uint8_t reg, uint8_t p, uint32_t bytes) {
  if (p == kPushedVector) {
    Emit({uint8_t(0x58 + reg)});  // pop reg
    return;
  }
  UseParam(p, bytes);
  if (Shared()) {
    EmitOp({0x8B}, reg, TableEntry(p));  // mov reg, [edi + 4p]
  } else {
    Emit({uint8_t(0xB8 + reg)});  // mov reg, imm32
    EmitField(Field::Param, p);
  }
}

void X86Target::SlotAddressTo(uint8_t reg, int slot) {
  Emit({uint8_t(0xB8 + reg)});
  EmitField(Field::Slot, slot);
}

void X86Target::CallRoutine(int number) {
  ZUL_ASSERT(number >= 0 && number < kMaxRoutines);
  Emit({0xE8});
  EmitField(Field::Routine, number);
}

int X86Target::Temporary() {
  int slot;
  if (!tempsFree_.empty()) {
    slot = tempsFree_.back();
    tempsFree_.pop_back();
  } else {
    slot = NewSlot(0);
  }
  tempsInUse_.push_back(slot);
  return slot;
}

// reg holds a 1-based bit index: make it 0-based, or fault outside 1-32.
void X86Target::CheckIndex32(uint8_t reg) {
  IncDec(reg, true);
  Emit({0x83, ModRM(3, 7, reg), 31});  // cmp reg, 31
  FaultJump(kJa, Fault::Index);
}

// ECX := the address of element [index] of vector p; the 1-based index is in indexReg (EAX or EDX) and
// becomes 0-based. Outside 1..count: the index fault.
void X86Target::ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale) {
  ParamAddressTo(rCX, p, kWholeVector);
  Emit({0x81, 0xC1});  // add ecx, imm32: entry 21
  EmitField(Field::VectorOffset, kVectorElemEntry);
  if (p == kPushedVector) CheckAddress(rCX, 8);  // a block address read from memory
  IncDec(indexReg, true);
  EmitOp({0x3B}, indexReg, Mem::At(rCX, 4));  // cmp index, [ecx + 4]: the count
  FaultJump(kJae, Fault::Index);
  EmitOp({0x8B}, rCX, Mem::At(rCX));                        // mov ecx, [ecx]
  EmitOp({0x8D}, rCX, Mem::Indexed(rCX, indexReg, scale));  // lea ecx, [ecx + index*scale]
  CheckAddress(rCX, scale);
}

// ECX := the address of character [index] of string p (its handle's text); nil and 1..length checked.
void X86Target::CharAddress(uint8_t p, uint8_t indexReg) {
  ParamOp({0x8B}, rCX, p, 4);  // mov ecx, [p]: the handle
  IncDec(indexReg, true);
  Emit({0x85, 0xC9});  // test ecx, ecx
  FaultJump(kJe, Fault::Index);
  CheckAddress(rCX, 0, 4);                     // the length before the text
  EmitOp({0x3B}, indexReg, Mem::At(rCX, -4));  // cmp index, [ecx - 4]: the length
  FaultJump(kJae, Fault::Index);
  EmitOp({0x8D}, rCX, Mem::Indexed(rCX, indexReg, 1));  // lea ecx, [ecx + index]
  CheckAddress(rCX, 1);
}

// --- the stacks, jumps and statements ----------------------------------------------------------------

void X86Target::EmitSpill(Val) { Emit({0x50}); }   // push eax
void X86Target::EmitReload(Val) { Emit({0x58}); }  // pop eax
void X86Target::DropSpilled(int count) { Unwind(count); }

void X86Target::DropSavedValue() {
  if (long_) Emit({kRexW});
  EmitOp({0x8D}, rSP, Mem::At(rSP, long_ ? 8 : 4));  // lea esp, [esp + slot]: the flags stay
}

size_t X86Target::EmitJumpIfFalse() {
  Emit({0x84, 0xC0});  // test al, al
  Reload();
  return JumpRel32({0x0F, kJe});
}

size_t X86Target::EmitJump() { return JumpRel32({0xE9}); }
void X86Target::PatchJump(size_t site, size_t target) { PatchRel32(site, target); }

void X86Target::EndStatement() {
  for (int slot : tempsInUse_) {
    SlotAddressTo(rAX, slot);
    CallRoutine(kRoutineStrRelease);
    tempsFree_.push_back(slot);
  }
  tempsInUse_.clear();
}

// --- CASE and calls ----------------------------------------------------------------------------------

void X86Target::SaveSelector() { Emit({0x50}); }          // push eax
void X86Target::ReloadSelector() { Emit({0x58, 0x50}); }  // pop eax; push eax
void X86Target::DropSelector() { Emit({0x58}); }          // pop eax
void X86Target::DropSelectors(int count) { Unwind(count); }
void X86Target::ArgValue(Val) { Emit({0x50}); }  // push eax

void X86Target::ArgAddress(uint8_t p) {
  UseParam(p, 1);  // the routine's descriptor names the extent it needs
  if (!Shared()) {
    Emit({0x68});  // push imm32 (below 2 GiB on x86-64: zero in the upper half)
    EmitField(Field::Param, p);
  } else if (long_) {
    EmitOp({0x8B}, rSI, TableEntry(p));  // mov esi, [rdi + 4p]
    Emit({0x56});                        // push rsi
  } else {
    EmitOp({0xFF}, 6, TableEntry(p));  // push dword [edi + 4p]
  }
}

void X86Target::ArgFloat() {
  Emit({0x51});                     // push ecx
  EmitOp({0xD9}, 3, Mem::At(rSP));  // fstp dword [esp]
}

// An element or character by reference (an ElemRefKind): its address is pushed as the next argument.
void X86Target::ArgElement(uint8_t kind, uint8_t p) {
  if (kind == erChar) {
    // The routine may write through the character: the text may be shared.
    if (long_) {
      Emit({0x50, 0x52});  // push rax: the index; push rdx
    } else {
      Emit({0x50});  // push eax: the index
    }
    ParamAddressTo(rAX, p, 4);
    CallRoutine(kRoutineStrUnique);
    if (long_) Emit({0x5A});  // pop rdx
    Emit({0x58});             // pop eax
    CharAddress(p, rAX);
  } else {
    ElementAddress(p, rAX, kind == erByte ? 1 : kind == erWord ? 2 : 4);
    if (kind == erVector) EmitOp({0x8B}, rCX, Mem::At(rCX));  // mov ecx, [ecx]: the block it refers to
  }
  Emit({0x51});  // push ecx
}

void X86Target::Call(int routine, const STProcDesc&, Result result, CallFrame& frame) {
  std::vector<ArgClass>& args = frame.args;
  int temp = -1;
  if (result == Result::String) {
    temp = Temporary();
    args.push_back(ArgClass::StringResult);
  }
  CallLayout layout;
  const std::string problem = PlaceCall(args, layout);
  if (!problem.empty()) {
    std::string text = problem;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(routine));
    vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
  }
  NoteCall(routine, args);
  // Trailing register arguments come off the top, the last pushed first.
  const int slot = long_ ? 8 : 4;
  int onStack = layout.pushed;
  for (int i = int(args.size()) - 1; i >= 0 && layout.pushed - onStack < layout.popped; --i) {
    const CallLayout::Place& place = layout.args[size_t(i)];
    if (place.slot < 0) continue;
    ZUL_ASSERT(place.reg >= 0 && place.slot == onStack - 1);
    Emit({uint8_t(0x58 + place.reg)});  // pop reg
    --onStack;
  }
  // Register arguments below the stack arguments are read where they are.
  for (size_t i = 0; i < args.size(); ++i) {
    const CallLayout::Place& place = layout.args[i];
    if (place.reg < 0 || place.slot < 0 || place.slot >= onStack) continue;
    const int32_t disp = slot * (onStack - 1 - place.slot);
    ZUL_ASSERT(long_ || disp < 128);
    EmitOp({0x8B}, uint8_t(place.reg), Mem::At(rSP, disp));  // mov reg, [esp + disp]
  }
  if (temp >= 0) SlotAddressTo(uint8_t(layout.args.back().reg), temp);
  CallRoutine(routine);
  for (int i = 0; i < layout.stalePops; ++i) Emit({0x59});  // pop ecx

  if (result == Result::String) {
    SlotOp({0x8B}, rAX, temp);  // mov eax, [temporary]
  } else if (result != Result::Word) {
    Reload();  // a word is in EAX; a Float in ST(0)
  }
}

// --- strings -----------------------------------------------------------------------------------------

void X86Target::LoadString(uint8_t p) { ParamOp({0x8B}, rAX, p, 4); }  // mov eax, [p]: the handle

void X86Target::LoadText(std::string_view text) {
  if (text.empty()) {
    Emit({0xB8});
    Emit32(0);  // mov eax, 0
    return;
  }
  auto it = literals_.begin();
  while (it != literals_.end() && it->second != text) ++it;
  if (it == literals_.end()) {
    const int slot = NewSlot(0);
    it = literals_.emplace(it, slot, std::string(text));
  }
  SlotOp({0x8B}, rAX, it->first);  // mov eax, [slot]
}

void X86Target::StoreString(uint8_t p, bool keep) {
  Emit({0x89, 0xC2});  // mov edx, eax
  ParamAddressTo(rAX, p, 4);
  CallRoutine(kRoutineStrAssign);
  if (keep) Emit({0x89, 0xD0});  // mov eax, edx
}

void X86Target::Concat() {
  Emit({0x89, 0xC1, 0x5A});  // mov ecx, eax; pop edx
  const int temp = Temporary();
  SlotAddressTo(rAX, temp);
  CallRoutine(kRoutineStrConcat);  // it empties the temporary first
  SlotOp({0x8B}, rAX, temp);
}

// --- Booleans and integers ---------------------------------------------------------------------------

void X86Target::LoadBool(uint8_t p) { ParamOp({0x8A}, rAX, p, 1); }  // mov al, [p]
void X86Target::Not() { Emit({0x83, 0xF0, 0x01}); }                  // xor eax, 1
void X86Target::NotInt() { Emit({0xF7, 0xD0}); }                     // not eax

void X86Target::LoadBoolConst(bool value) {
  Emit({0x31, 0xC0});  // xor eax, eax
  if (value) IncDec(rAX, false);
}

void X86Target::LoadInt(uint8_t p, IntType type) {
  switch (type) {
    case IntType::Long: ParamOp({0x8B}, rAX, p, 4); break;        // mov eax, [p]
    case IntType::Word: ParamOp({0x0F, 0xB7}, rAX, p, 2); break;  // movzx eax, word [p]
    case IntType::Int: ParamOp({0x0F, 0xBF}, rAX, p, 2); break;   // movsx eax, word [p]
    case IntType::Byte: ParamOp({0x0F, 0xB6}, rAX, p, 1); break;  // movzx eax, byte [p]
  }
}

void X86Target::LoadIntConst(int32_t value) {
  Emit({0xB8});
  Emit32(uint32_t(value));  // mov eax, imm32
}

void X86Target::StoreInt(uint8_t p, IntType type) {
  switch (type) {
    case IntType::Long: ParamOp({0x89}, rAX, p, 4); break;  // mov [p], eax
    case IntType::Word:
    case IntType::Int: ParamOp({0x66, 0x89}, rAX, p, 2); break;  // mov [p], ax
    case IntType::Byte: ParamOp({0x88}, rAX, p, 1); break;       // mov [p], al
  }
}

void X86Target::StoreEdge(uint8_t p) {
  ParamOp({0x66, 0x8B}, rCX, p, 2);  // mov cx, [p]
  Emit({0x20, 0xE9,                  // and cl, ch
        0x20, 0xC1,                  // and cl, al
        0x88, 0xC5,                  // mov ch, al
        0x88, 0xC8});                // mov al, cl
  ParamOp({0x66, 0x89}, rCX, p, 2);  // mov [p], cx
}

// The index on top becomes bit [index] of parameter p.
void X86Target::LoadBit(uint8_t p) {
  CheckIndex32(rAX);
  ParamOp({0x0F, 0xA3}, rAX, p, 4);  // bt [p], eax
  Emit({0x0F, kSetb, 0xC0});         // setc al
}

void X86Target::StoreBit(uint8_t p, bool indexOnTop) {
  if (indexOnTop) {
    Emit({0x89, 0xC1});  // mov ecx, eax
    Reload();
  } else {
    Emit({0x59});  // pop ecx
  }
  CheckIndex32(rCX);
  Emit({0x84, 0xC0});  // test al, al
  const size_t toClear = JumpRel32({0x0F, kJe});
  ParamOp({0x0F, 0xAB}, rCX, p, 4);  // bts [p], ecx
  const size_t toEnd = JumpRel32({0xE9});
  PatchRel32(toClear, code_.size());
  ParamOp({0x0F, 0xB3}, rCX, p, 4);  // btr [p], ecx
  PatchRel32(toEnd, code_.size());
}

void X86Target::Logical(Logic op, const Operand& right) {
  static constexpr uint8_t kMem[] = {0x22, 0x0A, 0x32};  // op al, [p]
  static constexpr uint8_t kReg[] = {0x21, 0x09, 0x31};  // op eax, ecx
  if (right.kind == Operand::Kind::Param) {
    ParamOp({kMem[int(op)]}, rAX, right.param, 1);
  } else {
    Emit({0x59, kReg[int(op)], ModRM(3, rCX, rAX)});  // pop ecx: the left operand
  }
}

// ADD, SUB, AND, OR, XOR: `memOpcode eax, [p]`, `81 /immReg eax, imm32` (83 for imm8), or the register
// form on ECX (left) and EAX (right).
void X86Target::IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode, const Operand& right) {
  switch (right.kind) {
    case Operand::Kind::Param: ParamOp({memOpcode}, rAX, right.param, 4); break;
    case Operand::Kind::Imm:
      EmitImm({0x83, ModRM(3, immReg, rAX)}, {0x81, ModRM(3, immReg, rAX)}, right.imm);
      break;
    default:
      Emit({0x59});  // pop ecx
      if (regOpcode == 0x29) {
        Emit({0x29, ModRM(3, rAX, rCX), 0x89, ModRM(3, rCX, rAX)});  // sub ecx, eax; mov eax, ecx
      } else {
        Emit({regOpcode, ModRM(3, rCX, rAX)});  // op eax, ecx
      }
  }
}

void X86Target::IntArith(IntOp op, const Operand& right) {
  switch (op) {
    case IntOp::Add: IntBinary(0x03, 0, 0x01, right); break;
    case IntOp::Sub: IntBinary(0x2B, 5, 0x29, right); break;
    case IntOp::And: IntBinary(0x23, 4, 0x21, right); break;
    case IntOp::Or: IntBinary(0x0B, 1, 0x09, right); break;
    case IntOp::Xor: IntBinary(0x33, 6, 0x31, right); break;
    case IntOp::Mul:
      if (right.kind == Operand::Kind::Param) {
        ParamOp({0x0F, 0xAF}, rAX, right.param, 4);  // imul eax, [p]
      } else if (right.kind == Operand::Kind::Imm) {
        EmitImm({0x6B, 0xC0}, {0x69, 0xC0}, right.imm);  // imul eax, eax, imm
      } else {
        Emit({0x59, 0x0F, 0xAF, ModRM(3, rAX, rCX)});  // pop ecx; imul eax, ecx
      }
      break;
    case IntOp::Div:
    case IntOp::Mod: Divide(op == IntOp::Mod, right); break;
  }
}

void X86Target::IntCompare(Cond cond, const Operand& right) {
  switch (right.kind) {
    case Operand::Kind::Param: ParamOp({0x3B}, rAX, right.param, 4); break;                // cmp eax, [p]
    case Operand::Kind::Imm: EmitImm({0x83, ModRM(3, 7, rAX)}, {0x3D}, right.imm); break;  // cmp eax, imm
    default: Emit({0x59, 0x39, ModRM(3, rAX, rCX)});  // pop ecx; cmp ecx, eax
  }
  Emit({0x0F, kSetInt[int(cond)], ModRM(3, 0, rAX)});
}

void X86Target::ForNext(uint8_t p) {
  ParamOp({0x66, 0xFF}, 0, p, 2);  // inc word [p]
  SpillPending();
  ParamOp({0x0F, 0xBF}, rAX, p, 2);  // movsx eax, word [p]
}

// --- Floats ------------------------------------------------------------------------------------------

int X86Target::FloatConstant(uint32_t bits) { return NewSlot(bits); }
void X86Target::LoadFloat(const Operand& from) { EmitOp({0xD9}, 0, RightMem(from)); }    // fld dword [m]
void X86Target::StoreFloat(uint8_t p, bool pop) { ParamOp({0xD9}, pop ? 3 : 2, p, 4); }  // fst(p) dword [p]
void X86Target::DropFloat() { Emit({0xDD, 0xD8}); }  // fstp st(0): a real pop, unlike ffree

void X86Target::StoreFloatResult() {
  ParamOp({0xD9}, 3, 0, 4);  // fstp dword [p0]
  Emit({0x9B});              // fwait
}

void X86Target::StoreBoolResult() { ParamOp({0x88}, rAX, 0, 1); }  // mov [p0], al

void X86Target::LoadIntAsFloat(uint8_t p, IntType type) {
  switch (type) {
    case IntType::Long: ParamOp({0xDB}, 0, p, 4); break;  // fild dword [p]
    case IntType::Int: ParamOp({0xDF}, 0, p, 2); break;   // fild word [p]
    default: {
      // zero-extended through the machine stack; EAX may hold a live value
      const bool word = type == IntType::Word;
      ParamOp({0x0F, uint8_t(word ? 0xB7 : 0xB6)}, rCX, p, word ? 2 : 1);  // movzx ecx, [p]
      Emit({0x51});                                                        // push ecx
      EmitOp({0xDB}, 0, Mem::At(rSP));                                     // fild dword [esp]
      Emit({0x59});                                                        // pop ecx
    }
  }
}

void X86Target::IntToFloat() {
  Emit({0x50});                     // push eax
  EmitOp({0xDB}, 0, Mem::At(rSP));  // fild dword [esp]
  Unwind(1);
  Reload();
}

void X86Target::FloatArith(FloatOp op, const Operand& right) {
  static constexpr uint8_t kMemReg[] = {0, 4, 1, 6};  // fadd, fsub, fmul, fdiv [m]
  // faddp st(1), st; st(1) := st(1) - st, pop; fmulp; st(1) := st(1) / st, pop
  static constexpr uint8_t kPop[] = {0xC1, 0xE9, 0xC9, 0xF9};
  const bool divide = op == FloatOp::Div;
  if (!right.OnStack()) {
    const Mem m = RightMem(right);
    if (divide) CheckFloatDivisor(&m, right);
    EmitOp({0xD8}, kMemReg[int(op)], m);
  } else {
    if (divide) CheckFloatDivisor(nullptr, right);
    Emit({0xDE, kPop[int(op)]});
  }
}

// Compares ST(0) with the right operand in memory (fcomp) or ST(1) with ST(0) (fcompp, the condition
// reversed). An unordered result (a NaN) is a fault, as the x87 invalid-operation exception would have
// been.
void X86Target::FloatCompare(Cond cond, const Operand& right) {
  uint8_t setcc = kSetFloat[int(cond)];
  if (!right.OnStack()) {
    EmitOp({0xD8}, 3, RightMem(right));  // fcomp dword [m]
  } else {
    Emit({0xDE, 0xD9});  // fcompp
    setcc = kSetFloatSwapped[int(cond)];
  }
  SpillPending();
  Emit({0xDF, 0xE0, 0x9E});  // fnstsw ax; sahf
  FaultJump(kJp, Fault::FloatCompare);
  Emit({0x0F, setcc, ModRM(3, 0, rAX)});
}

// --- elements ----------------------------------------------------------------------------------------

void X86Target::LoadFloatElement(uint8_t p) {
  ElementAddress(p, rAX, 4);
  EmitOp({0xD9}, 0, Mem::At(rCX));  // fld dword [ecx]
  Reload();
}

void X86Target::StoreFloatElement(uint8_t p, bool pop, Origin) {
  ElementAddress(p, rAX, 4);
  EmitOp({0xD9}, pop ? 3 : 2, Mem::At(rCX));  // fst(p) dword [ecx]
  Reload();
}

void X86Target::LoadElement(uint8_t p, ElemType type) {
  switch (type) {
    case ElemType::Bool:
      ElementAddress(p, rAX, 1);
      EmitOp({0x8A}, rAX, Mem::At(rCX));  // mov al, [ecx]
      break;
    case ElemType::Int:
      ElementAddress(p, rAX, 2);
      EmitOp({0x0F, 0xBF}, rAX, Mem::At(rCX));  // movsx eax, word [ecx]
      break;
    case ElemType::String:
      ElementAddress(p, rAX, 4);
      EmitOp({0x8B}, rAX, Mem::At(rCX));  // mov eax, [ecx]
      break;
  }
}

void X86Target::StoreElement(uint8_t p, ElemType type, bool indexOnTop) {
  if (indexOnTop && p == kPushedVector) {
    // value, vector, index: the vector goes back on top for the element address
    Emit({0x89, 0xC2, 0x59, 0x58, 0x51});  // mov edx, eax; pop ecx; pop eax; push ecx
  } else if (indexOnTop) {
    Emit({0x89, 0xC2});  // mov edx, eax
    Reload();
  } else {
    Emit({0x5A});  // pop edx: the index
  }
  const bool byte = type == ElemType::Bool;
  ElementAddress(p, rDX, byte ? 1 : 2);
  if (byte) {
    EmitOp({0x88}, rAX, Mem::At(rCX));  // mov [ecx], al
  } else {
    EmitOp({0x66, 0x89}, rAX, Mem::At(rCX));  // mov [ecx], ax
  }
}

void X86Target::StoreStringElement(uint8_t p, bool keep) {
  Emit({0x5A});  // pop edx: the index
  ElementAddress(p, rDX, 4);
  Emit({0x89, 0xC2, 0x89, 0xC8});  // mov edx, eax; mov eax, ecx
  CallRoutine(kRoutineStrAssign);
  if (keep) Emit({0x89, 0xD0});  // mov eax, edx
}

void X86Target::LoadChar(uint8_t p) {
  CharAddress(p, rAX);
  EmitOp({0x0F, 0xB6}, rAX, Mem::At(rCX));  // movzx eax, byte [ecx]
}

void X86Target::StoreChar(uint8_t p) {
  Emit({0x5A, 0x50, 0x52});  // pop edx: the index; push eax; push edx
  ParamAddressTo(rAX, p, 4);
  CallRoutine(kRoutineStrUnique);  // the text may be shared
  Emit({0x5A, 0x58});              // pop edx; pop eax
  CharAddress(p, rDX);
  EmitOp({0x88}, rAX, Mem::At(rCX));  // mov [ecx], al
}

// The vector that element [inner index] of reference vector p refers to waits on the machine stack for
// the element operation that follows; the outer index, computed first, comes back into EAX.
void X86Target::PushElementVector(uint8_t p) {
  ElementAddress(p, rAX, 4);
  EmitOp({0x8B}, rCX, Mem::At(rCX));  // mov ecx, [ecx]
  Reload();
  Emit({0x51});  // push ecx
}

// --- the i386 target ---------------------------------------------------------------------------------

// The stored image: addresses filled by linking from the link list, faults as interrupts at the end of
// the code proper, the pool after it.
class I386Target final : public X86Target {
public:
  I386Target() : X86Target(false) {}

  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool shared) { Walk(byteCode, mode, shared); }
  void ClearOutput() {
    out_.clear();
    links_.clear();
  }

  std::vector<uint8_t> out_;
  std::vector<uint16_t> links_;
  std::map<size_t, size_t> divideAt_;
  int indexExit_ = -1, floatExit_ = -1;

private:
  const char* Name() const override { return "i386"; }

  void Begin() override {
    X86Target::Begin();
    entries_.clear();
    indexFaults_.clear();
    floatFaults_.clear();
    divideAt_.clear();
    indexExit_ = floatExit_ = -1;
    if (Shared()) Emit({0x57, 0x56, 0x89, 0xC7});  // push edi; push esi; mov edi, eax
  }

  // The return, the fault exits, then the pool and the link list.
  void End() override {
    if (Shared()) Emit({0x5E, 0x5F});  // pop esi; pop edi
    Emit({0xC3});
    if (!indexFaults_.empty()) {
      LandHere(indexFaults_);
      indexExit_ = int(code_.size());
      Emit({0xCD, kIndexFaultVector});
    }
    if (!floatFaults_.empty()) {
      LandHere(floatFaults_);
      floatExit_ = int(code_.size());
      Emit({0xCD, kFloatFaultVector});
    }

    // Code proper, then the pool; the link list starts with the pool start. Padding the code proper to
    // a multiple of 4 keeps the slots aligned (images are page-aligned).
    while (code_.size() % 4) code_.push_back(0xCC);
    const size_t poolStart = code_.size();
    ZUL_ASSERT(poolStart + 4 * pool_.size() <= 0xFFFF);
    out_ = code_;
    for (uint32_t v : pool_)
      for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
    for (const auto& [slot, text] : literals_) {
      ZUL_ASSERT(out_.size() + 1 + text.size() <= 0xFFFF);
      entries_.emplace_back(int16_t(StringLink(slot)), uint16_t(out_.size()));
      out_.push_back(uint8_t(text.size()));
      out_.insert(out_.end(), text.begin(), text.end());
    }
    links_.clear();
    links_.push_back(uint16_t(poolStart));
    for (auto [kind, offset] : entries_) {
      links_.push_back(uint16_t(kind));
      links_.push_back(offset);
    }
  }

  // A 32-bit field that linking fills, with its entry in the link list.
  void EmitField(Field field, int arg) override {
    const size_t site = code_.size();
    ZUL_ASSERT(site + 4 <= 0xFFFF);
    const int kind = field == Field::Param          ? ParamLink(arg)
                     : field == Field::Slot         ? SlotLink(arg)
                     : field == Field::VectorOffset ? RoutineLink(kVectorElemEntry)
                                                    : RoutineLink(arg);
    entries_.emplace_back(int16_t(kind), uint16_t(site));
    Emit32(0);
  }

  void FaultJump(uint8_t jcc, Fault fault) override {
    (fault == Fault::Index ? indexFaults_ : floatFaults_).push_back(JumpRel32({0x0F, jcc}));
  }

  void CheckJump(int64_t rel) override {
    constexpr int64_t kMaxJump = 32766;
    ZUL_ASSERT_MSG(rel <= kMaxJump && rel >= -kMaxJump, "Слишком длинный переход для WIN32");
  }

  // idiv traps on a zero divisor and on INT_MIN / -1; its offset is where the fault is reported.
  void Divide(bool modulo, const Operand& right) override {
    switch (right.kind) {
      case Operand::Kind::Param: {
        Emit({0x99});  // cdq
        const Mem m = ParamMem(right.param, 4);
        divideAt_[Pc()] = code_.size();
        EmitOp({0xF7}, 7, m);  // idiv dword [p]
        break;
      }
      case Operand::Kind::Imm:
        Emit({0xB9});
        Emit32(uint32_t(right.imm));  // mov ecx, imm
        Emit({0x99});                 // cdq
        divideAt_[Pc()] = code_.size();
        Emit({0xF7, 0xF9});  // idiv ecx
        break;
      default:
        Emit({0x59, 0x91, 0x99});  // pop ecx; xchg eax, ecx; cdq
        divideAt_[Pc()] = code_.size();
        Emit({0xF7, 0xF9});  // idiv ecx
    }
    if (modulo) Emit({0x89, 0xD0});  // mov eax, edx
  }

  std::vector<std::pair<int16_t, uint16_t>> entries_;
  std::vector<size_t> indexFaults_, floatFaults_;
};

TQVComp32::TQVComp32() : target_(std::make_unique<I386Target>()) {}
TQVComp32::~TQVComp32() = default;

void TQVComp32::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool /*softReal*/) {
  target_->Generate(byteCode, mode, sharedCode);
}

void TQVComp32::SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
  target_->SetRoutineDescriptors(std::move(lookup));
}

void TQVComp32::ClearOutput() { target_->ClearOutput(); }
const std::vector<uint8_t>& TQVComp32::Code() const { return target_->out_; }
const std::vector<uint16_t>& TQVComp32::Links() const { return target_->links_; }
const std::vector<int>& TQVComp32::OffsetsOfByteCode() const { return target_->OffsetsOfByteCode(); }
const std::map<size_t, size_t>& TQVComp32::DivideSites() const { return target_->divideAt_; }
int TQVComp32::IndexFaultExit() const { return target_->indexExit_; }
int TQVComp32::FloatFaultExit() const { return target_->floatExit_; }

}  // namespace calc
