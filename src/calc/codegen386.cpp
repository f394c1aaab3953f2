#include "calc/codegen386.h"

#include <cstring>
#include <string>

#include "calc/bytecode.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr size_t kMaxJump = 32766;
constexpr size_t kMaxPoolSlots = 255;
const char* const kJumpTooLong = "Слишком длинный переход для WIN32";

// Register numbers in ModRM.
constexpr uint8_t rEAX = 0, rECX = 1, rEDX = 2, rESI = 6;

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
  live_ = floats_ = caseSaved_ = 0;
  calls_.clear();
  literalSlots_.clear();
  literals_.clear();
  tempsInUse_.clear();
  tempsFree_.clear();
  defer_ = Defer::None;
  done_ = false;
  pushedVector_ = false;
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

void TQVComp32::MemOp(std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t p) {
  if (shared_) {
    // mov esi, [edi + 4p]
    const uint32_t d = 4u * p;
    if (d < 128) {
      Emit({0x8B, ModRM(1, rESI, 7), uint8_t(d)});
    } else {
      Emit({0x8B, ModRM(2, rESI, 7)});
      Emit32(d);
    }
    Emit(opcode);
    Emit({ModRM(0, reg, rESI)});
  } else {
    Emit(opcode);
    Emit({ModRM(0, reg, 5)});
    AddLink(p, code_.size());
    Emit32(0);
  }
}

void TQVComp32::SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot) {
  Emit(opcode);
  Emit({ModRM(0, reg, 5)});
  AddLink(-slot - 1, code_.size());
  Emit32(0);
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
  ZUL_ASSERT_MSG(p != kPushedVector || pushedVector_,
                 "i386 code generator: vector reference without an element operation");
  return p;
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
    case Defer::Param: MemOp({memOpcode}, rEAX, deferParam_); break;
    case Defer::Imm:
      if (FitsInt8(deferImm_)) {
        Emit({0x83, ModRM(3, immReg, rEAX), uint8_t(deferImm_)});
      } else {
        Emit({0x81, ModRM(3, immReg, rEAX)});
        Emit32(uint32_t(deferImm_));
      }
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
      MemOp({0x3B}, rEAX, deferParam_);  // cmp eax, [p]
      break;
    case Defer::Imm:
      if (FitsInt8(deferImm_)) {
        Emit({0x83, ModRM(3, 7, rEAX), uint8_t(deferImm_)});
      } else {
        Emit({0x3D});
        Emit32(uint32_t(deferImm_));
      }
      break;
    default: PopLeft(); Emit({0x39, ModRM(3, rEAX, rECX)});  // cmp ecx, eax
  }
  defer_ = Defer::None;
  Emit({0x0F, setcc, ModRM(3, 0, rEAX)});
}

void TQVComp32::FloatArith(uint8_t memReg, uint8_t popOpcode) {
  ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
  if (defer_ == Defer::Param) {
    MemOp({0xD8}, memReg, deferParam_);
  } else if (defer_ == Defer::Slot) {
    SlotOp({0xD8}, memReg, deferSlot_);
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
  if (defer_ == Defer::Param) {
    MemOp({0xD8}, 3, deferParam_);  // fcomp dword [p]
  } else if (defer_ == Defer::Slot) {
    SlotOp({0xD8}, 3, deferSlot_);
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
  ZUL_ASSERT(number >= 0 && number < 128);
  Emit({0xE8});
  AddLink(256 + number, code_.size());
  Emit32(0);
}

void TQVComp32::ParamAddressTo(uint8_t reg, uint8_t p) {
  if (p == kPushedVector) {
    ZUL_ASSERT(pushedVector_);
    Emit({uint8_t(0x58 + reg)});  // pop reg
    pushedVector_ = false;
    return;
  }
  if (shared_) {
    const uint32_t d = 4u * p;
    if (d < 128) {
      Emit({0x8B, ModRM(1, reg, 7), uint8_t(d)});
    } else {
      Emit({0x8B, ModRM(2, reg, 7)});
      Emit32(d);
    }
  } else {
    Emit({uint8_t(0xB8 + reg)});
    AddLink(p, code_.size());
    Emit32(0);
  }
}

void TQVComp32::SlotAddressTo(uint8_t reg, int slot) {
  Emit({uint8_t(0xB8 + reg)});
  AddLink(-slot - 1, code_.size());
  Emit32(0);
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
  if (result == 12) {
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
    const uint32_t disp = 4u * uint32_t(onStack - 1 - place.slot);
    ZUL_ASSERT(disp < 128);
    Emit({0x8B, ModRM(1, uint8_t(place.reg), 4), 0x24, uint8_t(disp)});  // mov reg, [esp + disp]
  }
  if (temp >= 0) SlotAddressTo(uint8_t(layout.args.back().reg), temp);
  CallRoutine(routine);
  for (int i = 0; i < layout.stalePops; ++i) Emit({0x59});  // pop ecx

  live_ = frame.savedLive;
  const bool blockCompared = result == 1 && next_ < bcSize_ && Op(bc_[next_] & 0x7F) == Op::CALL_RESULT;
  if ((result >= 6 && result <= 10) || result == 13 || blockCompared) {
    ++live_;  // in EAX; a saved value is already on the machine stack
  } else if (result == 12) {
    SlotOp({0x8B}, rEAX, temp);  // mov eax, [temporary]
    ++live_;
  } else {
    if (result == 11) ++floats_;  // in ST(0)
    if (live_ > 0) Emit({0x58});  // the saved value back into EAX
  }
}

// ECX := the address of element [index] of vector p; the 1-based index is in indexReg (EAX or EDX) and
// becomes 0-based. Outside 1..count: the index fault.
void TQVComp32::ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale) {
  ParamAddressTo(rECX, p);
  Emit({0x81, 0xC1});  // add ecx, imm32: entry 21
  AddLink(256 + kRoutineVectorOffset, code_.size());
  Emit32(0);
  Emit({uint8_t(0x48 + indexReg)});                 // dec index
  Emit({0x3B, ModRM(1, indexReg, rECX), 0x04});     // cmp index, [ecx + 4]: the count
  indexFaults_.push_back(JumpRel32({0x0F, 0x83}));  // jae
  Emit({0x8B, 0x09});                               // mov ecx, [ecx]
  const uint8_t ss = scale == 4 ? 2 : scale == 2 ? 1 : 0;
  Emit({0x8D, ModRM(0, rECX, 4), uint8_t(ss << 6 | indexReg << 3 | rECX)});  // lea ecx, [ecx + index*scale]
}

// ECX := the address of character [index] of string p (its handle's text); nil and 1..length checked.
void TQVComp32::CharAddress(uint8_t p, uint8_t indexReg) {
  MemOp({0x8B}, rECX, p);                                          // mov ecx, [p]: the handle
  Emit({uint8_t(0x48 + indexReg)});                                // dec index
  Emit({0x85, 0xC9});                                              // test ecx, ecx
  indexFaults_.push_back(JumpRel32({0x0F, 0x84}));                 // jz: empty
  Emit({0x3B, ModRM(1, indexReg, rECX), 0xFC});                    // cmp index, [ecx - 4]: the length
  indexFaults_.push_back(JumpRel32({0x0F, 0x83}));                 // jae
  Emit({0x8D, ModRM(0, rECX, 4), uint8_t(indexReg << 3 | rECX)});  // lea ecx, [ecx + index]
}

// --- the pass ----------------------------------------------------------------------------------------

void TQVComp32::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool /*softReal*/) {
  ZUL_ASSERT(mode != 0);
  bc_ = byteCode.data();
  bcSize_ = byteCode.size();
  shared_ = sharedCode;
  mode_ = mode;
  Reset();
  if (shared_) Emit({0x57, 0x56, 0x89, ModRM(3, rEAX, 7)});  // push edi; push esi; mov edi, eax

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
                     caseSaved_ == 0 && calls_.empty() && !pushedVector_,
                 "i386 code generator: construct left open");

  switch (mode) {
    case 1:  // Float: into parameter 0
      ZUL_ASSERT(floats_ == 1);
      MemOp({0xD9}, 3, 0);  // fstp dword [p0]
      Emit({0x9B});         // fwait
      floats_ = 0;
      break;
    case 2:  // Boolean
      ZUL_ASSERT(live_ == 1);
      MemOp({0x88}, rEAX, 0);  // mov [p0], al
      live_ = 0;
      break;
    case 3: break;
    case 9:  // logic formula: its last value is dropped
      if (live_ > 0) DropTop();
      break;
    default: ZUL_ASSERT_MSG(false, ("i386 code generator: result mode " + std::to_string(mode)).c_str());
  }
  ZUL_ASSERT_MSG(live_ == 0 && floats_ == 0, "i386 code generator: values left on a stack");
  if (shared_) Emit({0x5E, 0x5F});  // pop esi; pop edi
  Emit({0xC3});

  if (!indexFaults_.empty()) {
    Land(indexFaults_);
    Emit({0xCD, kIndexFaultVector});
  }
  if (!floatFaults_.empty()) {
    Land(floatFaults_);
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
    entries_.emplace_back(int16_t(-256 - slot), uint16_t(out_.size()));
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
  switch (op) {
    case Op::END:
      Land(exitJumps_);
      ReleaseTemporaries();
      done_ = true;
      break;
    case Op::END_STMT: ReleaseTemporaries(); break;

    // calls
    case Op::CALL_BEGIN:
      ZUL_ASSERT(defer_ == Defer::None);
      if (live_ > 0) Emit({0x50});  // push eax
      calls_.push_back({live_, {}});
      live_ = 0;
      break;
    case Op::ARG_REF: {
      ZUL_ASSERT(!calls_.empty());
      const uint8_t p = Param();
      if (shared_) {
        const uint32_t d = 4u * p;
        if (d < 128) {
          Emit({0xFF, ModRM(1, 6, 7), uint8_t(d)});  // push dword [edi + d]
        } else {
          Emit({0xFF, ModRM(2, 6, 7)});
          Emit32(d);
        }
      } else {
        Emit({0x68});  // push imm32
        AddLink(p, code_.size());
        Emit32(0);
      }
      calls_.back().args.push_back(ArgClass::Ref);
      break;
    }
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
      Emit({0x51, 0xD9, 0x1C, 0x24});  // push ecx; fstp dword [esp]
      --floats_;
      calls_.back().args.push_back(ArgClass::Float);
      break;
    case Op::ARG_FLOAT_FPU:
      ZUL_ASSERT(!calls_.empty() && floats_ > 0);
      --floats_;  // the routine's stub takes it off the x87 stack
      calls_.back().args.push_back(ArgClass::FloatFpu);
      break;
    case Op::CALL: Call(a[0], a[1]); break;
    case Op::CALL_RESULT:
      break;  // the call counted the block as an integer already

    // strings
    case Op::LOADS:
      PushLive();
      MemOp({0x8B}, rEAX, Param());  // mov eax, [p]: the string's handle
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

    // Boolean values
    case Op::LOADB:
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        deferParam_ = Param();
        break;
      }
      PushLive();
      MemOp({0x8A}, rEAX, Param());  // mov al, [p]
      break;
    case Op::LOADB_NEW:
      if (live_ == 0) live_ = 1;
      MemOp({0x8A}, rEAX, Param());
      break;
    case Op::STOREB:
      ZUL_ASSERT(live_ > 0);
      MemOp({0x88}, rEAX, Param());  // mov [p], al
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
        MemOp({memOpcode}, rEAX, deferParam_);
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
      MemOp({0x66, 0x8B}, rECX, p);  // mov cx, [p]
      Emit({0x20, 0xE9,              // and cl, ch
            0x20, 0xC1,              // and cl, al
            0x88, 0xC5,              // mov ch, al
            0x88, 0xC8});            // mov al, cl
      MemOp({0x66, 0x89}, rECX, p);  // mov [p], cx
      break;
    }
    case Op::LOADBIT:
      // The index is on top; it becomes the bit.
      ZUL_ASSERT(live_ > 0);
      CheckIndex32(rEAX);
      MemOp({0x0F, 0xA3}, rEAX, Param());  // bt [p], eax
      Emit({0x0F, kSetb, 0xC0});           // setc al
      break;
    case Op::LOADBIT_NEW:
    case Op::LOADB_ELEM_NEW:
      // A formula term starts: the bit or element replaces the current Boolean, which computing the
      // index moved to the machine stack.
      ZUL_ASSERT(live_ > 0);
      if (op == Op::LOADBIT_NEW) {
        CheckIndex32(rEAX);
        MemOp({0x0F, 0xA3}, rEAX, Param());  // bt [p], eax
        Emit({0x0F, kSetb, 0xC0});           // setc al
      } else {
        ElementAddress(ElemParam(), rEAX, 1);
        Emit({0x8A, 0x01});  // mov al, [ecx]
      }
      if (live_ >= 2) {
        Emit({0x8D, 0x64, 0x24, 0x04});  // lea esp, [esp + 4]
        --live_;
      }
      break;
    case Op::STOREBIT: {
      // Stack: index, value (top) -- in a logic formula value, index (top). The index is consumed, the
      // value stays.
      const uint8_t p = Param();
      ZUL_ASSERT(live_ >= 2);
      if (mode_ == 9) {
        Emit({0x89, 0xC1, 0x58});  // mov ecx, eax; pop eax
      } else {
        Emit({0x59});  // pop ecx
      }
      --live_;
      CheckIndex32(rECX);
      Emit({0x84, 0xC0});  // test al, al
      const size_t toClear = JumpRel32({0x0F, 0x84});
      MemOp({0x0F, 0xAB}, rECX, p);  // bts [p], ecx
      const size_t toEnd = JumpRel32({0xE9});
      PatchRel32(toClear, code_.size());
      MemOp({0x0F, 0xB3}, rECX, p);  // btr [p], ecx
      PatchRel32(toEnd, code_.size());
      break;
    }

    // integer values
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
        MemOp({0x8B}, rEAX, Param());  // mov eax, [p]
      } else {
        Emit({0xB8});
        Emit32(uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24));
      }
      break;
    case Op::LOADW:
      PushLive();
      MemOp({0x0F, 0xB7}, rEAX, Param());  // movzx eax, word [p]
      break;
    case Op::LOADI:
      PushLive();
      MemOp({0x0F, 0xBF}, rEAX, Param());  // movsx eax, word [p]
      break;
    case Op::LOADBY:
      PushLive();
      MemOp({0x0F, 0xB6}, rEAX, Param());  // movzx eax, byte [p]
      break;
    case Op::STOREL:
      ZUL_ASSERT(live_ > 0);
      MemOp({0x89}, rEAX, Param());
      break;
    case Op::STOREI:
    case Op::STOREW:
      ZUL_ASSERT(live_ > 0);
      MemOp({0x66, 0x89}, rEAX, Param());
      break;
    case Op::STOREBY:
      ZUL_ASSERT(live_ > 0);
      MemOp({0x88}, rEAX, Param());
      break;
    case Op::DROP: {
      const int n = a[0];
      const bool runTimeOnly = a[1] == 1;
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
        MemOp({0x0F, 0xAF}, rEAX, deferParam_);  // imul eax, [p]
      } else if (defer_ == Defer::Imm) {
        if (FitsInt8(deferImm_)) {
          Emit({0x6B, 0xC0, uint8_t(deferImm_)});
        } else {
          Emit({0x69, 0xC0});
          Emit32(uint32_t(deferImm_));
        }
      } else {
        PopLeft();
        Emit({0x0F, 0xAF, ModRM(3, rEAX, rECX)});  // imul eax, ecx
      }
      defer_ = Defer::None;
      break;
    case Op::DIVI:
    case Op::MODI:
      if (defer_ == Defer::Param) {
        Emit({0x99});                   // cdq
        MemOp({0xF7}, 7, deferParam_);  // idiv dword [p]
      } else if (defer_ == Defer::Imm) {
        Emit({0xB9});
        Emit32(uint32_t(deferImm_));  // mov ecx, imm
        Emit({0x99, 0xF7, 0xF9});     // cdq; idiv ecx
      } else {
        PopLeft();
        Emit({0x91, 0x99, 0xF7, 0xF9});  // xchg eax, ecx; cdq; idiv ecx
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

    // Float values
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
        MemOp({0xD9}, 0, Param());  // fld dword [p]
      } else {
        SlotOp({0xD9}, 0, slot);
      }
      break;
    }
    case Op::LOADL_F:
      ++floats_;
      MemOp({0xDB}, 0, Param());  // fild dword [p]
      break;
    case Op::LOADI_F:
      ++floats_;
      MemOp({0xDF}, 0, Param());  // fild word [p]
      break;
    case Op::LOADW_F:
    case Op::LOADBY_F:
      ++floats_;
      // zero-extended through the machine stack; EAX may hold a live value
      MemOp({0x0F, uint8_t(op == Op::LOADW_F ? 0xB7 : 0xB6)}, rECX, Param());  // movzx ecx, [p]
      Emit({0x51, 0xDB, 0x04, 0x24, 0x59});  // push ecx; fild dword [esp]; pop ecx
      break;
    case Op::ITOF:
      ZUL_ASSERT(live_ > 0);
      ++floats_;
      Emit({0x50, 0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04});  // push eax; fild dword [esp]; add esp, 4
      DropTop();
      break;
    case Op::STOREF:
      ZUL_ASSERT(floats_ > 0);
      MemOp({0xD9}, 2, Param());  // fst dword [p]
      break;
    case Op::STOREF_POP:
      ZUL_ASSERT(floats_ > 0);
      MemOp({0xD9}, 3, Param());  // fstp dword [p]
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

    // control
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
      MemOp({0x66, 0xFF}, 0, p);  // inc word [p]
      PushLive();
      MemOp({0x0F, 0xBF}, rEAX, p);  // movsx eax, word [p]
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
    case Op::EXIT: exitJumps_.push_back(JumpRel32({0xE9})); break;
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

    // elements and characters: the index is compiled before the value
    case Op::LOADF_ELEM:
      ElementAddress(ElemParam(), rEAX, 4);
      Emit({0xD9, 0x01});  // fld dword [ecx]
      ++floats_;
      DropTop();
      break;
    case Op::STOREF_ELEM:
    case Op::STOREF_ELEM_POP:
      ZUL_ASSERT(floats_ > 0);
      ElementAddress(ElemParam(), rEAX, 4);
      if (op == Op::STOREF_ELEM) {
        Emit({0xD9, 0x11});  // fst dword [ecx]
      } else {
        Emit({0xD9, 0x19});  // fstp dword [ecx]
        --floats_;
      }
      DropTop();
      break;
    case Op::LOADB_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 1);
      Emit({0x8A, 0x01});  // mov al, [ecx]
      break;
    case Op::LOADI_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 2);
      Emit({0x0F, 0xBF, 0x01});  // movsx eax, word [ecx]
      break;
    case Op::LOADS_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rEAX, 4);
      Emit({0x8B, 0x01});  // mov eax, [ecx]
      break;
    case Op::LOADCHAR:
      ZUL_ASSERT(live_ > 0);
      CharAddress(Param(), rEAX);
      Emit({0x0F, 0xB6, 0x01});  // movzx eax, byte [ecx]
      break;
    case Op::STOREB_ELEM:
    case Op::STOREI_ELEM: {
      ZUL_ASSERT(live_ >= 2);
      const uint8_t p = ElemParam();
      if (mode_ == 9 && p == kPushedVector) {
        // value, vector, index: the vector goes back on top for the element address
        Emit({0x89, 0xC2, 0x59, 0x58, 0x51});  // mov edx, eax; pop ecx; pop eax; push ecx
      } else if (mode_ == 9) {
        Emit({0x89, 0xC2, 0x58});  // mov edx, eax; pop eax: a formula computes the index last
      } else {
        Emit({0x5A});  // pop edx: the index
      }
      --live_;
      ElementAddress(p, rEDX, op == Op::STOREB_ELEM ? 1 : 2);
      if (op == Op::STOREB_ELEM) {
        Emit({0x88, 0x01});  // mov [ecx], al
      } else {
        Emit({0x66, 0x89, 0x01});  // mov [ecx], ax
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
      Emit({0x88, 0x01});  // mov [ecx], al
      break;
    }
    case Op::ARG_ELEM_REF: {
      const uint8_t k = a[0];
      const uint8_t p = a[1];
      if (live_ >= 2 || calls_.empty()) {
        // The vector an element of a reference vector refers to, for the element operation that
        // follows; the outer index, computed first, comes back into EAX.
        ZUL_ASSERT(k == 3 && live_ >= 2 && !pushedVector_ && p != kPushedVector);
        ElementAddress(p, rEAX, 4);
        Emit({0x8B, 0x09, 0x58, 0x51});  // mov ecx, [ecx]; pop eax; push ecx
        --live_;
        pushedVector_ = true;
        break;
      }
      ZUL_ASSERT(live_ == 1);
      ZUL_ASSERT_MSG(p != kPushedVector || pushedVector_,
                     "i386 code generator: vector reference without an element operation");
      ZUL_ASSERT(k <= 4);
      if (k == 4) {
        CharAddress(p, rEAX);
      } else {
        ElementAddress(p, rEAX, k == 0 ? 1 : k == 1 ? 2 : 4);
        if (k == 3) Emit({0x8B, 0x09});  // mov ecx, [ecx]: the block the element refers to
      }
      live_ = 0;
      Emit({0x51});  // push ecx
      calls_.back().args.push_back(ArgClass::Ref);
      break;
    }

    default: Unhandled(op);
  }
}

}  // namespace calc
