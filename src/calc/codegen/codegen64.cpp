#include "calc/codegen/codegen64.h"

#include <algorithm>
#include <string>

#include "calc/codegen/x86_target.h"
#include "calc/exec/native_frame.h"
#include "calc/front/bytecode.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

// The x87 registers; the emulator's stack wraps around beyond them, the processor's does not.
constexpr int kX87Registers = 8;

}  // namespace

// Native code: addresses filled when the code is placed, faults as exits that return to C++ with the
// fault's kind and the address in the i386 image the emulator would have reported.
class X64Target final : public X86Target {
public:
  X64Target() : X86Target(true) {}

  bool Generate(const std::vector<uint8_t>& byteCode, int mode, bool shared, const TQVComp32& i386) {
    ZUL_ASSERT(mode != 0);
    i386_ = &i386;
    ZUL_ASSERT_MSG(i386.OffsetsOfByteCode().size() == byteCode.size() + 1,
                   "x86-64 code generator: the i386 code is of another byte code");
    Walk(byteCode, mode, shared);
    return refusal_.empty();
  }

  std::vector<NativeFixup> fixups_;
  std::vector<uint32_t> sites_;
  std::vector<FloatCell> floatCells_;
  std::map<uint8_t, uint32_t> extents_;
  std::vector<std::pair<int, std::vector<ArgClass>>> calls_;
  std::string refusal_;

private:
  struct Pending {
    size_t site;      // the rel32 of the jump
    uint32_t result;  // what EAX holds at the exit
  };
  struct Mark {
    size_t site;  // the rel32 of the jump to the mark
    size_t back;  // where the code goes on
  };

  const char* Name() const override { return "x86-64"; }

  void Begin() override {
    X86Target::Begin();
    fixups_.clear();
    sites_.clear();
    floatCells_.clear();
    extents_.clear();
    calls_.clear();
    refusal_.clear();
    faults_.clear();
    marks_.clear();
    siteIndex_.clear();
  }

  // The return, then the fault exits and the zero-divisor marks out of line.
  void End() override {
    Emit({0xC3});
    // One exit per fault site: mov eax, kind | site << 8; jmp to the common exit.
    std::map<uint32_t, std::vector<size_t>> exits;
    for (const Pending& f : faults_) exits[f.result].push_back(f.site);
    for (auto& [result, sites] : exits) {
      LandHere(sites);
      Emit({0xB8});
      Emit32(result);
      Emit({0xE9});
      Fixup(NativeFixup::Exit, 0);
    }
    // A zero divisor: mov r11, [rbx + 8]; mov byte [r11 + zero-divide], 1; jmp back
    for (const Mark& m : marks_) {
      PatchRel32(m.site, code_.size());
      Emit({0x4C, 0x8B, 0x5B, 0x08, 0x41, 0xC6, 0x43, uint8_t(kFrameZeroDivide), 0x01});
      PatchRel32(JumpRel32({0xE9}), m.back);
    }
  }

  void Refuse(const std::string& why) {
    if (refusal_.empty()) refusal_ = why;
  }

  void Fixup(NativeFixup::Kind kind, int arg) {
    fixups_.push_back({kind, arg, uint32_t(code_.size())});
    Emit32(0);
  }

  void EmitField(Field field, int arg) override {
    switch (field) {
      case Field::Param: Fixup(NativeFixup::ParamAddress, arg); break;
      case Field::Slot: Fixup(NativeFixup::SlotAddress, arg); break;
      case Field::VectorOffset: Fixup(NativeFixup::VectorOffset, arg); break;
      // Live x87 values below the call would meet the C++ code behind the thunk: that thunk keeps them.
      case Field::Routine:
        Fixup(Floats() > 0 ? NativeFixup::RoutineSaving : NativeFixup::Routine, arg);
        break;
    }
  }

  int SiteOfOp() const {
    const std::vector<int>& at = i386_->OffsetsOfByteCode();
    ZUL_ASSERT(Pc() < at.size() && at[Pc()] >= 0);
    return at[Pc()];
  }

  // A conditional jump (0F jcc; a jmp for 0) to a fault exit of `kind` that reports `i386Offset`.
  void ExitJump(uint8_t jcc, NativeExit kind, int i386Offset) {
    ZUL_ASSERT_MSG(i386Offset >= 0, "x86-64 code generator: a fault the i386 code does not have");
    auto [it, fresh] = siteIndex_.emplace(std::make_pair(int(kind), i386Offset), uint32_t(sites_.size()));
    if (fresh) sites_.push_back(uint32_t(i386Offset));
    const size_t site = jcc == 0 ? JumpRel32({0xE9}) : JumpRel32({0x0F, jcc});
    faults_.push_back({site, uint32_t(kind) | it->second << 8});
  }

  void FaultJump(uint8_t jcc, Fault fault) override {
    if (fault == Fault::Index) {
      ExitJump(jcc, NativeExit::Index, i386_->IndexFaultExit());
    } else {
      ExitJump(jcc, NativeExit::FloatCompare, i386_->FloatFaultExit());
    }
  }

  void UseParam(uint8_t p, uint32_t bytes) override {
    static_assert(kWholeVector == kVectorExtent);
    uint32_t& e = extents_[p];
    e = std::max(e, bytes);
  }

  // cmp reg, lowest; jb; cmp reg, highest; ja -- both to the access fault.
  void CheckAddress(uint8_t reg, uint32_t bytes, int32_t below) override {
    const uint32_t low = uint32_t(platform::BlockMemoryBase()) + uint32_t(below);
    const uint32_t high = uint32_t(platform::CodeAreaBase()) - bytes;
    const int site = SiteOfOp();
    Emit({0x81, uint8_t(0xF8 + reg)});
    Emit32(low);
    ExitJump(kJb, NativeExit::Access, site);
    Emit({0x81, uint8_t(0xF8 + reg)});
    Emit32(high);
    ExitJump(kJa, NativeExit::Access, site);
  }

  // A Float division marks a zero divisor, which after the run is the x87 zero-divide flag the emulator
  // sets for any zero divisor (0/0 and inf/0 included).
  void CheckFloatDivisor(const Mem* m, const Operand& right) override {
    auto mark = [this](size_t jump) { marks_.push_back({jump, code_.size()}); };
    if (!m) {
      // push rax; ftst; fnstsw ax; and ah, 45h; cmp ah, 40h; pop rax; je: ST(0) is a zero
      Emit({0x50, 0xD9, 0xE4, 0xDF, 0xE0, 0x80, 0xE4, 0x45, 0x80, 0xFC, 0x40, 0x58});
      mark(JumpRel32({0x0F, kJe}));
      return;
    }
    const bool knownNonZero =
        right.kind == Operand::Kind::Slot && (pool_.at(size_t(right.slot)) & 0x7FFFFFFFu) != 0;
    if (knownNonZero) return;
    EmitOp({0xF7}, 0, *m);  // test dword [m], 0x7FFFFFFF: a zero of either sign
    Emit32(0x7FFFFFFFu);
    mark(JumpRel32({0x0F, kJe}));
  }

  // The dividend in EAX, the divisor into ECX, then what the i386 idiv would have trapped on: a zero
  // divisor, and INT_MIN / -1.
  void Divide(bool modulo, const Operand& right) override {
    const auto it = i386_->DivideSites().find(Pc());
    ZUL_ASSERT_MSG(it != i386_->DivideSites().end(), "x86-64 code generator: a division the i386 code lacks");
    const int site = int(it->second);
    bool zeroPossible = true, minusOnePossible = true;
    if (right.kind == Operand::Kind::Param) {
      ParamOp({0x8B}, rCX, right.param, 4);  // mov ecx, [p]
    } else if (right.kind == Operand::Kind::Imm) {
      Emit({0xB9});
      Emit32(uint32_t(right.imm));  // mov ecx, imm
      zeroPossible = right.imm == 0;
      minusOnePossible = right.imm == -1;
    } else {
      Emit({0x59, 0x91});  // pop rcx; xchg eax, ecx
    }
    if (zeroPossible) {
      Emit({0x85, 0xC9});  // test ecx, ecx
      ExitJump(kJe, NativeExit::Divide, site);
    }
    if (minusOnePossible) {
      Emit({0x83, 0xF9, 0xFF});  // cmp ecx, -1
      const size_t other = JumpRel32({0x0F, kJne});
      Emit({0x3D});
      Emit32(0x80000000u);  // cmp eax, INT_MIN
      ExitJump(kJe, NativeExit::Divide, site);
      PatchRel32(other, code_.size());
    }
    Emit({0x99, 0xF7, 0xF9});        // cdq; idiv ecx
    if (modulo) Emit({0x89, 0xD0});  // mov eax, edx
  }

  void NoteCall(int routine, const std::vector<ArgClass>& args) override {
    calls_.emplace_back(routine, args);
  }

  void FloatPushed() override {
    if (Floats() > kX87Registers) Refuse("more than eight values on the x87 stack");
  }

  // Every backward jump polls the thread's stop word: test byte [rbx], 1.
  void BeforeBackJump() override {
    Emit({0xF6, 0x03, 0x01});
    ExitJump(kJne, NativeExit::Timeout, SiteOfOp());
  }

  // The i386 code adds a signed byte: beyond 127 it moves ESP the wrong way, which native code would
  // not repeat.
  void RefuseLongUnwind(int slots) {
    if (4 * slots > 127) Refuse("a DROP count the i386 code encodes as a negative byte");
  }
  void DropSpilled(int count) override {
    RefuseLongUnwind(count);
    X86Target::DropSpilled(count);
  }
  void DropSelectors(int count) override {
    RefuseLongUnwind(count);
    X86Target::DropSelectors(count);
  }

  void AddFloatCell(Origin origin) {
    static constexpr FloatCell::Kind kKinds[] = {FloatCell::Scalar, FloatCell::Scalar, FloatCell::Elements,
                                                 FloatCell::RefElements};
    const FloatCell cell{kKinds[int(origin.kind)], origin.param};
    if (std::find(floatCells_.begin(), floatCells_.end(), cell) == floatCells_.end())
      floatCells_.push_back(cell);
  }

  void StoreFloat(uint8_t p, bool pop) override {
    X86Target::StoreFloat(p, pop);
    AddFloatCell({Origin::Kind::Field, p});
  }
  void StoreFloatElement(uint8_t p, bool pop, Origin origin) override {
    AddFloatCell(origin);
    X86Target::StoreFloatElement(p, pop, origin);
  }
  void StoreFloatResult() override {
    X86Target::StoreFloatResult();
    AddFloatCell({Origin::Kind::Field, 0});
  }
  // A routine taking a Float by reference may write it.
  void Call(int routine, const STProcDesc& desc, Result result, CallFrame& frame) override {
    for (size_t i = 0; i < frame.args.size() && i + 1 < desc.params.size(); ++i) {
      if (frame.args[i] == ArgClass::Ref && frame.origins[i].kind != Origin::Kind::None &&
          desc.params[i + 1].refKind == rkFloat)
        AddFloatCell(frame.origins[i]);
    }
    X86Target::Call(routine, desc, result, frame);
  }

  const TQVComp32* i386_ = nullptr;
  std::vector<Pending> faults_;
  std::vector<Mark> marks_;
  std::map<std::pair<int, int>, uint32_t> siteIndex_;  // (kind, i386 offset) -> site
};

TQVComp64::TQVComp64() : target_(std::make_unique<X64Target>()) {}
TQVComp64::~TQVComp64() = default;

void TQVComp64::SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
  target_->SetRoutineDescriptors(std::move(lookup));
}

bool TQVComp64::Generate(const std::vector<uint8_t>& byteCode, int mode, bool sharedCode,
                         const TQVComp32& i386) {
  return target_->Generate(byteCode, mode, sharedCode, i386);
}

const std::vector<uint8_t>& TQVComp64::Code() const { return target_->Bytes(); }
const std::vector<NativeFixup>& TQVComp64::Fixups() const { return target_->fixups_; }
const std::vector<uint32_t>& TQVComp64::FaultSites() const { return target_->sites_; }
const std::vector<FloatCell>& TQVComp64::FloatCells() const { return target_->floatCells_; }
const std::map<uint8_t, uint32_t>& TQVComp64::ParamExtents() const { return target_->extents_; }
const std::vector<std::pair<int, std::vector<ArgClass>>>& TQVComp64::Calls() const { return target_->calls_; }
const std::string& TQVComp64::Refusal() const { return target_->refusal_; }

}  // namespace calc
