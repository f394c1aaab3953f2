#include "platform/cpu.h"

#include <time.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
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
constexpr int64_t kIdle = INT64_MIN;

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

int64_t CoarseNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::atomic<CpuClockFn> gClock{nullptr};
int64_t Now() {
  CpuClockFn f = gClock.load(std::memory_order_relaxed);
  return f ? f() : CoarseNow();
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
std::atomic<uint32_t> gLimitMs{100};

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

class Watchdog;
Watchdog& W();

}  // namespace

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

  uint32_t RegRead(int reg) const {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
  }
  void RegWrite(int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

  void EnterGuest() { stretchStart.store(Now(), std::memory_order_release); }
  void LeaveGuest() {
    const int64_t s = stretchStart.exchange(kIdle, std::memory_order_relaxed);
    if (s != kIdle) guestTime.fetch_add(Now() - s, std::memory_order_relaxed);
  }

  void SyncCode();
  std::shared_ptr<const TrapHandler> FindTrap(uint32_t site);
  void CheckFpu();
  static void OnInterrupt(uc_engine* uc, uint32_t intno, void* user);

  uc_engine* uc = nullptr;
  Cpu facade{this};
  void* stackBlock = nullptr;
  uint32_t guardPage = 0, stackLimit = 0, stackTop = 0;
  uint32_t sentinel = 0;
  uc_context* clean = nullptr;  // the state after a failed run starts from
  bool needsClean = false;
  uc_context* contexts[kMaxRunDepth] = {};
  unsigned depth = 0;
  Level* current = nullptr;
  uint64_t runCounter = 0;
  uint64_t seenEpoch = 0;
  uint64_t seenTrapVersion = 0;
  std::shared_ptr<const TrapMap> traps;
  uint64_t seenPageVersion = 0;
  std::set<uint32_t> appliedPages;
  uint64_t seenStops = 0;  // stops accounted for; one issued but never landing leaves one resume spare

  // Published for the watchdog.
  std::atomic<uint64_t> runId{0};
  std::atomic<int64_t> stretchStart{kIdle};
  std::atomic<int64_t> guestTime{0};
  std::atomic<uint64_t> stopRunId{0};
  std::atomic<uint64_t> stops{0};
};

namespace {

class Watchdog {
public:
  void Add(CpuEngine* e) {
    std::lock_guard<std::mutex> g(lock_);
    engines_.push_back(e);
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
  }
  void Remove(CpuEngine* e) {
    std::lock_guard<std::mutex> g(lock_);
    engines_.erase(std::remove(engines_.begin(), engines_.end(), e), engines_.end());
  }
  void Wake() { cv_.notify_all(); }

  void Check() {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t limit = int64_t(gLimitMs.load()) * 1000000;
    const int64_t now = Now();
    for (CpuEngine* e : engines_) {
      // The stretch and the time are the run's only while its id stays the same around reading them: a
      // stretch of a run that ended meanwhile must not be charged to the next one.
      const uint64_t id = e->runId.load();
      const int64_t start = e->stretchStart.load();
      const int64_t spent = e->guestTime.load();
      if (start == kIdle || e->runId.load() != id) continue;
      if (spent + (now - start) > limit) e->facade.StopRun(id);
    }
  }

private:
  void Loop() {
    for (;;) {
      const uint32_t tick = std::clamp<uint32_t>(gLimitMs.load() / 4, 1, 25);
      {
        std::unique_lock<std::mutex> l(lock_);
        cv_.wait_for(l, std::chrono::milliseconds(tick));
      }
      Check();
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<CpuEngine*> engines_;
  bool started_ = false;
};

Watchdog& W() {
  static Watchdog* w = new Watchdog;  // its thread runs until the process ends
  return *w;
}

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
  const uintptr_t base = BlockMemoryBase();
  UcCheck("map block memory",
          uc_mem_map_ptr(uc, base, BlockMemorySizeReserved(), UC_PROT_ALL, reinterpret_cast<void*>(base)));
  stackBlock = BlockAlloc(kGuestStackSize + 2 * kPage);
  guardPage = (ToGuest(stackBlock) + kPage - 1) & ~(kPage - 1);
  stackLimit = guardPage + kPage;
  stackTop = stackLimit + kGuestStackSize;
  UcCheck("unmap the stack guard page", uc_mem_unmap(uc, guardPage, kPage));
  uc_hook hook;
  UcCheck("add the interrupt hook",
          uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuEngine::OnInterrupt), this, 1, 0));
  static const int regs[] = {UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  const uint32_t values[] = {0x202, 0x037F, 0, 0xFFFF};
  for (size_t i = 0; i < std::size(regs); ++i)
    UcCheck("reset a register", uc_reg_write(uc, regs[i], &values[i]));
  UcCheck("allocate a context", uc_context_alloc(uc, &clean));
  UcCheck("save the clean context", uc_context_save(uc, clean));
  seenEpoch = gCodeEpoch.load();  // nothing translated yet
  SyncCode();
  W().Add(this);
}

CpuEngine::~CpuEngine() {
  W().Remove(this);
  for (uc_context* c : contexts)
    if (c) uc_context_free(c);
  if (clean) uc_context_free(clean);
  uc_close(uc);
  BlockFree(stackBlock);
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
    if (all)
      ranges.assign(
          1, {static_cast<uint32_t>(BlockMemoryBase()), static_cast<uint32_t>(BlockMemorySizeReserved())});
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
    for (uint32_t p : appliedPages)
      if (!pages.count(p)) UcCheck("unprotect a code page", uc_mem_protect(uc, p, kPage, UC_PROT_ALL));
    for (uint32_t p : pages)
      if (!appliedPages.count(p))
        UcCheck("protect a code page", uc_mem_protect(uc, p, kPage, UC_PROT_READ | UC_PROT_EXEC));
    appliedPages = std::move(pages);
  }
}

std::shared_ptr<const TrapHandler> CpuEngine::FindTrap(uint32_t site) {
  Shared& s = S();
  if (s.trapVersion.load(std::memory_order_acquire) != seenTrapVersion) {
    std::lock_guard<std::mutex> g(s.lock);
    traps = s.traps;
    seenTrapVersion = s.trapVersion.load();
  }
  auto it = traps->find(site);
  return it == traps->end() ? nullptr : it->second;
}

void CpuEngine::CheckFpu() {
  const uint32_t sw = RegRead(UC_X86_REG_FPSW) & 0xFFFF;
  if (!(sw & (kFpuInvalid | kFpuZeroDivide | kFpuOverflow))) return;
  // Keep TOP and the condition codes; clear the exception flags, ES and B.
  RegWrite(UC_X86_REG_FPSW, sw & ~0x80FFu);
  std::string what = "floating-point error:";
  if (sw & kFpuInvalid) what += " invalid operation";
  if (sw & kFpuZeroDivide) what += " division by zero";
  if (sw & kFpuOverflow) what += " overflow";
  throw CpuFloatError(what, static_cast<uint16_t>(sw));
}

void CpuEngine::OnInterrupt(uc_engine* uc, uint32_t intno, void* user) {
  auto* e = static_cast<CpuEngine*>(user);
  Level* level = e->current;
  try {
    const uint32_t eip = e->RegRead(UC_X86_REG_EIP);  // after the instruction for `int n`, at it for faults
    if (intno == kTrapVector) {
      const uint32_t site = eip - kTrapSize;
      if (site == e->sentinel) {
        level->finished = true;
        uc_emu_stop(uc);
        return;
      }
      std::shared_ptr<const TrapHandler> handler = e->FindTrap(site);
      if (!handler) throw CpuFault("no routine at trap site " + Hex(site), site);
      // Time in routines does not count against the run.
      e->LeaveGuest();
      struct Resume {
        CpuEngine* e;
        ~Resume() { e->EnterGuest(); }
      } resume{e};
      (*handler)(e->facade);
      return;
    }
    if (intno == 0) throw CpuDivideError("integer divide error at EIP " + Hex(eip), eip, 0);
    throw CpuFault("interrupt " + std::to_string(intno) + " at EIP " + Hex(eip), eip, int(intno));
  } catch (...) {
    level->error = std::current_exception();
    uc_emu_stop(uc);
  }
}

uint32_t CpuEngine::Run(uint32_t entry, uint32_t arg) {
  if (depth >= kMaxRunDepth)
    throw CpuNestingError("emulated CPU: more than " + std::to_string(kMaxRunDepth) + " nested runs");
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
    guestTime.store(0, std::memory_order_relaxed);
    runId.store(++runCounter);
  }

  Level level;
  Level* const outer = current;
  current = &level;
  ++depth;
  struct Unwind {
    CpuEngine* e;
    Level* outer;
    bool nested;
    bool ok = false;
    ~Unwind() {
      --e->depth;
      e->current = outer;
      if (nested)
        uc_context_restore(e->uc, e->contexts[e->depth]);
      else if (!ok)
        e->needsClean = true;
    }
  } unwind{this, outer, nested};

  SyncCode();
  if (needsClean && !nested) {
    // After a failed run the whole CPU starts afresh: the emulator remembers the last fault and would
    // escalate the next one into a double fault.
    UcCheck("reset the CPU", uc_context_restore(uc, clean));
    needsClean = false;
  }
  const uint32_t esp = top - 4;
  std::memcpy(FromGuest(esp), &sentinel, 4);
  // EFLAGS 0x202: DF clear as compiled code expects. FPU: all exceptions masked, extended precision,
  // round to nearest; empty stack with TOP 0.
  static int regs[] = {UC_X86_REG_EAX,  UC_X86_REG_ESP,  UC_X86_REG_EFLAGS,
                       UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  uint32_t values[] = {arg, esp, 0x202, 0x037F, 0, 0xFFFF};
  void* ptrs[std::size(regs)];
  for (size_t i = 0; i < std::size(regs); ++i) ptrs[i] = &values[i];
  UcCheck("reset the CPU", uc_reg_write_batch(uc, regs, ptrs, int(std::size(regs))));

  uint32_t pc = entry;
  for (;;) {
    EnterGuest();
    const uc_err err = uc_emu_start(uc, pc, kNeverExecuted, 0, 0);
    LeaveGuest();
    if (level.error) std::rethrow_exception(level.error);
    if (err == UC_ERR_OK && level.finished) break;
    const uint32_t eip = RegRead(UC_X86_REG_EIP);
    if (err != UC_ERR_OK)
      throw CpuFault(std::string("emulated CPU: ") + uc_strerror(err) + " at EIP " + Hex(eip), eip);
    const uint64_t s = stops.load();
    const bool stopped = s != seenStops;
    seenStops = s;
    if (stopRunId.load() == runId.load())
      throw CpuTimeout("emulated CPU: the run exceeded its time limit of " + std::to_string(gLimitMs.load()) +
                       " ms");
    if (stopped) {
      // A stop meant for a run that has already ended: carry on where it landed.
      pc = eip;
      continue;
    }
    throw CpuFault("emulated CPU: execution stopped at EIP " + Hex(eip), eip);
  }
  const uint32_t result = RegRead(UC_X86_REG_EAX);
  CheckFpu();
  unwind.ok = true;
  return result;
}

// --- Cpu ---------------------------------------------------------------------------------------------

Cpu& Cpu::ForThisThread() {
  if (!tEngine) tEngine = std::make_unique<CpuEngine>();
  return tEngine->facade;
}

uint32_t Cpu::Run(uint32_t entry, uint32_t arg) { return e_->Run(entry, arg); }

uint32_t Cpu::Reg(CpuReg reg) const { return e_->RegRead(UcReg(reg)); }
void Cpu::SetReg(CpuReg reg, uint32_t value) { e_->RegWrite(UcReg(reg), value); }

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

uint32_t Cpu::StackArg(unsigned index) const { return Read32(Reg(CpuReg::Esp) + 4 + 4 * index); }

unsigned Cpu::Depth() const { return e_->depth; }
uint64_t Cpu::RunId() const { return e_->runId.load(); }
uint32_t Cpu::StackTop() const { return e_->stackTop; }
uint32_t Cpu::StackLimit() const { return e_->stackLimit; }

void Cpu::StopRun(uint64_t runId) {
  e_->stopRunId.store(runId);
  e_->stops.fetch_add(1);
  uc_emu_stop(e_->uc);
}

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

void SetCpuTimeLimit(uint32_t milliseconds) {
  gLimitMs.store(std::max<uint32_t>(milliseconds, 1));
  W().Wake();
}
uint32_t CpuTimeLimit() { return gLimitMs.load(); }

void SetCpuClock(CpuClockFn clock) { gClock.store(clock); }
void CheckCpuWatchdog() { W().Check(); }

}  // namespace platform
