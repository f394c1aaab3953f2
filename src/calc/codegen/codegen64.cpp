/*
 * Translates byte code into x86-64 machine code in one pass that follows the i386 generator step
 * by step. Generate must get a TQVComp32 that has already generated code for the same byte code,
 * because fault sites, division sites, fault exits and pool-slot numbering come from it. Each
 * instruction goes to Step, which hands the opcode to the first group handler that claims it. The
 * handlers emit bytes and keep counters for the live integer values (top in EAX, the rest as
 * 8-byte machine-stack slots), the x87 depth, open jumps, loops, case selectors, call frames and
 * pushed vectors. Parameter, slot, routine and exit addresses are left as 4-byte fixups for
 * linking, and Finish places the fault exits after the return. Refuse records a construct the
 * processor would run differently from the i386 code, and Generate then returns false.
 */
#include "calc/codegen/codegen64.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "calc/exec/native_frame.h"
#include "calc/front/bytecode.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

// Register numbers in ModRM; the 64-bit registers when they address memory.
constexpr uint8_t rAX = 0, rCX = 1, rDX = 2, rBX = 3, rSP = 4, rBP = 5, rSI = 6, rDI = 7;
// The REX prefix with W set, which makes the following instruction use 64-bit operands; it is only
// needed where RSP itself is adjusted.
constexpr uint8_t kRexW = 0x48;

// Packs mod (2 bits), reg (3 bits) and r/m (3 bits): ModRM(3, 7, rAX) is 0xC0 | 0x38 | 0 = 0xF8,
// the register form of an 81 /7 compare against EAX.
uint8_t ModRM(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod << 6 | reg << 3 | rm); }

// True when a displacement or immediate can be encoded as a sign-extended byte: 127 fits, 128
// needs the 32-bit form.
bool FitsInt8(int32_t v) { return v >= -128 && v <= 127; }

// Second bytes of SETcc (0F 9x). The b/a family reads CF and ZF, which is what x87 comparisons
// leave after sahf. The l/g family is for signed integer comparisons.
constexpr uint8_t kSete = 0x94, kSetne = 0x95, kSetb = 0x92, kSetae = 0x93, kSetbe = 0x96, kSeta = 0x97,
                  kSetl = 0x9C, kSetge = 0x9D, kSetle = 0x9E, kSetg = 0x9F;
// Second bytes of the near conditional jumps (0F 8x).
constexpr uint8_t kJb = 0x82, kJae = 0x83, kJe = 0x84, kJne = 0x85, kJa = 0x87, kJp = 0x8A;

// The x87 registers; the emulator's stack wraps around beyond them, the processor's does not.
constexpr int kX87Registers = 8;

// Never returns: Step relies on this when no handler claims an opcode.
[[noreturn]] void Unhandled(Op op) {
  const std::string text = std::string("x86-64 code generator: no handler for opcode ") + OpName(op);
  vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
}

}  // namespace

// Clears all per-pass state. It must run after bcSize_ is set, because nativeAt_ gets one entry
// per byte-code offset plus the end, with -1 meaning no instruction starts there.
void TQVComp64::Reset() {
  code_.clear();
  fixups_.clear();
  sites_.clear();
  floatCells_.clear();
  extents_.clear();
  calls_.clear();
  refusal_.clear();
  nativeAt_.assign(bcSize_ + 1, -1);
  openJumps_.clear();
  exitJumps_.clear();
  loops_.clear();
  faults_.clear();
  marks_.clear();
  siteIndex_.clear();
  live_ = floats_ = caseSaved_ = 0;
  frames_.clear();
  pool_ = 0;
  poolValues_.clear();
  literalSlots_.clear();
  tempsInUse_.clear();
  tempsFree_.clear();
  defer_ = Defer::None;
  done_ = false;
  pushedFrom_.clear();
}

// Only the first reason is kept. The pass continues after a refusal so that the remaining byte
// code is still checked, and Generate reports the refusal by returning false.
void TQVComp64::Refuse(const std::string& why) {
  if (refusal_.empty()) refusal_ = why;
}

// --- emitting ----------------------------------------------------------------------------------------

void TQVComp64::Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }

// Little-endian: 0x12345678 is emitted as 78 56 34 12.
void TQVComp64::Emit32(uint32_t v) {
  for (int i = 0; i < 4; ++i) code_.push_back(uint8_t(v >> (8 * i)));
}

// Records the fixup at the current offset, then emits a zero placeholder of 4 bytes that linking
// overwrites.
void TQVComp64::EmitFixup(NativeFixup::Kind kind, int arg) {
  fixups_.push_back({kind, arg, uint32_t(code_.size())});
  Emit32(0);
}

// Picks the short form when the value fits a byte. For example, add rsp, 16 becomes 48 83 C4 10,
// while add rsp, 160 becomes 48 81 C4 A0 00 00 00.
void TQVComp64::EmitImm(std::initializer_list<uint8_t> form8, std::initializer_list<uint8_t> form32,
                        int32_t v) {
  if (FitsInt8(v)) {
    Emit(form8);
    Emit({uint8_t(v)});
  } else {
    Emit(form32);
    Emit32(uint32_t(v));
  }
}

// The one encoder of memory operands. A fixed address is [disp32] through a SIB byte without base or
// index (mod 0 with r/m 5 would be RIP-relative here).
void TQVComp64::EmitOp(std::initializer_list<uint8_t> opcode, uint8_t reg, const Mem& m) {
  // Fixed emits the SIB byte 0x25 and a displacement fixup. Base cannot use RBP, because mod 0
  // with r/m 5 is not a base. BaseDisp picks mod 1 or 2 by the size of the displacement. BaseIndex
  // maps scale 4, 2 and 1 to ss 2, 1 and 0 and cannot use RSP as the index, which means no index.
  Emit(opcode);
  switch (m.form) {
    case Mem::Form::Fixed:
      Emit({ModRM(0, reg, rSP), 0x25});
      EmitFixup(m.fix, m.fixArg);
      return;
    case Mem::Form::Base:
      ZUL_ASSERT(m.base != rBP);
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
  // With RSP as r/m a SIB byte must follow; 0x24 names RSP as the base with no index.
  if (m.base == rSP) Emit({0x24});
  if (m.form == Mem::Form::BaseDisp) {
    if (FitsInt8(m.disp)) {
      Emit({uint8_t(m.disp)});
    } else {
      Emit32(uint32_t(m.disp));
    }
  }
}

// Keeps, for each parameter, the widest access in bytes seen so far. A 2-byte use followed by a
// 4-byte use leaves 4.
void TQVComp64::UseParam(uint8_t p, uint32_t bytes) {
  uint32_t& e = extents_[p];
  e = std::max(e, bytes);
}

// Without shared code the operand is a fixed address patched at link time. With shared code the
// address is first loaded from the parameter table into ESI, so ESI is clobbered and must not hold
// anything the caller needs.
TQVComp64::Mem TQVComp64::ParamMem(uint8_t p, uint32_t bytes) {
  UseParam(p, bytes);
  if (!shared_) return Mem::Fixed(NativeFixup::ParamAddress, p);
  EmitOp({0x8B}, rSI, TableEntry(p));  // mov esi, [rdi + 4p]
  return Mem::At(rSI);
}

// Pool slots are always reached by a fixed address that linking patches.
void TQVComp64::SlotOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot) {
  EmitOp(opcode, reg, Mem::Fixed(NativeFixup::SlotAddress, slot));
}

// Float operands are deferred only from a parameter or a pool slot, never as an immediate.
TQVComp64::Mem TQVComp64::DeferredMem(uint32_t bytes) {
  ZUL_ASSERT(defer_ == Defer::Param || defer_ == Defer::Slot);
  return defer_ == Defer::Param ? ParamMem(deferParam_, bytes)
                                : Mem::Fixed(NativeFixup::SlotAddress, deferSlot_);
}

// Returns the offset of the rel32 field, not of the instruction, because that field is what
// PatchRel32 rewrites.
size_t TQVComp64::JumpRel32(std::initializer_list<uint8_t> opcode) {
  Emit(opcode);
  const size_t site = code_.size();
  Emit32(0);
  return site;
}

// The displacement is measured from the end of the 4-byte field: a field at 10 aimed at 30 holds
// 30 - 14 = 16.
void TQVComp64::PatchRel32(size_t site, size_t target) {
  const uint32_t v = uint32_t(int32_t(int64_t(target) - int64_t(site + 4)));
  std::memcpy(&code_[site], &v, 4);
}

// Points every pending jump in the list at the current end of code and empties the list, so a list
// can be landed only once.
void TQVComp64::Land(std::vector<size_t>& sites) {
  for (size_t s : sites) PatchRel32(s, code_.size());
  sites.clear();
}

// The i386 code offset of the current opcode. It asserts that the opcode starts an i386
// instruction, since fault reports name that offset.
int TQVComp64::SiteOfOp() const {
  const std::vector<int>& at = i386_->OffsetsOfByteCode();
  ZUL_ASSERT(pc_ < at.size() && at[pc_] >= 0);
  return at[pc_];
}

// jcc 0 means an unconditional jmp. Each distinct (kind, i386 offset) pair gets one index in
// sites_, and the pending result packs the kind in the low byte and that index above it. Kind 2 at
// index 3 gives 0x302. Finish later merges all jumps with equal results into one exit.
void TQVComp64::FaultJump(uint8_t jcc, NativeExit kind, int i386Offset) {
  ZUL_ASSERT_MSG(i386Offset >= 0, "x86-64 code generator: a fault the i386 code does not have");
  auto [it, fresh] = siteIndex_.emplace(std::make_pair(int(kind), i386Offset), uint32_t(sites_.size()));
  if (fresh) sites_.push_back(uint32_t(i386Offset));
  const size_t site = jcc == 0 ? JumpRel32({0xE9}) : JumpRel32({0x0F, jcc});
  faults_.push_back({site, uint32_t(kind) | it->second << 8});
}

// Addresses read from memory must leave `bytes` bytes (and `below` before them) inside the data part of
// block memory: cmp reg, lowest; jb; cmp reg, highest; ja -- both to the access fault.
void TQVComp64::CheckAddress(uint8_t reg, uint32_t bytes, int32_t below) {
  // The `below` bytes raise the lower limit, so bytes before the address must lie inside the data
  // part too; CharAddress uses this for the length stored in front of the text.
  const uint32_t low = uint32_t(platform::BlockMemoryBase()) + uint32_t(below);
  // Subtracting `bytes` keeps the whole access below the code area: with 8 bytes, an address up to
  // the code area base minus 8 passes.
  const uint32_t high = uint32_t(platform::CodeAreaBase()) - bytes;
  const int site = SiteOfOp();
  // Both compares are 81 /7 against a 32-bit immediate, and jb/ja make them unsigned.
  Emit({0x81, ModRM(3, 7, reg)});
  Emit32(low);
  FaultJump(kJb, NativeExit::Access, site);
  Emit({0x81, ModRM(3, 7, reg)});
  Emit32(high);
  FaultJump(kJa, NativeExit::Access, site);
}

// --- the value stacks --------------------------------------------------------------------------------

void TQVComp64::PushLive() {
  // The first live value goes straight into EAX. Only when EAX already holds one is it pushed, as
  // an 8-byte slot.
  if (live_ > 0) Emit({0x50});  // push rax
  ++live_;
}

// The count includes the value in EAX, so a value is popped back into RAX only while deeper values
// remain.
void TQVComp64::DropTop() {
  ZUL_ASSERT(live_ > 0);
  if (--live_ > 0) Emit({0x58});  // pop rax
}

// Binary operators take the left operand from below into RCX and keep the right operand in EAX.
void TQVComp64::PopLeft() {
  ZUL_ASSERT(live_ >= 2);
  Emit({0x59});  // pop rcx
  --live_;
}

// A value pushed on the x87 stack (a deferred operand is counted but never pushed), or values popped.
void TQVComp64::CountFloat(int delta) {
  // Refused rather than asserted: the byte code is valid, but beyond eight values the processor's
  // stack would not wrap as the emulator's does.
  floats_ += delta;
  ZUL_ASSERT(floats_ >= 0);
  if (delta > 0 && floats_ > kX87Registers) Refuse("more than eight values on the x87 stack");
}

uint8_t TQVComp64::Param() {
  // The operand byte right after the opcode. The pushed-vector marker is only valid for element
  // operations, which use ElemParam instead.
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  ZUL_ASSERT_MSG(p != kPushedVector, "x86-64 code generator: vector reference without an element operation");
  return p;
}

uint8_t TQVComp64::ElemParam() {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  // The pushed-vector marker is accepted only while a vector address is actually waiting on the
  // machine stack.
  CheckVectorParam(p);
  return p;
}

void TQVComp64::CheckVectorParam(uint8_t p) {
  ZUL_ASSERT_MSG(p != kPushedVector || !pushedFrom_.empty(),
                 "x86-64 code generator: vector reference without an element operation");
}

// Decides whether the load being stepped can be folded into the next operator as a memory or
// immediate operand instead of being pushed. This depends on next_ being set before Step, and on
// the operator opcodes ADDF..DIVF, EQF..LEF, ADDI..MODI and EQI..LEI forming contiguous ranges.
TQVComp64::Defer TQVComp64::DeferOperand(bool floatOperand) {
  if (next_ >= bcSize_) return Defer::None;
  const Op nextOp = Op(bc_[next_] & 0x7F);
  const Op op = Op(bc_[pc_] & 0x7F);
  if (floatOperand) {
    // Float loads fold only into arithmetic and comparisons: LOADF becomes a parameter operand and
    // CONSTF a pool-slot operand.
    const bool takes = (nextOp >= Op::ADDF && nextOp <= Op::DIVF) || (nextOp >= Op::EQF && nextOp <= Op::LEF);
    if (!takes) return Defer::None;
    return op == Op::LOADF ? Defer::Param : Defer::Slot;
  }
  // Boolean loads fold only into AND, OR and XOR. LOADL folds as a parameter and CONSTI as an
  // immediate.
  if (op == Op::LOADB)
    return nextOp == Op::AND || nextOp == Op::OR || nextOp == Op::XOR ? Defer::Param : Defer::None;
  const bool takes = (nextOp >= Op::ADDI && nextOp <= Op::MODI) || nextOp == Op::ANDI || nextOp == Op::ORI ||
                     nextOp == Op::XORI || (nextOp >= Op::EQI && nextOp <= Op::LEI);
  if (!takes) return Defer::None;
  return op == Op::LOADL ? Defer::Param : Defer::Imm;
}

// Three encodings: a memory operand with EAX as destination, the 83/81 immediate group with immReg
// as the /digit, or the left operand popped into ECX and combined register to register.
void TQVComp64::IntBinary(uint8_t memOpcode, uint8_t immReg, uint8_t regOpcode) {
  switch (defer_) {
    case Defer::Param: ParamOp({memOpcode}, rAX, deferParam_, 4); break;
    case Defer::Imm: EmitImm({0x83, ModRM(3, immReg, rAX)}, {0x81, ModRM(3, immReg, rAX)}, deferImm_); break;
    default:
      PopLeft();
      // Subtraction is not commutative, so left - right is computed in ECX and then copied. For 7
      // - 2, ECX 7 minus EAX 2 leaves 5, which is moved into EAX.
      if (regOpcode == 0x29) {
        Emit({0x29, ModRM(3, rAX, rCX), 0x89, ModRM(3, rCX, rAX)});  // sub ecx, eax; mov eax, ecx
      } else {
        // The other operators are commutative, so eax op= ecx gives the same result.
        Emit({regOpcode, ModRM(3, rCX, rAX)});
      }
  }
  defer_ = Defer::None;
}

// In the deferred forms EAX holds the left operand and is compared with the memory or immediate
// operand. In the popped form the compare is cmp ecx, eax, so the flags again mean left against
// right. SETcc writes only AL, which is where Booleans are read.
void TQVComp64::IntCompare(uint8_t setcc) {
  switch (defer_) {
    case Defer::Param: ParamOp({0x3B}, rAX, deferParam_, 4); break;
    case Defer::Imm: EmitImm({0x83, ModRM(3, 7, rAX)}, {0x3D}, deferImm_); break;
    default: PopLeft(); Emit({0x39, ModRM(3, rAX, rCX)});
  }
  defer_ = Defer::None;
  Emit({0x0F, setcc, ModRM(3, 0, rAX)});
}

// The dividend in EAX, the divisor into ECX, then what the i386 idiv would have trapped on: a zero
// divisor, and INT_MIN / -1.
void TQVComp64::Divide(bool modulo) {
  // Fault reports must name the i386 idiv, so the i386 generator has to have recorded a division
  // at this byte-code offset.
  const auto it = i386_->DivideSites().find(pc_);
  ZUL_ASSERT_MSG(it != i386_->DivideSites().end(), "x86-64 code generator: a division the i386 code lacks");
  const int site = int(it->second);
  bool zeroPossible = true, minusOnePossible = true;
  if (defer_ == Defer::Param) {
    ParamOp({0x8B}, rCX, deferParam_, 4);  // mov ecx, [p]
  } else if (defer_ == Defer::Imm) {
    Emit({0xB9});
    Emit32(uint32_t(deferImm_));  // mov ecx, imm
    // A known immediate divisor drops checks that cannot trigger: divisor 5 emits none, while
    // divisor -1 emits only the INT_MIN test.
    zeroPossible = deferImm_ == 0;
    minusOnePossible = deferImm_ == -1;
  } else {
    PopLeft();
    // After the pop ECX holds the dividend and EAX the divisor; the exchange puts them where idiv
    // needs them.
    Emit({0x91});  // xchg eax, ecx
  }
  defer_ = Defer::None;
  if (zeroPossible) {
    Emit({0x85, ModRM(3, rCX, rCX)});  // test ecx, ecx
    FaultJump(kJe, NativeExit::Divide, site);
  }
  if (minusOnePossible) {
    Emit({0x83, ModRM(3, 7, rCX), 0xFF});  // cmp ecx, -1
    const size_t other = JumpRel32({0x0F, kJne});
    Emit({0x3D});
    Emit32(0x80000000u);  // cmp eax, INT_MIN
    FaultJump(kJe, NativeExit::Divide, site);
    PatchRel32(other, code_.size());
  }
  // cdq sign-extends EAX into EDX. idiv leaves the quotient in EAX and the remainder in EDX, which
  // MODI copies back.
  Emit({0x99, 0xF7, 0xF9});        // cdq; idiv ecx
  if (modulo) Emit({0x89, 0xD0});  // mov eax, edx
}

// The divisor is tested for zero before dividing. A zero jumps to an out-of-line mark that sets a
// flag and returns to the division itself, so the division still runs. The mark's return point is
// the end of the code at the time of the jump, which is the division instruction.
void TQVComp64::FloatArith(uint8_t memReg, uint8_t popOpcode, bool divide) {
  ZUL_ASSERT(floats_ >= 2);
  auto mark = [this](size_t jump) { marks_.push_back({jump, code_.size()}); };
  if (defer_ != Defer::None) {
    const Mem m = DeferredMem(4);
    // A constant slot whose bits, apart from the sign, are non-zero cannot be zero, so its test is
    // skipped. 0x80000000 (negative zero) is still tested.
    const bool knownNonZero =
        defer_ == Defer::Slot && (poolValues_.at(size_t(deferSlot_)) & 0x7FFFFFFFu) != 0;
    if (divide && !knownNonZero) {
      EmitOp({0xF7}, 0, m);  // test dword [m], 0x7FFFFFFF: a zero of either sign
      Emit32(0x7FFFFFFFu);
      mark(JumpRel32({0x0F, kJe}));
    }
    // D8 /memReg applies the operation to ST(0) with the single-precision operand in memory.
    EmitOp({0xD8}, memReg, m);
  } else {
    if (divide) {
      // push rax; ftst; fnstsw ax; and ah, 45h; cmp ah, 40h; pop rax; je: ST(0) is a zero
      Emit({0x50, 0xD9, 0xE4, 0xDF, 0xE0, 0x80, 0xE4, 0x45, 0x80, 0xFC, 0x40, 0x58});
      mark(JumpRel32({0x0F, kJe}));
    }
    Emit({0xDE, popOpcode});
  }
  // Both forms lower the count by one: the deferred operand was counted although it was never
  // pushed.
  CountFloat(-1);
  defer_ = Defer::None;
}

// fcomp compares ST(0), the left operand, with memory. fcompp compares ST(0), which is then the
// right operand, with ST(1), so the swapped setcc is used. For GTF the deferred form uses seta and
// the register form uses setb. fnstsw ax overwrites EAX, so PushLive must come first. After sahf,
// PF set means unordered, a NaN, which goes to the Float fault exit.
void TQVComp64::FloatCompare(uint8_t setccDirect, uint8_t setccSwapped) {
  uint8_t setcc = setccDirect;
  ZUL_ASSERT(floats_ >= 2);
  if (defer_ != Defer::None) {
    EmitOp({0xD8}, 3, DeferredMem(4));  // fcomp dword [m]
  } else {
    Emit({0xDE, 0xD9});  // fcompp
    setcc = setccSwapped;
  }
  // Minus two even when deferred, because the deferred operand was counted on loading.
  CountFloat(-2);
  defer_ = Defer::None;
  PushLive();
  Emit({0xDF, 0xE0, 0x9E});  // fnstsw ax; sahf
  FaultJump(kJp, NativeExit::FloatCompare, i386_->FloatFaultExit());
  Emit({0x0F, setcc, ModRM(3, 0, rAX)});
}

// Turns a 1-based bit index into 0-based and faults unless the result is 0..31 unsigned. Index 0
// becomes 0xFFFFFFFF and faults, 32 becomes 31 and passes, and 33 faults. The register keeps the
// decremented value.
void TQVComp64::CheckIndex32(uint8_t reg) {
  Emit({0xFF, ModRM(3, 1, reg)});      // dec reg
  Emit({0x83, ModRM(3, 7, reg), 31});  // cmp reg, 31
  FaultJump(kJa, NativeExit::Index, i386_->IndexFaultExit());
}

// Once the index is checked, bt on memory stays inside the 4-byte word. The index in EAX is
// replaced by the bit in AL.
void TQVComp64::LoadBit(uint8_t p) {
  CheckIndex32(rAX);
  ParamOp({0x0F, 0xA3}, rAX, p, 4);  // bt [p], eax
  Emit({0x0F, kSetb, 0xC0});         // setc al
}

// Removes the value just below EAX without touching EAX or the flags. It does nothing when no
// value is stored below.
void TQVComp64::DropSavedValue() {
  if (live_ >= 2) {
    Emit({kRexW, 0x8D, 0x64, 0x24, 0x08});  // lea rsp, [rsp + 8]
    --live_;
  }
}

// --- calls and strings --------------------------------------------------------------------------------

void TQVComp64::CallRoutine(int number) {
  ZUL_ASSERT(number >= 0 && number < kMaxRoutines);
  Emit({0xE8});
  // Live x87 values below the call would meet the C++ code behind the thunk: that thunk keeps them.
  EmitFixup(floats_ > 0 ? NativeFixup::RoutineSaving : NativeFixup::Routine, number);
}

// The pushed-vector marker pops the most recent vector address, so nested references are consumed
// last in, first out. mov r32, imm32 zero-extends, leaving a clean 64-bit address.
void TQVComp64::ParamAddressTo(uint8_t reg, uint8_t p, uint32_t bytes) {
  if (p == kPushedVector) {
    ZUL_ASSERT(!pushedFrom_.empty());
    Emit({uint8_t(0x58 + reg)});  // pop reg
    pushedFrom_.pop_back();
    return;
  }
  UseParam(p, bytes);
  if (shared_) {
    EmitOp({0x8B}, reg, TableEntry(p));  // mov reg, [rdi + 4p]
  } else {
    Emit({uint8_t(0xB8 + reg)});  // mov reg, imm32
    EmitFixup(NativeFixup::ParamAddress, p);
  }
}

// Loads the address of a pool slot, which linking patches in, into a register.
void TQVComp64::SlotAddressTo(uint8_t reg, int slot) {
  Emit({uint8_t(0xB8 + reg)});
  EmitFixup(NativeFixup::SlotAddress, slot);
}

// Slots come in the i386 generator's order, so a number here is the same slot there.
int TQVComp64::NewSlot() {
  // New slots start at zero; CONSTF overwrites the value it stores.
  poolValues_.push_back(0);
  return pool_++;
}

// Slots released at an earlier statement end are reused before new ones are made. Every slot
// handed out is listed so the end of the statement can release it.
int TQVComp64::Temporary() {
  int slot;
  if (!tempsFree_.empty()) {
    slot = tempsFree_.back();
    tempsFree_.pop_back();
  } else {
    slot = NewSlot();
  }
  tempsInUse_.push_back(slot);
  return slot;
}

// Called at each END_STMT and at END. Each slot's string is released through the routine and the
// slot becomes free, so a temporary result lives only until its statement ends.
void TQVComp64::ReleaseTemporaries() {
  for (int slot : tempsInUse_) {
    SlotAddressTo(rAX, slot);
    CallRoutine(kRoutineStrRelease);
    tempsFree_.push_back(slot);
  }
  tempsInUse_.clear();
}

// Keeps each (kind, parameter) pair once, however often it is written.
void TQVComp64::AddFloatCell(FloatCell::Kind kind, uint8_t p) {
  const FloatCell cell{kind, p};
  if (std::find(floatCells_.begin(), floatCells_.end(), cell) == floatCells_.end())
    floatCells_.push_back(cell);
}

// An element store of a Float: the vector is parameter p, or the one waiting on the machine stack.
void TQVComp64::NoteFloatWrite(uint8_t p) {
  // The vector named is the reference vector it came from, taken before ParamAddressTo pops it
  // from pushedFrom_.
  if (p == kPushedVector) {
    ZUL_ASSERT(!pushedFrom_.empty());
    AddFloatCell(FloatCell::RefElements, pushedFrom_.back());
  } else {
    AddFloatCell(FloatCell::Elements, p);
  }
}

// Completes the frame that CALL_BEGIN opened. The argument count must match what the ARG opcodes
// gathered, and the result kind comes from the descriptor's first entry.
void TQVComp64::Call(int n, int routine) {
  ZUL_ASSERT(!frames_.empty() && live_ == 0);
  CallFrame frame = std::move(frames_.back());
  frames_.pop_back();
  ZUL_ASSERT(int(frame.args.size()) == n);
  ZUL_ASSERT_MSG(bool(routines_), "x86-64 code generator: no routine descriptors");
  const STProcDesc* desc = routines_(routine);
  ZUL_ASSERT_MSG(desc && !desc->params.empty(), "x86-64 code generator: unknown routine");
  const int result = desc->params[0].refKind;
  // A routine taking a Float by reference may write it.
  for (size_t i = 0; i < frame.args.size() && i + 1 < desc->params.size(); ++i) {
    const CallFrame::Origin& o = frame.origins[i];
    if (frame.args[i] == ArgClass::Ref && o.param >= 0 && desc->params[i + 1].refKind == rkFloat)
      AddFloatCell(o.kind, uint8_t(o.param));
  }
  int temp = -1;
  // A string result is written by the routine into a temporary slot whose address is passed as a
  // hidden last argument.
  if (result == rkString) {
    temp = Temporary();
    frame.args.push_back(ArgClass::StringResult);
  }
  CallLayout layout;
  const std::string problem = PlaceCall(frame.args, layout);
  ZUL_ASSERT_MSG(problem.empty(), "x86-64 code generator: a call the i386 generator would refuse");
  calls_.emplace_back(routine, frame.args);
  // The top `popped` arguments, which must lie at the top of the stack in order, are popped
  // straight into their registers.
  int onStack = layout.pushed;
  for (int i = int(frame.args.size()) - 1; i >= 0 && layout.pushed - onStack < layout.popped; --i) {
    const CallLayout::Place& place = layout.args[size_t(i)];
    if (place.slot < 0) continue;
    ZUL_ASSERT(place.reg >= 0 && place.slot == onStack - 1);
    Emit({uint8_t(0x58 + place.reg)});  // pop reg
    --onStack;
  }
  // Register arguments still on the stack are read in place; slot 0 is the deepest, so with three
  // slots slot 0 is at [rsp + 16].
  for (size_t i = 0; i < frame.args.size(); ++i) {
    const CallLayout::Place& place = layout.args[i];
    if (place.reg < 0 || place.slot < 0 || place.slot >= onStack) continue;
    EmitOp({0x8B}, uint8_t(place.reg), Mem::At(rSP, 8 * (onStack - 1 - place.slot)));  // mov reg, [rsp + d]
  }
  if (temp >= 0) SlotAddressTo(uint8_t(layout.args.back().reg), temp);
  CallRoutine(routine);
  for (int i = 0; i < layout.stalePops; ++i) Emit({0x59});  // pop rcx

  // CALL_BEGIN pushed EAX whenever values were live. An integer-like result therefore becomes the
  // new top in EAX above them, and without one the old top is popped back into RAX.
  live_ = frame.savedLive;
  const bool blockCompared =
      result == rkAnyBlock && next_ < bcSize_ && Op(bc_[next_] & 0x7F) == Op::CALL_RESULT;
  if ((result >= rkBoolean && result <= rkLong) || result == rkBooleanOrNumber || blockCompared) {
    ++live_;
  } else if (result == rkString) {
    SlotOp({0x8B}, rAX, temp);
    ++live_;
  } else {
    if (result == rkFloat) CountFloat(+1);
    if (live_ > 0) Emit({0x58});
  }
}

// Leaves the address of element index (1-based, in indexReg, which is decremented) in RCX. The
// element-pointer field's offset comes from routine-table entry 21.
void TQVComp64::ElementAddress(uint8_t p, uint8_t indexReg, uint8_t scale) {
  const bool reached = p == kPushedVector;  // a block address read from memory
  ParamAddressTo(rCX, p, kVectorExtent);
  Emit({0x81, 0xC1});  // add ecx, imm32: entry 21
  EmitFixup(NativeFixup::VectorOffset, kVectorElemEntry);
  // A vector reached through a reference vector has an address read from memory, so its pointer
  // and count (8 bytes) must lie in block memory.
  if (reached) CheckAddress(rCX, 8);
  Emit({0xFF, ModRM(3, 1, indexReg)});                          // dec index
  // This is an unsigned compare with the count. With count 3, index 3 becomes 2 and passes; index
  // 4 becomes 3 and faults, and index 0 becomes 0xFFFFFFFF and faults.
  EmitOp({0x3B}, indexReg, Mem::At(rCX, 4));                    // cmp index, [rcx + 4]: the count
  FaultJump(kJae, NativeExit::Index, i386_->IndexFaultExit());  // jae
  EmitOp({0x8B}, rCX, Mem::At(rCX));                            // mov ecx, [rcx]
  EmitOp({0x8D}, rCX, Mem::Indexed(rCX, indexReg, scale));      // lea ecx, [rcx + index*scale]
  CheckAddress(rCX, scale);
}

void TQVComp64::CharAddress(uint8_t p, uint8_t indexReg) {
  // A string is a handle pointing at its text, with the 32-bit length stored 4 bytes before it. A
  // zero handle faults as an index outside the text.
  ParamOp({0x8B}, rCX, p, 4);           // mov ecx, [p]: the handle
  Emit({0xFF, ModRM(3, 1, indexReg)});  // dec index
  Emit({0x85, 0xC9});                   // test ecx, ecx
  FaultJump(kJe, NativeExit::Index, i386_->IndexFaultExit());
  CheckAddress(rCX, 0, 4);                     // the length before the text
  EmitOp({0x3B}, indexReg, Mem::At(rCX, -4));  // cmp index, [rcx - 4]
  FaultJump(kJae, NativeExit::Index, i386_->IndexFaultExit());
  EmitOp({0x8D}, rCX, Mem::Indexed(rCX, indexReg, 1));  // lea ecx, [rcx + index]
  CheckAddress(rCX, 1);
}

// Reads the vector address stored in element [index] of the reference vector p. The value beneath
// the index returns to EAX and the vector address is pushed above the remaining live values. The
// index is consumed, and p is remembered for the element operation that pops it.
void TQVComp64::PushElementVector(uint8_t k, uint8_t p) {
  ZUL_ASSERT(k == erVector && live_ >= 2 && p != kPushedVector);
  ElementAddress(p, rAX, 4);
  EmitOp({0x8B}, rCX, Mem::At(rCX));  // mov ecx, [rcx]
  Emit({0x58, 0x51});                 // pop rax; push rcx
  --live_;
  pushedFrom_.push_back(p);
}

// Passes an element by reference as a call argument. The only live value is the index, and its
// element's address is pushed in its place. For erDword the origin names the vector, so Call can
// record a Float the routine writes.
void TQVComp64::ElementArgument(uint8_t k, uint8_t p) {
  ZUL_ASSERT(live_ == 1);
  CheckVectorParam(p);
  ZUL_ASSERT(k <= erChar);
  CallFrame::Origin origin;
  if (k == erDword) {
    origin.param = p == kPushedVector ? pushedFrom_.back() : p;
    origin.kind = p == kPushedVector ? FloatCell::RefElements : FloatCell::Elements;
  }
  if (k == erChar) {
    // The routine may write through the character: the text may be shared.
    Emit({0x50, 0x52});  // push rax; push rdx
    ParamAddressTo(rAX, p, 4);
    CallRoutine(kRoutineStrUnique);
    Emit({0x5A, 0x58});  // pop rdx; pop rax
    CharAddress(p, rAX);
  } else {
    ElementAddress(p, rAX, k == erByte ? 1 : k == erWord ? 2 : 4);
    // For a vector element the argument is the vector address stored in the element, not the
    // element's own address.
    if (k == erVector) EmitOp({0x8B}, rCX, Mem::At(rCX));
  }
  live_ = 0;
  Emit({0x51});  // push rcx
  frames_.back().args.push_back(ArgClass::Ref);
  frames_.back().origins.push_back(origin);
}

// --- the pass ----------------------------------------------------------------------------------------

bool TQVComp64::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode,
                         const TQVComp32& i386) {
  // The i386 generator must already have generated code for this same byte code; its offset table
  // has one entry per offset plus the end.
  ZUL_ASSERT(mode != 0);
  bc_ = byteCode.data();
  bcSize_ = byteCode.size();
  shared_ = sharedCode;
  mode_ = mode;
  i386_ = &i386;
  ZUL_ASSERT_MSG(i386.OffsetsOfByteCode().size() == bcSize_ + 1,
                 "x86-64 code generator: the i386 code is of another byte code");
  Reset();
  pc_ = 0;
  while (!done_) {
    ZUL_ASSERT_MSG(pc_ < bcSize_, "x86-64 code generator: byte code without END");
    const size_t n = InstructionSize(bc_, bcSize_, pc_);
    ZUL_ASSERT_MSG(n != 0, "x86-64 code generator: malformed instruction");
    // This records where each instruction starts, so LOOP can jump back to it.
    nativeAt_[pc_] = int(code_.size());
    // next_ is set before Step so handlers can look ahead (DeferOperand, blockCompared) and LOOP
    // can measure its distance from it.
    next_ = pc_ + n;
    Step();
    pc_ = next_;
  }
  // Every construct the byte code opened must be closed when END is reached.
  ZUL_ASSERT_MSG(defer_ == Defer::None && openJumps_.empty() && exitJumps_.empty() && loops_.empty() &&
                     caseSaved_ == 0 && frames_.empty() && pushedFrom_.empty(),
                 "x86-64 code generator: construct left open");
  Finish();
  // Code exists even on refusal; false tells the caller the result is not to be used.
  return refusal_.empty();
}

// The result, the return, then the fault exits and the zero-divisor marks out of line.
void TQVComp64::Finish() {
  switch (mode_) {
    case rmFloat:
      ZUL_ASSERT(floats_ == 1);
      // fstp stores the single Float result in parameter 0, and fwait makes any pending x87
      // exception surface here, before the return.
      ParamOp({0xD9}, 3, 0, 4);  // fstp dword [p0]
      Emit({0x9B});              // fwait
      floats_ = 0;
      AddFloatCell(FloatCell::Scalar, 0);
      break;
    case rmBoolean:
      ZUL_ASSERT(live_ == 1);
      ParamOp({0x88}, rAX, 0, 1);  // mov [p0], al
      live_ = 0;
      break;
    case rmProgram: break;
    case rmFormula:
      if (live_ > 0) DropTop();
      break;
    default: ZUL_ASSERT_MSG(false, ("x86-64 code generator: result mode " + std::to_string(mode_)).c_str());
  }
  ZUL_ASSERT_MSG(live_ == 0 && floats_ == 0, "x86-64 code generator: values left on a stack");
  Emit({0xC3});

  // One exit per fault site: mov eax, kind | site << 8; jmp to the common exit.
  std::map<uint32_t, std::vector<size_t>> exits;
  for (const Pending& f : faults_) exits[f.result].push_back(f.site);
  for (auto& [result, sites] : exits) {
    Land(sites);
    Emit({0xB8});
    Emit32(result);
    Emit({0xE9});
    EmitFixup(NativeFixup::Exit, 0);
  }
  // A zero divisor: mov r11, [rbx + 8]; mov byte [r11 + zero-divide], 1; jmp back
  for (const Mark& m : marks_) {
    PatchRel32(m.site, code_.size());
    // RBX points at a block whose first byte LOOP tests and whose +8 holds the frame. The frame
    // offset is encoded as a signed byte, so it must be below 128.
    Emit({0x4C, 0x8B, 0x5B, 0x08, 0x41, 0xC6, 0x43, uint8_t(kFrameZeroDivide), 0x01});
    PatchRel32(JumpRel32({0xE9}), m.back);
  }
}

void TQVComp64::Step() {
  // The opcode is in the low seven bits, and `a` points at its operand bytes. Handlers are tried
  // in order, each returning false for opcodes that are not its own.
  const Op op = Op(bc_[pc_] & 0x7F);
  const uint8_t* a = bc_ + pc_ + 1;
  if (StepControl(op) || StepLoops(op, a) || StepCase(op, a) || StepCalls(op, a) || StepStrings(op, a) ||
      StepBooleans(op) || StepIntegers(op, a) || StepFloats(op, a) || StepElements(op, a))
    return;
  Unhandled(op);
}

bool TQVComp64::StepControl(Op op) {
  switch (op) {
    case Op::END:
      // EXIT jumps land before the temporaries are released, so leaving early still releases them.
      Land(exitJumps_);
      ReleaseTemporaries();
      done_ = true;
      break;
    case Op::END_STMT: ReleaseTemporaries(); break;
    case Op::EXIT: exitJumps_.push_back(JumpRel32({0xE9})); break;
    case Op::JMPF:
      ZUL_ASSERT(live_ > 0);
      Emit({0x84, 0xC0});  // test al, al
      // The pop leaves the flags from the test, so the je still sees them.
      DropTop();
      openJumps_.push_back(JumpRel32({0x0F, kJe}));
      break;
    case Op::JMP: {
      ZUL_ASSERT(!openJumps_.empty());
      // An else-part's jump over itself replaces the pending false-jump, which is landed here.
      // JMPF pushes A; JMP emits B, lands A and makes B the top; LABEL then lands B.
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
      ZUL_ASSERT(live_ > 0);
      // No code: the count drops by one and the value in EAX stays as the single result.
      --live_;
      break;
    case Op::JOINF: CountFloat(-1); break;
    default: return false;
  }
  return true;
}

bool TQVComp64::StepLoops(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOOP: {
      // The 16-bit little-endian distance is counted back from next_: with next_ 40 and distance
      // 30, the head is byte-code offset 10.
      const uint16_t dist = uint16_t(a[0] | a[1] << 8);
      ZUL_ASSERT(dist <= next_);
      const int head = nativeAt_[next_ - dist];
      ZUL_ASSERT_MSG(head >= 0, "x86-64 code generator: loop head inside an instruction");
      // Bit 0 of [rbx] is the watchdog's stop; when it is set, the loop leaves through the Timeout
      // exit named by this opcode's i386 site.
      Emit({0xF6, ModRM(0, 0, rBX), 0x01});  // test byte [rbx], 1: the watchdog's stop
      FaultJump(kJne, NativeExit::Timeout, SiteOfOp());
      PatchRel32(JumpRel32({0xE9}), size_t(head));
      break;
    }
    // Each loop keeps its own lists of break and continue jumps, landed at FOR_END and FOR_NEXT.
    case Op::FOR_BEGIN: loops_.emplace_back(); break;
    case Op::FOR_NEXT: {
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().continues);
      const uint8_t p = Param();
      // The counter is a 16-bit word, incremented in place and then reloaded sign-extended as a
      // new live value.
      ParamOp({0x66, 0xFF}, 0, p, 2);  // inc word [p]
      PushLive();
      ParamOp({0x0F, 0xBF}, rAX, p, 2);  // movsx eax, word [p]
      break;
    }
    case Op::FOR_END:
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().breaks);
      loops_.pop_back();
      break;
    case Op::BREAK:
    case Op::CONTINUE: {
      // The operand indexes loops_ from the outermost loop open at this point.
      ZUL_ASSERT(a[0] < loops_.size());
      Loop& loop = loops_[a[0]];
      (op == Op::BREAK ? loop.breaks : loop.continues).push_back(JumpRel32({0xE9}));
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp64::StepCase(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CASE_BEGIN:
      ZUL_ASSERT(live_ > 0);
      // The selector moves to the machine stack and leaves the live count; caseSaved_ counts how
      // many are stored there.
      Emit({0x50});
      --live_;
      ++caseSaved_;
      break;
    case Op::CASE_TEST:
      ZUL_ASSERT(caseSaved_ > 0);
      // Operand 1 emits nothing and only counts a live value. Any other operand needs an empty
      // stack and copies the stored selector into EAX, leaving it stored.
      if (a[0] != 1) {
        ZUL_ASSERT(live_ == 0);
        Emit({0x58, 0x50});  // pop rax; push rax
      }
      ++live_;
      break;
    case Op::CASE_END:
      ZUL_ASSERT(caseSaved_ > 0 && live_ == 0);
      Emit({0x58});
      --caseSaved_;
      break;
    default: return false;
  }
  return true;
}

bool TQVComp64::StepCalls(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CALL_BEGIN:
      ZUL_ASSERT(defer_ == Defer::None);
      // All live values go below the frame, so the arguments are pushed above them and Call can
      // restore the count.
      if (live_ > 0) Emit({0x50});
      frames_.push_back({live_, {}, {}});
      live_ = 0;
      break;
    case Op::ARG_REF: {
      ZUL_ASSERT(!frames_.empty());
      const uint8_t p = Param();
      UseParam(p, 1);  // the thunk checks the extent the routine's descriptor names
      if (shared_) {
        EmitOp({0x8B}, rSI, TableEntry(p));  // mov esi, [rdi + 4p]
        Emit({0x56});                        // push rsi
      } else {
        // push imm32 is sign-extended to 64 bits, so the patched address must stay below 2 GiB.
        Emit({0x68});  // push imm32 (below 2 GiB: zero in the upper half)
        EmitFixup(NativeFixup::ParamAddress, p);
      }
      frames_.back().args.push_back(ArgClass::Ref);
      frames_.back().origins.push_back({p, FloatCell::Scalar});
      break;
    }
    case Op::ARG_INT:
    case Op::ARG_BOOL:
    case Op::ARG_STR:
      ZUL_ASSERT(!frames_.empty() && live_ == 1);
      // Each value argument occupies one 8-byte slot.
      Emit({0x50});
      live_ = 0;
      frames_.back().args.push_back(ArgClass::Value);
      frames_.back().origins.emplace_back();
      break;
    case Op::ARG_FLOAT:
      ZUL_ASSERT(!frames_.empty() && floats_ > 0);
      // push rcx only reserves the slot; fstp writes the single-precision value into its low 4
      // bytes.
      Emit({0x51, 0xD9, 0x1C, 0x24});  // push rcx; fstp dword [rsp]
      CountFloat(-1);
      frames_.back().args.push_back(ArgClass::Float);
      frames_.back().origins.emplace_back();
      break;
    case Op::ARG_FLOAT_FPU:
      ZUL_ASSERT(!frames_.empty() && floats_ > 0);
      CountFloat(-1);  // the thunk takes it off the x87 stack
      frames_.back().args.push_back(ArgClass::FloatFpu);
      frames_.back().origins.emplace_back();
      break;
    case Op::CALL: Call(a[0], a[1]); break;
    // No code: Call looks at this opcode itself to decide whether a block result is a value.
    case Op::CALL_RESULT: break;
    default: return false;
  }
  return true;
}

bool TQVComp64::StepStrings(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADS:
      PushLive();
      ParamOp({0x8B}, rAX, Param(), 4);
      break;
    case Op::CONSTS: {
      // A length byte precedes the text. Equal literals share one pool slot through literalSlots_.
      const std::string text(reinterpret_cast<const char*>(a + 1), a[0]);
      PushLive();
      if (text.empty()) {
        Emit({0xB8});
        Emit32(0);
        break;
      }
      auto it = literalSlots_.find(text);
      if (it == literalSlots_.end()) it = literalSlots_.emplace(text, NewSlot()).first;
      SlotOp({0x8B}, rAX, it->second);
      break;
    }
    case Op::STORES:
    case Op::STORES_POP:
      ZUL_ASSERT(live_ > 0);
      // The string routines take the target address in EAX and the new value in EDX. STORES then
      // copies the value back so it stays the top.
      Emit({0x89, 0xC2});  // mov edx, eax
      ParamAddressTo(rAX, Param(), 4);
      CallRoutine(kRoutineStrAssign);
      if (op == Op::STORES) {
        Emit({0x89, 0xD0});
      } else {
        DropTop();
      }
      break;
    case Op::CONCAT: {
      ZUL_ASSERT(live_ >= 2);
      // The right operand goes into ECX and the left, popped, into EDX. The result lands in a
      // temporary slot whose address is passed in EAX.
      Emit({0x89, 0xC1, 0x5A});  // mov ecx, eax; pop rdx
      --live_;
      const int temp = Temporary();
      SlotAddressTo(rAX, temp);
      CallRoutine(kRoutineStrConcat);
      SlotOp({0x8B}, rAX, temp);
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp64::StepBooleans(Op op) {
  switch (op) {
    case Op::LOADB:
      if ((defer_ = DeferOperand(false)) != Defer::None) {
        deferParam_ = Param();
        break;
      }
      PushLive();
      ParamOp({0x8A}, rAX, Param(), 1);
      break;
    case Op::LOADB_NEW:
      // Loads into AL over the current top without pushing; a value is counted only when none was
      // live.
      if (live_ == 0) live_ = 1;
      ParamOp({0x8A}, rAX, Param(), 1);
      break;
    case Op::STOREB:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x88}, rAX, Param(), 1);
      break;
    case Op::PUSHB:
      ZUL_ASSERT(live_ > 0);
      // This duplicates the top: a copy is pushed while EAX keeps it.
      Emit({0x50});
      ++live_;
      break;
    case Op::DROPB: DropTop(); break;
    case Op::TRUE:
    case Op::FALSE:
      PushLive();
      Emit({0x31, 0xC0});
      if (op == Op::TRUE) Emit({0xFF, 0xC0});  // inc eax
      break;
    case Op::AND:
    case Op::OR:
    case Op::XOR: {
      // Deferred operands use the byte forms against memory. The register forms act on full
      // registers, whose Booleans are 0 or 1.
      const uint8_t memOpcode = op == Op::AND ? 0x22 : op == Op::OR ? 0x0A : 0x32;
      const uint8_t regOpcode = op == Op::AND ? 0x21 : op == Op::OR ? 0x09 : 0x31;
      if (defer_ == Defer::Param) {
        ParamOp({memOpcode}, rAX, deferParam_, 1);
        defer_ = Defer::None;
      } else {
        PopLeft();
        Emit({regOpcode, ModRM(3, rCX, rAX)});
      }
      break;
    }
    // xor eax, 1 flips a 0/1 Boolean.
    case Op::NOT: Emit({0x83, 0xF0, 0x01}); break;
    case Op::STOREB_EDGE: {
      ZUL_ASSERT(live_ > 0);
      const uint8_t p = Param();
      // This reads the word at p, with the low byte in CL and the high byte in CH. The low byte
      // becomes low & high & value, the high byte becomes value, and AL gets the new low byte. Low
      // 1, high 0, value 1 gives low 0, high 1 and AL 0.
      ParamOp({0x66, 0x8B}, rCX, p, 2);
      Emit({0x20, 0xE9, 0x20, 0xC1, 0x88, 0xC5, 0x88,
            0xC8});  // and cl, ch; and cl, al; mov ch, al; mov al, cl
      ParamOp({0x66, 0x89}, rCX, p, 2);
      break;
    }
    case Op::LOADBIT:
      ZUL_ASSERT(live_ > 0);
      LoadBit(Param());
      break;
    case Op::LOADBIT_NEW:
      ZUL_ASSERT(live_ > 0);
      LoadBit(Param());
      DropSavedValue();
      break;
    case Op::STOREBIT: {
      const uint8_t p = Param();
      ZUL_ASSERT(live_ >= 2);
      // In formula mode the index is the top and the Boolean lies beneath; otherwise the index
      // lies beneath. Either way ECX gets the index and EAX keeps the Boolean as the top.
      if (mode_ == rmFormula) {
        Emit({0x89, 0xC1, 0x58});  // mov ecx, eax; pop rax
      } else {
        Emit({0x59});  // pop rcx
      }
      --live_;
      CheckIndex32(rCX);
      Emit({0x84, 0xC0});
      const size_t toClear = JumpRel32({0x0F, kJe});
      ParamOp({0x0F, 0xAB}, rCX, p, 4);  // bts [p], ecx
      const size_t toEnd = JumpRel32({0xE9});
      PatchRel32(toClear, code_.size());
      ParamOp({0x0F, 0xB3}, rCX, p, 4);  // btr [p], ecx
      PatchRel32(toEnd, code_.size());
      break;
    }
    default: return false;
  }
  return true;
}

bool TQVComp64::StepIntegers(Op op, const uint8_t* a) {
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
        ParamOp({0x8B}, rAX, Param(), 4);
      } else {
        Emit({0xB8});
        Emit32(uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24));
      }
      break;
    case Op::LOADW:
      PushLive();
      ParamOp({0x0F, 0xB7}, rAX, Param(), 2);
      break;
    case Op::LOADI:
      PushLive();
      ParamOp({0x0F, 0xBF}, rAX, Param(), 2);
      break;
    case Op::LOADBY:
      PushLive();
      ParamOp({0x0F, 0xB6}, rAX, Param(), 1);
      break;
    case Op::STOREL:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x89}, rAX, Param(), 4);
      break;
    case Op::STOREI:
    case Op::STOREW:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x66, 0x89}, rAX, Param(), 2);
      break;
    case Op::STOREBY:
      ZUL_ASSERT(live_ > 0);
      ParamOp({0x88}, rAX, Param(), 1);
      break;
    case Op::DROP: {
      // kDropSelectors drops n stored case selectors with no live values. Otherwise n live values
      // are dropped: n - 1 slots are skipped and DropTop handles the last. With 5 live and n = 3,
      // rsp moves by 16, the count falls to 3, and DropTop leaves 2.
      const int n = a[0];
      const bool runTimeOnly = a[1] == kDropSelectors;
      ZUL_ASSERT(n >= 1 && n <= 64);
      // The i386 code adds a signed byte: beyond 127 it moves ESP the wrong way, which native code
      // would not repeat.
      const int slots = runTimeOnly ? n : n - 1;
      // The refusal starts at 32 slots, where 4 * 32 = 128 no longer fits a signed byte.
      if (4 * slots > 127) Refuse("a DROP count the i386 code encodes as a negative byte");
      if (runTimeOnly) {
        ZUL_ASSERT(live_ == 0 && n <= caseSaved_);
      } else {
        ZUL_ASSERT(live_ >= n);
        live_ -= n - 1;
      }
      if (slots > 0) EmitImm({kRexW, 0x83, 0xC4}, {kRexW, 0x81, 0xC4}, 8 * slots);  // add rsp, 8n
      if (!runTimeOnly) DropTop();
      break;
    }
    case Op::ADDI: IntBinary(0x03, 0, 0x01); break;
    case Op::SUBI: IntBinary(0x2B, 5, 0x29); break;
    case Op::ANDI: IntBinary(0x23, 4, 0x21); break;
    case Op::ORI: IntBinary(0x0B, 1, 0x09); break;
    case Op::XORI: IntBinary(0x33, 6, 0x31); break;
    case Op::MULI:
      if (defer_ == Defer::Param) {
        ParamOp({0x0F, 0xAF}, rAX, deferParam_, 4);
      } else if (defer_ == Defer::Imm) {
        // The three-operand imul with EAX as both source and destination.
        EmitImm({0x6B, 0xC0}, {0x69, 0xC0}, deferImm_);
      } else {
        PopLeft();
        Emit({0x0F, 0xAF, ModRM(3, rAX, rCX)});
      }
      defer_ = Defer::None;
      break;
    case Op::DIVI: Divide(false); break;
    case Op::MODI: Divide(true); break;
    case Op::NOTI: Emit({0xF7, 0xD0}); break;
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

bool TQVComp64::StepFloats(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADF:
    case Op::CONSTF: {
      int slot = -1;
      // Each CONSTF takes a new slot, deferred or not, so slot numbers stay in step with the i386
      // generator.
      if (op == Op::CONSTF) {
        slot = NewSlot();
        poolValues_[size_t(slot)] = uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24);
      }
      if ((defer_ = DeferOperand(true)) != Defer::None) {
        // This bypasses CountFloat, so a deferred operand is never refused for depth.
        ++floats_;  // counted as the i386 generator counts it; the operator uses it from memory
        if (op == Op::LOADF) {
          deferParam_ = Param();
        } else {
          deferSlot_ = slot;
        }
        break;
      }
      CountFloat(+1);
      if (op == Op::LOADF) {
        ParamOp({0xD9}, 0, Param(), 4);
      } else {
        SlotOp({0xD9}, 0, slot);
      }
      break;
    }
    case Op::LOADL_F:
      CountFloat(+1);
      ParamOp({0xDB}, 0, Param(), 4);  // fild dword [p]
      break;
    case Op::LOADI_F:
      CountFloat(+1);
      ParamOp({0xDF}, 0, Param(), 2);  // fild word [p]
      break;
    case Op::LOADW_F:
    case Op::LOADBY_F:
      CountFloat(+1);
      // fild has no unsigned form, so the value is zero-extended to 32 bits and loaded through a
      // stack slot.
      ParamOp({0x0F, uint8_t(op == Op::LOADW_F ? 0xB7 : 0xB6)}, rCX, Param(), op == Op::LOADW_F ? 2 : 1);
      Emit({0x51, 0xDB, 0x04, 0x24, 0x59});  // push rcx; fild dword [rsp]; pop rcx
      break;
    case Op::ITOF:
      ZUL_ASSERT(live_ > 0);
      CountFloat(+1);
      Emit({0x50, 0xDB, 0x04, 0x24, kRexW, 0x83, 0xC4, 0x08});  // push rax; fild dword [rsp]; add rsp, 8
      DropTop();
      break;
    case Op::STOREF:
    case Op::STOREF_POP: {
      ZUL_ASSERT(floats_ > 0);
      const uint8_t p = Param();
      ParamOp({0xD9}, op == Op::STOREF ? 2 : 3, p, 4);  // fst / fstp dword [p]
      if (op == Op::STOREF_POP) CountFloat(-1);
      AddFloatCell(FloatCell::Scalar, p);
      break;
    }
    case Op::DROPF:
      ZUL_ASSERT(floats_ > 0);
      Emit({0xDD, 0xD8});
      CountFloat(-1);
      break;
    case Op::ADDF: FloatArith(0, 0xC1, false); break;
    case Op::SUBF: FloatArith(4, 0xE9, false); break;
    case Op::MULF: FloatArith(1, 0xC9, false); break;
    case Op::DIVF: FloatArith(6, 0xF9, true); break;
    // No code: the comparison opcode that follows does the work.
    case Op::FCMP: break;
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

bool TQVComp64::StepElements(Op op, const uint8_t* a) {
  const Mem atRcx = Mem::At(rCX);
  switch (op) {
    case Op::LOADF_ELEM:
      // The index in EAX is consumed and the element goes onto the x87 stack.
      ElementAddress(ElemParam(), rAX, 4);
      EmitOp({0xD9}, 0, atRcx);
      CountFloat(+1);
      DropTop();
      break;
    case Op::STOREF_ELEM:
    case Op::STOREF_ELEM_POP: {
      ZUL_ASSERT(floats_ > 0);
      const uint8_t p = ElemParam();
      // This must come before ElementAddress, which pops pushedFrom_ for a pushed vector.
      NoteFloatWrite(p);
      ElementAddress(p, rAX, 4);
      if (op == Op::STOREF_ELEM) {
        EmitOp({0xD9}, 2, atRcx);
      } else {
        EmitOp({0xD9}, 3, atRcx);
        CountFloat(-1);
      }
      DropTop();
      break;
    }
    case Op::LOADB_ELEM:
    case Op::LOADB_ELEM_NEW:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rAX, 1);
      EmitOp({0x8A}, rAX, atRcx);
      if (op == Op::LOADB_ELEM_NEW) DropSavedValue();
      break;
    case Op::LOADI_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rAX, 2);
      EmitOp({0x0F, 0xBF}, rAX, atRcx);
      break;
    case Op::LOADS_ELEM:
      ZUL_ASSERT(live_ > 0);
      ElementAddress(ElemParam(), rAX, 4);
      EmitOp({0x8B}, rAX, atRcx);
      break;
    case Op::LOADCHAR:
      ZUL_ASSERT(live_ > 0);
      CharAddress(Param(), rAX);
      EmitOp({0x0F, 0xB6}, rAX, atRcx);
      break;
    case Op::STOREB_ELEM:
    case Op::STOREI_ELEM: {
      ZUL_ASSERT(live_ >= 2);
      const uint8_t p = ElemParam();
      // In formula mode the index is the top and the value lies beneath, so EDX takes the index
      // and EAX the value. A pushed vector sitting above that value is popped and pushed again so
      // ElementAddress finds it on top. Otherwise the index is popped from beneath into RDX.
      if (mode_ == rmFormula && p == kPushedVector) {
        Emit({0x89, 0xC2, 0x59, 0x58, 0x51});  // mov edx, eax; pop rcx; pop rax; push rcx
      } else if (mode_ == rmFormula) {
        Emit({0x89, 0xC2, 0x58});  // mov edx, eax; pop rax
      } else {
        Emit({0x5A});  // pop rdx
      }
      --live_;
      ElementAddress(p, rDX, op == Op::STOREB_ELEM ? 1 : 2);
      if (op == Op::STOREB_ELEM) {
        EmitOp({0x88}, rAX, atRcx);
      } else {
        EmitOp({0x66, 0x89}, rAX, atRcx);
      }
      break;
    }
    case Op::STORES_ELEM:
    case Op::STORES_ELEM_POP:
      ZUL_ASSERT(live_ >= 2);
      Emit({0x5A});
      --live_;
      ElementAddress(ElemParam(), rDX, 4);
      // This follows the string-assignment convention: the element address goes into EAX and the
      // new value into EDX.
      Emit({0x89, 0xC2, 0x89, 0xC8});  // mov edx, eax; mov eax, ecx
      CallRoutine(kRoutineStrAssign);
      if (op == Op::STORES_ELEM) {
        Emit({0x89, 0xD0});
      } else {
        DropTop();
      }
      break;
    case Op::STORECHAR: {
      ZUL_ASSERT(live_ >= 2);
      const uint8_t p = Param();
      Emit({0x5A});
      --live_;
      Emit({0x50, 0x52});  // push rax; push rdx
      ParamAddressTo(rAX, p, 4);
      // The text is made unique before one of its characters is written.
      CallRoutine(kRoutineStrUnique);
      Emit({0x5A, 0x58});  // pop rdx; pop rax
      CharAddress(p, rDX);
      EmitOp({0x88}, rAX, atRcx);
      break;
    }
    case Op::ARG_ELEM_REF:
      // With two or more live values, or outside a call, the element's vector is pushed for the
      // element operation that follows. Otherwise the element is passed by reference.
      if (live_ >= 2 || frames_.empty()) {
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
