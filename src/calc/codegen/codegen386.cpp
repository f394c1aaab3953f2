#include "calc/codegen/codegen386.h"

#include <cstring>
#include <string>

#include "calc/front/bytecode.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr size_t kMaxJump = 32766;
constexpr size_t kMaxPoolSlots = 255;
const char* const kJumpTooLong = "Слишком длинный переход для WIN32";

// Register numbers in ModRM.
constexpr uint8_t rEAX = 0, rECX = 1, rEDX = 2, rESP = 4, rEBP = 5, rESI = 6, rEDI = 7;

uint8_t ModRM(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod << 6 | reg << 3 | rm); }

bool FitsInt8(int32_t v) { return v >= -128 && v <= 127; }

// setcc second bytes.
constexpr uint8_t kSete = 0x94, kSetne = 0x95, kSetb = 0x92, kSetae = 0x93, kSetbe = 0x96, kSeta = 0x97,
                  kSetl = 0x9C, kSetge = 0x9D, kSetle = 0x9E, kSetg = 0x9F;

[[noreturn]] void Unhandled(Op op) {
  const std::string text = std::string("i386 code generator: no handler for opcode ") + OpName(op);
  vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
}

}  // namespace

void TQVComp32::ClearOutput() {
  out_.clear();
  links_.clear();
}

void TQVComp32::Reset() {
  code_.clear();
  entries_.clear();
  pool_.clear();
  nativeAt_.assign(bcSize_ + 1, -1);
  openJumps_.clear();
  exitJumps_.clear();
  loops_.clear();
  indexFaults_.clear();
  floatFaults_.clear();
  divideAt_.clear();
  indexExit_ = floatExit_ = -1;
  live_ = floats_ = caseSaved_ = 0;
  calls_.clear();
  literalSlots_.clear();
  literals_.clear();
  tempsInUse_.clear();
  tempsFree_.clear();
  defer_ = Defer::None;
  done_ = false;
  pushedVectors_ = 0;
}

// --- emitting ----------------------------------------------------------------------------------------

void TQVComp32::Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }

void TQVComp32::Emit32(uint32_t v) {
  for (int i = 0; i < 4; ++i) code_.push_back(uint8_t(v >> (8 * i)));
}

void TQVComp32::AddLink(int kind, size_t site) {
  ZUL_ASSERT(site + 4 <= 0xFFFF);
  entries_.emplace_back(int16_t(kind), uint16_t(site));
}

void TQVComp32::EmitLinked(int kind) {
  AddLink(kind, code_.size());
  Emit32(0);
}

void TQVComp32::EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32,
                        int32_t v) {
  if (FitsInt8(v)) {
    Emit(form8);
    Emit({uint8_t(v)});
  } else {
    Emit(form32);
    Emit32(uint32_t(v));
  }
}

// The one encoder of memory operands.
void TQVComp32::EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m) {
  Emit(opcode);
  switch (m.form) {
    case Mem::Form::Linked:
      Emit({ModRM(0, reg, rEBP)});  // mod 0 with r/m EBP: a bare 32-bit address
      EmitLinked(m.link);
      return;
    case Mem::Form::Base:
      ZUL_ASSERT(m.base != rEBP);  // [EBP] has no form without a displacement
      Emit({ModRM(0, reg, m.base)});
      break;
    case Mem::Form::BaseDisp: Emit({ModRM(FitsInt8(m.disp) ? 1 : 2, reg, m.base)}); break;
    case Mem::Form::BaseIndex: {
      ZUL_ASSERT(m.base != rEBP && m.index != rESP);
      const uint8_t ss = m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
      Emit({ModRM(0, reg, rESP), uint8_t(ss << 6 | m.index << 3 | m.base)});
      return;
    }
  }
  if (m.base == rESP) Emit({0x24});  // SIB: ESP as the base, no index
  if (m.form == Mem::Form::BaseDisp) {
    if (FitsInt8(m.disp)) {
      Emit({uint8_t(m.disp)});
    } else {
      Emit32(uint32_t(m.disp));
    }
  }
}

TQVComp32::Mem TQVComp32::TableEntry(uint8_t p) { return Mem::At(rEDI, int32_t(4 * p)); }

void TQVComp32::ParamAddress(std::initializer_list<uint8_t> immOpcode, uint8_t memOpcode, uint8_t memReg,
                             uint8_t p) {
  if (shared_) {
    EmitOp({memOpcode}, memReg, TableEntry(p));
  } else {
    Emit(immOpcode);
    EmitLinked(ParamLink(p));
  }
}

TQVComp32::Mem TQVComp32::ParamMem(uint8_t p) {
  if (!shared_) return Mem::Linked(ParamLink(p));
  EmitOp({0x8B}, rESI, TableEntry(p));  // mov esi, [edi + 4p]
  return Mem::At(rESI);
}

void TQVComp32::SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot) {
  EmitOp(opcode, reg, Mem::Linked(SlotLink(slot)));
}

TQVComp32::Mem TQVComp32::DeferredMem() {
  ZUL_ASSERT(defer_ == Defer::Param || defer_ == Defer::Slot);
  return defer_ == Defer::Param ? ParamMem(deferParam_) : Mem::Linked(SlotLink(deferSlot_));
}

size_t TQVComp32::JumpRel32(std::initializer_list<uint8_t> opcode) {
  Emit(opcode);
  const size_t site = code_.size();
  Emit32(0);
  return site;
}

void TQVComp32::PatchRel32(size_t site, size_t target) {
  const int64_t rel = int64_t(target) - int64_t(site + 4);
  ZUL_ASSERT_MSG(rel <= int64_t(kMaxJump) && rel >= -int64_t(kMaxJump), kJumpTooLong);
  const uint32_t v = uint32_t(int32_t(rel));
  std::memcpy(&code_[site], &v, 4);
}

void TQVComp32::Land(std::vector<size_t>& sites) {
  for (size_t s : sites) PatchRel32(s, code_.size());
  sites.clear();
}

// --- the value stacks --------------------------------------------------------------------------------

// A new value goes into EAX; a live one moves to the machine stack first.
void TQVComp32::PushLive() {
  if (live_ > 0) Emit({0x50});  // push eax
  ++live_;
}

// The top value is consumed; the next one, if any, comes back into EAX.
void TQVComp32::DropTop() {
  ZUL_ASSERT(live_ > 0);
  if (--live_ > 0) Emit({0x58});  // pop eax
}

// The left operand of a binary operator into ECX (the right one is in EAX).
void TQVComp32::PopLeft() {
  ZUL_ASSERT(live_ >= 2);
  Emit({0x59});  // pop ecx
  --live_;
}

uint8_t TQVComp32::Param() {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  ZUL_ASSERT_MSG(p != kPushedVector, "i386 code generator: vector reference without an element operation");
  return p;
}

uint8_t TQVComp32::ElemParam() {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  CheckVectorParam(p);
  return p;
}

void TQVComp32::CheckVectorParam(uint8_t p) {
  ZUL_ASSERT_MSG(p != kPushedVector || pushedVectors_ > 0,
                 "i386 code generator: vector reference without an element operation");
}

// A load directly followed by an operator that takes a memory or immediate operand emits nothing; the
// operator uses the operand itself.
TQVComp32::Defer TQVComp32::DeferOperand(bool floatOperand) {
  if (next_ >= bcSize_) return Defer::None;
  const Op nextOp = Op(bc_[next_] & 0x7F);
  const Op op = Op(bc_[pc_] & 0x7F);
  if (floatOperand) {
    const bool takes = (nextOp >= Op::ADDF && nextOp <= Op::DIVF) || (nextOp >= Op::EQF && nextOp <= Op::LEF);
    if (!takes) return Defer::None;
    return op == Op::LOADF ? Defer::Param : Defer::Slot;
  }
  if (op == Op::LOADB)
    return nextOp == Op::AND || nextOp == Op::OR || nextOp == Op::XOR ? Defer::Param : Defer::None;
  const bool takes = (nextOp >= Op::ADDI && nextOp <= Op::MODI) || nextOp == Op::ANDI || nextOp == Op::ORI ||
                     nextOp == Op::XORI || (nextOp >= Op::EQI && nextOp <= Op::LEI);
  if (!takes) return Defer::None;
  return op == Op::LOADL ? Defer::Param : Defer::Imm;
}

// ADDI, SUBI, ANDI, ORI, XORI: `memOpcode eax, [p]`, `81 /immReg eax, imm32` (83 for imm8), or the
// register form on ECX (left) and EAX (right).
void TQVComp32::IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode) {
  switch (defer_) {
    case Defer::Param: ParamOp({memOpcode}, rEAX, deferParam_); break;
    case Defer::Imm:
      EmitImm({0x83, ModRM(3, immReg, rEAX)}, {0x81, ModRM(3, immReg, rEAX)}, deferImm_);
      break;
    default:
      PopLeft();
      if (regOpcode == 0x29) {
        Emit({0x29, ModRM(3, rEAX, rECX), 0x89, ModRM(3, rECX, rEAX)});  // sub ecx, eax; mov eax, ecx
      } else {
        Emit({regOpcode, ModRM(3, rECX, rEAX)});  // op eax, ecx
      }
  }
  defer_ = Defer::None;
}

void TQVComp32::IntCompare(uint8_t setcc) {
  switch (defer_) {
    case Defer::Param:
      ParamOp({0x3B}, rEAX, deferParam_);  // cmp eax, [p]
      break;
    case Defer::Imm: EmitImm({0x83, ModRM(3, 7, rEAX)}, {0x3D}, deferImm_); break;  // cmp eax, imm
    default: PopLeft(); Emit({0x39, ModRM(3, rEAX, rECX)});                         // cmp ecx, eax
  }
  defer_ = Defer::None;
  Emit({0x0F, setcc, ModRM(3, 0, rEAX)});
}

void TQVComp32::FloatArith(uint8_t memReg, uint8_t popOpcode) {
  ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
  if (defer_ != Defer::None) {
    EmitOp({0xD8}, memReg, DeferredMem());
  } else {
    Emit({0xDE, popOpcode});
  }
  --floats_;
  defer_ = Defer::None;
}

// Compares ST(0) with the deferred operand (fcomp) or ST(1) with ST(0) (fcompp, the condition reversed).
// An unordered result (a NaN) is a fault, as the x87 invalid-operation exception would have been.
void TQVComp32::FloatCompare(uint8_t setccDirect, uint8_t setccSwapped) {
  uint8_t setcc = setccDirect;
  ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
  if (defer_ != Defer::None) {
    EmitOp({0xD8}, 3, DeferredMem());  // fcomp dword [m]
  } else {
    Emit({0xDE, 0xD9});  // fcompp
    setcc = setccSwapped;
  }
  floats_ -= 2;
  defer_ = Defer::None;
  PushLive();
  Emit({0xDF, 0xE0, 0x9E});                         // fnstsw ax; sahf
  floatFaults_.push_back(JumpRel32({0x0F, 0x8A}));  // jp
  Emit({0x0F, setcc, ModRM(3, 0, rEAX)});
}

// reg holds a 1-based bit index: make it 0-based, or fault outside 1-32.
void TQVComp32::CheckIndex32(uint8_t reg) {
  Emit({uint8_t(0x48 + reg)});                      // dec reg
  Emit({0x83, ModRM(3, 7, reg), 31});               // cmp reg, 31
  indexFaults_.push_back(JumpRel32({0x0F, 0x87}));  // ja
}

// The index on top becomes bit [index] of parameter p.
void TQVComp32::LoadBit(uint8_t p) {
  CheckIndex32(rEAX);
  ParamOp({0x0F, 0xA3}, rEAX, p);  // bt [p], eax
  Emit({0x0F, kSetb, 0xC0});       // setc al
}

// A formula term starts with a bit or element: it replaces the current Boolean, which computing the
// index moved to the machine stack.
void TQVComp32::DropSavedValue() {
  if (live_ >= 2) {
    EmitOp({0x8D}, rESP, Mem::At(rESP, 4));  // lea esp, [esp + 4]
    --live_;
  }
}

// --- calls and strings --------------------------------------------------------------------------------

std::string PlaceCall(const std::vector<ArgClass>& args, CallLayout& layout) {
  static const int kRegs[] = {rEAX, rEDX, rECX};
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

void TQVComp32::CallRoutine(int number) {
  ZUL_ASSERT(number >= 0 && number < kMaxRoutines);
  Emit({0xE8});
  EmitLinked(RoutineLink(number));
}

void TQVComp32::ParamAddressTo(uint8_t reg, uint8_t p) {
  if (p == kPushedVector) {
    ZUL_ASSERT(pushedVectors_ > 0);
    Emit({uint8_t(0x58 + reg)});  // pop reg
    --pushedVectors_;
    return;
  }
  ParamAddress({uint8_t(0xB8 + reg)}, 0x8B, reg, p);  // mov reg, imm32 / mov reg, [edi + 4p]
}

void TQVComp32::SlotAddressTo(uint8_t reg, int slot) {
  Emit({uint8_t(0xB8 + reg)});
  EmitLinked(SlotLink(slot));
}

int TQVComp32::NewSlot(uint32_t value) {
  ZUL_ASSERT_MSG(pool_.size() < kMaxPoolSlots, "i386 code generator: range error (more than 255 constants)");
  pool_.push_back(value);
  return int(pool_.size() - 1);
}

int TQVComp32::Temporary() {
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

void TQVComp32::ReleaseTemporaries() {
  for (int slot : tempsInUse_) {
    SlotAddressTo(rEAX, slot);
    CallRoutine(kRoutineStrRelease);
    tempsFree_.push_back(slot);
  }
  tempsInUse_.clear();
}

void TQVComp32::Call(int n, int routine) {
  ZUL_ASSERT(!calls_.empty() && live_ == 0);
  CallFrame frame = std::move(calls_.back());
  calls_.pop_back();
  ZUL_ASSERT(int(frame.args.size()) == n);
  ZUL_ASSERT_MSG(bool(routines_), "i386 code generator: no routine descriptors");
  const STProcDesc* desc = routines_(routine);
  ZUL_ASSERT_MSG(desc && !desc->params.empty(), "i386 code generator: unknown routine");
  const int result = desc->params[0].refKind;
  int temp = -1;
  if (result == rkString) {
    temp = Temporary();
    frame.args.push_back(ArgClass::StringResult);
  }
  CallLayout layout;
  const std::string problem = PlaceCall(frame.args, layout);
  if (!problem.empty()) {
    std::string text = problem;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(routine));
    vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
  }
  // Trailing register arguments come off the top, the last pushed first.
  int onStack = layout.pushed;
  for (int i = int(frame.args.size()) - 1; i >= 0 && layout.pushed - onStack < layout.popped; --i) {
    const CallLayout::Place& place = layout.args[i];
    if (place.slot < 0) continue;
    ZUL_ASSERT(place.reg >= 0 && place.slot == onStack - 1);
    Emit({uint8_t(0x58 + place.reg)});  // pop reg
    --onStack;
  }
  // Register arguments below the stack arguments are read where they are.
  for (size_t i = 0; i < frame.args.size(); ++i) {
    const CallLayout::Place& place = layout.args[i];
    if (place.reg < 0 || place.slot < 0 || place.slot >= onStack) continue;
    const int32_t disp = 4 * (onStack - 1 - place.slot);
    ZUL_ASSERT(disp < 128);
    EmitOp({0x8B}, uint8_t(place.reg), Mem::At(rESP, disp));  // mov reg, [esp + disp]
  }
  if (temp >= 0) SlotAddressTo(uint8_t(layout.args.back().reg), temp);
  CallRoutine(routine);
  for (int i = 0; i < layout.stalePops; ++i) Emit({0x59});  // pop ecx

  live_ = frame.savedLive;
  const bool blockCompared =
      result == rkAnyBlock && next_ < bcSize_ && Op(bc_[next_] & 0x7F) == Op::CALL_RESULT;
  if ((result >= rkBoolean && result <= rkLong) || result == rkBooleanOrNumber || blockCompared) {
    ++live_;  // in EAX; a saved value is already on the machine stack
  } else if (result == rkString) {
    SlotOp({0x8B}, rEAX, temp);  // mov eax, [temporary]
    ++live_;
  } else {
    if (result == rkFloat) ++floats_;  // in ST(0)
    if (live_ > 0) Emit({0x58});       // the saved value back into EAX
  }
}

// ECX := the address of element [index] of vector p; the 1-based index is in indexReg (EAX or EDX) and
// becomes 0-based. Outside 1..count: the index fault.
void TQVComp32::ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale) {
  ParamAddressTo(rECX, p);
  Emit({0x81, 0xC1});  // add ecx, imm32: entry 21
  EmitLinked(RoutineLink(kVectorElemEntry));
  Emit({uint8_t(0x48 + indexReg)});                           // dec index
  EmitOp({0x3B}, indexReg, Mem::At(rECX, 4));                 // cmp index, [ecx + 4]: the count
  indexFaults_.push_back(JumpRel32({0x0F, 0x83}));            // jae
  EmitOp({0x8B}, rECX, Mem::At(rECX));                        // mov ecx, [ecx]
  EmitOp({0x8D}, rECX, Mem::Indexed(rECX, indexReg, scale));  // lea ecx, [ecx + index*scale]
}

// ECX := the address of character [index] of string p (its handle's text); nil and 1..length checked.
void TQVComp32::CharAddress(uint8_t p, uint8_t indexReg) {
  ParamOp({0x8B}, rECX, p);                               // mov ecx, [p]: the handle
  Emit({uint8_t(0x48 + indexReg)});                       // dec index
  Emit({0x85, 0xC9});                                     // test ecx, ecx
  indexFaults_.push_back(JumpRel32({0x0F, 0x84}));        // jz: empty
  EmitOp({0x3B}, indexReg, Mem::At(rECX, -4));            // cmp index, [ecx - 4]: the length
  indexFaults_.push_back(JumpRel32({0x0F, 0x83}));        // jae
  EmitOp({0x8D}, rECX, Mem::Indexed(rECX, indexReg, 1));  // lea ecx, [ecx + index]
}

// The vector that element [inner index] of reference vector p refers to, pushed for the element
// operation that follows; the outer index, computed first, comes back into EAX.
void TQVComp32::PushElementVector(uint8_t k, uint8_t p) {
  ZUL_ASSERT(k == erVector && live_ >= 2 && p != kPushedVector);
  ElementAddress(p, rEAX, 4);
  EmitOp({0x8B}, rECX, Mem::At(rECX));  // mov ecx, [ecx]
  Emit({0x58, 0x51});                   // pop eax; push ecx
  --live_;
  ++pushedVectors_;
}

// An element or character by reference (k an ElemRefKind): its address is pushed as the call's next
// argument.
void TQVComp32::ElementArgument(uint8_t k, uint8_t p) {
  ZUL_ASSERT(live_ == 1);
  CheckVectorParam(p);
  ZUL_ASSERT(k <= erChar);
  if (k == erChar) {
    // The routine may write through the character: the text may be shared.
    Emit({0x50});  // push eax: the index
    ParamAddressTo(rEAX, p);
    CallRoutine(kRoutineStrUnique);
    Emit({0x58});  // pop eax
    CharAddress(p, rEAX);
  } else {
    ElementAddress(p, rEAX, k == erByte ? 1 : k == erWord ? 2 : 4);
    if (k == erVector)
      EmitOp({0x8B}, rECX, Mem::At(rECX));  // mov ecx, [ecx]: the block the element refers to
  }
  live_ = 0;
  Emit({0x51});  // push ecx
  calls_.back().args.push_back(ArgClass::Ref);
}

// --- the pass ----------------------------------------------------------------------------------------

void TQVComp32::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool /*softReal*/) {
  ZUL_ASSERT(mode != 0);
  bc_ = byteCode.data();
  bcSize_ = byteCode.size();
  shared_ = sharedCode;
  mode_ = mode;
  Reset();
  if (shared_) Emit({0x57, 0x56, 0x89, ModRM(3, rEAX, rEDI)});  // push edi; push esi; mov edi, eax

  pc_ = 0;
  while (!done_) {
    ZUL_ASSERT_MSG(pc_ < bcSize_, "i386 code generator: byte code without END");
    const size_t n = InstructionSize(bc_, bcSize_, pc_);
    ZUL_ASSERT_MSG(n != 0, "i386 code generator: malformed instruction");
    nativeAt_[pc_] = int(code_.size());
    next_ = pc_ + n;
    Step();
    pc_ = next_;
  }
  ZUL_ASSERT_MSG(defer_ == Defer::None && openJumps_.empty() && exitJumps_.empty() && loops_.empty() &&
                     caseSaved_ == 0 && calls_.empty() && pushedVectors_ == 0,
                 "i386 code generator: construct left open");
  Finish();
}

// The result, the return, the fault exits, then the pool and the link list.
void TQVComp32::Finish() {
  switch (mode_) {
    case rmFloat:  // into parameter 0
      ZUL_ASSERT(floats_ == 1);
      ParamOp({0xD9}, 3, 0);  // fstp dword [p0]
      Emit({0x9B});           // fwait
      floats_ = 0;
      break;
    case rmBoolean:
      ZUL_ASSERT(live_ == 1);
      ParamOp({0x88}, rEAX, 0);  // mov [p0], al
      live_ = 0;
      break;
    case rmProgram: break;
    case rmFormula:  // its last value is dropped
      if (live_ > 0) DropTop();
      break;
    default: ZUL_ASSERT_MSG(false, ("i386 code generator: result mode " + std::to_string(mode_)).c_str());
  }
  ZUL_ASSERT_MSG(live_ == 0 && floats_ == 0, "i386 code generator: values left on a stack");
  if (shared_) Emit({0x5E, 0x5F});  // pop esi; pop edi
  Emit({0xC3});

  if (!indexFaults_.empty()) {
    Land(indexFaults_);
    indexExit_ = int(code_.size());
    Emit({0xCD, kIndexFaultVector});
  }
  if (!floatFaults_.empty()) {
    Land(floatFaults_);
    floatExit_ = int(code_.size());
    Emit({0xCD, kFloatFaultVector});
  }

  // Code proper, then the pool; the link list starts with the pool start. Padding the code proper to a
  // multiple of 4 keeps the slots aligned (images are page-aligned).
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

void TQVComp32::Step() {
  const Op op = Op(bc_[pc_] & 0x7F);
  const uint8_t* a = bc_ + pc_ + 1;
  if (StepControl(op) || StepLoops(op, a) || StepCase(op, a) || StepCalls(op, a) || StepStrings(op, a) ||
      StepBooleans(op) || StepIntegers(op, a) || StepFloats(op, a) || StepElements(op, a))
    return;
  Unhandled(op);
}

// The end of the program and of statements, branches and joins.
bool TQVComp32::StepControl(Op op) {
  switch (op) {
    case Op::END:
      Land(exitJumps_);
      ReleaseTemporaries();
      done_ = true;
      break;
    case Op::END_STMT: ReleaseTemporaries(); break;
    case Op::EXIT: exitJumps_.push_back(JumpRel32({0xE9})); break;
    case Op::JMPF:
      ZUL_ASSERT(live_ > 0);
      Emit({0x84, 0xC0});  // test al, al
      DropTop();
      openJumps_.push_back(JumpRel32({0x0F, 0x84}));  // jz
      break;
    case Op::JMP: {
      ZUL_ASSERT(!openJumps_.empty());
      const size_t own = JumpRel32({0xE9});
      PatchRel32(openJumps_.back(), code_.size());
      openJumps_.back() = own;
      break;
    }
    case Op::LABEL:
      ZUL_ASSERT(!openJumps_.empty());
      PatchRel32(openJumps_.back(), code_.size());
      openJumps_.pop_back();
      break;
    case Op::JOINI:
      // The other branch computes its own value into the same place.
      ZUL_ASSERT(live_ > 0);
      --live_;
      break;
    case Op::JOINF:
      ZUL_ASSERT(floats_ > 0);
      --floats_;
      break;
    default: return false;
  }
  return true;
}

bool TQVComp32::StepLoops(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOOP: {
      const uint16_t dist = uint16_t(a[0] | a[1] << 8);
      ZUL_ASSERT(dist <= next_);
      const int head = nativeAt_[next_ - dist];
      ZUL_ASSERT_MSG(head >= 0, "i386 code generator: loop head inside an instruction");
      PatchRel32(JumpRel32({0xE9}), size_t(head));
      break;
    }
    case Op::FOR_BEGIN: loops_.emplace_back(); break;
    case Op::FOR_NEXT: {
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().continues);
      const uint8_t p = Param();
      ParamOp({0x66, 0xFF}, 0, p);  // inc word [p]
      PushLive();
      ParamOp({0x0F, 0xBF}, rEAX, p);  // movsx eax, word [p]
      break;
    }
    case Op::FOR_END:
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().breaks);
      loops_.pop_back();
      break;
    case Op::BREAK:
    case Op::CONTINUE: {
      ZUL_ASSERT(a[0] < loops_.size());
      Loop& loop = loops_[a[0]];
      (op == Op::BREAK ? loop.breaks : loop.continues).push_back(JumpRel32({0xE9}));
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp32::StepCase(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CASE_BEGIN:
      ZUL_ASSERT(live_ > 0);
      Emit({0x50});  // push eax: the selector is saved, and stays in EAX for the first test
      --live_;
      ++caseSaved_;
      break;
    case Op::CASE_TEST:
      ZUL_ASSERT(caseSaved_ > 0);
      if (a[0] != 1) {
        ZUL_ASSERT(live_ == 0);
        Emit({0x58, 0x50});  // pop eax; push eax
      }
      ++live_;
      break;
    case Op::CASE_END:
      ZUL_ASSERT(caseSaved_ > 0 && live_ == 0);
      Emit({0x58});  // pop eax
      --caseSaved_;
      break;
    default: return false;
  }
  return true;
}

bool TQVComp32::StepCalls(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CALL_BEGIN:
      ZUL_ASSERT(defer_ == Defer::None);
      if (live_ > 0) Emit({0x50});  // push eax
      calls_.push_back({live_, {}});
      live_ = 0;
      break;
    case Op::ARG_REF:
      ZUL_ASSERT(!calls_.empty());
      ParamAddress({0x68}, 0xFF, 6, Param());  // push imm32 / push dword [edi + 4p]
      calls_.back().args.push_back(ArgClass::Ref);
      break;
    case Op::ARG_INT:
    case Op::ARG_BOOL:
    case Op::ARG_STR:
      ZUL_ASSERT(!calls_.empty() && live_ == 1);
      Emit({0x50});  // push eax
      live_ = 0;
      calls_.back().args.push_back(ArgClass::Value);
      break;
    case Op::ARG_FLOAT:
      ZUL_ASSERT(!calls_.empty() && floats_ > 0);
      Emit({0x51});                      // push ecx
      EmitOp({0xD9}, 3, Mem::At(rESP));  // fstp dword [esp]
      --floats_;
      calls_.back().args.push_back(ArgClass::Float);
      break;
    case Op::ARG_FLOAT_FPU:
      ZUL_ASSERT(!calls_.empty() && floats_ > 0);
      --floats_;  // the routine's stub takes it off the x87 stack
      calls_.back().args.push_back(ArgClass::FloatFpu);
      break;
    case Op::CALL: Call(a[0], a[1]); break;
    case Op::CALL_RESULT: break;  // the call counted the block as an integer already
    default: return false;
  }
  return true;
}

bool TQVComp32::StepStrings(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADS:
      PushLive();
      ParamOp({0x8B}, rEAX, Param());  // mov eax, [p]: the string's handle
      break;
    case Op::CONSTS: {
      const std::string text(reinterpret_cast<const char*>(a + 1), a[0]);
      PushLive();
      if (text.empty()) {
        Emit({0xB8});
        Emit32(0);  // mov eax, 0
        break;
      }
      auto it = literalSlots_.find(text);
      if (it == literalSlots_.end()) {
        it = literalSlots_.emplace(text, NewSlot(0)).first;
        literals_.emplace_back(it->second, text);
      }
      SlotOp({0x8B}, rEAX, it->second);  // mov eax, [slot]
      break;
    }
    case Op::STORES:
    case Op::STORES_POP:
      ZUL_ASSERT(live_ > 0);
      Emit({0x89, 0xC2});  // mov edx, eax
      ParamAddressTo(rEAX, Param());
      CallRoutine(kRoutineStrAssign);
      if (op == Op::STORES) {
        Emit({0x89, 0xD0});  // mov eax, edx
      } else {
        DropTop();
      }
      break;
    case Op::CONCAT: {
      ZUL_ASSERT(live_ >= 2);
      Emit({0x89, 0xC1, 0x5A});  // mov ecx, eax; pop edx
      --live_;
      const int temp = Temporary();
      SlotAddressTo(rEAX, temp);
      CallRoutine(kRoutineStrConcat);  // it empties the temporary first
      SlotOp({0x8B}, rEAX, temp);
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp32::StepBooleans(Op op) {
  switch (op) {
    case Op::LOADB:
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        deferParam_ = Param();
        break;
      }
      PushLive();
      ParamOp({0x8A}, rEAX, Param());  // mov al, [p]
      break;
    case Op::LOADB_NEW:
      if (live_ == 0) live_ = 1;
      ParamOp({0x8A}, rEAX, Param());
      break;
    case Op::STOREB:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x88}, rEAX, Param());  // mov [p], al
      break;
    case Op::PUSHB:
      ZUL_ASSERT(live_ > 0);
      Emit({0x50});
      ++live_;
      break;
    case Op::DROPB: DropTop(); break;
    case Op::TRUE:
    case Op::FALSE:
      PushLive();
      Emit({0x31, 0xC0});                // xor eax, eax
      if (op == Op::TRUE) Emit({0x40});  // inc eax
      break;
    case Op::AND:
    case Op::OR:
    case Op::XOR: {
      const uint8_t memOpcode = op == Op::AND ? 0x22 : op == Op::OR ? 0x0A : 0x32;  // op al, [p]
      const uint8_t regOpcode = op == Op::AND ? 0x21 : op == Op::OR ? 0x09 : 0x31;  // op eax, ecx
      if (defer_ == Defer::Param) {
        ParamOp({memOpcode}, rEAX, deferParam_);
        defer_ = Defer::None;
      } else {
        PopLeft();
        Emit({regOpcode, ModRM(3, rECX, rEAX)});
      }
      break;
    }
    case Op::NOT:
      Emit({0x83, 0xF0, 0x01});  // xor eax, 1
      break;
    case Op::STOREB_EDGE: {
      ZUL_ASSERT(live_ > 0);
      const uint8_t p = Param();
      ParamOp({0x66, 0x8B}, rECX, p);  // mov cx, [p]
      Emit({0x20, 0xE9,                // and cl, ch
            0x20, 0xC1,                // and cl, al
            0x88, 0xC5,                // mov ch, al
            0x88, 0xC8});              // mov al, cl
      ParamOp({0x66, 0x89}, rECX, p);  // mov [p], cx
      break;
    }
    case Op::LOADBIT:
      // The index is on top; it becomes the bit.
      ZUL_ASSERT(live_ > 0);
      LoadBit(Param());
      break;
    case Op::LOADBIT_NEW:
      ZUL_ASSERT(live_ > 0);
      LoadBit(Param());
      DropSavedValue();
      break;
    case Op::STOREBIT: {
      // Stack: index, value (top) -- in a logic formula value, index (top). The index is consumed, the
      // value stays.
      const uint8_t p = Param();
      ZUL_ASSERT(live_ >= 2);
      if (mode_ == rmFormula) {
        Emit({0x89, 0xC1, 0x58});  // mov ecx, eax; pop eax
      } else {
        Emit({0x59});  // pop ecx
      }
      --live_;
      CheckIndex32(rECX);
      Emit({0x84, 0xC0});  // test al, al
      const size_t toClear = JumpRel32({0x0F, 0x84});
      ParamOp({0x0F, 0xAB}, rECX, p);  // bts [p], ecx
      const size_t toEnd = JumpRel32({0xE9});
      PatchRel32(toClear, code_.size());
      ParamOp({0x0F, 0xB3}, rECX, p);  // btr [p], ecx
      PatchRel32(toEnd, code_.size());
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp32::StepIntegers(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADL:
    case Op::CONSTI:
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        if (op == Op::LOADL) {
          deferParam_ = Param();
        } else {
          std::memcpy(&deferImm_, a, 4);
        }
        break;
      }
      PushLive();
      if (op == Op::LOADL) {
        ParamOp({0x8B}, rEAX, Param());  // mov eax, [p]
      } else {
        Emit({0xB8});
        Emit32(uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24));
      }
      break;
    case Op::LOADW:
      PushLive();
      ParamOp({0x0F, 0xB7}, rEAX, Param());  // movzx eax, word [p]
      break;
    case Op::LOADI:
      PushLive();
      ParamOp({0x0F, 0xBF}, rEAX, Param());  // movsx eax, word [p]
      break;
    case Op::LOADBY:
      PushLive();
      ParamOp({0x0F, 0xB6}, rEAX, Param());  // movzx eax, byte [p]
      break;
    case Op::STOREL:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x89}, rEAX, Param());
      break;
    case Op::STOREI:
    case Op::STOREW:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x66, 0x89}, rEAX, Param());
      break;
    case Op::STOREBY:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x88}, rEAX, Param());
      break;
    case Op::DROP: {
      const int n = a[0];
      const bool runTimeOnly = a[1] == kDropSelectors;
      ZUL_ASSERT(n >= 1 && n <= 64);
      if (runTimeOnly) {
        // Control leaves the construct: the CASE selectors saved on the machine stack go.
        ZUL_ASSERT(live_ == 0 && n <= caseSaved_);
        Emit({0x83, 0xC4, uint8_t(4 * n)});  // add esp, 4n
        break;
      }
      ZUL_ASSERT(live_ >= n);
      if (n > 1) Emit({0x83, 0xC4, uint8_t(4 * (n - 1))});
      live_ -= n - 1;
      DropTop();
      break;
    }
    case Op::ADDI: IntBinary(0x03, 0, 0x01); break;
    case Op::SUBI: IntBinary(0x2B, 5, 0x29); break;
    case Op::ANDI: IntBinary(0x23, 4, 0x21); break;
    case Op::ORI: IntBinary(0x0B, 1, 0x09); break;
    case Op::XORI: IntBinary(0x33, 6, 0x31); break;
    case Op::MULI:
      if (defer_ == Defer::Param) {
        ParamOp({0x0F, 0xAF}, rEAX, deferParam_);  // imul eax, [p]
      } else if (defer_ == Defer::Imm) {
        EmitImm({0x6B, 0xC0}, {0x69, 0xC0}, deferImm_);  // imul eax, eax, imm
      } else {
        PopLeft();
        Emit({0x0F, 0xAF, ModRM(3, rEAX, rECX)});  // imul eax, ecx
      }
      defer_ = Defer::None;
      break;
    case Op::DIVI:
    case Op::MODI:
      if (defer_ == Defer::Param) {
        Emit({0x99});  // cdq
        const Mem m = ParamMem(deferParam_);
        divideAt_[pc_] = code_.size();
        EmitOp({0xF7}, 7, m);  // idiv dword [p]
      } else if (defer_ == Defer::Imm) {
        Emit({0xB9});
        Emit32(uint32_t(deferImm_));  // mov ecx, imm
        Emit({0x99});                 // cdq
        divideAt_[pc_] = code_.size();
        Emit({0xF7, 0xF9});  // idiv ecx
      } else {
        PopLeft();
        Emit({0x91, 0x99});  // xchg eax, ecx; cdq
        divideAt_[pc_] = code_.size();
        Emit({0xF7, 0xF9});  // idiv ecx
      }
      defer_ = Defer::None;
      if (op == Op::MODI) Emit({0x89, 0xD0});  // mov eax, edx
      break;
    case Op::NOTI:
      Emit({0xF7, 0xD0});  // not eax
      break;
    case Op::EQI: IntCompare(kSete); break;
    case Op::NEI: IntCompare(kSetne); break;
    case Op::GTI: IntCompare(kSetg); break;
    case Op::GEI: IntCompare(kSetge); break;
    case Op::LTI: IntCompare(kSetl); break;
    case Op::LEI: IntCompare(kSetle); break;
    default: return false;
  }
  return true;
}

bool TQVComp32::StepFloats(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADF:
    case Op::CONSTF: {
      int slot = -1;
      if (op == Op::CONSTF) slot = NewSlot(uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24));
      ++floats_;
      if ((defer_ = DeferOperand(true)) != Defer::None) {
        if (op == Op::LOADF) {
          deferParam_ = Param();
        } else {
          deferSlot_ = slot;
        }
        break;
      }
      if (op == Op::LOADF) {
        ParamOp({0xD9}, 0, Param());  // fld dword [p]
      } else {
        SlotOp({0xD9}, 0, slot);
      }
      break;
    }
    case Op::LOADL_F:
      ++floats_;
      ParamOp({0xDB}, 0, Param());  // fild dword [p]
      break;
    case Op::LOADI_F:
      ++floats_;
      ParamOp({0xDF}, 0, Param());  // fild word [p]
      break;
    case Op::LOADW_F:
    case Op::LOADBY_F:
      ++floats_;
      // zero-extended through the machine stack; EAX may hold a live value
      ParamOp({0x0F, uint8_t(op == Op::LOADW_F ? 0xB7 : 0xB6)}, rECX, Param());  // movzx ecx, [p]
      Emit({0x51});                                                              // push ecx
      EmitOp({0xDB}, 0, Mem::At(rESP));                                          // fild dword [esp]
      Emit({0x59});                                                              // pop ecx
      break;
    case Op::ITOF:
      ZUL_ASSERT(live_ > 0);
      ++floats_;
      Emit({0x50});                      // push eax
      EmitOp({0xDB}, 0, Mem::At(rESP));  // fild dword [esp]
      Emit({0x83, 0xC4, 0x04});          // add esp, 4
      DropTop();
      break;
    case Op::STOREF:
      ZUL_ASSERT(floats_ > 0);
      ParamOp({0xD9}, 2, Param());  // fst dword [p]
      break;
    case Op::STOREF_POP:
      ZUL_ASSERT(floats_ > 0);
      ParamOp({0xD9}, 3, Param());  // fstp dword [p]
      --floats_;
      break;
    case Op::DROPF:
      ZUL_ASSERT(floats_ > 0);
      Emit({0xDD, 0xD8});  // fstp st(0): a real pop, unlike ffree
      --floats_;
      break;
    case Op::ADDF: FloatArith(0, 0xC1); break;  // fadd [m] / faddp st(1), st
    case Op::SUBF: FloatArith(4, 0xE9); break;  // fsub [m] / st(1) := st(1) - st, pop
    case Op::MULF: FloatArith(1, 0xC9); break;
    case Op::DIVF: FloatArith(6, 0xF9); break;  // fdiv [m] / st(1) := st(1) / st, pop
    case Op::FCMP: break;                       // the comparison saves a live value itself
    case Op::EQF: FloatCompare(kSete, kSete); break;
    case Op::NEF: FloatCompare(kSetne, kSetne); break;
    case Op::GTF: FloatCompare(kSeta, kSetb); break;
    case Op::GEF: FloatCompare(kSetae, kSetbe); break;
    case Op::LTF: FloatCompare(kSetb, kSeta); break;
    case Op::LEF: FloatCompare(kSetbe, kSetae); break;
    default: return false;
  }
  return true;
}

// Elements and characters: the index is compiled before the value.
bool TQVComp32::StepElements(Op op, const uint8_t* a) {
  const Mem atEcx = Mem::At(rECX);
  switch (op) {
    case Op::LOADF_ELEM:
      ElementAddress(ElemParam(), rEAX, 4);
      EmitOp({0xD9}, 0, atEcx);  // fld dword [ecx]
      ++floats_;
      DropTop();
      break;
    case Op::STOREF_ELEM:
    case Op::STOREF_ELEM_POP:
      ZUL_ASSERT(floats_ > 0);
      ElementAddress(ElemParam(), rEAX, 4);
      if (op == Op::STOREF_ELEM) {
        EmitOp({0xD9}, 2, atEcx);  // fst dword [ecx]
      } else {
        EmitOp({0xD9}, 3, atEcx);  // fstp dword [ecx]
        --floats_;
      }
      DropTop();
      break;
    case Op::LOADB_ELEM:
    case Op::LOADB_ELEM_NEW:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 1);
      EmitOp({0x8A}, rEAX, atEcx);  // mov al, [ecx]
      if (op == Op::LOADB_ELEM_NEW) DropSavedValue();
      break;
    case Op::LOADI_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 2);
      EmitOp({0x0F, 0xBF}, rEAX, atEcx);  // movsx eax, word [ecx]
      break;
    case Op::LOADS_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 4);
      EmitOp({0x8B}, rEAX, atEcx);  // mov eax, [ecx]
      break;
    case Op::LOADCHAR:
      ZUL_ASSERT(live_ > 0);
      CharAddress(Param(), rEAX);
      EmitOp({0x0F, 0xB6}, rEAX, atEcx);  // movzx eax, byte [ecx]
      break;
    case Op::STOREB_ELEM:
    case Op::STOREI_ELEM: {
      ZUL_ASSERT(live_ >= 2);
      const uint8_t p = ElemParam();
      if (mode_ == rmFormula && p == kPushedVector) {
        // value, vector, index: the vector goes back on top for the element address
        Emit({0x89, 0xC2, 0x59, 0x58, 0x51});  // mov edx, eax; pop ecx; pop eax; push ecx
      } else if (mode_ == rmFormula) {
        Emit({0x89, 0xC2, 0x58});  // mov edx, eax; pop eax: a formula computes the index last
      } else {
        Emit({0x5A});  // pop edx: the index
      }
      --live_;
      ElementAddress(p, rEDX, op == Op::STOREB_ELEM ? 1 : 2);
      if (op == Op::STOREB_ELEM) {
        EmitOp({0x88}, rEAX, atEcx);  // mov [ecx], al
      } else {
        EmitOp({0x66, 0x89}, rEAX, atEcx);  // mov [ecx], ax
      }
      break;
    }
    case Op::STORES_ELEM:
    case Op::STORES_ELEM_POP:
      ZUL_ASSERT(live_ >= 2);
      Emit({0x5A});  // pop edx: the index
      --live_;
      ElementAddress(ElemParam(), rEDX, 4);
      Emit({0x89, 0xC2, 0x89, 0xC8});  // mov edx, eax; mov eax, ecx
      CallRoutine(kRoutineStrAssign);
      if (op == Op::STORES_ELEM) {
        Emit({0x89, 0xD0});  // mov eax, edx
      } else {
        DropTop();
      }
      break;
    case Op::STORECHAR: {
      ZUL_ASSERT(live_ >= 2);
      const uint8_t p = Param();
      Emit({0x5A});  // pop edx: the index
      --live_;
      Emit({0x50, 0x52});  // push eax; push edx
      ParamAddressTo(rEAX, p);
      CallRoutine(kRoutineStrUnique);  // the text may be shared
      Emit({0x5A, 0x58});              // pop edx; pop eax
      CharAddress(p, rEDX);
      EmitOp({0x88}, rEAX, atEcx);  // mov [ecx], al
      break;
    }
    case Op::ARG_ELEM_REF:
      // In a call's arguments an element by reference; elsewhere the vector an element of a reference
      // vector designates, for the element operation that follows.
      if (live_ >= 2 || calls_.empty()) {
        PushElementVector(a[0], a[1]);
      } else {
        ElementArgument(a[0], a[1]);
      }
      break;
    default: return false;
  }
  return true;
}

}  // namespace calc
