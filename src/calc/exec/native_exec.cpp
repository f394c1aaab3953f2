#include "calc/exec/native_exec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "calc/codegen/link.h"
#include "calc/compiler/routine_descriptors.h"
#include "calc/exec/exec.h"
#include "calc/exec/native_frame.h"
#include "calc/exec/routine_call.h"
#include "calc/front/bytecode.h"
#include "calc/front/calc.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "platform/execmem.h"
#include "platform/runwatch.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace calc {

static_assert(offsetof(platform::ThreadRun, state) == 0 && offsetof(platform::ThreadRun, user) == 8,
              "native code reads the run state at [rbx] and the frame at [rbx + 8]");
static_assert(offsetof(NativeFrame, savedRsp) == kFrameSavedRsp &&
                  offsetof(NativeFrame, regs) == kFrameRegs &&
                  offsetof(NativeFrame, zeroDivide) == kFrameZeroDivide &&
                  offsetof(NativeFrame, fpu) == kFrameFpu,
              "the frame's layout is part of the generated code");
static_assert(kFrameFpuSlots * 10 <= int(sizeof(NativeFrame::fpu)) && kFrameFpuSlots >= kMaxFpuArgs,
              "the frame holds the Floats a routine may take in ST(0)");

namespace {

// --- the thread's state ----------------------------------------------------------------------------------

// What every run touches: constant-initialised and trivially destroyed, so reaching it costs no
// call of a thread-local initialiser.
struct ThreadNative {
  NativeFrame frame;
  platform::RunWatch* watch = nullptr;  // the thread's, its user pointer at the frame
  int depth = 0;                        // native runs active on this thread
  bool buried = false;                  // the graveyard holds images
};

// What runs rarely need.
struct ThreadNativeRare {
  std::vector<NativeCodePage*> graveyard;  // images released during a run, freed when the last run ends
  std::exception_ptr error;                // what a routine raised, for the run that called it
};

thread_local constinit ThreadNative tNative;
thread_local ThreadNativeRare tNativeRare;

// The thread's run watch, with its user pointer at the frame (native code finds it there).
platform::RunWatch& Watch(ThreadNative& t) {
  if (!t.watch) {
    platform::RunWatch& w = platform::RunWatch::ForThisThread();
    w.Run().user = &t.frame;
    t.watch = &w;
  }
  return *t.watch;
}

}  // namespace

// --- code pages ------------------------------------------------------------------------------------------

// Images share pages: a page takes images while it is open (writable, not executable) and is sealed
// before the first of them runs; nothing is written to it after that. A thousand small calculators
// then fill a few pages rather than a thousand, which the processor's address translation keeps at
// hand through a scan. An image too large to share gets pages of its own, sealed at once.
struct NativeCodePage {
  uint8_t* base = nullptr;
  size_t size = 0;
  size_t used = 0;
  int images = 0;  // under gPageLock
  std::atomic<bool> sealed{false};
};

namespace {

constexpr size_t kSharedPageBytes = 4096;
constexpr size_t kSharedImageMax = 1024;
// Images start on a cache line of their own: a loop's speed then does not depend on its neighbours.
constexpr size_t kImageAlign = 64;

std::mutex gPageLock;
NativeCodePage* gOpenPage = nullptr;  // under gPageLock

// Seals the page under the lock held; it takes no more images.
void SealLocked(NativeCodePage& page) {
  if (page.sealed.load(std::memory_order_relaxed)) return;
  platform::ExecSeal(page.base);
  page.sealed.store(true, std::memory_order_release);
  if (gOpenPage == &page) gOpenPage = nullptr;
}

void SealPage(NativeCodePage& page) {
  std::lock_guard<std::mutex> g(gPageLock);
  SealLocked(page);
}

void ReleaseImage(NativeCodePage* page) noexcept {
  std::lock_guard<std::mutex> g(gPageLock);
  if (--page->images > 0) return;
  if (gOpenPage == page) gOpenPage = nullptr;
  platform::ExecFree(page->base);
  delete page;
}

// --- settings ---------------------------------------------------------------------------------------------

std::atomic<bool> gNativeSetting{true};

bool EnvironmentForcesEmulation() {
  static const bool forced = [] {
    const char* v = std::getenv("KEST_CALC_EMULATED");
    return v && std::strcmp(v, "1") == 0;
  }();
  return forced;
}

TextCompiler& Compiler() {
  static TextCompiler compiler;
  return compiler;
}

// --- the trampoline and the thunks ------------------------------------------------------------------------

using Trampoline = uint32_t (*)(uint64_t table, const void* entry, platform::ThreadRun* run);

struct Code {
  std::vector<uint8_t> b;
  void Put(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Put64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  // A rel32 field at the end to `target`, for code that will sit at `base`.
  void Rel32(const uint8_t* base, const void* target) {
    const int64_t from = int64_t(reinterpret_cast<uintptr_t>(base)) + int64_t(b.size()) + 4;
    Put32(uint32_t(int32_t(int64_t(reinterpret_cast<uintptr_t>(target)) - from)));
  }
};

struct Runtime {
  Trampoline enter = nullptr;
  const uint8_t* exit = nullptr;  // images and thunks jump here with the exit code in EAX
};

// One routine as native code calls it.
struct NativeRoutine {
  kolt::TSTProcExec exec = nullptr;
  const kolt::TSTProcDesc* desc = nullptr;  // nil: the executor reads the registers itself
  std::vector<ArgClass> classes;
  CallLayout layout;
  int fpu = 0;
  bool floatResult = false;
  uint32_t eip = 0;  // where the emulator's EIP stands while the routine's trap stub is served
  const uint8_t* plain = nullptr;
  const uint8_t* saving = nullptr;  // keeps the x87 values the caller has live
};

std::mutex gThunkLock;
NativeRoutine* gRoutines[kMaxRoutines] = {};

Runtime& TheRuntime() {
  static Runtime r = [] {
    Runtime rt;
    auto* at = static_cast<uint8_t*>(platform::ExecAlloc(4096));
    Code c;
    c.Put({0x53, 0x55, 0x41, 0x54});  // push rbx; push rbp; push r12
    c.Put({0x48, 0x83, 0xEC, 0x10});  // sub rsp, 16
    c.Put({0xD9, 0x3C, 0x24});        // fnstcw [rsp]: the caller's control word
    // Loading the control word costs more than the rest of the entry: skipped when it is already the
    // emulator's (the host's default).
    c.Put({0x66, 0x81, 0x3C, 0x24, 0x7F, 0x03, 0x74, 0x06});  // cmp word [rsp], 037Fh; je +6
    c.Put({0xD9, 0x2D});                                      // fldcw [rip + cw]
    const size_t cwField = c.b.size();
    c.Put32(0);
    c.Put({0x48, 0x89, 0xD3});        // mov rbx, rdx
    c.Put({0x4C, 0x8B, 0x63, 0x08});  // mov r12, [rbx + 8]
    c.Put({0x49, 0x89, 0x24, 0x24});  // mov [r12], rsp
    c.Put({0xFF, 0xD6});              // call rsi
    c.Put({0x31, 0xC0});              // xor eax, eax
    const size_t exit = c.b.size();
    c.Put({0x4C, 0x8B, 0x63, 0x08});  // mov r12, [rbx + 8]
    c.Put({0x49, 0x8B, 0x24, 0x24});  // mov rsp, [r12]
    c.Put({0x85, 0xC0, 0x74, 0x02});  // test eax, eax; jz +2
    c.Put({0xDB, 0xE3});              // fninit: a fault may leave values on the x87 stack
    // fninit leaves the emulator's control word; only another caller's is loaded again.
    c.Put({0x66, 0x81, 0x3C, 0x24, 0x7F, 0x03, 0x74, 0x03});  // cmp word [rsp], 037Fh; je +3
    c.Put({0xD9, 0x2C, 0x24});                                // fldcw [rsp]
    c.Put({0x48, 0x83, 0xC4, 0x10});                          // add rsp, 16
    c.Put({0x41, 0x5C, 0x5D, 0x5B, 0xC3});                    // pop r12; pop rbp; pop rbx; ret
    while (c.b.size() % 4) c.b.push_back(0xCC);
    const size_t cw = c.b.size();
    c.Put({0x7F, 0x03});  // the emulator's control word: all masked, extended precision, nearest
    const uint32_t rel = uint32_t(int32_t(cw) - int32_t(cwField + 4));
    std::memcpy(&c.b[cwField], &rel, 4);
    std::memcpy(at, c.b.data(), c.b.size());
    platform::ExecSeal(at);
    rt.enter = reinterpret_cast<Trampoline>(at);
    rt.exit = at + exit;
    return rt;
  }();
  return r;
}

// What executors see of a native call: its registers (EIP where the emulator would stand) and its
// stack arguments in 8-byte slots.
class HostCpu final : public platform::Cpu {
public:
  HostCpu(uint32_t* regs, const uint64_t* stack, uint32_t eip) : regs_(regs), stack_(stack), eip_(eip) {}
  uint32_t Reg(platform::CpuReg reg) const override {
    switch (reg) {
      case platform::CpuReg::Eax: return regs_[0];
      case platform::CpuReg::Ecx: return regs_[1];
      case platform::CpuReg::Edx: return regs_[2];
      case platform::CpuReg::Eip: return eip_;
      default: return 0;
    }
  }
  void SetReg(platform::CpuReg reg, uint32_t value) override {
    switch (reg) {
      case platform::CpuReg::Eax: regs_[0] = value; break;
      case platform::CpuReg::Ecx: regs_[1] = value; break;
      case platform::CpuReg::Edx: regs_[2] = value; break;
      default: break;
    }
  }
  uint32_t StackArg(unsigned index) const override { return uint32_t(stack_[index]); }

private:
  uint32_t* regs_;
  const uint64_t* stack_;
  uint32_t eip_;
};

class FrameFpuSlots final : public FpuSlots {
public:
  explicit FrameFpuSlots(NativeFrame& f) : f_(f) {}
  uint8_t* Slot(int j) override { return f_.fpu + 10 * j; }

private:
  NativeFrame& f_;
};

// Called by a thunk with the thread's frame: SysV convention, never raises (nothing may unwind through
// generated code).
uint32_t ServeNative(const NativeRoutine* r, const uint64_t* stack, NativeFrame* frame) noexcept {
  try {
    // The executor works on the frame's registers in place (a nested run keeps them for the caller):
    // copying them whole would read 32-bit stores as one 64-bit load, which the processor cannot
    // forward and makes wait.
    HostCpu cpu(frame->regs, stack, r->eip);
    if (r->desc) {
      FrameFpuSlots slots(*frame);
      ServeRoutineCall(cpu, r->exec, *r->desc, r->classes, r->layout, slots);
    } else {
      r->exec(cpu);
    }
    return 0;
  } catch (...) {
    tNativeRare.error = std::current_exception();
    return uint32_t(NativeExit::Routine);
  }
}

void WriteThunk(Code& c, const uint8_t* base, const NativeRoutine& r, bool saving) {
  const Runtime& rt = TheRuntime();
  c.Put({0x4C, 0x8B, 0x5B, 0x08});  // mov r11, [rbx + 8]: the frame
  for (int j = 0; j < r.fpu; ++j) c.Put({0x41, 0xDB, 0x7B, uint8_t(kFrameFpu + 10 * j)});  // fstp tword
  c.Put({0x41, 0x89, 0x43, uint8_t(kFrameRegs)});                 // mov [r11 + regs], eax
  c.Put({0x41, 0x89, 0x4B, uint8_t(kFrameRegs + 4)});             // ecx
  c.Put({0x41, 0x89, 0x53, uint8_t(kFrameRegs + 8)});             // edx
  c.Put({0x48, 0x8D, 0x74, 0x24, 0x08});                          // lea rsi, [rsp + 8]: the stack arguments
  if (saving) c.Put({0x48, 0x83, 0xEC, 0x70, 0xDD, 0x34, 0x24});  // sub rsp, 112; fnsave [rsp]
  c.Put({0x4C, 0x89, 0xDA});                                      // mov rdx, r11: the frame
  c.Put({0x57, 0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xE4,
         0xF0});  // push rdi; push rbp; mov rbp, rsp; and rsp, -16
  c.Put({0x48, 0xBF});
  c.Put64(reinterpret_cast<uintptr_t>(&r));  // mov rdi, routine
  c.Put({0x48, 0xB8});
  c.Put64(reinterpret_cast<uintptr_t>(&ServeNative));             // mov rax, ServeNative
  c.Put({0xFF, 0xD0});                                            // call rax
  c.Put({0x48, 0x89, 0xEC, 0x5D, 0x5F});                          // mov rsp, rbp; pop rbp; pop rdi
  if (saving) c.Put({0xDD, 0x24, 0x24, 0x48, 0x83, 0xC4, 0x70});  // frstor [rsp]; add rsp, 112
  c.Put({0x85, 0xC0, 0x0F, 0x85});                                // test eax, eax; jnz exit
  c.Rel32(base, rt.exit);
  c.Put({0x4C, 0x8B, 0x5B, 0x08});                                   // mov r11, [rbx + 8]
  c.Put({0x41, 0x8B, 0x43, uint8_t(kFrameRegs)});                    // mov eax, [r11 + regs]
  c.Put({0x41, 0x8B, 0x4B, uint8_t(kFrameRegs + 4)});                // ecx
  c.Put({0x41, 0x8B, 0x53, uint8_t(kFrameRegs + 8)});                // edx
  if (r.floatResult) c.Put({0x41, 0xDB, 0x6B, uint8_t(kFrameFpu)});  // fld tword [r11 + fpu]
  const unsigned pop = 8u * unsigned(r.layout.stackArgs);
  if (pop == 0) {
    c.Put({0xC3});
  } else {
    c.Put({0xC2, uint8_t(pop), uint8_t(pop >> 8)});  // ret 8k
  }
  while (c.b.size() % 16) c.b.push_back(0xCC);
}

const NativeRoutine* RoutineOf(int n) {
  std::lock_guard<std::mutex> g(gThunkLock);
  return n >= 0 && n < kMaxRoutines ? gRoutines[n] : nullptr;
}

// --- checks after a run ---------------------------------------------------------------------------------

[[noreturn]] void Fault(const char* text, uint32_t address) { throw kolt::EGuestFault(text, address); }

// A run is judged by what it computed, not by what its Float cells hold: a NaN or an infinity that a
// cell held before the run, or that one of the Float cells the code reads held (a failed sensor's value
// passed on, copied or through an operation that keeps it), is no fault. One that no Float cell held
// before was made by the run: inf by an overflow, NaN by an invalid operation, or returned by a routine.
// (The emulated CPU raises no status flags but the zero divide's, so both paths compare bits.)

bool Special(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u; }

// The NaN and infinity patterns held before a run; usually none.
class SpecialBefore {
public:
  void Add(uint32_t bits) {
    if (Has(bits)) return;
    if (n_ < kInline)
      inline_[n_++] = bits;
    else
      more_.push_back(bits);
  }
  bool Has(uint32_t bits) const {
    return std::find(inline_, inline_ + n_, bits) != inline_ + n_ ||
           std::find(more_.begin(), more_.end(), bits) != more_.end();
  }

private:
  static constexpr size_t kInline = 4;
  uint32_t inline_[kInline] = {};
  size_t n_ = 0;
  std::vector<uint32_t> more_;
};

uint32_t BitsAt(const void* cell) {
  uint32_t bits;
  std::memcpy(&bits, cell, 4);
  return bits;
}

// Calls visit(bits) for every Float a cell stands for (the scalar, or the elements of the vectors) that
// lies in block memory, until visit answers true; answers whether it did.
template <class Visit>
bool VisitElements(uint32_t vector, uint32_t offset, Visit&& visit) {
  if (!platform::InBlockMemory(platform::FromGuest(vector), size_t(offset) + 8)) return false;
  uint32_t head[2];
  std::memcpy(head, static_cast<uint8_t*>(platform::FromGuest(vector)) + offset, 8);
  const void* storage = platform::FromGuest(head[0]);
  if (head[1] == 0 || !platform::InBlockMemory(storage, size_t(head[1]) * 4)) return false;
  for (uint32_t i = 0; i < head[1]; ++i)
    if (visit(BitsAt(static_cast<const uint8_t*>(storage) + 4 * i))) return true;
  return false;
}

template <class Visit>
bool VisitCell(FloatCell::Kind kind, uint32_t address, uint32_t offset, Visit&& visit) {
  switch (kind) {
    case FloatCell::Scalar:
      return platform::InBlockMemory(platform::FromGuest(address), 4) &&
             visit(BitsAt(platform::FromGuest(address)));
    case FloatCell::Elements: return VisitElements(address, offset, visit);
    case FloatCell::RefElements: {
      if (!platform::InBlockMemory(platform::FromGuest(address), size_t(offset) + 8)) return false;
      uint32_t head[2];
      std::memcpy(head, static_cast<uint8_t*>(platform::FromGuest(address)) + offset, 8);
      const void* refs = platform::FromGuest(head[0]);
      if (head[1] == 0 || !platform::InBlockMemory(refs, size_t(head[1]) * 4)) return false;
      for (uint32_t i = 0; i < head[1]; ++i)
        if (VisitElements(BitsAt(static_cast<const uint8_t*>(refs) + 4 * i), offset, visit)) return true;
      return false;
    }
  }
  return false;
}

uint32_t TableEntry(const uint32_t* table, uint8_t p) {
  return table && platform::InBlockMemory(table + p, 4) ? table[p] : 0;
}

// Every cell of a list, each at its address for this run.
template <class Visit>
void VisitCells(const RunPlan& in, const std::vector<FloatCell>& cells, const std::vector<uint32_t>& linked,
                const uint32_t* table, Visit&& visit) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const uint32_t address = in.shared ? TableEntry(table, cells[i].param) : linked[i];
    if (VisitCell(cells[i].kind, address, in.vectorOffset, visit)) return;
  }
}

void CollectSpecialBefore(const RunPlan& in, const uint32_t* table, SpecialBefore& before) {
  auto note = [&before](uint32_t bits) {
    if (Special(bits)) before.Add(bits);
    return false;
  };
  VisitCells(in, in.cells, in.linkedCells, table, note);
  VisitCells(in, in.inputs, in.linkedInputs, table, note);
}

void CheckFloatCells(const RunPlan& in, const uint32_t* table, const SpecialBefore& before) {
  const char* bad = nullptr;
  VisitCells(in, in.cells, in.linkedCells, table, [&](uint32_t bits) {
    if (!Special(bits) || before.Has(bits)) return false;
    bad = (bits & 0x007FFFFFu) ? kFloatInvalidText : kFloatOverflowText;  // NaN, or an infinity
    return true;
  });
  if (bad) Fault(bad, in.image);
}

// The Float cells the byte code reads: its Float parameters, the elements of the Float vectors it reads
// or passes on, and the vectors of the reference vectors it reaches through.
std::vector<FloatCell> FloatReads(const std::vector<uint8_t>& code) {
  std::vector<FloatCell> out;
  auto add = [&out](FloatCell::Kind kind, uint8_t p) {
    const FloatCell cell{kind, p};
    if (std::find(out.begin(), out.end(), cell) == out.end()) out.push_back(cell);
  };
  for (size_t pos = 0; pos < code.size();) {
    const size_t n = InstructionSize(code.data(), code.size(), pos);
    if (n == 0) break;
    const uint8_t* a = code.data() + pos + 1;
    switch (Op(code[pos] & 0x7F)) {
      case Op::LOADF:
      case Op::ARG_REF: add(FloatCell::Scalar, a[0]); break;
      case Op::LOADF_ELEM:
        if (a[0] != kPushedVector) add(FloatCell::Elements, a[0]);
        break;
      case Op::ARG_ELEM_REF:
        if (a[0] == erVector) add(FloatCell::RefElements, a[1]);
        if (a[0] == erDword) add(FloatCell::Elements, a[1]);
        break;
      default: break;
    }
    pos += n;
  }
  return out;
}

// --- the native run ---------------------------------------------------------------------------------------

[[noreturn]] void RaiseRoutineError(uint32_t image) {
  std::exception_ptr error = std::move(tNativeRare.error);
  tNativeRare.error = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const platform::CpuError&) {
    RaiseCalcError(std::current_exception(), image);
  }
}

[[noreturn]] void RaiseExit(const RunPlan& plan, uint32_t code) {
  const RunPlan& in = plan;
  const uint32_t site = code >> 8;
  const uint32_t at = in.image + (site < in.sites.size() ? in.sites[site] : 0);
  switch (NativeExit(code & 0xFF)) {
    case NativeExit::Index: Fault(kIndexFaultText, at);
    case NativeExit::FloatCompare: Fault(kFloatInvalidText, at);
    case NativeExit::Divide: Fault(kDivideText, at);
    case NativeExit::Timeout: Fault(kCalcTimeoutText, at);
    case NativeExit::Routine: RaiseRoutineError(in.image);
    default: Fault(kAccessText, at);
  }
}

void RunNative(const RunPlan& plan, const uint32_t* table) {
  const RunPlan& in = plan;
  ThreadNative& t = tNative;
  if (in.shared) {
    // Shared code reaches its fields through the caller's table: they must lie in block memory.
    for (auto [p, bytes] : in.extents) {
      const size_t size = bytes == kVectorExtent ? size_t(in.vectorOffset) + 8 : bytes;
      if (!table || !platform::InBlockMemory(table + p, 4) ||
          !platform::InBlockMemory(platform::FromGuest(table[p]), size))
        Fault(kAccessText, in.image);
    }
  }
  if (!in.page->sealed.load(std::memory_order_acquire)) SealPage(*in.page);
  platform::RunWatch& w = Watch(t);
  if (!w.Enter()) Fault(kNestingText, in.image);
  const uint64_t outerRsp = t.frame.savedRsp;
  const uint8_t outerZero = t.frame.zeroDivide;
  // A nested run's calls change the registers the outer routine call is serving.
  uint32_t outerRegs[3];
  const bool nested = t.depth > 0;
  if (nested) std::memcpy(outerRegs, t.frame.regs, sizeof outerRegs);
  t.frame.zeroDivide = 0;
  ++t.depth;
  // Only shared code reads the table (checked above); other code has its fields' addresses built in.
  const uint64_t guestTable = in.shared && table ? uint64_t(platform::ToGuest(table)) : 0;
  const uint32_t code = TheRuntime().enter(guestTable, in.entry, &w.Run());
  --t.depth;
  w.Leave();
  t.frame.savedRsp = outerRsp;
  if (nested) std::memcpy(t.frame.regs, outerRegs, sizeof outerRegs);
  const bool zero = t.frame.zeroDivide != 0;
  t.frame.zeroDivide = outerZero;
  if (t.depth == 0 && t.buried) {
    for (NativeCodePage* image : tNativeRare.graveyard) ReleaseImage(image);
    tNativeRare.graveyard.clear();
    t.buried = false;
  }
  if (code != 0) RaiseExit(plan, code);
  if (zero) Fault(kFloatZeroDivideText, in.image);
}

// --- making a plan ---------------------------------------------------------------------------------------

uint16_t LinkWord(const CodeBlock& links, size_t i) {
  return static_cast<uint16_t>(links.Ptr[2 * i] | links.Ptr[2 * i + 1] << 8);
}

// Code32 as stored: link sites and string slots zero.
std::vector<uint8_t> Unlinked(const CodeBlock& code, const CodeBlock& links) {
  std::vector<uint8_t> out(code.Ptr, code.Ptr + code.Size);
  const size_t c = LinkWord(links, 0);
  const size_t n = (links.Size - 2) / 4;
  for (size_t i = 0; i < n; ++i) {
    const int kind = static_cast<int16_t>(LinkWord(links, 1 + 2 * i));
    const size_t off = LinkWord(links, 2 + 2 * i);
    const size_t at = KindOfLink(kind) == LinkKind::String ? c + 4 * size_t(StringSlotOfLink(kind)) : off;
    std::memset(out.data() + at, 0, 4);
  }
  return out;
}

bool SameLinks(const std::vector<uint16_t>& words, const CodeBlock& links) {
  if (links.Size != 2 * words.size()) return false;
  for (size_t i = 0; i < words.size(); ++i)
    if (LinkWord(links, i) != words[i]) return false;
  return true;
}

void DefaultCells(RunPlan& in, const TCalc& calc) {
  // Without byte code only the result cell of a Float calculator is known to be written as a Float, and
  // any parameter may be a Float the code reads.
  if (calc.Mode == rmFloat) in.cells.push_back({FloatCell::Scalar, 0});
  in.inputs.clear();
  if (!in.shared)
    for (int p = 0; p <= calc.ParamCount && p <= 254; ++p)
      in.inputs.push_back({FloatCell::Scalar, uint8_t(p)});
}

void ResolveCells(RunPlan& in, const TCalc& calc) {
  if (in.shared) return;
  auto resolve = [&calc](const std::vector<FloatCell>& cells, std::vector<uint32_t>& linked) {
    for (const FloatCell& cell : cells)
      linked.push_back(calc.Params && cell.param <= calc.ParamCount ? calc.Params[cell.param] : 0);
  };
  resolve(in.cells, in.linkedCells);
  resolve(in.inputs, in.linkedInputs);
}

// The native image: checks, placement, fixups, seal. Answers why not, or "".
std::string PlaceNative(RunPlan& in, const TCalc& calc, const TQVComp64& gen) {
  if (!NativeExecution()) return "native execution is switched off";
  if (!platform::HostRunsNativeCode()) return "this machine does not run the native code";
  for (const auto& [routine, classes] : gen.Calls()) {
    const NativeRoutine* r = RoutineOf(routine);
    if (!r) return "routine " + std::to_string(routine) + " has no thunk";
    if (!r->desc || r->classes != classes)
      return "the call of routine " + std::to_string(routine) + " does not match its descriptor";
  }
  // The routines the code calls by number without a parameter list (the string routines).
  for (const NativeFixup& f : gen.Fixups())
    if ((f.kind == NativeFixup::Routine || f.kind == NativeFixup::RoutineSaving) && !RoutineOf(f.arg))
      return "routine " + std::to_string(f.arg) + " has no thunk";
  const uint32_t vectorOffset = RoutineEntry(kVectorElemEntry);
  for (auto [p, bytes] : gen.ParamExtents()) {
    if (bytes == kVectorExtent && vectorOffset == 0) return "no vector offset in the routine table";
    if (in.shared) {
      in.extents.emplace_back(p, bytes);
      continue;
    }
    const size_t size = bytes == kVectorExtent ? size_t(vectorOffset) + 8 : bytes;
    if (p > calc.ParamCount || !calc.Params ||
        !platform::InBlockMemory(platform::FromGuest(calc.Params[p]), size))
      return "parameter " + std::to_string(p) + " lies outside block memory";
  }
  const std::vector<uint8_t>& code = gen.Code();
  // The page is written under the lock: no run seals it meanwhile.
  std::lock_guard<std::mutex> g(gPageLock);
  const size_t room = (code.size() + kImageAlign - 1) & ~(kImageAlign - 1);
  const bool own = room > kSharedImageMax;
  if (own || !gOpenPage || gOpenPage->used + room > gOpenPage->size) {
    auto fresh = std::make_unique<NativeCodePage>();
    fresh->size = own ? room : kSharedPageBytes;
    fresh->base = static_cast<uint8_t*>(platform::ExecAlloc(fresh->size));
    // A page left open when the next is opened is sealed by the first run of one of its images.
    if (!own) gOpenPage = fresh.get();
    in.page = fresh.release();
  } else {
    in.page = gOpenPage;
  }
  ++in.page->images;  // released with the plan, whether the image is finished or not
  uint8_t* const at = in.page->base + in.page->used;
  in.page->used += room;
  std::memcpy(at, code.data(), code.size());
  const uint32_t pool = platform::ToGuest(calc.Code32.Ptr) + LinkWord(calc.Links32, 0);
  const Runtime& rt = TheRuntime();
  for (const NativeFixup& f : gen.Fixups()) {
    uint8_t* site = at + f.offset;
    uint32_t v = 0;
    auto rel = [site](const void* target) {
      return uint32_t(int32_t(int64_t(reinterpret_cast<uintptr_t>(target)) -
                              int64_t(reinterpret_cast<uintptr_t>(site) + 4)));
    };
    switch (f.kind) {
      case NativeFixup::ParamAddress: v = calc.Params[f.arg]; break;
      case NativeFixup::SlotAddress: v = pool + 4 * uint32_t(f.arg); break;
      case NativeFixup::VectorOffset: v = vectorOffset; break;
      case NativeFixup::Routine: v = rel(RoutineOf(f.arg)->plain); break;
      case NativeFixup::RoutineSaving: v = rel(RoutineOf(f.arg)->saving); break;
      case NativeFixup::Exit: v = rel(rt.exit); break;
    }
    std::memcpy(site, &v, 4);
  }
  if (own) SealLocked(*in.page);
  in.entry = at;
  in.sites = gen.FaultSites();
  return {};
}

}  // namespace

RunPlan::~RunPlan() {
  if (!page) return;
  // An image released by its own run (a routine relinking the calculator that called it) stays until
  // the thread's last native run ends.
  if (tNative.depth > 0) {
    tNativeRare.graveyard.push_back(page);
    tNative.buried = true;
  } else {
    ReleaseImage(page);
  }
}

void SetNativeExecution(bool on) { gNativeSetting.store(on); }

bool NativeExecution() { return gNativeSetting.load() && !EnvironmentForcesEmulation(); }

void SetTextCompiler(TextCompiler compiler) { Compiler() = std::move(compiler); }

std::shared_ptr<const RunPlan> PlanRun(TCalc& calc, kolt::TFB* owner) {
  auto plan = std::make_shared<RunPlan>();
  RunPlan& in = *plan;
  in.shared = (calc.Flags & cfSharedCode) != 0;
  in.image = platform::ToGuest(calc.Code32.Ptr);
  in.vectorOffset = RoutineEntry(kVectorElemEntry);
  try {
    std::vector<uint8_t> recompiled;
    const std::vector<uint8_t>* byteCode = &calc.ByteCode32;
    if (byteCode->empty() && owner && Compiler() && Compiler()(owner, calc, recompiled))
      byteCode = &recompiled;
    if (byteCode->empty()) {
      in.why = "no byte code: the text was not compiled here";
      DefaultCells(in, calc);
    } else {
      RoutineDescriptors descriptors;
      auto lookup = [&descriptors](int n) { return descriptors.ByNumber(n); };
      TQVComp32 gen32;
      gen32.SetRoutineDescriptors(lookup);
      gen32.Generate(*byteCode, calc.Mode, in.shared, false);
      if (gen32.Code() != Unlinked(calc.Code32, calc.Links32) || !SameLinks(gen32.Links(), calc.Links32)) {
        in.why = "the stored image is not what this compiler makes of its text";
        DefaultCells(in, calc);
      } else {
        if (byteCode == &recompiled) calc.ByteCode32 = std::move(recompiled);
        TQVComp64 gen64;
        gen64.SetRoutineDescriptors(lookup);
        const bool takes = gen64.Generate(calc.ByteCode32, calc.Mode, in.shared, gen32);
        in.cells = gen64.FloatCells();
        in.inputs = FloatReads(calc.ByteCode32);
        in.why = takes ? PlaceNative(in, calc, gen64) : gen64.Refusal();
      }
    }
  } catch (const std::exception& e) {
    // Whatever keeps the native image from being made leaves the emulated CPU to run the stored one.
    in.why = e.what();
    in.entry = nullptr;
    in.cells.clear();
    in.extents.clear();
    DefaultCells(in, calc);
  }
  ResolveCells(in, calc);
  return plan;
}

void RunImage(TCalc& calc, const uint32_t* table) {
  const RunPlan* plan = calc.PlanInUse.get();
  SpecialBefore before;
  if (plan) CollectSpecialBefore(*plan, table, before);
  if (plan && plan->Native()) {
    RunNative(*plan, table);
  } else {
    const uint32_t image = platform::ToGuest(calc.CodeInUse.Ptr);
    try {
      platform::Cpu::ForThisThread().Run(image, table ? platform::ToGuest(table) : 0);
    } catch (const platform::CpuError&) {
      RaiseCalcError(std::current_exception(), image);
    }
  }
  if (plan) CheckFloatCells(*plan, table, before);
}

void AttachNativeThunks() {
  if (!platform::HostRunsNativeCode()) return;
  std::lock_guard<std::mutex> g(gThunkLock);
  std::vector<std::pair<int, std::unique_ptr<NativeRoutine>>> fresh;
  for (int n = 0; n < kMaxRoutines; ++n) {
    const kolt::TSTProcEntry* e = kolt::STProcEntry(n);
    if (!e || e->IsValue || e->Stub == 0 || gRoutines[n]) continue;
    auto r = std::make_unique<NativeRoutine>();
    r->exec = e->Exec;
    const kolt::TSTProcDesc* desc = kolt::FindSTProcByIndex(n);
    size_t trapAt = 0;
    if (desc && !desc->Params.empty()) {
      r->desc = desc;
      r->classes = ArgClassesOf(*desc);
      PlaceCall(r->classes, r->layout);
      for (ArgClass a : r->classes) r->fpu += a == ArgClass::FloatFpu;
      r->floatResult = desc->Params[0]->Kind == rkFloat;
      StubBytes(r->classes, desc->Params[0]->Kind, trapAt);
    } else {
      StubBytes({}, 0, trapAt);
    }
    r->eip = e->Stub + uint32_t(trapAt) + platform::kTrapSize;
    fresh.emplace_back(n, std::move(r));
  }
  if (fresh.empty()) return;
  constexpr size_t kThunkRoom = 256;  // two thunks of at most 128 bytes
  auto* at = static_cast<uint8_t*>(platform::ExecAlloc(fresh.size() * kThunkRoom));
  size_t used = 0;
  for (auto& [n, r] : fresh) {
    for (bool saving : {false, true}) {
      Code c;
      WriteThunk(c, at + used, *r, saving);
      ZUL_ASSERT(c.b.size() <= kThunkRoom / 2);
      std::memcpy(at + used, c.b.data(), c.b.size());
      (saving ? r->saving : r->plain) = at + used;
      used += c.b.size();
    }
  }
  platform::ExecSeal(at);
  // Published only now, complete; they live as long as the routine table: for the whole process.
  for (auto& [n, r] : fresh) gRoutines[n] = r.release();
}

}  // namespace calc
