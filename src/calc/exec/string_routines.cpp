#include "calc/exec/string_routines.h"

#include <cstring>
#include <string>

#include "calc/codegen/codegen386.h"
#include "calc/exec/routine_stubs.h"
#include "kolt/block/fbstring.h"
#include "kolt/procs/qvstproc.h"
#include "platform/cpu.h"

namespace calc {

namespace {

using platform::Cpu;
using platform::CpuReg;

// A string variable at a guest address; stored code may leave pool slots unaligned.
class Cell {
public:
  // The variable's old text is released when it is replaced: it must be a whole string in block memory
  // before C++ touches its refcount.
  Cell(Cpu& cpu, CpuReg reg) : at_(cpu.GuestPtr(cpu.Reg(reg), 4)) {
    std::memcpy(&h_, at_, 4);
    CheckGuestString(cpu, h_);
  }
  uint32_t Get() const { return h_; }
  // Takes over one reference; the old one goes after the store, so a variable assigned to itself keeps
  // its body.
  void Put(uint32_t h) {
    const uint32_t old = h_;
    h_ = h;
    std::memcpy(at_, &h_, 4);
    kolt::StrRelease(old);
  }

private:
  void* at_;
  uint32_t h_;
};

uint32_t Value(Cpu& cpu, CpuReg reg) {
  const uint32_t h = cpu.Reg(reg);
  CheckGuestString(cpu, h);
  return h;
}

void Assign(Cpu& cpu) {
  const uint32_t h = Value(cpu, CpuReg::Edx);
  Cell var(cpu, CpuReg::Eax);
  kolt::StrAddRef(h);
  var.Put(h);
}

void Concat(Cpu& cpu) {
  const uint32_t left = Value(cpu, CpuReg::Edx), right = Value(cpu, CpuReg::Ecx);
  Cell temp(cpu, CpuReg::Eax);
  uint32_t joined;
  if (right == 0) {
    joined = left;
    kolt::StrAddRef(joined);
  } else if (left == 0) {
    joined = right;
    kolt::StrAddRef(joined);
  } else {
    std::string s(kolt::StrView(left));
    s += kolt::StrView(right);
    joined = kolt::StrNew(s);
  }
  temp.Put(joined);
}

void Release(Cpu& cpu) {
  Cell var(cpu, CpuReg::Eax);
  var.Put(0);
}

void Unique(Cpu& cpu) {
  Cell var(cpu, CpuReg::Eax);
  const uint32_t h = var.Get();
  if (h == 0 || kolt::StrRefCount(h) <= 1) return;
  var.Put(kolt::StrNew(kolt::StrView(h)));
}

}  // namespace

void RegisterStringRoutines() {
  kolt::RegisterSTProc(Assign, kRoutineStrAssign);
  kolt::RegisterSTProc(Concat, kRoutineStrConcat);
  kolt::RegisterSTProc(Release, kRoutineStrRelease);
  kolt::RegisterSTProc(Unique, kRoutineStrUnique);
}

}  // namespace calc
