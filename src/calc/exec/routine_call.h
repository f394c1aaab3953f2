// A call of a routine of the routine table from calculator code, as both ways of running code serve
// it: the emulated CPU reaches it through a trap stub (routine_stubs.h), native code through a thunk
// (native_exec.h).
//
// A stub is generated from the routine's descriptor with the same placement rule the code generator
// uses (PlaceCall):
//   [fstp tword [esp-12-10j] for each Float passed in ST(0)]  int 0x80  [fld tword [esp-12]]  ret 4k
// where k is the number of stack-argument dwords (the callee pops them). The scratch below ESP is left
// alone by nested runs. At the trap the arguments are read from EAX/EDX/ECX, the stack and the scratch;
// every address among them (by-reference arguments, the string result, string values) is checked to lie
// wholly in block memory before the executor runs; the executor finds them through CurrentRoutineCall()
// and answers through it. Entries without a parameter list get a bare `int 0x80; ret` stub: their
// executor reads the registers itself (the string routines 67-70).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"
#include "kolt/procs/qvstproc.h"

namespace kolt {
struct TSTProcDesc;
}
namespace platform {
class Cpu;
}

namespace calc {

// Floats passed in ST(0) that one routine may take (the scratch below ESP holds them).
constexpr int kMaxFpuArgs = 4;

// The argument classes of a descriptor's parameters, plus the hidden string result of a String function.
std::vector<ArgClass> ArgClassesOf(const kolt::TSTProcDesc& desc);

// The bytes of the stub for a layout (without the trap registration): `trapAt` receives the offset of
// the `int 0x80`.
std::vector<uint8_t> StubBytes(const std::vector<ArgClass>& args, int resultKind, size_t& trapAt);

// The routine call being served, as the executor sees it. Parameters are numbered from 1 as in the
// descriptor.
class RoutineCall {
public:
  platform::Cpu& Cpu() const { return *cpu_; }
  const kolt::TSTProcDesc& Desc() const { return *desc_; }
  int Count() const { return count_; }

  // By reference: the guest address (already checked) and the host pointer to it.
  uint32_t Address(int n) const;
  void* Ptr(int n) const;
  // By value.
  int32_t Int(int n) const;
  bool Bool(int n) const;
  uint32_t Str(int n) const;       // a string handle (0 = empty)
  long double Float(int n) const;  // by value, on the stack or in ST(0)

  // The result: a Boolean, integer or block address in EAX; a Float in ST(0); a String into the
  // temporary the caller passed.
  void SetResult(uint32_t eax) { eax_ = eax; }
  void SetFloatResult(long double v) { float_ = v; }
  void SetStringResult(uint32_t handle);  // takes a new reference

  // Internal: filled by the code that serves the call. Nothing here is set up before it is filled:
  // a call is served on every run of a calculator, and zeroing the inline slots' Floats cost more
  // than the rest of the call.
  struct Value {
    ArgClass cls;
    uint32_t raw;
    long double f;  // set for Float arguments only
  };
  RoutineCall(platform::Cpu& cpu, const kolt::TSTProcDesc& desc) : cpu_(&cpu), desc_(&desc) {}
  // The next argument's slot, to be filled in place.
  Value& Next();
  uint32_t resultCell_ = 0;  // guest address of the string temporary
  uint32_t eax_ = 0;
  long double float_;  // set before the executor runs when the result is a Float

private:
  const Value& At(int n) const;
  platform::Cpu* cpu_;
  const kolt::TSTProcDesc* desc_;
  // Most routines take a few arguments: those need no allocation per call.
  static constexpr int kInline = 6;
  Value inline_[kInline];
  std::vector<Value> more_;
  int count_ = 0;
};

// Where the Floats passed in ST(0) were stored by the code that called (the j-th counted from the last
// one, 10 bytes each), and where a Float result goes (slot 0).
class FpuSlots {
public:
  virtual uint8_t* Slot(int j) = 0;

protected:
  ~FpuSlots() = default;
};

// Serves a call of a routine with a parameter list on `cpu` (the emulated engine, or the native back
// end's view of its own call): collects the arguments by the layout, checks every address among them,
// runs the executor and puts its result where the calling code expects it.
void ServeRoutineCall(platform::Cpu& cpu, kolt::TSTProcExec exec, const kolt::TSTProcDesc& desc,
                      const std::vector<ArgClass>& classes, const CallLayout& layout, FpuSlots& fpu);
// The same for a call that reached the trap of its stub in the emulated CPU: the Floats passed in
// ST(0) lie in the stub's scratch below ESP.
void ServeTrappedCall(platform::Cpu& cpu, kolt::TSTProcExec exec, const kolt::TSTProcDesc& desc,
                      const std::vector<ArgClass>& classes, const CallLayout& layout);

// Inside an executor: the call it serves. Assertion outside one.
RoutineCall& CurrentRoutineCall();

// Checks that a string handle's body [refcount, length, bytes, 0] lies wholly in block memory.
void CheckGuestString(platform::Cpu& cpu, uint32_t handle);

}  // namespace calc
