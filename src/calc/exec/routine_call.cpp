/*
 * Serves a routine call that guest code reaches through a trap stub. ServeRoutineCall reads each
 * argument from a register, the stack or the stored ST(0) slots, following the CallLayout, and
 * checks guest addresses and strings. It then publishes the call in a thread-local so the executor
 * can read arguments through CurrentRoutineCall, and writes the result back to EAX or to Float
 * slot 0. StubBytes emits the matching i386 stub, and ArgClassesOf derives the argument classes
 * that both the stub and the call serving use.
 */
#include "calc/exec/routine_call.h"

#include <cstring>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

// Float slot j lies at esp - 12 - 10j, so slot 1 is at esp - 22. The stub's fstp and GuestFpuSlots
// both use this layout.
constexpr int kScratch = 12;  // the first tword lies at [esp - 12]

// The call this thread is serving now. A nested call saves the outer one and restores it when it
// ends.
thread_local RoutineCall* tCurrent = nullptr;

// Bytes a by-reference argument of a reference kind designates.
size_t RefSize(uint8_t kind) {
  // The answer is how many bytes GuestPtr checks at the argument's address. Any kind not listed
  // checks a single byte.
  switch (kind) {
    case rkAnyBlock: return sizeof(kolt::TFB);
    case rkWord:
    case rkInt: return 2;  // a 16-bit field
    case rkAnalogIn:
    case rkAnalogOut: return 2;  // a Word or Int field
    case rkLong:
    case rkFloat:
    case rkString: return 4;  // Long, Float, String (the handle cell)
    case rkBooleanOrNumber:
    case rkBooleanNumberOrBlock:
    case rkAnyField: return 4;  // a field of any of several types: as wide as the widest
    default: return 1;          // Boolean, Byte, discrete input or output
  }
}

// The guest's scratch below ESP, where a stub stored the Floats passed in ST(0).
class GuestFpuSlots final : public FpuSlots {
public:
  GuestFpuSlots(platform::Cpu& cpu, uint32_t esp) : cpu_(cpu), esp_(esp) {}
  uint8_t* Slot(int j) override {
    // Each slot is 10 bytes, and GuestPtr checks the whole range before it is read or written.
    return static_cast<uint8_t*>(cpu_.GuestPtr(esp_ - kScratch - 10 * uint32_t(j), 10));
  }

private:
  platform::Cpu& cpu_;
  uint32_t esp_;
};

// An argument passed in a register or on the stack.
uint32_t ArgumentWord(platform::Cpu& cpu, const CallLayout::Place& place, int end) {
  using platform::CpuReg;
  static const CpuReg kRegs[3] = {CpuReg::Eax, CpuReg::Ecx, CpuReg::Edx};  // by ModRM number 0, 1, 2
  // Stack arguments are counted back from end. With stalePops 1 and stackArgs 2, slot 0 reads
  // StackArg(2).
  return place.reg >= 0 ? cpu.Reg(kRegs[place.reg]) : cpu.StackArg(unsigned(end - 1 - place.slot));
}

}  // namespace

void ServeRoutineCall(platform::Cpu& cpu, kolt::TSTProcExec exec, const kolt::TSTProcDesc& desc,
                      const std::vector<ArgClass>& classes, const CallLayout& layout, FpuSlots& fpu) {
  using platform::CpuReg;
  RoutineCall call(cpu, desc);
  const uint8_t result = desc.Params[0]->Kind;
  // The Float result starts at zero, so slot 0 is written with zero if the executor sets no
  // result.
  if (result == rkFloat) call.float_ = 0;
  const int end = layout.stalePops + layout.stackArgs;
  // ST(0) arguments were stored last one first.
  int fpuLeft = 0;
  for (ArgClass a : classes) fpuLeft += a == ArgClass::FloatFpu;
  for (size_t i = 0; i < classes.size(); ++i) {
    const ArgClass a = classes[i];
    const CallLayout::Place& place = layout.args[i];
    uint32_t raw = 0;
    if (a == ArgClass::StringResult) {
      raw = ArgumentWord(cpu, place, end);
      // Only the cell's address is checked and kept. This class takes no Value, so it does not
      // shift At's numbering.
      cpu.GuestPtr(raw, 4);
      call.resultCell_ = raw;
      continue;
    }
    RoutineCall::Value& v = call.Next();
    v.cls = a;
    if (a == ArgClass::FloatFpu) {
      --fpuLeft;
      // The 10-byte copy leaves any wider part of the long double at zero.
      v.f = 0;  // the upper bytes
      std::memcpy(&v.f, fpu.Slot(fpuLeft), 10);
    } else {
      raw = ArgumentWord(cpu, place, end);
    }
    v.raw = raw;
    // A single-precision Float comes by value as its 4 raw bytes and is widened here.
    if (a == ArgClass::Float) {
      float single;
      std::memcpy(&single, &raw, 4);
      v.f = single;
    }
    const uint8_t kind = desc.Params[i + 1]->Kind;
    if (a == ArgClass::Ref) {
      cpu.GuestPtr(raw, RefSize(kind));
      // A String variable by reference: the executor reads, and may replace, the text in it.
      if (kind == rkString) CheckGuestString(cpu, cpu.Read32(raw));
    }
    if (a == ArgClass::Value && kind == rkString) CheckGuestString(cpu, raw);
  }
  // Restore puts the outer call back when this scope ends, including when the executor throws.
  RoutineCall* const outer = tCurrent;
  tCurrent = &call;
  struct Restore {
    RoutineCall* outer;
    ~Restore() { tCurrent = outer; }
  } restore{outer};
  exec(cpu);
  // Slot 0 is where the stub's fld picks up the Float result. String results go through
  // SetStringResult instead, and every other kind returns in EAX.
  if (result == rkFloat) {
    std::memcpy(fpu.Slot(0), &call.float_, 10);
  } else if (result != rkNone && result != rkString) {
    cpu.SetReg(CpuReg::Eax, call.eax_);
  }
}

void ServeTrappedCall(platform::Cpu& cpu, kolt::TSTProcExec exec, const kolt::TSTProcDesc& desc,
                      const std::vector<ArgClass>& classes, const CallLayout& layout) {
  GuestFpuSlots fpu(cpu, cpu.Reg(platform::CpuReg::Esp));
  ServeRoutineCall(cpu, exec, desc, classes, layout, fpu);
}

// --- placement ----------------------------------------------------------------------------------------

std::vector<ArgClass> ArgClassesOf(const kolt::TSTProcDesc& desc) {
  std::vector<ArgClass> out;
  // Params[0] describes the result, so the arguments start at index 1.
  for (size_t i = 1; i < desc.Params.size(); ++i) {
    const kolt::TRefInfo& p = *desc.Params[i];
    // A routine parameter's requirement kind holds its passing mode.
    if (p.ReqKind == pmFloatFpu)
      out.push_back(ArgClass::FloatFpu);
    else if (p.ReqKind == pmByValue && p.Kind == rkFloat)
      out.push_back(ArgClass::Float);
    else if (p.ReqKind == pmByValue)
      out.push_back(ArgClass::Value);
    else
      out.push_back(ArgClass::Ref);
  }
  // A String result is appended as the last class. It takes no Value in RoutineCall.
  if (!desc.Params.empty() && desc.Params[0] && desc.Params[0]->Kind == rkString)
    out.push_back(ArgClass::StringResult);
  return out;
}

std::vector<uint8_t> StubBytes(const std::vector<ArgClass>& args, int resultKind, size_t& trapAt) {
  CallLayout layout;
  const std::string problem = PlaceCall(args, layout);
  ZUL_ASSERT_MSG(problem.empty(), problem.c_str());
  std::vector<uint8_t> b;
  b.reserve(32);
  auto put = [&b](std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b.push_back(x);
  };
  int fpu = 0;
  for (ArgClass a : args) fpu += a == ArgClass::FloatFpu;
  ZUL_ASSERT(fpu <= kMaxFpuArgs);
  // fstp tword [esp - 12 - 10j]: ST(0) is the last such argument
  for (int j = 0; j < fpu; ++j) put({0xDB, 0x7C, 0x24, uint8_t(-(kScratch + 10 * j))});
  // trapAt records the offset of the int instruction within the stub.
  trapAt = b.size();
  put({0xCD, platform::kTrapVector});
  if (resultKind == rkFloat) put({0xDB, 0x6C, 0x24, uint8_t(-kScratch)});  // fld tword [esp - 12]
  // ret imm16 pops the stack arguments. Three of them give C2 0C 00, which is ret 12.
  const unsigned pop = 4u * unsigned(layout.stackArgs);
  if (pop == 0)
    put({0xC3});
  else
    put({0xC2, uint8_t(pop), uint8_t(pop >> 8)});  // ret 4k
  return b;
}

// --- the call ------------------------------------------------------------------------------------------

RoutineCall& CurrentRoutineCall() {
  ZUL_ASSERT_MSG(tCurrent != nullptr, "no routine call is being served");
  return *tCurrent;
}

RoutineCall::Value& RoutineCall::Next() {
  // The first kInline values sit inline and the rest go to more_. At maps n back with the same
  // split.
  if (count_ < kInline) return inline_[count_++];
  ++count_;
  return more_.emplace_back();
}

const RoutineCall::Value& RoutineCall::At(int n) const {
  ZUL_ASSERT(n >= 1 && n <= Count());
  return n <= kInline ? inline_[n - 1] : more_[size_t(n - 1 - kInline)];
}

uint32_t RoutineCall::Address(int n) const {
  const Value& v = At(n);
  ZUL_ASSERT(v.cls == ArgClass::Ref);
  return v.raw;
}

void* RoutineCall::Ptr(int n) const { return platform::FromGuest(Address(n)); }

int32_t RoutineCall::Int(int n) const {
  const Value& v = At(n);
  ZUL_ASSERT(v.cls == ArgClass::Value);
  return int32_t(v.raw);
}

// Only the low byte decides the truth value.
bool RoutineCall::Bool(int n) const { return (Int(n) & 0xFF) != 0; }

uint32_t RoutineCall::Str(int n) const { return uint32_t(Int(n)); }

long double RoutineCall::Float(int n) const {
  const Value& v = At(n);
  ZUL_ASSERT(v.cls == ArgClass::Float || v.cls == ArgClass::FloatFpu);
  return v.f;
}

void RoutineCall::SetStringResult(uint32_t handle) {
  ZUL_ASSERT(resultCell_ != 0);
  uint32_t cell;
  void* at = cpu_->GuestPtr(resultCell_, 4);
  std::memcpy(&cell, at, 4);
  // The old cell is checked before StrAssign replaces its text.
  CheckGuestString(*cpu_, cell);  // its old text is released below
  kolt::StrAssign(cell, handle);
  std::memcpy(at, &cell, 4);
}

void CheckGuestString(platform::Cpu& cpu, uint32_t handle) {
  if (handle == 0) return;
  // An 8-byte head precedes the text, with the length at handle - 4. A length of 5 then checks 14
  // bytes starting at handle - 8, which includes the terminator.
  const auto* head = static_cast<const uint8_t*>(cpu.GuestPtr(handle - 8, 8));
  int32_t length;
  std::memcpy(&length, head + 4, 4);
  if (length <= 0)
    throw platform::CpuFault("string at " + std::to_string(handle) + " has a bad length",
                             cpu.Reg(platform::CpuReg::Eip));
  cpu.GuestPtr(handle - 8, 8 + size_t(length) + 1);
}

}  // namespace calc
