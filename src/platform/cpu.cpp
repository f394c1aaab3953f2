#include "platform/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/blockmem.h"

namespace platform {

namespace {

constexpr uint32_t kPage = 4096;
// uc_emu_start's end address: never executed (unmapped, outside block memory), and in a page of its own
// so that the emulator's invalidation of its translation costs nothing per run.
constexpr uint32_t kNeverExecuted = 0;
// A nested run leaves this much below the interrupted ESP untouched (a stub's scratch area).
constexpr uint32_t kNestedGap = 64;
// A nested run needs at least this much stack below the interrupted ESP.
constexpr uint32_t kNestedMinStack = 1024;

// Flat segments: ring 0 only while an engine enters ring 3 once, ring 3 for every run.
constexpr uint32_t kKernelCode = 0x08, kKernelData = 0x10, kUserCode = 0x1B, kUserData = 0x23;
constexpr uint32_t kGdtBytes = 5 * 8;
constexpr int kGpFault = 13, kInvalidOpcode = 6;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

[[noreturn]] void UcFail(const char* what, uc_err err) {
  throw CpuError(std::string("emulated CPU: ") + what + ": " + uc_strerror(err));
}

void UcCheck(const char* what, uc_err err) {
  if (err != UC_ERR_OK) UcFail(what, err);
}

std::atomic<uint64_t> gCodeEpoch{1};

// The latest code changes, so that an engine behind the epoch invalidates only what changed. An engine
// further behind than the log invalidates everything.
struct CodeChange {
  uint64_t epoch;
  uint32_t start, size;  // size 0: everything
};
struct CodeLog {
  std::mutex lock;
  std::deque<CodeChange> changes;
};
constexpr size_t kCodeLogSize = 256;

CodeLog& Log() {
  static CodeLog* log = new CodeLog;
  return *log;
}

void LogCodeChange(uint32_t start, uint32_t size) {
  CodeLog& log = Log();
  std::lock_guard<std::mutex> g(log.lock);
  const uint64_t epoch = gCodeEpoch.load() + 1;
  log.changes.push_back({epoch, start, size});
  if (log.changes.size() > kCodeLogSize) log.changes.pop_front();
  gCodeEpoch.store(epoch, std::memory_order_release);
}

using TrapMap = std::map<uint32_t, std::shared_ptr<const TrapHandler>>;

// State every engine follows: trap handlers and read+execute pages, each with a version that engines
// compare with the copy they applied.
struct Shared {
  std::mutex lock;
  std::shared_ptr<const TrapMap> traps = std::make_shared<TrapMap>();
  std::atomic<uint64_t> trapVersion{1};
  std::set<uint32_t> codePages;
  std::atomic<uint64_t> pageVersion{1};
};

Shared& S() {
  static Shared* s = new Shared;  // engines of exiting threads may still read it during process exit
  return *s;
}

uint32_t MakeSentinel() {
  auto* page = static_cast<uint8_t*>(CodeAlloc(kPage));
  std::memset(page, 0xCC, kPage);  // anything but the sentinel itself faults as interrupt 3
  page[0] = 0xCD;
  page[1] = kTrapVector;
  ProtectCodePages(page, kPage);
  return ToGuest(page);
}

void Descriptor(uint8_t* d, bool code, unsigned dpl) {
  // Base 0, limit 4 GiB in pages, present, accessed (the CPU never writes the read-only table).
  d[0] = 0xFF, d[1] = 0xFF, d[2] = 0, d[3] = 0, d[4] = 0;
  d[5] = uint8_t(0x80 | dpl << 5 | 0x10 | (code ? 0x0B : 0x03));
  d[6] = 0xCF, d[7] = 0;
}

// The descriptor table every engine uses, and after it the code that takes an engine to ring 3 once:
// an iret into flat user segments, which then loads the user data segment and returns to the sentinel.
struct RingSetup {
  uint32_t gdt = 0;
  uint32_t enter = 0;  // ring 0 code, ESP must be set
};

const RingSetup& Ring() {
  static const RingSetup setup = [] {
    auto* page = static_cast<uint8_t*>(CodeAlloc(kPage));
    std::memset(page, 0xCC, kPage);
    Descriptor(page + kKernelCode, true, 0);
    Descriptor(page + kKernelData, false, 0);
    Descriptor(page + (kUserCode & ~3u), true, 3);
    Descriptor(page + (kUserData & ~3u), false, 3);
    RingSetup r;
    r.gdt = ToGuest(page);
    r.enter = r.gdt + 64;
    const uint32_t user = r.enter + 32;
    uint8_t* p = page + 64;
    auto put = [&p](std::initializer_list<uint8_t> b) {
      for (uint8_t x : b) *p++ = x;
    };
    auto put32 = [&p](uint32_t v) {
      std::memcpy(p, &v, 4);
      p += 4;
    };
    // push user ss; push esp (unchanged); push eflags; push user cs; push user entry; iret
    put({0x6A, uint8_t(kUserData), 0x8D, 0x44, 0x24, 0x04, 0x50,
         0x68});  // push ss; lea eax,[esp+4]; push eax
    put32(0x202);
    put({0x6A, uint8_t(kUserCode), 0x68});
    put32(user);
    put({0xCF});
    p = page + (user - r.gdt);
    // mov eax, user data; mov ds/es/fs/gs, ax; jmp sentinel
    put({0xB8});
    put32(kUserData);
    put({0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8, 0xE9});
    const uint32_t after = ToGuest(p) + 4;
    put32(SentinelAddress() - after);
    ProtectCodePages(page, kPage);
    return r;
  }();
  return setup;
}

void PageRange(const void* start, size_t size, uint32_t& first, uint32_t& end) {
  if (size == 0 || !InBlockMemory(start, size)) throw CpuError("code pages outside block memory");
  const uint32_t a = ToGuest(start);
  first = a & ~(kPage - 1);
  end = static_cast<uint32_t>((uint64_t(a) + size + kPage - 1) & ~uint64_t(kPage - 1));
}

int UcReg(CpuReg r) {
  switch (r) {
    case CpuReg::Eax: return UC_X86_REG_EAX;
    case CpuReg::Ecx: return UC_X86_REG_ECX;
    case CpuReg::Edx: return UC_X86_REG_EDX;
    case CpuReg::Ebx: return UC_X86_REG_EBX;
    case CpuReg::Esp: return UC_X86_REG_ESP;
    case CpuReg::Ebp: return UC_X86_REG_EBP;
    case CpuReg::Esi: return UC_X86_REG_ESI;
    case CpuReg::Edi: return UC_X86_REG_EDI;
    case CpuReg::Eip: return UC_X86_REG_EIP;
    case CpuReg::Eflags: return UC_X86_REG_EFLAGS;
  }
  return UC_X86_REG_INVALID;
}

// What uc_emu_start's own error means for the guest.
CpuFault EmulatorFault(uc_err err, uint32_t eip) {
  const std::string what = std::string("emulated CPU: ") + uc_strerror(err) + " at EIP " + Hex(eip);
  switch (err) {
    case UC_ERR_INSN_INVALID: return CpuFault(what, eip, CpuFaultKind::InvalidInstruction);
    default: return CpuFault(what, eip, CpuFaultKind::Memory);
  }
}

}  // namespace

struct CpuEngine;

// The engine as executors see it.
class EngineCpu final : public Cpu {
public:
  explicit EngineCpu(CpuEngine* e) : e_(e) {}
  uint32_t Run(uint32_t entry, uint32_t arg) override;
  uint32_t Reg(CpuReg reg) const override;
  void SetReg(CpuReg reg, uint32_t value) override;
  uint32_t StackArg(unsigned index) const override { return Read32(Reg(CpuReg::Esp) + 4 + 4 * index); }
  unsigned Depth() const override;
  uint32_t StackTop() const override;
  uint32_t StackLimit() const override;

private:
  CpuEngine* e_;
};

// One engine; owned by its thread.
struct CpuEngine {
  // One active run (top-level or nested); lives on the host stack of Run.
  struct Level {
    bool finished = false;
    std::exception_ptr error;
  };

  CpuEngine();
  ~CpuEngine();
  struct Opened {};
  explicit CpuEngine(Opened);

  uint32_t Run(uint32_t entry, uint32_t arg);
  uint32_t RunLevel(uint32_t entry, uint32_t arg);

  uint32_t RegRead(int reg) const {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
  }
  void RegWrite(int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

  void EnterUserMode();
  void SyncCode();
  const TrapHandler* FindTrap(uint32_t site);
  void CheckFpu();
  void Fail(std::exception_ptr error) {
    if (current) current->error = std::move(error);
    uc_emu_stop(uc);
  }
  static void OnInterrupt(uc_engine* uc, uint32_t intno, void* user);
  static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* user);
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user);
  static void OnStop(void* user) { uc_emu_stop(static_cast<CpuEngine*>(user)->uc); }

  uc_engine* uc = nullptr;
  EngineCpu facade{this};
  RunWatch& watch = RunWatch::ForThisThread();
  void* stackBlock = nullptr;
  uint32_t guardPage = 0, stackLimit = 0, stackTop = 0;
  uint32_t sentinel = 0;
  uc_context* clean = nullptr;  // the state every top-level run starts from
  uc_context* contexts[kMaxRunDepth] = {};
  unsigned depth = 0;
  Level* current = nullptr;
  uint64_t seenEpoch = 0;
  uint64_t seenTrapVersion = 0;
  std::shared_ptr<const TrapMap> traps;
  // Trap maps replaced while a handler of theirs may still be running (a nested run's refresh); they
  // go when the top-level run ends.
  std::vector<std::shared_ptr<const TrapMap>> retired;
  uint64_t seenPageVersion = 0;
  std::set<uint32_t> appliedPages;
};

namespace {

thread_local std::unique_ptr<CpuEngine> tEngine;

}  // namespace

// Opens the emulator. Once this has run, a constructor that fails goes through the destructor, which
// releases whatever was set up so far.
CpuEngine::CpuEngine(Opened) {
  InitBlockMemory();
  sentinel = SentinelAddress();
  UcCheck("open", uc_open(UC_ARCH_X86, UC_MODE_32, &uc));
}

CpuEngine::CpuEngine() : CpuEngine(Opened{}) {
  // Data is read and written, never executed; only the code area holds code.
  const uintptr_t base = BlockMemoryBase(), code = CodeAreaBase();
  UcCheck("map block memory",
          uc_mem_map_ptr(uc, base, code - base, UC_PROT_READ | UC_PROT_WRITE, reinterpret_cast<void*>(base)));
  UcCheck("map the code area",
          uc_mem_map_ptr(uc, code, CodeAreaSize(), UC_PROT_ALL, reinterpret_cast<void*>(code)));
  stackBlock = BlockAlloc(kGuestStackSize + 2 * kPage);
  guardPage = (ToGuest(stackBlock) + kPage - 1) & ~(kPage - 1);
  stackLimit = guardPage + kPage;
  stackTop = stackLimit + kGuestStackSize;
  UcCheck("unmap the stack guard page", uc_mem_unmap(uc, guardPage, kPage));
  uc_hook hook;
  UcCheck("add the interrupt hook",
          uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuEngine::OnInterrupt), this, 1, 0));
  // The emulator does not check the port permission of in and out: they fault here.
  UcCheck("add the in hook", uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuEngine::OnIn),
                                         this, 1, 0, UC_X86_INS_IN));
  UcCheck("add the out hook", uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuEngine::OnOut),
                                          this, 1, 0, UC_X86_INS_OUT));
  SyncCode();
  EnterUserMode();
  UcCheck("allocate a context", uc_context_alloc(uc, &clean));
  UcCheck("save the clean context", uc_context_save(uc, clean));
  seenEpoch = gCodeEpoch.load();
  watch.SetStopHook(&CpuEngine::OnStop, this);
}

CpuEngine::~CpuEngine() {
  watch.SetStopHook(nullptr, nullptr);
  for (uc_context* c : contexts)
    if (c) uc_context_free(c);
  if (clean) uc_context_free(clean);
  uc_close(uc);
  BlockFree(stackBlock);
}

// Ring 0 is where the emulator starts; a far return to ring 3 is the one way down. The flat ring 0
// segments exist only for this.
void CpuEngine::EnterUserMode() {
  const RingSetup& ring = Ring();
  uc_x86_mmr gdtr{0, ring.gdt, kGdtBytes - 1, 0};
  UcCheck("load the descriptor table", uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr));
  const struct {
    int reg;
    uint32_t value;
  } segments[] = {{UC_X86_REG_SS, kKernelData},
                  {UC_X86_REG_CS, kKernelCode},
                  {UC_X86_REG_DS, kKernelData},
                  {UC_X86_REG_ES, kKernelData}};
  for (const auto& s : segments) UcCheck("load a segment", uc_reg_write(uc, s.reg, &s.value));
  RegWrite(UC_X86_REG_ESP, stackTop);
  const uc_err err = uc_emu_start(uc, ring.enter, kNeverExecuted, 0, 0);
  UcCheck("enter ring 3", err);
  if ((RegRead(UC_X86_REG_CS) & 3) != 3 || RegRead(UC_X86_REG_EIP) != sentinel + kTrapSize)
    throw CpuError("emulated CPU: ring 3 was not reached");
  static const int regs[] = {UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG,
                             UC_X86_REG_EAX,    UC_X86_REG_EBX,  UC_X86_REG_ECX,  UC_X86_REG_EDX,
                             UC_X86_REG_ESI,    UC_X86_REG_EDI,  UC_X86_REG_EBP,  UC_X86_REG_ESP};
  const uint32_t values[] = {0x202, 0x037F, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, stackTop};
  for (size_t i = 0; i < std::size(regs); ++i)
    UcCheck("reset a register", uc_reg_write(uc, regs[i], &values[i]));
}

void CpuEngine::SyncCode() {
  if (gCodeEpoch.load(std::memory_order_acquire) != seenEpoch) {
    // Only the changed ranges leave the translation cache: a whole flush costs tens of milliseconds in
    // this emulator, a page a few microseconds.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool all = false;
    {
      CodeLog& log = Log();
      std::lock_guard<std::mutex> g(log.lock);
      const uint64_t epoch = gCodeEpoch.load();
      if (log.changes.empty() || log.changes.front().epoch > seenEpoch + 1) {
        all = true;  // fell behind the log
      } else {
        for (const CodeChange& c : log.changes)
          if (c.epoch > seenEpoch) {
            if (c.size == 0) all = true;
            ranges.emplace_back(c.start, c.size);
          }
      }
      seenEpoch = epoch;
    }
    if (all) ranges.assign(1, {static_cast<uint32_t>(CodeAreaBase()), static_cast<uint32_t>(CodeAreaSize())});
    for (auto [start, size] : ranges)
      UcCheck("invalidate translated code", uc_ctl_remove_cache(uc, uint64_t(start), uint64_t(start) + size));
  }
  Shared& s = S();
  if (s.pageVersion.load(std::memory_order_acquire) != seenPageVersion) {
    std::set<uint32_t> pages;
    {
      std::lock_guard<std::mutex> g(s.lock);
      pages = s.codePages;
      seenPageVersion = s.pageVersion.load();
    }
    const uintptr_t code = CodeAreaBase();
    auto inCode = [code](uint32_t p) { return p >= code && p - code < CodeAreaSize(); };
    for (uint32_t p : appliedPages)
      if (!pages.count(p))
        UcCheck("unprotect a code page",
                uc_mem_protect(uc, p, kPage, inCode(p) ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_WRITE));
    for (uint32_t p : pages)
      if (!appliedPages.count(p))
        UcCheck("protect a code page", uc_mem_protect(uc, p, kPage, UC_PROT_READ | UC_PROT_EXEC));
    appliedPages = std::move(pages);
  }
}

const TrapHandler* CpuEngine::FindTrap(uint32_t site) {
  Shared& s = S();
  if (s.trapVersion.load(std::memory_order_acquire) != seenTrapVersion) {
    if (traps && depth > 1) retired.push_back(traps);
    std::lock_guard<std::mutex> g(s.lock);
    traps = s.traps;
    seenTrapVersion = s.trapVersion.load();
  }
  auto it = traps->find(site);
  return it == traps->end() ? nullptr : it->second.get();
}

void CpuEngine::CheckFpu() {
  const uint32_t sw = RegRead(UC_X86_REG_FPSW) & 0xFFFF;
  if (!(sw & (kFpuInvalid | kFpuZeroDivide | kFpuOverflow))) return;
  std::string what = "floating-point error:";
  if (sw & kFpuInvalid) what += " invalid operation";
  if (sw & kFpuZeroDivide) what += " division by zero";
  if (sw & kFpuOverflow) what += " overflow";
  throw CpuFloatError(what, static_cast<uint16_t>(sw), RegRead(UC_X86_REG_EIP));
}

void CpuEngine::OnInterrupt(uc_engine* uc, uint32_t intno, void* user) {
  auto* e = static_cast<CpuEngine*>(user);
  Level* level = e->current;
  if (!level) {  // entering ring 3: the sentinel ends it
    uc_emu_stop(uc);
    return;
  }
  try {
    const uint32_t eip = e->RegRead(UC_X86_REG_EIP);  // after the instruction for `int n`, at it for faults
    if (intno == kTrapVector) {
      const uint32_t site = eip - kTrapSize;
      if (site == e->sentinel) {
        level->finished = true;
        uc_emu_stop(uc);
        return;
      }
      const TrapHandler* handler = e->FindTrap(site);
      if (!handler)
        throw CpuFault("emulated CPU: no routine at trap site " + Hex(site), site, CpuFaultKind::NoRoutine,
                       int(intno));
      (*handler)(e->facade);
      return;
    }
    if (intno == 0) throw CpuDivideError("emulated CPU: integer divide error at EIP " + Hex(eip), eip);
    if (intno == kGpFault)
      throw CpuFault("emulated CPU: privileged instruction at EIP " + Hex(eip), eip, CpuFaultKind::Privileged,
                     int(intno));
    if (intno == kInvalidOpcode)
      throw CpuFault("emulated CPU: invalid instruction at EIP " + Hex(eip), eip,
                     CpuFaultKind::InvalidInstruction, int(intno));
    throw CpuFault("emulated CPU: interrupt " + std::to_string(intno) + " at EIP " + Hex(eip), eip,
                   int(intno));
  } catch (...) {
    e->Fail(std::current_exception());
  }
}

uint32_t CpuEngine::OnIn(uc_engine*, uint32_t, int, void* user) {
  auto* e = static_cast<CpuEngine*>(user);
  const uint32_t eip = e->RegRead(UC_X86_REG_EIP);
  e->Fail(std::make_exception_ptr(
      CpuFault("emulated CPU: port input at EIP " + Hex(eip), eip, CpuFaultKind::Privileged, kGpFault)));
  return 0;
}

void CpuEngine::OnOut(uc_engine*, uint32_t, int, uint32_t, void* user) {
  auto* e = static_cast<CpuEngine*>(user);
  const uint32_t eip = e->RegRead(UC_X86_REG_EIP);
  e->Fail(std::make_exception_ptr(
      CpuFault("emulated CPU: port output at EIP " + Hex(eip), eip, CpuFaultKind::Privileged, kGpFault)));
}

uint32_t CpuEngine::Run(uint32_t entry, uint32_t arg) {
  if (!watch.Enter()) {
    // The run that cannot start names the image it was to run, as native code does.
    const uint32_t eip = entry;
    throw CpuNestingError("emulated CPU: more than " + std::to_string(kMaxRunDepth) + " nested runs", eip);
  }
  struct Leave {
    RunWatch& w;
    ~Leave() { w.Leave(); }
  } leave{watch};
  return RunLevel(entry, arg);
}

uint32_t CpuEngine::RunLevel(uint32_t entry, uint32_t arg) {
  const bool nested = depth > 0;
  uint32_t top = stackTop;
  if (nested) {
    const uint32_t esp = RegRead(UC_X86_REG_ESP);
    if (esp > stackTop || esp < stackLimit + kNestedMinStack)
      throw CpuFault("nested run: guest stack pointer " + Hex(esp) + " is outside the stack",
                     RegRead(UC_X86_REG_EIP));
    top = (esp - kNestedGap) & ~15u;
    if (!contexts[depth]) UcCheck("allocate a context", uc_context_alloc(uc, &contexts[depth]));
    UcCheck("save the context", uc_context_save(uc, contexts[depth]));
  } else {
    retired.clear();
  }

  Level level;
  Level* const outer = current;
  current = &level;
  ++depth;
  struct Unwind {
    CpuEngine* e;
    Level* outer;
    bool nested;
    ~Unwind() {
      --e->depth;
      e->current = outer;
      if (nested) uc_context_restore(e->uc, e->contexts[e->depth]);
    }
  } unwind{this, outer, nested};

  SyncCode();
  // A top-level run starts from the clean state whatever the last one left: segment registers, flags,
  // the FPU, and the emulator's memory of its last fault (which would turn the next into a double fault).
  if (!nested) UcCheck("reset the CPU", uc_context_restore(uc, clean));
  const uint32_t esp = top - 4;
  std::memcpy(FromGuest(esp), &sentinel, 4);
  if (nested) {
    // EFLAGS 0x202: DF clear as compiled code expects. FPU: all exceptions masked, extended precision,
    // round to nearest; empty stack with TOP 0.
    static int regs[] = {UC_X86_REG_EAX,  UC_X86_REG_ESP,  UC_X86_REG_EFLAGS,
                         UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
    uint32_t values[] = {arg, esp, 0x202, 0x037F, 0, 0xFFFF};
    void* ptrs[std::size(regs)];
    for (size_t i = 0; i < std::size(regs); ++i) ptrs[i] = &values[i];
    UcCheck("reset the CPU", uc_reg_write_batch(uc, regs, ptrs, int(std::size(regs))));
  } else {
    static int regs[] = {UC_X86_REG_EAX, UC_X86_REG_ESP};
    uint32_t values[] = {arg, esp};
    void* ptrs[] = {&values[0], &values[1]};
    UcCheck("reset the CPU", uc_reg_write_batch(uc, regs, ptrs, 2));
  }

  uint32_t pc = entry;
  for (;;) {
    const uc_err err = uc_emu_start(uc, pc, kNeverExecuted, 0, 0);
    if (level.error) std::rethrow_exception(level.error);
    if (err == UC_ERR_OK && level.finished) break;
    const uint32_t eip = RegRead(UC_X86_REG_EIP);
    if (err != UC_ERR_OK) throw EmulatorFault(err, eip);
    if (watch.StopRequested())
      throw CpuTimeout(
          "emulated CPU: the run exceeded its time limit of " + std::to_string(CpuTimeLimit()) + " ms", eip);
    if (eip == kNeverExecuted)
      throw CpuFault("emulated CPU: jump to address " + Hex(eip), eip, CpuFaultKind::Memory);
    // A stop meant for a run that has already ended: carry on where it landed.
    pc = eip;
  }
  const uint32_t result = RegRead(UC_X86_REG_EAX);
  CheckFpu();
  return result;
}

// --- the engine as executors see it ----------------------------------------------------------------------

uint32_t EngineCpu::Run(uint32_t entry, uint32_t arg) { return e_->Run(entry, arg); }
uint32_t EngineCpu::Reg(CpuReg reg) const { return e_->RegRead(UcReg(reg)); }
void EngineCpu::SetReg(CpuReg reg, uint32_t value) { e_->RegWrite(UcReg(reg), value); }
unsigned EngineCpu::Depth() const { return e_->depth; }
uint32_t EngineCpu::StackTop() const { return e_->stackTop; }
uint32_t EngineCpu::StackLimit() const { return e_->stackLimit; }

// --- Cpu ---------------------------------------------------------------------------------------------

Cpu& Cpu::ForThisThread() {
  // The run watch first: thread-local objects end in the reverse order of their first use, and the
  // engine's end still speaks to it.
  RunWatch::ForThisThread();
  if (!tEngine) tEngine = std::make_unique<CpuEngine>();
  return tEngine->facade;
}

uint32_t Cpu::Run(uint32_t entry, uint32_t arg) { return ForThisThread().Run(entry, arg); }
unsigned Cpu::Depth() const { return ForThisThread().Depth(); }
uint64_t Cpu::RunId() const { return RunWatch::ForThisThread().RunId(); }
uint32_t Cpu::StackTop() const { return ForThisThread().StackTop(); }
uint32_t Cpu::StackLimit() const { return ForThisThread().StackLimit(); }
void Cpu::StopRun(uint64_t runId) { RunWatch::ForThisThread().Stop(runId); }

void* Cpu::GuestPtr(uint32_t address, size_t size) const {
  void* p = FromGuest(address);
  if (!p || !InBlockMemory(p, size))
    throw CpuFault(
        "guest pointer " + Hex(address) + " (" + std::to_string(size) + " bytes) is outside block memory",
        Reg(CpuReg::Eip));
  return p;
}

uint32_t Cpu::Read32(uint32_t address) const {
  uint32_t v;
  std::memcpy(&v, GuestPtr(address, 4), 4);
  return v;
}

void Cpu::Write32(uint32_t address, uint32_t value) { std::memcpy(GuestPtr(address, 4), &value, 4); }

// --- shared state -------------------------------------------------------------------------------------

uint32_t SentinelAddress() {
  static const uint32_t sentinel = MakeSentinel();
  return sentinel;
}

void RegisterTrap(uint32_t site, TrapHandler handler) {
  Shared& s = S();
  auto h = std::make_shared<const TrapHandler>(std::move(handler));
  std::lock_guard<std::mutex> g(s.lock);
  auto map = std::make_shared<TrapMap>(*s.traps);
  (*map)[site] = std::move(h);
  s.traps = std::move(map);
  s.trapVersion.fetch_add(1, std::memory_order_release);
}

void UnregisterTrap(uint32_t site) {
  Shared& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.traps->count(site)) return;
  auto map = std::make_shared<TrapMap>(*s.traps);
  map->erase(site);
  s.traps = std::move(map);
  s.trapVersion.fetch_add(1, std::memory_order_release);
}

void ProtectCodePages(const void* start, size_t size) {
  uint32_t first, end;
  PageRange(start, size, first, end);
  Shared& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  for (uint32_t p = first; p != end; p += kPage) s.codePages.insert(p);
  s.pageVersion.fetch_add(1, std::memory_order_release);
}

void UnprotectCodePages(const void* start, size_t size) {
  uint32_t first, end;
  PageRange(start, size, first, end);
  Shared& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  for (uint32_t p = first; p != end; p += kPage) s.codePages.erase(p);
  s.pageVersion.fetch_add(1, std::memory_order_release);
}

void BumpCodeEpoch() { LogCodeChange(0, 0); }

void BumpCodeEpoch(const void* start, size_t size) {
  if (size == 0) return;
  if (!InBlockMemory(start, size)) throw CpuError("changed code lies outside block memory");
  LogCodeChange(ToGuest(start), static_cast<uint32_t>(size));
}
uint64_t CodeEpoch() { return gCodeEpoch.load(std::memory_order_acquire); }

}  // namespace platform
