#include "calc/codegen/codegen16.h"

#include <cstring>
#include <string>

#include "calc/codegen/codegen386.h"
#include "calc/codegen/link_kinds.h"
#include "calc/front/bytecode.h"
#include "kolt/files/real48.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr int kMaxJump = 32766;
constexpr size_t kMaxPoolSlots = 255;
const char* const kJumpTooLong = "Слишком длинный переход для MS-DOS";

// Register numbers in ModRM, 16-bit.
constexpr uint8_t rAX = 0, rCX = 1, rDX = 2, rBX = 3, rDI = 7;
// ModRM r/m codes of 16-bit addressing.
constexpr uint8_t mDI = 5, mBP = 6, mDirect = 6;
constexpr uint8_t kPrefixES = 0x26, kPrefixCS = 0x2E;

uint8_t ModRM(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod << 6 | reg << 3 | rm); }
bool FitsInt8(int v) { return v >= -128 && v <= 127; }

// setcc second bytes, and the short jumps that skip `inc ax` when a condition does not hold.
constexpr uint8_t kSete = 0x94, kSetne = 0x95, kSetb = 0x92, kSetae = 0x93, kSetbe = 0x96, kSeta = 0x97,
                  kSetl = 0x9C, kSetge = 0x9D, kSetle = 0x9E, kSetg = 0x9F;
constexpr uint8_t kJne = 0x75, kJe = 0x74, kJbe = 0x76, kJb = 0x72, kJae = 0x73, kJa = 0x77;

[[noreturn]] void Fail(const std::string& text, int line) {
  vante::AssertFailed(text.c_str(), __FILE__, line);
}

[[noreturn]] void Unhandled(Op op) {
  Fail(std::string("16-bit code generator: no handler for opcode ") + OpName(op), __LINE__);
}

// A routine's result that the lower level cannot take: a block.
bool BlockResult(int kind) {
  switch (kind) {
    case rkNone:
    case rkBoolean:
    case rkByte:
    case rkWord:
    case rkInt:
    case rkLong:
    case rkBooleanOrNumber:
    case rkFloat:
    case rkString: return false;
    default: return true;
  }
}

}  // namespace

void TQVComp16::ClearOutput() {
  out_.clear();
  links_.clear();
  procNames_.clear();
}

std::string TQVComp16::ProcNames() const {
  std::string out;
  for (const std::string& name : procNames_) {
    if (!out.empty()) out += "\r\n";
    out += name;
  }
  return out;
}

void TQVComp16::Reset() {
  code_.clear();
  entries_.clear();
  slots_.clear();
  for (int& s : paramSlots_) s = -1;
  literals_.clear();
  fixups_.clear();
  procNames_.clear();
  nativeAt_.assign(bcSize_ + 1, -1);
  openJumps_.clear();
  exitJumps_.clear();
  loops_.clear();
  indexFaults_.clear();
  vals_.clear();
  items_.clear();
  floats_ = 0;
  compareSaved_.clear();
  calls_.clear();
  defer_ = Defer::None;
  done_ = false;
}

// --- emitting ----------------------------------------------------------------------------------------

void TQVComp16::Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }

void TQVComp16::Emit16(uint16_t v) { Emit({uint8_t(v), uint8_t(v >> 8)}); }

void TQVComp16::PoolAddress(int slot, int addend) {
  fixups_.push_back({code_.size(), slot, addend});
  Emit16(0);
}

void TQVComp16::EsDi(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp) {
  Emit({kPrefixES});
  Emit(opcode);
  if (disp == 0) {
    Emit({ModRM(0, reg, mDI)});
  } else if (FitsInt8(disp)) {
    Emit({ModRM(1, reg, mDI), uint8_t(disp)});
  } else {
    Emit({ModRM(2, reg, mDI)});
    Emit16(uint16_t(disp));
  }
}

void TQVComp16::PoolOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot, int addend) {
  Emit(opcode);
  Emit({ModRM(0, reg, mDirect)});
  PoolAddress(slot, addend);
}

void TQVComp16::BpOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp) {
  ZUL_ASSERT(FitsInt8(disp));
  Emit(opcode);
  Emit({ModRM(1, reg, mBP), uint8_t(disp)});
}

size_t TQVComp16::JumpRel16(std::initializer_list<uint8_t> opcode) {
  Emit(opcode);
  const size_t site = code_.size();
  Emit16(0);
  return site;
}

void TQVComp16::PatchRel16(size_t site, size_t target) {
  const long rel = long(target) - long(site + 2);
  if (rel > kMaxJump || rel < -kMaxJump) Fail(kJumpTooLong, __LINE__);
  const auto v = uint16_t(int16_t(rel));
  code_[site] = uint8_t(v);
  code_[site + 1] = uint8_t(v >> 8);
}

void TQVComp16::Land(std::vector<size_t>& sites) {
  for (size_t s : sites) PatchRel16(s, code_.size());
  sites.clear();
}

void TQVComp16::NoteRoutine(int routine) {
  const STProcDesc* desc = routines_ ? routines_(routine) : nullptr;
  if (!desc)
    Fail("16-bit code generator: no registered name for routine " + std::to_string(routine), __LINE__);
  procNames_.push_back(desc->module);
}

void TQVComp16::FarCall(int routine) {
  ZUL_ASSERT(routine >= 0 && routine < kMaxRoutines);
  Emit({0x9A});  // call far ptr seg:off
  entries_.emplace_back(int16_t(RoutineLink(routine)), uint16_t(code_.size()));
  Emit16(0);
  Emit16(0);
  NoteRoutine(routine);
}

// --- slots and parameters ----------------------------------------------------------------------------

int TQVComp16::NewSlot(SlotKind kind, float value) {
  if (slots_.size() >= kMaxPoolSlots)
    Fail("16-bit code generator: range error (more than 255 constants)", __LINE__);
  slots_.push_back({kind, value});
  return int(slots_.size() - 1);
}

int TQVComp16::ParamSlot(uint8_t p) {
  if (paramSlots_[p] < 0) {
    paramSlots_[p] = NewSlot(SlotKind::Zero);
    entries_.emplace_back(int16_t(ParamLink(p)), uint16_t(paramSlots_[p] * FloatSize()));
  }
  return paramSlots_[p];
}

void TQVComp16::ParamAddress(uint8_t p) {
  if (p == kPushedVector) {
    size_t k = items_.size();
    while (k > 0 && items_[k - 1] != Item::Vector) --k;
    if (k == 0) Fail("16-bit code generator: vector reference without an element operation", __LINE__);
    TakeItem(k - 1, Dest::EsDi);
    return;
  }
  if (shared_) {
    PoolOp({0xC4}, rDI, tableSlot_);             // les di, [table]
    EsDi({0xC4}, rDI, 4 * (soft_ ? p + 1 : p));  // les di, es:[di + 4p]
    return;
  }
  PoolOp({0xC4}, rDI, ParamSlot(p));  // les di, [slot]
}

uint8_t TQVComp16::Param() {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  if (p == kPushedVector)
    Fail("16-bit code generator: vector reference without an element operation", __LINE__);
  return p;
}

uint8_t TQVComp16::ElemParam() {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  return bc_[pc_ + 1];
}

TQVComp16::Defer TQVComp16::DeferOperand(bool floatOperand) {
  if (next_ >= bcSize_) return Defer::None;
  const Op nextOp = Op(bc_[next_] & 0x7F);
  const Op op = Op(bc_[pc_] & 0x7F);
  if (floatOperand) {
    if (soft_) return Defer::None;  // SoftReal operands are on the machine stack for the routines
    const bool takes = (nextOp >= Op::ADDF && nextOp <= Op::DIVF) || (nextOp >= Op::EQF && nextOp <= Op::LEF);
    if (!takes) return Defer::None;
    return op == Op::LOADF ? Defer::Param : Defer::Slot;
  }
  if (op == Op::LOADB)
    return nextOp == Op::AND || nextOp == Op::OR || nextOp == Op::XOR ? Defer::Param : Defer::None;
  const bool takes = (nextOp >= Op::ADDI && nextOp <= Op::MODI) || nextOp == Op::ANDI || nextOp == Op::ORI ||
                     nextOp == Op::XORI || (nextOp >= Op::EQI && nextOp <= Op::LEI);
  if (!takes) return Defer::None;
  return op == Op::CONSTI ? Defer::Imm : Defer::Param;
}

// --- the value stacks --------------------------------------------------------------------------------

int TQVComp16::ItemBytes(Item item) {
  switch (item) {
    case Item::Word:
    case Item::Selector:
    case Item::Arg1: return 2;
    case Item::Real: return 6;
    default: return 4;
  }
}

void TQVComp16::Restore(const State& s) {
  vals_ = s.vals;
  items_ = s.items;
  floats_ = s.floats;
}

void TQVComp16::PopItem(Item item) {
  ZUL_ASSERT_MSG(!items_.empty() && items_.back() == item,
                 "16-bit code generator: machine stack out of step");
  items_.pop_back();
}

// Item k of the machine stack into dest. On top it is popped; under other items it is read through BP
// and the items above move down over it, so that everything stays where the model says.
void TQVComp16::TakeItem(size_t k, Dest dest) {
  ZUL_ASSERT(k < items_.size());
  const Item item = items_[k];
  const bool fits = dest == Dest::DxAx   ? item == Item::Dword
                    : dest == Dest::EsDi ? item == Item::Vector
                                         : item == Item::Word || item == Item::Selector;
  ZUL_ASSERT_MSG(fits, "16-bit code generator: machine stack out of step");
  const int size = ItemBytes(item);
  int above = 0;
  for (size_t j = k + 1; j < items_.size(); ++j) above += ItemBytes(items_[j]);
  if (above == 0) {
    switch (dest) {
      case Dest::Ax: Emit({0x58}); break;          // pop ax
      case Dest::Cx: Emit({0x59}); break;          // pop cx
      case Dest::Dx: Emit({0x5A}); break;          // pop dx
      case Dest::DxAx: Emit({0x58, 0x5A}); break;  // pop ax; pop dx
      case Dest::EsDi: Emit({0x5F, 0x07}); break;  // pop di; pop es
    }
  } else {
    ZUL_ASSERT(above + size <= 127);
    Emit({0x89, 0xE5});  // mov bp, sp
    switch (dest) {
      case Dest::Ax: BpOp({0x8B}, rAX, above); break;
      case Dest::Cx: BpOp({0x8B}, rCX, above); break;
      case Dest::Dx: BpOp({0x8B}, rDX, above); break;
      case Dest::DxAx:
        BpOp({0x8B}, rAX, above);
        BpOp({0x8B}, rDX, above + 2);
        break;
      case Dest::EsDi: BpOp({0xC4}, rDI, above); break;  // les di, [bp + above]
    }
    for (int off = above - 2; off >= 0; off -= 2) {
      BpOp({0x8B}, rBX, off);         // mov bx, [bp + off]
      BpOp({0x89}, rBX, off + size);  // mov [bp + off + size], bx
    }
    Emit({0x83, 0xC4, uint8_t(size)});  // add sp, size
  }
  items_.erase(items_.begin() + long(k));
}

size_t TQVComp16::TopmostValueItem() const {
  for (size_t k = items_.size(); k-- > 0;)
    if (items_[k] == Item::Word || items_[k] == Item::Dword) return k;
  Fail("16-bit code generator: machine stack out of step", __LINE__);
}

// The value in registers onto the machine stack (it stays counted).
void TQVComp16::SaveTop() {
  if (vals_.empty()) return;
  if (vals_.back() == Val::Word) {
    Emit({0x50});  // push ax
    PushItem(Item::Word);
  } else {
    Emit({0x52, 0x50});  // push dx; push ax
    PushItem(Item::Dword);
  }
}

// A new value goes into registers; a live one moves to the machine stack first.
void TQVComp16::PushLive(Val kind) {
  SaveTop();
  vals_.push_back(kind);
}

void TQVComp16::RestoreTop() {
  if (vals_.empty()) return;
  const size_t k = TopmostValueItem();
  TakeItem(k, vals_.back() == Val::Word ? Dest::Ax : Dest::DxAx);
}

void TQVComp16::DropTop() {
  ZUL_ASSERT(!vals_.empty());
  vals_.pop_back();
  RestoreTop();
}

void TQVComp16::PopLeft() {
  ZUL_ASSERT(vals_.size() >= 2 && vals_[vals_.size() - 2] == Val::Word);
  TakeItem(TopmostValueItem(), Dest::Cx);
  vals_.erase(vals_.end() - 2);
}

// A formula term starts with a bit or element: it replaces the current Boolean, which computing the
// index moved to the machine stack.
void TQVComp16::DropSavedValue() {
  if (vals_.size() < 2) return;
  ZUL_ASSERT(TopmostValueItem() == items_.size() - 1 && items_.back() == Item::Word);
  Emit({0x83, 0xC4, 0x02});  // add sp, 2
  items_.pop_back();
  vals_.erase(vals_.end() - 2);
}

void TQVComp16::IntBinary(uint8_t memOpcode, uint8_t immReg, std::initializer_list<uint8_t> regForm) {
  switch (defer_) {
    case Defer::Param:
      ParamAddress(deferParam_);
      EsDi({memOpcode}, rAX);  // op ax, es:[di]
      break;
    case Defer::Imm: {
      const auto v = int16_t(deferImm_);  // integer literals are 16-bit immediates
      if (FitsInt8(v)) {
        Emit({0x83, ModRM(3, immReg, rAX), uint8_t(v)});
      } else {
        Emit({0x81, ModRM(3, immReg, rAX)});
        Emit16(uint16_t(v));
      }
      break;
    }
    default: PopLeft(); Emit(regForm);
  }
  defer_ = Defer::None;
}

void TQVComp16::IntCompare(uint8_t setcc) {
  switch (defer_) {
    case Defer::Param:
      ParamAddress(deferParam_);
      EsDi({0x3B}, rAX);  // cmp ax, es:[di]
      break;
    case Defer::Imm: {
      const auto v = int16_t(deferImm_);
      if (FitsInt8(v)) {
        Emit({0x83, 0xF8, uint8_t(v)});  // cmp ax, imm8
      } else {
        Emit({0x3D});  // cmp ax, imm16
        Emit16(uint16_t(v));
      }
      break;
    }
    default: PopLeft(); Emit({0x39, 0xC1});  // cmp cx, ax
  }
  defer_ = Defer::None;
  Emit({0x0F, setcc, 0xC0});  // setcc al
}

bool TQVComp16::BeginRealCall() {
  if (vals_.empty()) return false;
  ZUL_ASSERT(vals_.back() == Val::Word);
  Emit({0x89, 0xC6});  // mov si, ax
  return true;
}

void TQVComp16::EndRealCall(bool axSaved) {
  Emit({0x52, 0x53, 0x50});  // push dx; push bx; push ax
  PushItem(Item::Real);
  ++floats_;
  if (axSaved) Emit({0x89, 0xF0});  // mov ax, si
}

// A 6-byte result in DX:BX:AX goes on the machine stack; a deeper value that waits on top of it comes
// back into registers.
void TQVComp16::PushRealResult() {
  if (!vals_.empty() && vals_.back() == Val::Word && TopmostValueItem() == items_.size() - 1) {
    Emit({0x59, 0x52, 0x53, 0x50, 0x89, 0xC8});  // pop cx; push dx; push bx; push ax; mov ax, cx
    items_.pop_back();
    PushItem(Item::Real);
    ++floats_;
    return;
  }
  Emit({0x52, 0x53, 0x50});
  PushItem(Item::Real);
  ++floats_;
  RestoreTop();
}

void TQVComp16::FloatArith(uint8_t memReg, uint8_t popSecond, int routine) {
  if (soft_) {
    ZUL_ASSERT(floats_ >= 2);
    const bool saved = BeginRealCall();
    FarCall(routine);
    PopItem(Item::Real);
    PopItem(Item::Real);
    floats_ -= 2;
    EndRealCall(saved);
    return;
  }
  NoteRoutine(routine);
  ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
  if (defer_ == Defer::Param) {
    ParamAddress(deferParam_);
    EsDi({0xD8}, memReg);
  } else if (defer_ == Defer::Slot) {
    PoolOp({0xD8}, memReg, deferSlot_);
  } else {
    Emit({0xDE, popSecond});
  }
  --floats_;
  defer_ = Defer::None;
}

// The values FCMP set aside come back under the comparison's Boolean.
void TQVComp16::FloatCompare(uint8_t setccDirect, uint8_t setccSwapped, uint8_t skipIfFalse) {
  ZUL_ASSERT_MSG(!compareSaved_.empty() && vals_.empty(),
                 "16-bit code generator: Float comparison without FCMP");
  ZUL_ASSERT(floats_ >= 2);
  if (soft_) {
    FarCall(kRoutineRealCompare);
    PopItem(Item::Real);
    PopItem(Item::Real);
    Emit({0xB0, 0x00, skipIfFalse, 0x01, 0x40});  // mov al, 0; j<not cc> +1; inc ax
  } else {
    NoteRoutine(kRoutineRealCompare);
    uint8_t setcc = setccDirect;
    if (defer_ == Defer::Param) {
      ParamAddress(deferParam_);
      EsDi({0xD8}, 3);  // fcomp dword es:[di]
    } else if (defer_ == Defer::Slot) {
      PoolOp({0xD8}, 3, deferSlot_);
    } else {
      Emit({0xDE, 0xD9});  // fcompp: ST(0), the right side, against ST(1)
      setcc = setccSwapped;
    }
    defer_ = Defer::None;
    Emit({0xDF, 0xE0, 0x9E, 0x0F, setcc, 0xC0});  // fnstsw ax; sahf; setcc al
  }
  floats_ -= 2;
  vals_ = std::move(compareSaved_.back());
  compareSaved_.pop_back();
  vals_.push_back(Val::Word);
}

// The index on top becomes bit [index] of parameter p: the mask 1 shl (index - 1) tests one word.
void TQVComp16::LoadBit(uint8_t p) {
  Emit({0x89, 0xC1, 0x49, 0xB8, 0x01, 0x00, 0xD3, 0xE0});  // mov cx, ax; dec cx; mov ax, 1; shl ax, cl
  ParamAddress(p);
  EsDi({0x85}, rAX);           // test es:[di], ax
  Emit({0x0F, kSetne, 0xC0});  // setnz al
}

// --- elements and calls ------------------------------------------------------------------------------

// ES:DI := the address of element [index] of vector p; the 1-based index is in indexReg (AX, CX or DX)
// and is used up. Outside 1..count: the index fault.
void TQVComp16::ElementAddress(uint8_t p, uint8_t indexReg, int size) {
  ParamAddress(p);
  Emit({0x81, 0xC7});  // add di, imm16: entry 21
  entries_.emplace_back(int16_t(RoutineLink(kVectorElemEntry)), uint16_t(code_.size()));
  Emit16(0);
  Emit({uint8_t(0x48 + indexReg)});                 // dec index
  EsDi({0x3B}, indexReg, 4);                        // cmp index, es:[di + 4]: the count
  indexFaults_.push_back(JumpRel16({0x0F, 0x83}));  // jae
  EsDi({0xC4}, rDI);                                // les di, es:[di]: the elements
  const uint8_t shl = uint8_t(0xE0 + indexReg);     // shl index, 1
  switch (size) {
    case 1: break;
    case 2: Emit({0xD1, shl}); break;
    case 4: Emit({0xD1, shl, 0xD1, shl}); break;
    case 6: Emit({0x89, ModRM(3, indexReg, rBX), 0xD1, shl, 0x01, ModRM(3, rBX, indexReg), 0xD1, shl}); break;
    default: ZUL_ASSERT(false);
  }
  Emit({0x01, ModRM(3, indexReg, rDI)});  // add di, index
}

// ES:DI := the address of character [index] of string p; an empty text or an index beyond its length
// byte is the index fault.
void TQVComp16::CharAddress(uint8_t p, uint8_t indexReg) {
  ParamAddress(p);
  EsDi({0xC4}, rDI);                                         // les di, es:[di]: the text
  Emit({uint8_t(0x48 + indexReg), 0x8C, 0xC1, 0x09, 0xF9});  // dec index; mov cx, es; or cx, di
  indexFaults_.push_back(JumpRel16({0x0F, 0x84}));           // jz: no text
  EsDi({0x8A}, rCX);                                         // mov cl, es:[di]: the length
  Emit({0x32, 0xED, 0x39, ModRM(3, rCX, indexReg)});         // xor ch, ch; cmp index, cx
  indexFaults_.push_back(JumpRel16({0x0F, 0x83}));           // jae
  Emit({0x01, ModRM(3, indexReg, rDI), 0x47});               // add di, index; inc di
}

// The vector that element [inner index] of reference vector p refers to waits on the machine stack for
// the element operation that follows; the outer index comes back into AX.
void TQVComp16::PushElementVector(uint8_t k, uint8_t p) {
  ZUL_ASSERT(k == erVector && vals_.size() >= 2 && p != kPushedVector);
  ElementAddress(p, rAX, 4);
  EsDi({0xC4}, rDI);  // les di, es:[di]: the vector block
  vals_.pop_back();
  RestoreTop();
  Emit({0x06, 0x57});  // push es; push di
  PushItem(Item::Vector);
}

// An element or character by reference: its far address is the call's next argument.
void TQVComp16::ElementArgument(uint8_t k, uint8_t p) {
  ZUL_ASSERT(vals_.size() == 1 && k <= erChar);
  if (k == erChar) {
    CharAddress(p, rAX);
  } else {
    ElementAddress(p, rAX, k == erByte ? 1 : k == erWord ? 2 : k == erDword ? FloatSize() : 4);
    if (k == erVector) EsDi({0xC4}, rDI);  // the block the element refers to
  }
  vals_.clear();
  Emit({0x06, 0x57});
  PushItem(Item::Arg2);
}

void TQVComp16::Call(int n, int routine) {
  ZUL_ASSERT(!calls_.empty() && vals_.empty());
  CallFrame frame = std::move(calls_.back());
  calls_.pop_back();
  ZUL_ASSERT(int(items_.size() - frame.firstItem) == n);
  for (size_t k = frame.firstItem; k < items_.size(); ++k)
    ZUL_ASSERT(items_[k] == Item::Arg1 || items_[k] == Item::Arg2);
  const STProcDesc* desc = routines_ ? routines_(routine) : nullptr;
  if (!desc || desc->params.empty())
    Fail("16-bit code generator: unknown routine " + std::to_string(routine), __LINE__);
  const int result = desc->params[0].refKind;
  if (BlockResult(result)) Fail("Функции, выдающие ФБ, для НУ не реализованы", __LINE__);
  if (result == rkString) Fail("Вызов функции с результатом строка не реализован", __LINE__);
  Emit({kPrefixCS, 0x8E, ModRM(0, 3, mDirect)});  // mov ds, cs:[data segment slot]
  PoolAddress(dsSlot_);
  FarCall(routine);
  Emit({0x0E, 0x1F});              // push cs; pop ds
  items_.resize(frame.firstItem);  // the routine took its arguments
  vals_ = std::move(frame.saved);
  if (result == rkFloat) {
    if (soft_) {
      PushRealResult();
    } else {
      ++floats_;
      RestoreTop();
    }
  } else if (result == rkNone) {
    RestoreTop();
  } else {
    vals_.push_back(Val::Word);  // in AX; a saved value is already on the machine stack
  }
}

// --- the pass ----------------------------------------------------------------------------------------

void TQVComp16::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) {
  ZUL_ASSERT(mode != 0);
  if (mode != rmFloat && mode != rmBoolean && mode != rmProgram && mode != rmFormula)
    Fail("16-bit code generator: result mode " + std::to_string(mode), __LINE__);
  bc_ = byteCode.data();
  bcSize_ = byteCode.size();
  shared_ = sharedCode;
  soft_ = softReal;
  mode_ = mode;
  Reset();
  Prologue();
  pc_ = 0;
  while (!done_) {
    ZUL_ASSERT_MSG(pc_ < bcSize_, "16-bit code generator: byte code without END");
    const size_t n = InstructionSize(bc_, bcSize_, pc_);
    ZUL_ASSERT_MSG(n != 0, "16-bit code generator: malformed instruction");
    nativeAt_[pc_] = int(code_.size());
    next_ = pc_ + n;
    Step();
    pc_ = next_;
  }
  ZUL_ASSERT_MSG(defer_ == Defer::None && openJumps_.empty() && exitJumps_.empty() && loops_.empty() &&
                     calls_.empty() && compareSaved_.empty(),
                 "16-bit code generator: construct left open");
  Finish();
}

// The caller's DS into its slot, DS := CS; with SharedCode the table's far address (DX:AX) into its
// slot.
void TQVComp16::Prologue() {
  dsSlot_ = NewSlot(SlotKind::Zero);
  tableSlot_ = shared_ ? NewSlot(SlotKind::Zero) : -1;
  Emit({0x55, 0x1E, kPrefixCS, 0x8C, ModRM(0, 3, mDirect)});  // push bp; push ds; mov cs:[slot], ds
  PoolAddress(dsSlot_);
  if (shared_) Emit({0x89, 0xC5});  // mov bp, ax
  Emit({0x8C, 0xC8, 0x8E, 0xD8});   // mov ax, cs; mov ds, ax
  if (shared_) {
    Emit({0x89, 0xD3, 0x89, ModRM(0, 5, mDirect)});  // mov bx, dx; mov [table], bp
    PoolAddress(tableSlot_);
    Emit({0x89, ModRM(0, rBX, mDirect)});  // mov [table + 2], bx
    PoolAddress(tableSlot_, 2);
  }
}

void TQVComp16::Finish() {
  switch (mode_) {
    case rmFloat:  // into parameter 0
      ZUL_ASSERT(floats_ == 1);
      ParamAddress(0);
      if (soft_) {
        PopItem(Item::Real);
        EsDi({0x8F}, 0);     // pop word es:[di]
        EsDi({0x8F}, 0, 2);  // pop word es:[di + 2]
        EsDi({0x8F}, 0, 4);  // pop word es:[di + 4]
      } else {
        EsDi({0xD9}, 3);  // fstp dword es:[di]
        Emit({0x9B});     // fwait
      }
      floats_ = 0;
      break;
    case rmBoolean:
      ZUL_ASSERT(vals_.size() == 1);
      ParamAddress(0);
      EsDi({0x88}, rAX);  // mov es:[di], al
      vals_.clear();
      break;
    case rmProgram: break;
    case rmFormula:  // its last value is dropped
      if (!vals_.empty()) DropTop();
      break;
  }
  ZUL_ASSERT_MSG(vals_.empty() && floats_ == 0 && items_.empty(),
                 "16-bit code generator: values left on a stack");
  Emit({0x1F, 0x5D, 0xCB});  // pop ds; pop bp; retf
  if (!indexFaults_.empty()) {
    Land(indexFaults_);
    Emit({0xCD, kIndexFaultVector});
  }

  // The pool follows the code proper: the slots, then the string texts.
  if (code_.size() % 2) code_.push_back(0xCC);
  const size_t poolStart = code_.size();
  const size_t slotSize = size_t(FloatSize());
  ZUL_ASSERT(poolStart + slotSize * slots_.size() <= 0xFFFF);
  out_ = code_;
  for (const Slot& s : slots_) {
    uint8_t bytes[6] = {};
    if (s.kind == SlotKind::Float) {
      if (soft_)
        kolt::SingleToReal48(s.value, bytes);  // beyond the 6-byte range: "Integer overflow"
      else
        std::memcpy(bytes, &s.value, 4);
    }
    out_.insert(out_.end(), bytes, bytes + slotSize);
  }
  std::vector<size_t> literalAt;
  for (const std::string& text : literals_) {
    ZUL_ASSERT(out_.size() + 1 + text.size() <= 0xFFFF);
    literalAt.push_back(out_.size());
    out_.push_back(uint8_t(text.size()));
    out_.insert(out_.end(), text.begin(), text.end());
  }
  for (const Fixup& f : fixups_) {
    const size_t at = f.slot >= 0 ? poolStart + slotSize * size_t(f.slot) : literalAt[size_t(-1 - f.slot)];
    const auto v = uint16_t(at + size_t(f.addend));
    out_[f.site] = uint8_t(v);
    out_[f.site + 1] = uint8_t(v >> 8);
  }
  links_.clear();
  for (auto [kind, offset] : entries_) {
    links_.push_back(uint16_t(kind));
    links_.push_back(offset);
  }
  ZUL_ASSERT(links_.size() % 2 == 0);
  links_.insert(links_.begin(), uint16_t(poolStart));
}

void TQVComp16::Step() {
  const Op op = Op(bc_[pc_] & 0x7F);
  const uint8_t* a = bc_ + pc_ + 1;
  if (StepControl(op) || StepLoops(op, a) || StepCase(op, a) || StepCalls(op, a) || StepStrings(op, a) ||
      StepBooleans(op) || StepIntegers(op, a) || StepFloats(op, a) || StepElements(op, a))
    return;
  Unhandled(op);
}

// Forward jumps carry the state of the stacks at their target: a branch starts from the state its jump
// left, and the branches of one construct must meet with the same state.
bool TQVComp16::StepControl(Op op) {
  switch (op) {
    case Op::END:
      Land(exitJumps_);
      done_ = true;
      break;
    case Op::END_STMT: break;  // no string temporaries on this target
    case Op::EXIT: exitJumps_.push_back(JumpRel16({0xE9})); break;
    case Op::JMPF: {
      ZUL_ASSERT(!vals_.empty());
      // Bringing a deeper value back from under others costs flags: test a copy after it.
      const bool deep = vals_.size() >= 2 && TopmostValueItem() != items_.size() - 1;
      if (deep) {
        Emit({0x88, 0xC1});  // mov cl, al
        DropTop();
        Emit({0x84, 0xC9});  // test cl, cl
      } else {
        Emit({0x84, 0xC0});  // test al, al
        DropTop();
      }
      const size_t site = JumpRel16({0x0F, 0x84});  // jz
      openJumps_.push_back({site, Snapshot()});
      break;
    }
    case Op::JMP: {
      ZUL_ASSERT(!openJumps_.empty());
      const size_t own = JumpRel16({0xE9});
      State end = Snapshot();
      PatchRel16(openJumps_.back().site, code_.size());
      Restore(openJumps_.back().state);
      openJumps_.back() = {own, std::move(end)};
      break;
    }
    case Op::LABEL:
      ZUL_ASSERT(!openJumps_.empty());
      PatchRel16(openJumps_.back().site, code_.size());
      ZUL_ASSERT_MSG(openJumps_.back().state == Snapshot(),
                     "16-bit code generator: branches meet out of step");
      openJumps_.pop_back();
      break;
    case Op::JOINI:
    case Op::JOINF: break;  // the JMP that follows starts the other branch from the jump's state
    default: return false;
  }
  return true;
}

bool TQVComp16::StepLoops(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOOP: {
      const uint16_t dist = uint16_t(a[0] | a[1] << 8);
      ZUL_ASSERT(dist <= next_);
      const int head = nativeAt_[next_ - dist];
      ZUL_ASSERT_MSG(head >= 0, "16-bit code generator: loop head inside an instruction");
      PatchRel16(JumpRel16({0xE9}), size_t(head));
      break;
    }
    case Op::FOR_BEGIN: loops_.emplace_back(); break;
    case Op::FOR_NEXT: {
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().continues);
      const uint8_t p = Param();
      PushLive(Val::Word);
      ParamAddress(p);
      EsDi({0xFF}, 0);    // inc word es:[di]
      EsDi({0x8B}, rAX);  // mov ax, es:[di]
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
      (op == Op::BREAK ? loop.breaks : loop.continues).push_back(JumpRel16({0xE9}));
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp16::StepCase(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CASE_BEGIN:
      ZUL_ASSERT(vals_.size() == 1 && vals_.back() == Val::Word);
      Emit({0x50});  // push ax: the selector is saved, and stays in AX for the first test
      PushItem(Item::Selector);
      vals_.clear();
      break;
    case Op::CASE_TEST:
      ZUL_ASSERT(!items_.empty());
      if (a[0] != 1) {
        ZUL_ASSERT(vals_.empty() && items_.back() == Item::Selector);
        Emit({0x58, 0x50});  // pop ax; push ax
      }
      vals_.push_back(Val::Word);
      break;
    case Op::CASE_END:
      ZUL_ASSERT(vals_.empty());
      PopItem(Item::Selector);
      Emit({0x58});  // pop ax
      break;
    default: return false;
  }
  return true;
}

bool TQVComp16::StepCalls(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CALL_BEGIN:
      ZUL_ASSERT(defer_ == Defer::None);
      SaveTop();
      calls_.push_back({std::move(vals_), items_.size()});
      vals_.clear();
      break;
    case Op::ARG_REF:
      ZUL_ASSERT(!calls_.empty());
      ParamAddress(Param());
      Emit({0x06, 0x57});  // push es; push di
      PushItem(Item::Arg2);
      break;
    case Op::ARG_INT:
    case Op::ARG_BOOL:
      ZUL_ASSERT(!calls_.empty() && vals_.size() == 1 && vals_.back() == Val::Word);
      Emit({0x50});
      vals_.clear();
      PushItem(Item::Arg1);
      break;
    case Op::ARG_STR:
      ZUL_ASSERT(!calls_.empty() && vals_.size() == 1 && vals_.back() == Val::Dword);
      Emit({0x52, 0x50});
      vals_.clear();
      PushItem(Item::Arg2);
      break;
    case Op::ARG_FLOAT:
      if (soft_) Fail("TQVComp16.STPrepareFlt для Real48 не реализовано", __LINE__);
      ZUL_ASSERT(!calls_.empty() && floats_ > 0);
      Emit({0x83, 0xEC, 0x04, 0x89, 0xE5, 0xD9, 0x5E, 0x00});  // sub sp, 4; mov bp, sp; fstp dword [bp]
      --floats_;
      PushItem(Item::Arg2);
      break;
    case Op::ARG_FLOAT_FPU: Fail("TQVComp16.STPrepareFltSpec для НУ не реализовано", __LINE__);
    case Op::CALL: Call(a[0], a[1]); break;
    case Op::CALL_RESULT: Fail("TQVComp16.PtrToInt для НУ не реализовано", __LINE__);
    default: return false;
  }
  return true;
}

bool TQVComp16::StepStrings(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADS: {
      const uint8_t p = Param();
      PushLive(Val::Dword);
      ParamAddress(p);
      EsDi({0x8B}, rAX);     // mov ax, es:[di]
      EsDi({0x8B}, rDX, 2);  // mov dx, es:[di + 2]
      break;
    }
    case Op::CONSTS: {
      const std::string text(reinterpret_cast<const char*>(a + 1), a[0]);
      PushLive(Val::Dword);
      if (text.empty()) {
        Emit({0x31, 0xC0, 0x31, 0xD2});  // xor ax, ax; xor dx, dx: no text
        break;
      }
      size_t k = 0;
      while (k < literals_.size() && literals_[k] != text) ++k;
      if (k == literals_.size()) literals_.push_back(text);
      Emit({0xB8});  // mov ax, the text's offset
      fixups_.push_back({code_.size(), -1 - int(k), 0});
      Emit16(0);
      Emit({0x8C, 0xDA});  // mov dx, ds
      break;
    }
    case Op::STORES:
    case Op::STORES_POP:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Dword);
      ParamAddress(Param());
      Emit({0x06, 0x57, 0x52, 0x50});  // push es; push di; push dx; push ax
      FarCall(kRoutineStrAssign);
      if (op == Op::STORES_POP) DropTop();
      break;
    case Op::CONCAT: Fail("TQVComp16.ConCat не реализовано", __LINE__);
    default: return false;
  }
  return true;
}

bool TQVComp16::StepBooleans(Op op) {
  switch (op) {
    case Op::LOADB: {
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        deferParam_ = Param();
        break;
      }
      const uint8_t p = Param();
      PushLive(Val::Word);
      ParamAddress(p);
      EsDi({0x8A}, rAX);  // mov al, es:[di]
      break;
    }
    case Op::LOADB_NEW:
      if (vals_.empty()) vals_.push_back(Val::Word);
      ParamAddress(Param());
      EsDi({0x8A}, rAX);
      break;
    case Op::STOREB:
      ZUL_ASSERT(!vals_.empty());
      ParamAddress(Param());
      EsDi({0x88}, rAX);  // mov es:[di], al
      break;
    case Op::PUSHB:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      Emit({0x50});
      PushItem(Item::Word);
      vals_.push_back(Val::Word);
      break;
    case Op::DROPB: DropTop(); break;
    case Op::TRUE:
    case Op::FALSE:
      PushLive(Val::Word);
      Emit({0x31, 0xC0});                // xor ax, ax
      if (op == Op::TRUE) Emit({0x40});  // inc ax
      break;
    case Op::AND:
    case Op::OR:
    case Op::XOR: {
      const uint8_t memOpcode = op == Op::AND ? 0x22 : op == Op::OR ? 0x0A : 0x32;  // op al, es:[di]
      const uint8_t regOpcode = op == Op::AND ? 0x21 : op == Op::OR ? 0x09 : 0x31;  // op ax, cx
      if (defer_ == Defer::Param) {
        ParamAddress(deferParam_);
        EsDi({memOpcode}, rAX);
        defer_ = Defer::None;
      } else {
        PopLeft();
        Emit({regOpcode, 0xC8});
      }
      break;
    }
    case Op::NOT: Emit({0x34, 0x01}); break;  // xor al, 1
    case Op::STOREB_EDGE:
      ZUL_ASSERT(!vals_.empty());
      ParamAddress(Param());
      EsDi({0x8B}, rCX);   // mov cx, es:[di]
      Emit({0x20, 0xE9,    // and cl, ch
            0x20, 0xC1,    // and cl, al
            0x88, 0xC5,    // mov ch, al
            0x88, 0xC8});  // mov al, cl
      EsDi({0x89}, rCX);   // mov es:[di], cx
      break;
    case Op::LOADBIT:
      ZUL_ASSERT(!vals_.empty());
      LoadBit(Param());
      break;
    case Op::LOADBIT_NEW:
      ZUL_ASSERT(!vals_.empty());
      LoadBit(Param());
      DropSavedValue();
      break;
    case Op::STOREBIT: {
      // Stack: index, value (top) -- in a logic formula value, index (top). The value stays.
      const uint8_t p = Param();
      ZUL_ASSERT(vals_.size() >= 2);
      if (mode_ == rmFormula) {
        Emit({0x89, 0xC1});  // mov cx, ax: the index
        DropTop();           // the value back into AX
      } else {
        TakeItem(TopmostValueItem(), Dest::Cx);
        vals_.erase(vals_.end() - 2);
      }
      Emit({0x49, 0xBA, 0x01, 0x00, 0xD3, 0xE2});  // dec cx; mov dx, 1; shl dx, cl
      ParamAddress(p);
      Emit({0x84, 0xC0, 0x74, 0x05});  // test al, al; jz clear
      EsDi({0x09}, rDX);               // or es:[di], dx
      Emit({0xEB, 0x05, 0xF7, 0xD2});  // jmp end; clear: not dx
      EsDi({0x21}, rDX);               // and es:[di], dx
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp16::StepIntegers(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADL:
    case Op::LOADI:
    case Op::LOADW:
    case Op::CONSTI: {
      // Every integer parameter is read as its low word: one handler.
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        if (op == Op::CONSTI)
          std::memcpy(&deferImm_, a, 4);
        else
          deferParam_ = Param();
        break;
      }
      if (op == Op::CONSTI) {
        int32_t v;
        std::memcpy(&v, a, 4);
        PushLive(Val::Word);
        Emit({0xB8});
        Emit16(uint16_t(v));  // the low word: 70000 is 4464
        break;
      }
      const uint8_t p = Param();
      PushLive(Val::Word);
      ParamAddress(p);
      EsDi({0x8B}, rAX);  // mov ax, es:[di]
      break;
    }
    case Op::LOADBY: {
      const uint8_t p = Param();
      PushLive(Val::Word);
      ParamAddress(p);
      EsDi({0x8A}, rAX);   // mov al, es:[di]
      Emit({0x32, 0xE4});  // xor ah, ah
      break;
    }
    case Op::STOREL:
      ZUL_ASSERT(!vals_.empty());
      ParamAddress(Param());
      Emit({0x99});          // cwd
      EsDi({0x89}, rAX);     // mov es:[di], ax
      EsDi({0x89}, rDX, 2);  // mov es:[di + 2], dx
      break;
    case Op::STOREI:
    case Op::STOREW:
      ZUL_ASSERT(!vals_.empty());
      ParamAddress(Param());
      EsDi({0x89}, rAX);
      break;
    case Op::STOREBY:
      ZUL_ASSERT(!vals_.empty());
      ParamAddress(Param());
      EsDi({0x88}, rAX);
      break;
    case Op::DROP: {
      const int n = a[0];
      ZUL_ASSERT(n >= 1 && n <= 64);
      if (a[1] == kDropSelectors) {
        // Control leaves the construct: the CASE selectors saved on the machine stack go.
        ZUL_ASSERT(vals_.empty());
        Emit({0x83, 0xC4, uint8_t(2 * n)});  // add sp, 2n
        break;
      }
      ZUL_ASSERT(int(vals_.size()) >= n);
      for (int k = 1; k < n; ++k) {
        ZUL_ASSERT(TopmostValueItem() == items_.size() - 1 && items_.back() == Item::Word);
        items_.pop_back();
        vals_.pop_back();
      }
      if (n > 1) Emit({0x83, 0xC4, uint8_t(2 * (n - 1))});
      DropTop();
      break;
    }
    case Op::ADDI: IntBinary(0x03, 0, {0x01, 0xC8}); break;              // add ax, cx
    case Op::SUBI: IntBinary(0x2B, 5, {0x29, 0xC1, 0x89, 0xC8}); break;  // sub cx, ax; mov ax, cx
    case Op::ANDI: IntBinary(0x23, 4, {0x21, 0xC8}); break;
    case Op::ORI: IntBinary(0x0B, 1, {0x09, 0xC8}); break;
    case Op::XORI: IntBinary(0x33, 6, {0x31, 0xC8}); break;
    case Op::MULI:
      if (defer_ == Defer::Param) {
        ParamAddress(deferParam_);
        EsDi({0xF7}, 5);  // imul word es:[di]
      } else if (defer_ == Defer::Imm) {
        Emit({0xB9});
        Emit16(uint16_t(deferImm_));
        Emit({0xF7, 0xE9});  // mov cx, imm; imul cx
      } else {
        PopLeft();
        Emit({0xF7, 0xE9});
      }
      defer_ = Defer::None;
      break;
    case Op::DIVI:
    case Op::MODI:
      if (defer_ == Defer::Param) {
        ParamAddress(deferParam_);
        Emit({0x99});     // cwd
        EsDi({0xF7}, 7);  // idiv word es:[di]
      } else if (defer_ == Defer::Imm) {
        Emit({0xB9});
        Emit16(uint16_t(deferImm_));
        Emit({0x99, 0xF7, 0xF9});  // mov cx, imm; cwd; idiv cx
      } else {
        PopLeft();
        Emit({0x91, 0x99, 0xF7, 0xF9});  // xchg ax, cx; cwd; idiv cx
      }
      defer_ = Defer::None;
      if (op == Op::MODI) Emit({0x89, 0xD0});  // mov ax, dx
      break;
    case Op::NOTI: Emit({0xF7, 0xD0}); break;  // not ax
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

bool TQVComp16::StepFloats(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADF:
    case Op::CONSTF: {
      int slot = -1;
      if (op == Op::CONSTF) {
        float v;
        std::memcpy(&v, a, 4);
        slot = NewSlot(SlotKind::Float, v);
      }
      if ((defer_ = DeferOperand(true)) != Defer::None) {
        ++floats_;
        if (op == Op::LOADF)
          deferParam_ = Param();
        else
          deferSlot_ = slot;
        break;
      }
      if (op == Op::LOADF) ParamAddress(Param());
      if (soft_) {
        // The three words, the highest first, so that the real lies in memory order on the stack.
        if (op == Op::LOADF) {
          EsDi({0xFF}, 6, 4);  // push word es:[di + 4]
          EsDi({0xFF}, 6, 2);
          EsDi({0xFF}, 6);
        } else {
          PoolOp({0xFF}, 6, slot, 4);  // push word [slot + 4]
          PoolOp({0xFF}, 6, slot, 2);
          PoolOp({0xFF}, 6, slot);
        }
        PushItem(Item::Real);
      } else if (op == Op::LOADF) {
        EsDi({0xD9}, 0);  // fld dword es:[di]
      } else {
        PoolOp({0xD9}, 0, slot);  // fld dword [slot]
      }
      ++floats_;
      break;
    }
    case Op::LOADL_F:
    case Op::LOADI_F:
    case Op::LOADW_F:
    case Op::LOADBY_F: {
      const uint8_t p = Param();
      if (soft_) {
        // Routine 0 takes the value as a sign-extended 32-bit integer.
        const bool saved = BeginRealCall();
        ParamAddress(p);
        switch (op) {
          case Op::LOADL_F:
            EsDi({0xFF}, 6, 2);  // push word es:[di + 2]
            EsDi({0xFF}, 6);     // push word es:[di]
            break;
          case Op::LOADI_F:
            EsDi({0x8B}, rAX);
            Emit({0x99, 0x52, 0x50});  // cwd; push dx; push ax
            break;
          case Op::LOADW_F:
            EsDi({0x8B}, rAX);
            Emit({0x31, 0xD2, 0x52, 0x50});  // xor dx, dx; push dx; push ax
            break;
          default:
            EsDi({0x8A}, rAX);
            Emit({0x32, 0xE4, 0x31, 0xD2, 0x52, 0x50});  // xor ah, ah; xor dx, dx; push dx; push ax
            break;
        }
        FarCall(kRoutineRealFromInt);
        EndRealCall(saved);
        break;
      }
      ParamAddress(p);
      if (op == Op::LOADL_F) {
        EsDi({0xDB}, 0);  // fild dword es:[di]
      } else if (op == Op::LOADI_F) {
        EsDi({0xDF}, 0);  // fild word es:[di]
      } else {
        // zero-extended through the machine stack; AX may hold a live value
        if (op == Op::LOADW_F) {
          EsDi({0x8B}, rCX);  // mov cx, es:[di]
        } else {
          EsDi({0x8A}, rCX);   // mov cl, es:[di]
          Emit({0x32, 0xED});  // xor ch, ch
        }
        Emit({0x31, 0xDB, 0x53, 0x51, 0x89, 0xE5});  // xor bx, bx; push bx; push cx; mov bp, sp
        BpOp({0xDB}, 0, 0);                          // fild dword [bp]
        Emit({0x83, 0xC4, 0x04});                    // add sp, 4
      }
      ++floats_;
      break;
    }
    case Op::ITOF:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      if (soft_) {
        Emit({0x99, 0x52, 0x50});  // cwd; push dx; push ax
        FarCall(kRoutineRealFromInt);
        vals_.pop_back();
        PushRealResult();
        break;
      }
      Emit({0x50, 0x89, 0xE5});  // push ax; mov bp, sp
      BpOp({0xDF}, 0, 0);        // fild word [bp]
      Emit({0x83, 0xC4, 0x02});  // add sp, 2
      ++floats_;
      DropTop();
      break;
    case Op::STOREF:
    case Op::STOREF_POP:
      ZUL_ASSERT(floats_ > 0);
      ParamAddress(Param());
      if (!soft_) {
        EsDi({0xD9}, op == Op::STOREF ? 2 : 3);  // fst / fstp dword es:[di]
      } else if (op == Op::STOREF) {
        ZUL_ASSERT(items_.back() == Item::Real);
        Emit({0x89, 0xE5});  // mov bp, sp: the real is copied, and stays
        for (int w = 0; w < 6; w += 2) {
          BpOp({0x8B}, rCX, w);
          EsDi({0x89}, rCX, w);
        }
      } else {
        PopItem(Item::Real);
        for (int w = 0; w < 6; w += 2) EsDi({0x8F}, 0, w);  // pop word es:[di + w]
      }
      if (op == Op::STOREF_POP) --floats_;
      break;
    case Op::DROPF:
      ZUL_ASSERT(floats_ > 0);
      if (soft_) {
        PopItem(Item::Real);
        Emit({0x83, 0xC4, 0x06});  // add sp, 6
      } else {
        Emit({0xDD, 0xD8});  // fstp st(0)
      }
      --floats_;
      break;
    case Op::ADDF: FloatArith(0, 0xC1, kRoutineRealAdd); break;
    case Op::SUBF: FloatArith(4, 0xE9, kRoutineRealSub); break;  // st(1) := st(1) - st, pop
    case Op::MULF: FloatArith(1, 0xC9, kRoutineRealMul); break;
    case Op::DIVF: FloatArith(6, 0xF9, kRoutineRealDiv); break;  // st(1) := st(1) / st, pop
    case Op::FCMP:
      // The comparison needs AX: a live value goes to the machine stack until its result comes.
      SaveTop();
      compareSaved_.push_back(std::move(vals_));
      vals_.clear();
      break;
    case Op::EQF: FloatCompare(kSete, kSete, kJne); break;
    case Op::NEF: FloatCompare(kSetne, kSetne, kJe); break;
    case Op::GTF: FloatCompare(kSeta, kSetb, kJbe); break;
    case Op::GEF: FloatCompare(kSetae, kSetbe, kJb); break;
    case Op::LTF: FloatCompare(kSetb, kSeta, kJae); break;
    case Op::LEF: FloatCompare(kSetbe, kSetae, kJa); break;
    default: return false;
  }
  return true;
}

// Elements and characters: the index is compiled before the value.
bool TQVComp16::StepElements(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADF_ELEM:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      ElementAddress(ElemParam(), rAX, FloatSize());
      DropTop();
      if (soft_) {
        EsDi({0xFF}, 6, 4);
        EsDi({0xFF}, 6, 2);
        EsDi({0xFF}, 6);
        PushItem(Item::Real);
      } else {
        EsDi({0xD9}, 0);  // fld dword es:[di]
      }
      ++floats_;
      break;
    case Op::STOREF_ELEM:
    case Op::STOREF_ELEM_POP:
      ZUL_ASSERT(floats_ > 0 && !vals_.empty() && vals_.back() == Val::Word);
      ElementAddress(ElemParam(), rAX, FloatSize());
      if (!soft_) {
        EsDi({0xD9}, op == Op::STOREF_ELEM ? 2 : 3);
      } else if (op == Op::STOREF_ELEM) {
        ZUL_ASSERT(items_.back() == Item::Real);
        Emit({0x89, 0xE5});
        for (int w = 0; w < 6; w += 2) {
          BpOp({0x8B}, rCX, w);
          EsDi({0x89}, rCX, w);
        }
      } else {
        PopItem(Item::Real);
        for (int w = 0; w < 6; w += 2) EsDi({0x8F}, 0, w);
      }
      if (op == Op::STOREF_ELEM_POP) --floats_;
      DropTop();
      break;
    case Op::LOADB_ELEM:
    case Op::LOADB_ELEM_NEW:
      ZUL_ASSERT(!vals_.empty());
      ElementAddress(ElemParam(), rAX, 1);
      EsDi({0x8A}, rAX);  // mov al, es:[di]
      if (op == Op::LOADB_ELEM_NEW) DropSavedValue();
      break;
    case Op::LOADI_ELEM:
      ZUL_ASSERT(!vals_.empty());
      ElementAddress(ElemParam(), rAX, 2);
      EsDi({0x8B}, rAX);  // mov ax, es:[di]
      break;
    case Op::LOADS_ELEM:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      ElementAddress(ElemParam(), rAX, 4);
      EsDi({0x8B}, rAX);
      EsDi({0x8B}, rDX, 2);
      vals_.back() = Val::Dword;
      break;
    case Op::LOADCHAR:
      ZUL_ASSERT(!vals_.empty());
      CharAddress(Param(), rAX);
      EsDi({0x8A}, rAX);   // mov al, es:[di]
      Emit({0x32, 0xE4});  // xor ah, ah
      break;
    case Op::STOREB_ELEM:
    case Op::STOREI_ELEM: {
      ZUL_ASSERT(vals_.size() >= 2);
      const uint8_t p = ElemParam();
      if (mode_ == rmFormula) {
        Emit({0x89, 0xC2});  // mov dx, ax: a formula computes the index last
        DropTop();           // the value back into AX
      } else {
        TakeItem(TopmostValueItem(), Dest::Dx);  // the index
        vals_.erase(vals_.end() - 2);
      }
      ElementAddress(p, rDX, op == Op::STOREB_ELEM ? 1 : 2);
      EsDi({uint8_t(op == Op::STOREB_ELEM ? 0x88 : 0x89)}, rAX);  // mov es:[di], al / ax
      break;
    }
    case Op::STORES_ELEM:
    case Op::STORES_ELEM_POP: {
      ZUL_ASSERT(vals_.size() >= 2 && vals_.back() == Val::Dword);
      const uint8_t p = ElemParam();
      TakeItem(TopmostValueItem(), Dest::Cx);  // the index
      vals_.erase(vals_.end() - 2);
      ElementAddress(p, rCX, 4);
      Emit({0x06, 0x57, 0x52, 0x50});  // push es; push di; push dx; push ax
      FarCall(kRoutineStrAssign);
      if (op == Op::STORES_ELEM_POP) DropTop();
      break;
    }
    case Op::STORECHAR: {
      ZUL_ASSERT(vals_.size() >= 2);
      const uint8_t p = Param();
      TakeItem(TopmostValueItem(), Dest::Dx);  // the index
      vals_.erase(vals_.end() - 2);
      // The variable's text is its own (routine 67 copies): it is changed in place.
      CharAddress(p, rDX);
      EsDi({0x88}, rAX);  // mov es:[di], al
      break;
    }
    case Op::ARG_ELEM_REF:
      // In a call's arguments an element by reference; elsewhere the vector an element of a reference
      // vector designates, for the element operation that follows.
      if (vals_.size() >= 2 || calls_.empty()) {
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
