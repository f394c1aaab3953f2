#include "calc/codegen/codegen16.h"

#include <cstring>
#include <string>

#include "calc/codegen/codegen386.h"
#include "calc/codegen/link_kinds.h"
#include "calc/codegen/walker.h"
#include "calc/front/bytecode.h"
#include "kolt/files/real48.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

// Register numbers in ModRM, 16-bit.
constexpr uint8_t rAX = 0, rCX = 1, rDX = 2, rBX = 3, rDI = 7;
// ModRM r/m codes of 16-bit addressing.
constexpr uint8_t mDI = 5, mBP = 6, mDirect = 6;
constexpr uint8_t kPrefixES = 0x26, kPrefixCS = 0x2E;

uint8_t ModRM(uint8_t mod, uint8_t reg, uint8_t rm) { return uint8_t(mod << 6 | reg << 3 | rm); }
bool FitsInt8(int v) { return v >= -128 && v <= 127; }

// setcc second bytes by condition (Eq, Ne, Gt, Ge, Lt, Le): signed for integers; for Floats as fcomp
// leaves the flags, reversed for fcompp; and the short jumps that skip `inc ax` when a Float condition
// does not hold.
constexpr uint8_t kSetInt[] = {0x94, 0x95, 0x9F, 0x9D, 0x9C, 0x9E};
constexpr uint8_t kSetFloat[] = {0x94, 0x95, 0x97, 0x93, 0x92, 0x96};
constexpr uint8_t kSetFloatSwapped[] = {0x94, 0x95, 0x92, 0x96, 0x97, 0x93};
constexpr uint8_t kSkipUnless[] = {0x75, 0x74, 0x76, 0x72, 0x73, 0x77};
constexpr uint8_t kSetne = 0x95;

// Messages of the lower level's own, without the generator's name.
[[noreturn]] void Refuse(const char* text) { vante::AssertFailed(text, __FILE__, __LINE__); }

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

// Real-mode code for offset 0 of its segment: parameters through far pointers in pool slots, values on
// the machine stack kept in a model of their own, SoftReal Floats as 6-byte reals on the machine stack.
class RealModeTarget final : public CodeWalker {
public:
  void Generate(const std::vector<uint8_t>& byteCode, int mode, bool shared, bool soft) {
    soft_ = soft;
    traits_.wordIntegers = true;
    traits_.floatMemoryOperands = !soft;  // SoftReal operands are on the machine stack for the routines
    traits_.floatCompareSetsAside = true;
    Walk(byteCode, mode, shared);
  }
  void ClearOutput() {
    out_.clear();
    links_.clear();
    procNames_.clear();
  }

  std::vector<uint8_t> out_;
  std::vector<uint16_t> links_;
  std::vector<std::string> procNames_;

private:
  // What the generated code has pushed on the machine stack.
  enum class Item : uint8_t {
    Word,      // a Boolean or integer value
    Dword,     // a string value (far pointer)
    Real,      // a 6-byte real (SoftReal)
    Selector,  // a CASE selector
    Vector,    // the far address of a vector reached through a reference vector
    Arg1,      // a call argument of one word
    Arg2,      // a call argument of two words
  };
  // Where a value taken off the machine stack goes.
  enum class Dest : uint8_t { Ax, Cx, Dx, DxAx, EsDi };
  enum class SlotKind : uint8_t { Zero, Float };
  struct Slot {
    SlotKind kind;
    float value;
  };
  struct Fixup {
    size_t site;
    int slot;  // a pool slot, or -1 - literal
    int addend;
  };

  const char* Name() const override { return "16-bit"; }
  size_t Here() const override { return code_.size(); }
  int FloatSize() const { return soft_ ? 6 : 4; }

  // --- emitting ---

  void Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }
  void Emit16(uint16_t v) { Emit({uint8_t(v), uint8_t(v >> 8)}); }

  // A 16-bit offset of a slot, fixed up at the end.
  void PoolAddress(int slot, int addend = 0) {
    fixups_.push_back({code_.size(), slot, addend});
    Emit16(0);
  }

  // opcode bytes with the ES prefix, then ModRM addressing ES:[DI + disp]
  void EsDi(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp = 0) {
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

  // opcode bytes, then ModRM addressing DS:[pool slot + addend]
  void PoolOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int slot, int addend = 0) {
    Emit(opcode);
    Emit({ModRM(0, reg, mDirect)});
    PoolAddress(slot, addend);
  }

  // opcode bytes, then ModRM addressing SS:[BP + disp8]
  void BpOp(std::initializer_list<uint8_t> opcode, uint8_t reg, int disp) {
    ZUL_ASSERT(FitsInt8(disp));
    Emit(opcode);
    Emit({ModRM(1, reg, mBP), uint8_t(disp)});
  }

  size_t JumpRel16(std::initializer_list<uint8_t> opcode) {
    Emit(opcode);
    const size_t site = code_.size();
    Emit16(0);
    return site;
  }

  void PatchRel16(size_t site, size_t target) {
    constexpr long kMaxJump = 32766;
    const long rel = long(target) - long(site + 2);
    if (rel > kMaxJump || rel < -kMaxJump) Refuse("Слишком длинный переход для MS-DOS");
    const auto v = uint16_t(int16_t(rel));
    code_[site] = uint8_t(v);
    code_[site + 1] = uint8_t(v >> 8);
  }

  void NoteRoutine(int routine) {
    const STProcDesc* desc = LookUpRoutine(routine);
    if (!desc) Fail("no registered name for routine " + std::to_string(routine));
    procNames_.push_back(desc->module);
  }

  // call far with its link entry, its name into ProcNames
  void FarCall(int routine) {
    ZUL_ASSERT(routine >= 0 && routine < kMaxRoutines);
    Emit({0x9A});  // call far ptr seg:off
    entries_.emplace_back(int16_t(RoutineLink(routine)), uint16_t(code_.size()));
    Emit16(0);
    Emit16(0);
    NoteRoutine(routine);
  }

  // --- slots and parameters ---

  int NewSlot(SlotKind kind, float value = 0) {
    if (slots_.size() >= 255) Fail("range error (more than 255 constants)");
    slots_.push_back({kind, value});
    return int(slots_.size() - 1);
  }

  int ParamSlot(uint8_t p) {
    if (paramSlots_[p] < 0) {
      paramSlots_[p] = NewSlot(SlotKind::Zero);
      entries_.emplace_back(int16_t(ParamLink(p)), uint16_t(paramSlots_[p] * FloatSize()));
    }
    return paramSlots_[p];
  }

  // ES:DI := the far address of parameter p (or the waiting vector for kPushedVector): read with les di
  // from its pool slot, which the run time fills, or with SharedCode from the table: the (p+1)-th far
  // pointer with SoftReal, the p-th without.
  void ParamAddress(uint8_t p) {
    if (p == kPushedVector) {
      size_t k = items_.size();
      while (k > 0 && items_[k - 1] != Item::Vector) --k;
      if (k == 0) Fail("vector reference without an element operation");
      TakeItem(k - 1, Dest::EsDi);
      return;
    }
    if (Shared()) {
      PoolOp({0xC4}, rDI, tableSlot_);             // les di, [table]
      EsDi({0xC4}, rDI, 4 * (soft_ ? p + 1 : p));  // les di, es:[di + 4p]
      return;
    }
    PoolOp({0xC4}, rDI, ParamSlot(p));  // les di, [slot]
  }

  // --- the machine stack ---

  void PushItem(Item item) { items_.push_back(item); }

  void PopItem(Item item) {
    if (items_.empty() || items_.back() != item) Fail("machine stack out of step");
    items_.pop_back();
  }

  static int ItemBytes(Item item) {
    switch (item) {
      case Item::Word:
      case Item::Selector:
      case Item::Arg1: return 2;
      case Item::Real: return 6;
      default: return 4;
    }
  }

  // Item k of the machine stack into dest. On top it is popped; under other items it is read through BP
  // and the items above move down over it, so that everything stays where the model says.
  void TakeItem(size_t k, Dest dest) {
    ZUL_ASSERT(k < items_.size());
    const Item item = items_[k];
    const bool fits = dest == Dest::DxAx   ? item == Item::Dword
                      : dest == Dest::EsDi ? item == Item::Vector
                                           : item == Item::Word || item == Item::Selector;
    if (!fits) Fail("machine stack out of step");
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

  size_t TopmostValueItem() const {
    for (size_t k = items_.size(); k-- > 0;)
      if (items_[k] == Item::Word || items_[k] == Item::Dword) return k;
    Fail("machine stack out of step");
  }

  // The value set aside last (a binary operator's left operand, an index under its value) into reg.
  void TakeSpilled(Dest dest) { TakeItem(TopmostValueItem(), dest); }

  // SoftReal routines: a live value in AX survives the call in SI; the result is pushed.
  bool BeginRealCall() {
    if (Values().empty()) return false;
    ZUL_ASSERT(Values().back() == Val::Word);
    Emit({0x89, 0xC6});  // mov si, ax
    return true;
  }

  void EndRealCall(bool axSaved) {
    Emit({0x52, 0x53, 0x50});  // push dx; push bx; push ax
    PushItem(Item::Real);
    if (axSaved) Emit({0x89, 0xF0});  // mov ax, si
  }

  // A 6-byte result in DX:BX:AX goes on the machine stack; a deeper value that waits on top of it comes
  // back into registers.
  void PushRealResult() {
    if (!Values().empty() && Values().back() == Val::Word && TopmostValueItem() == items_.size() - 1) {
      Emit({0x59, 0x52, 0x53, 0x50, 0x89, 0xC8});  // pop cx; push dx; push bx; push ax; mov ax, cx
      items_.pop_back();
      PushItem(Item::Real);
      return;
    }
    Emit({0x52, 0x53, 0x50});
    PushItem(Item::Real);
    Reload();
  }

  // The three words of a 6-byte real, the highest first, so that the real lies in memory order on the
  // stack: from ES:DI, or from a pool slot.
  void PushReal(int slot = -1) {
    for (int w = 4; w >= 0; w -= 2) {
      if (slot < 0) {
        EsDi({0xFF}, 6, w);  // push word es:[di + w]
      } else {
        PoolOp({0xFF}, 6, slot, w);  // push word [slot + w]
      }
    }
    PushItem(Item::Real);
  }

  // The SoftReal top into ES:DI: copied (it stays), or popped.
  void StoreReal(bool pop) {
    if (pop) {
      PopItem(Item::Real);
      for (int w = 0; w < 6; w += 2) EsDi({0x8F}, 0, w);  // pop word es:[di + w]
      return;
    }
    ZUL_ASSERT(items_.back() == Item::Real);
    Emit({0x89, 0xE5});  // mov bp, sp
    for (int w = 0; w < 6; w += 2) {
      BpOp({0x8B}, rCX, w);
      EsDi({0x89}, rCX, w);
    }
  }

  // --- elements ---

  // ES:DI := the address of element [index] of vector p; the 1-based index is in indexReg (AX, CX or DX)
  // and is used up. Outside 1..count: the index fault.
  void ElementAddress(uint8_t p, uint8_t indexReg, int size) {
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
      case 6:
        Emit({0x89, ModRM(3, indexReg, rBX), 0xD1, shl, 0x01, ModRM(3, rBX, indexReg), 0xD1, shl});
        break;
      default: ZUL_ASSERT(false);
    }
    Emit({0x01, ModRM(3, indexReg, rDI)});  // add di, index
  }

  // ES:DI := the address of character [index] of string p; an empty text or an index beyond its length
  // byte is the index fault.
  void CharAddress(uint8_t p, uint8_t indexReg) {
    ParamAddress(p);
    EsDi({0xC4}, rDI);                                         // les di, es:[di]: the text
    Emit({uint8_t(0x48 + indexReg), 0x8C, 0xC1, 0x09, 0xF9});  // dec index; mov cx, es; or cx, di
    indexFaults_.push_back(JumpRel16({0x0F, 0x84}));           // jz: no text
    EsDi({0x8A}, rCX);                                         // mov cl, es:[di]: the length
    Emit({0x32, 0xED, 0x39, ModRM(3, rCX, indexReg)});         // xor ch, ch; cmp index, cx
    indexFaults_.push_back(JumpRel16({0x0F, 0x83}));           // jae
    Emit({0x01, ModRM(3, indexReg, rDI), 0x47});               // add di, index; inc di
  }

  // --- the walker's hooks ---

  // push bp, push ds, DS into its pool slot (a cs: store), DS := CS; with SharedCode the parameter
  // table's far address (DX:AX) into a second slot.
  void Begin() override {
    code_.clear();
    entries_.clear();
    slots_.clear();
    for (int& s : paramSlots_) s = -1;
    literals_.clear();
    fixups_.clear();
    procNames_.clear();
    indexFaults_.clear();
    items_.clear();
    callItems_.clear();

    dsSlot_ = NewSlot(SlotKind::Zero);
    tableSlot_ = Shared() ? NewSlot(SlotKind::Zero) : -1;
    Emit({0x55, 0x1E, kPrefixCS, 0x8C, ModRM(0, 3, mDirect)});  // push bp; push ds; mov cs:[slot], ds
    PoolAddress(dsSlot_);
    if (Shared()) Emit({0x89, 0xC5});  // mov bp, ax
    Emit({0x8C, 0xC8, 0x8E, 0xD8});    // mov ax, cs; mov ds, ax
    if (Shared()) {
      Emit({0x89, 0xD3, 0x89, ModRM(0, 5, mDirect)});  // mov bx, dx; mov [table], bp
      PoolAddress(tableSlot_);
      Emit({0x89, ModRM(0, rBX, mDirect)});  // mov [table + 2], bx
      PoolAddress(tableSlot_, 2);
    }
  }

  // pop ds, pop bp, retf; the index fault; then the pool: the slots, then the string texts.
  void End() override {
    if (!items_.empty()) Fail("values left on a stack");
    Emit({0x1F, 0x5D, 0xCB});
    if (!indexFaults_.empty()) {
      for (size_t s : indexFaults_) PatchRel16(s, code_.size());
      Emit({0xCD, kIndexFaultVector});
    }
    // No padding: the link list's first word gives the pool start, which needs no alignment.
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
    links_.push_back(uint16_t(poolStart));
    for (auto [kind, offset] : entries_) {
      links_.push_back(uint16_t(kind));
      links_.push_back(offset);
    }
  }

  void EmitSpill(Val kind) override {
    if (kind == Val::Word) {
      Emit({0x50});  // push ax
      PushItem(Item::Word);
    } else {
      Emit({0x52, 0x50});  // push dx; push ax
      PushItem(Item::Dword);
    }
  }
  void EmitReload(Val kind) override { TakeSpilled(kind == Val::Word ? Dest::Ax : Dest::DxAx); }

  void DropSpilled(int count) override {
    for (int k = 0; k < count; ++k) {
      ZUL_ASSERT(TopmostValueItem() == items_.size() - 1 && items_.back() == Item::Word);
      items_.pop_back();
    }
    Emit({0x83, 0xC4, uint8_t(2 * count)});  // add sp, 2n
  }
  void DropSavedValue() override { DropSpilled(1); }

  void SaveBranchState(std::vector<uint8_t>& into) const override {
    into.resize(items_.size());
    for (size_t k = 0; k < items_.size(); ++k) into[k] = uint8_t(items_[k]);
  }
  void RestoreBranchState(const std::vector<uint8_t>& from) override {
    items_.resize(from.size());
    for (size_t k = 0; k < from.size(); ++k) items_[k] = Item(from[k]);
  }

  size_t EmitJump() override { return JumpRel16({0xE9}); }
  size_t EmitJumpIfFalse() override {
    // Bringing a deeper value back from under others costs flags: test a copy after it.
    if (!Values().empty() && TopmostValueItem() != items_.size() - 1) {
      Emit({0x88, 0xC1});  // mov cl, al
      Reload();
      Emit({0x84, 0xC9});  // test cl, cl
    } else {
      Emit({0x84, 0xC0});  // test al, al
      Reload();
    }
    return JumpRel16({0x0F, 0x84});  // jz
  }
  void PatchJump(size_t site, size_t target) override { PatchRel16(site, target); }

  void SaveSelector() override {
    Emit({0x50});  // push ax
    PushItem(Item::Selector);
  }
  void ReloadSelector() override {
    ZUL_ASSERT(!items_.empty() && items_.back() == Item::Selector);
    Emit({0x58, 0x50});  // pop ax; push ax
  }
  void DropSelector() override {
    PopItem(Item::Selector);
    Emit({0x58});  // pop ax
  }
  void DropSelectors(int count) override { Emit({0x83, 0xC4, uint8_t(2 * count)}); }  // add sp, 2n

  // Arguments are pushed in order; the routine pops them. Procedures are called with the caller's DS,
  // which the code reloads from its slot and sets back to CS afterwards.
  void BeginCall() override { callItems_.push_back(items_.size()); }
  void ArgAddress(uint8_t p) override {
    ParamAddress(p);
    Emit({0x06, 0x57});  // push es; push di
    PushItem(Item::Arg2);
  }
  void ArgValue(Val kind) override {
    if (kind == Val::Word) {
      Emit({0x50});
      PushItem(Item::Arg1);
    } else {
      Emit({0x52, 0x50});
      PushItem(Item::Arg2);
    }
  }
  void ArgFloat() override {
    if (soft_) Refuse("TQVComp16.STPrepareFlt для Real48 не реализовано");
    Emit({0x83, 0xEC, 0x04, 0x89, 0xE5, 0xD9, 0x5E, 0x00});  // sub sp, 4; mov bp, sp; fstp dword [bp]
    PushItem(Item::Arg2);
  }
  void ArgFloatFpu() override { Refuse("TQVComp16.STPrepareFltSpec для НУ не реализовано"); }
  void ArgElement(uint8_t kind, uint8_t p) override {
    if (kind == erChar) {
      CharAddress(p, rAX);
    } else {
      ElementAddress(p, rAX, kind == erByte ? 1 : kind == erWord ? 2 : kind == erDword ? FloatSize() : 4);
      if (kind == erVector) EsDi({0xC4}, rDI);  // the block the element refers to
    }
    Emit({0x06, 0x57});
    PushItem(Item::Arg2);
  }
  void CheckResult(int refKind) override {
    if (BlockResult(refKind)) Refuse("Функции, выдающие ФБ, для НУ не реализованы");
    if (refKind == rkString) Refuse("Вызов функции с результатом строка не реализован");
  }
  void Call(int routine, const STProcDesc&, Result result, CallFrame& frame) override {
    const size_t first = callItems_.back();
    callItems_.pop_back();
    ZUL_ASSERT(items_.size() - first == frame.args.size());
    for (size_t k = first; k < items_.size(); ++k)
      ZUL_ASSERT(items_[k] == Item::Arg1 || items_[k] == Item::Arg2);
    Emit({kPrefixCS, 0x8E, ModRM(0, 3, mDirect)});  // mov ds, cs:[data segment slot]
    PoolAddress(dsSlot_);
    FarCall(routine);
    Emit({0x0E, 0x1F});    // push cs; pop ds
    items_.resize(first);  // the routine took its arguments
    if (result == Result::Float && soft_) {
      PushRealResult();  // from DX:BX:AX
    } else if (result != Result::Word) {
      Reload();  // a word comes in AX, a Float in ST(0)
    }
  }
  void CallResult() override { Refuse("TQVComp16.PtrToInt для НУ не реализовано"); }

  // Strings: a string variable holds the far pointer of a length-prefixed text or 0:0; literals stay in
  // the pool; routine 67 assigns and gives the value back in DX:AX.
  void LoadString(uint8_t p) override {
    ParamAddress(p);
    EsDi({0x8B}, rAX);     // mov ax, es:[di]
    EsDi({0x8B}, rDX, 2);  // mov dx, es:[di + 2]
  }
  void LoadText(std::string_view text) override {
    if (text.empty()) {
      Emit({0x31, 0xC0, 0x31, 0xD2});  // xor ax, ax; xor dx, dx: no text
      return;
    }
    size_t k = 0;
    while (k < literals_.size() && literals_[k] != text) ++k;
    if (k == literals_.size()) literals_.emplace_back(text);
    Emit({0xB8});  // mov ax, the text's offset
    fixups_.push_back({code_.size(), -1 - int(k), 0});
    Emit16(0);
    Emit({0x8C, 0xDA});  // mov dx, ds
  }
  void StoreString(uint8_t p, bool) override {
    ParamAddress(p);
    Emit({0x06, 0x57, 0x52, 0x50});  // push es; push di; push dx; push ax
    FarCall(kRoutineStrAssign);
  }
  void Concat() override { Refuse("TQVComp16.ConCat не реализовано"); }

  // Booleans in AL, integers in AX: parameters read as their low word, a Long written as AX
  // sign-extended.
  void LoadBool(uint8_t p) override {
    ParamAddress(p);
    EsDi({0x8A}, rAX);  // mov al, es:[di]
  }
  void LoadBoolConst(bool value) override {
    Emit({0x31, 0xC0});       // xor ax, ax
    if (value) Emit({0x40});  // inc ax
  }
  void LoadInt(uint8_t p, IntType type) override {
    ParamAddress(p);
    if (type == IntType::Byte) {
      EsDi({0x8A}, rAX);   // mov al, es:[di]
      Emit({0x32, 0xE4});  // xor ah, ah
    } else {
      EsDi({0x8B}, rAX);  // mov ax, es:[di]
    }
  }
  void LoadIntConst(int32_t value) override {
    Emit({0xB8});
    Emit16(uint16_t(value));  // the low word: 70000 is 4464
  }
  void StoreInt(uint8_t p, IntType type) override {
    ParamAddress(p);
    switch (type) {
      case IntType::Long:
        Emit({0x99});          // cwd
        EsDi({0x89}, rAX);     // mov es:[di], ax
        EsDi({0x89}, rDX, 2);  // mov es:[di + 2], dx
        break;
      case IntType::Byte: EsDi({0x88}, rAX); break;  // mov es:[di], al
      default: EsDi({0x89}, rAX);
    }
  }
  void StoreEdge(uint8_t p) override {
    ParamAddress(p);
    EsDi({0x8B}, rCX);   // mov cx, es:[di]
    Emit({0x20, 0xE9,    // and cl, ch
          0x20, 0xC1,    // and cl, al
          0x88, 0xC5,    // mov ch, al
          0x88, 0xC8});  // mov al, cl
    EsDi({0x89}, rCX);   // mov es:[di], cx
  }
  // The index on top becomes bit [index] of parameter p: the mask 1 shl (index - 1) tests one word.
  void LoadBit(uint8_t p) override {
    Emit({0x89, 0xC1, 0x49, 0xB8, 0x01, 0x00, 0xD3, 0xE0});  // mov cx, ax; dec cx; mov ax, 1; shl ax, cl
    ParamAddress(p);
    EsDi({0x85}, rAX);           // test es:[di], ax
    Emit({0x0F, kSetne, 0xC0});  // setnz al
  }
  void StoreBit(uint8_t p, bool indexOnTop) override {
    if (indexOnTop) {
      Emit({0x89, 0xC1});  // mov cx, ax: the index
      Reload();            // the value back into AX
    } else {
      TakeSpilled(Dest::Cx);
    }
    Emit({0x49, 0xBA, 0x01, 0x00, 0xD3, 0xE2});  // dec cx; mov dx, 1; shl dx, cl
    ParamAddress(p);
    Emit({0x84, 0xC0, 0x74, 0x05});  // test al, al; jz clear
    EsDi({0x09}, rDX);               // or es:[di], dx
    Emit({0xEB, 0x05, 0xF7, 0xD2});  // jmp end; clear: not dx
    EsDi({0x21}, rDX);               // and es:[di], dx
  }
  void Logical(Logic op, const Operand& right) override {
    static constexpr uint8_t kMem[] = {0x22, 0x0A, 0x32};  // op al, es:[di]
    static constexpr uint8_t kReg[] = {0x21, 0x09, 0x31};  // op ax, cx
    if (right.kind == Operand::Kind::Param) {
      ParamAddress(right.param);
      EsDi({kMem[int(op)]}, rAX);
    } else {
      TakeSpilled(Dest::Cx);
      Emit({kReg[int(op)], 0xC8});
    }
  }
  void Not() override { Emit({0x34, 0x01}); }  // xor al, 1

  // `op ax, es:[p]`, `81 /immReg ax, imm16` (83 for imm8), or the register form on CX (left) and AX.
  void IntBinary(uint8_t memOpcode, uint8_t immReg, std::initializer_list<uint8_t> regForm,
                 const Operand& right) {
    switch (right.kind) {
      case Operand::Kind::Param:
        ParamAddress(right.param);
        EsDi({memOpcode}, rAX);  // op ax, es:[di]
        break;
      case Operand::Kind::Imm: {
        const auto v = int16_t(right.imm);  // integer literals are 16-bit immediates
        if (FitsInt8(v)) {
          Emit({0x83, ModRM(3, immReg, rAX), uint8_t(v)});
        } else {
          Emit({0x81, ModRM(3, immReg, rAX)});
          Emit16(uint16_t(v));
        }
        break;
      }
      default: TakeSpilled(Dest::Cx); Emit(regForm);
    }
  }
  void IntArith(IntOp op, const Operand& right) override {
    switch (op) {
      case IntOp::Add: IntBinary(0x03, 0, {0x01, 0xC8}, right); break;              // add ax, cx
      case IntOp::Sub: IntBinary(0x2B, 5, {0x29, 0xC1, 0x89, 0xC8}, right); break;  // sub cx, ax; mov ax, cx
      case IntOp::And: IntBinary(0x23, 4, {0x21, 0xC8}, right); break;
      case IntOp::Or: IntBinary(0x0B, 1, {0x09, 0xC8}, right); break;
      case IntOp::Xor: IntBinary(0x33, 6, {0x31, 0xC8}, right); break;
      case IntOp::Mul:
      case IntOp::Div:
      case IntOp::Mod: {
        const bool divide = op != IntOp::Mul;
        if (right.kind == Operand::Kind::Param) {
          ParamAddress(right.param);
          if (divide) Emit({0x99});      // cwd
          EsDi({0xF7}, divide ? 7 : 5);  // idiv / imul word es:[di]
        } else {
          if (right.kind == Operand::Kind::Imm) {
            Emit({0xB9});
            Emit16(uint16_t(right.imm));  // mov cx, imm
          } else {
            TakeSpilled(Dest::Cx);
            if (divide) Emit({0x91});  // xchg ax, cx
          }
          if (divide) Emit({0x99});                     // cwd
          Emit({0xF7, uint8_t(divide ? 0xF9 : 0xE9)});  // idiv cx / imul cx
        }
        if (op == IntOp::Mod) Emit({0x89, 0xD0});  // mov ax, dx
        break;
      }
    }
  }
  void NotInt() override { Emit({0xF7, 0xD0}); }  // not ax
  void IntCompare(Cond cond, const Operand& right) override {
    switch (right.kind) {
      case Operand::Kind::Param:
        ParamAddress(right.param);
        EsDi({0x3B}, rAX);  // cmp ax, es:[di]
        break;
      case Operand::Kind::Imm: {
        const auto v = int16_t(right.imm);
        if (FitsInt8(v)) {
          Emit({0x83, 0xF8, uint8_t(v)});  // cmp ax, imm8
        } else {
          Emit({0x3D});  // cmp ax, imm16
          Emit16(uint16_t(v));
        }
        break;
      }
      default: TakeSpilled(Dest::Cx); Emit({0x39, 0xC1});  // cmp cx, ax
    }
    Emit({0x0F, kSetInt[int(cond)], 0xC0});  // setcc al
  }
  void ForNext(uint8_t p) override {
    SpillPending();
    ParamAddress(p);
    EsDi({0xFF}, 0);    // inc word es:[di]
    EsDi({0x8B}, rAX);  // mov ax, es:[di]
  }

  // Floats on the x87 stack, or with SoftReal 6-byte reals on the machine stack handled by the run
  // time's routines 0-5.
  int FloatConstant(uint32_t bits) override {
    float v;
    std::memcpy(&v, &bits, 4);
    return NewSlot(SlotKind::Float, v);
  }
  void LoadFloat(const Operand& from) override {
    const bool param = from.kind == Operand::Kind::Param;
    if (param) ParamAddress(from.param);
    if (soft_) {
      PushReal(param ? -1 : from.slot);
    } else if (param) {
      EsDi({0xD9}, 0);  // fld dword es:[di]
    } else {
      PoolOp({0xD9}, 0, from.slot);  // fld dword [slot]
    }
  }
  void LoadIntAsFloat(uint8_t p, IntType type) override {
    if (soft_) {
      // Routine 0 takes the value as a sign-extended 32-bit integer.
      const bool saved = BeginRealCall();
      ParamAddress(p);
      switch (type) {
        case IntType::Long:
          EsDi({0xFF}, 6, 2);  // push word es:[di + 2]
          EsDi({0xFF}, 6);     // push word es:[di]
          break;
        case IntType::Int:
          EsDi({0x8B}, rAX);
          Emit({0x99, 0x52, 0x50});  // cwd; push dx; push ax
          break;
        case IntType::Word:
          EsDi({0x8B}, rAX);
          Emit({0x31, 0xD2, 0x52, 0x50});  // xor dx, dx; push dx; push ax
          break;
        case IntType::Byte:
          EsDi({0x8A}, rAX);
          Emit({0x32, 0xE4, 0x31, 0xD2, 0x52, 0x50});  // xor ah, ah; xor dx, dx; push dx; push ax
          break;
      }
      FarCall(kRoutineRealFromInt);
      EndRealCall(saved);
      return;
    }
    ParamAddress(p);
    if (type == IntType::Long) {
      EsDi({0xDB}, 0);  // fild dword es:[di]
    } else if (type == IntType::Int) {
      EsDi({0xDF}, 0);  // fild word es:[di]
    } else {
      // zero-extended through the machine stack; AX may hold a live value
      if (type == IntType::Word) {
        EsDi({0x8B}, rCX);  // mov cx, es:[di]
      } else {
        EsDi({0x8A}, rCX);   // mov cl, es:[di]
        Emit({0x32, 0xED});  // xor ch, ch
      }
      Emit({0x31, 0xDB, 0x53, 0x51, 0x89, 0xE5});  // xor bx, bx; push bx; push cx; mov bp, sp
      BpOp({0xDB}, 0, 0);                          // fild dword [bp]
      Emit({0x83, 0xC4, 0x04});                    // add sp, 4
    }
  }
  void IntToFloat() override {
    if (soft_) {
      Emit({0x99, 0x52, 0x50});  // cwd; push dx; push ax
      FarCall(kRoutineRealFromInt);
      PushRealResult();
      return;
    }
    Emit({0x50, 0x89, 0xE5});  // push ax; mov bp, sp
    BpOp({0xDF}, 0, 0);        // fild word [bp]
    Emit({0x83, 0xC4, 0x02});  // add sp, 2
    Reload();
  }
  void StoreFloat(uint8_t p, bool pop) override {
    ParamAddress(p);
    if (soft_) {
      StoreReal(pop);
    } else {
      EsDi({0xD9}, pop ? 3 : 2);  // fst / fstp dword es:[di]
    }
  }
  void DropFloat() override {
    if (soft_) {
      PopItem(Item::Real);
      Emit({0x83, 0xC4, 0x06});  // add sp, 6
    } else {
      Emit({0xDD, 0xD8});  // fstp st(0)
    }
  }
  void FloatArith(FloatOp op, const Operand& right) override {
    static constexpr uint8_t kMemReg[] = {0, 4, 1, 6};           // fadd, fsub, fmul, fdiv [m]
    static constexpr uint8_t kPop[] = {0xC1, 0xE9, 0xC9, 0xF9};  // faddp; fsub, fmul, fdiv st(1) by st, pop
    const int routine = kRoutineRealAdd + int(op);
    if (soft_) {
      const bool saved = BeginRealCall();
      FarCall(routine);
      PopItem(Item::Real);
      PopItem(Item::Real);
      EndRealCall(saved);
      return;
    }
    NoteRoutine(routine);
    if (right.kind == Operand::Kind::Param) {
      ParamAddress(right.param);
      EsDi({0xD8}, kMemReg[int(op)]);
    } else if (right.kind == Operand::Kind::Slot) {
      PoolOp({0xD8}, kMemReg[int(op)], right.slot);
    } else {
      Emit({0xDE, kPop[int(op)]});
    }
  }
  // The values FCMP set aside come back under the comparison's Boolean.
  void FloatCompare(Cond cond, const Operand& right) override {
    if (soft_) {
      FarCall(kRoutineRealCompare);
      PopItem(Item::Real);
      PopItem(Item::Real);
      Emit({0xB0, 0x00, kSkipUnless[int(cond)], 0x01, 0x40});  // mov al, 0; j<not cc> +1; inc ax
      return;
    }
    NoteRoutine(kRoutineRealCompare);
    uint8_t setcc = kSetFloat[int(cond)];
    if (right.kind == Operand::Kind::Param) {
      ParamAddress(right.param);
      EsDi({0xD8}, 3);  // fcomp dword es:[di]
    } else if (right.kind == Operand::Kind::Slot) {
      PoolOp({0xD8}, 3, right.slot);
    } else {
      Emit({0xDE, 0xD9});  // fcompp: ST(0), the right side, against ST(1)
      setcc = kSetFloatSwapped[int(cond)];
    }
    Emit({0xDF, 0xE0, 0x9E, 0x0F, setcc, 0xC0});  // fnstsw ax; sahf; setcc al
  }

  void LoadFloatElement(uint8_t p) override {
    ElementAddress(p, rAX, FloatSize());
    Reload();
    if (soft_) {
      PushReal();
    } else {
      EsDi({0xD9}, 0);  // fld dword es:[di]
    }
  }
  void StoreFloatElement(uint8_t p, bool pop, Origin) override {
    ElementAddress(p, rAX, FloatSize());
    if (soft_) {
      StoreReal(pop);
    } else {
      EsDi({0xD9}, pop ? 3 : 2);
    }
    Reload();
  }
  void LoadElement(uint8_t p, ElemType type) override {
    switch (type) {
      case ElemType::Bool:
        ElementAddress(p, rAX, 1);
        EsDi({0x8A}, rAX);  // mov al, es:[di]
        break;
      case ElemType::Int:
        ElementAddress(p, rAX, 2);
        EsDi({0x8B}, rAX);  // mov ax, es:[di]
        break;
      case ElemType::String:
        ElementAddress(p, rAX, 4);
        EsDi({0x8B}, rAX);
        EsDi({0x8B}, rDX, 2);
        break;
    }
  }
  void StoreElement(uint8_t p, ElemType type, bool indexOnTop) override {
    if (indexOnTop) {
      Emit({0x89, 0xC2});  // mov dx, ax: a formula computes the index last
      Reload();            // the value back into AX
    } else {
      TakeSpilled(Dest::Dx);  // the index
    }
    const bool byte = type == ElemType::Bool;
    ElementAddress(p, rDX, byte ? 1 : 2);
    EsDi({uint8_t(byte ? 0x88 : 0x89)}, rAX);  // mov es:[di], al / ax
  }
  void StoreStringElement(uint8_t p, bool) override {
    TakeSpilled(Dest::Cx);  // the index
    ElementAddress(p, rCX, 4);
    Emit({0x06, 0x57, 0x52, 0x50});  // push es; push di; push dx; push ax
    FarCall(kRoutineStrAssign);
  }
  void LoadChar(uint8_t p) override {
    CharAddress(p, rAX);
    EsDi({0x8A}, rAX);   // mov al, es:[di]
    Emit({0x32, 0xE4});  // xor ah, ah
  }
  void StoreChar(uint8_t p) override {
    TakeSpilled(Dest::Dx);  // the index
    // The variable's text is its own (routine 67 copies): it is changed in place.
    CharAddress(p, rDX);
    EsDi({0x88}, rAX);  // mov es:[di], al
  }
  void PushElementVector(uint8_t p) override {
    ElementAddress(p, rAX, 4);
    EsDi({0xC4}, rDI);  // les di, es:[di]: the vector block
    Reload();
    Emit({0x06, 0x57});  // push es; push di
    PushItem(Item::Vector);
  }

  void StoreFloatResult() override {
    ParamAddress(0);
    if (soft_) {
      StoreReal(true);
    } else {
      EsDi({0xD9}, 3);  // fstp dword es:[di]
      Emit({0x9B});     // fwait
    }
  }
  void StoreBoolResult() override {
    ParamAddress(0);
    EsDi({0x88}, rAX);  // mov es:[di], al
  }

  bool soft_ = false;
  std::vector<uint8_t> code_;
  std::vector<std::pair<int16_t, uint16_t>> entries_;  // (kind, offset)
  std::vector<Slot> slots_;
  int paramSlots_[256] = {};
  int dsSlot_ = 0, tableSlot_ = -1;
  std::vector<std::string> literals_;
  std::vector<Fixup> fixups_;
  std::vector<size_t> indexFaults_;
  std::vector<Item> items_;
  std::vector<size_t> callItems_;  // per open call: where its arguments start on the machine stack
};

TQVComp16::TQVComp16() : target_(std::make_unique<RealModeTarget>()) {}
TQVComp16::~TQVComp16() = default;

void TQVComp16::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode, bool softReal) {
  target_->Generate(byteCode, mode, sharedCode, softReal);
}

void TQVComp16::SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
  target_->SetRoutineDescriptors(std::move(lookup));
}

void TQVComp16::ClearOutput() { target_->ClearOutput(); }
const std::vector<uint8_t>& TQVComp16::Code() const { return target_->out_; }
const std::vector<uint16_t>& TQVComp16::Links() const { return target_->links_; }

std::string TQVComp16::ProcNames() const {
  std::string out;
  for (const std::string& name : target_->procNames_) {
    if (!out.empty()) out += "\r\n";
    out += name;
  }
  return out;
}

}  // namespace calc
