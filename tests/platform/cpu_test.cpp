#include "platform/cpu.h"

#include <gtest/gtest.h>

#include "support/disasm386.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/blockmem.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "mnemonic operands; ..." of i386 code placed at `address`.
std::string Disasm(const Bytes& code, uint32_t address) {
  return testsupport::Disasm386(code.data(), code.size(), address);
}

// Hand-assembled pieces used below.
const Bytes kRet = {0xC3};
const Bytes kInt80 = {0xCD, 0x80};
Bytes MovEaxImm(uint32_t v) { return Bytes{0xB8} + Le32(v); }
Bytes Call(uint32_t from, uint32_t to) { return Bytes{0xE8} + Le32(to - (from + 5)); }
Bytes RetN(uint16_t n) { return {0xC2, uint8_t(n), uint8_t(n >> 8)}; }
// fxam; fnstsw ax; shl eax,16; push eax; fnstcw [esp]; pop eax; ret  -- status word high, control word low
const Bytes kFpuProbe = {0xD9, 0xE5, 0xDF, 0xE0, 0xC1, 0xE0, 0x10, 0x50, 0xD9, 0x3C, 0x24, 0x58, 0xC3};

class CpuTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (uint32_t site : sites_) UnregisterTrap(site);
    for (void* p : pages_) {
      UnprotectCodePages(p, 4096);
      CodeFree(p);
      BumpCodeEpoch(p, 4096);  // the page may come back to the next test with other code
    }
    SetCpuTimeLimit(100);
  }

  // Places code in a fresh code page and returns its guest address.
  uint32_t Place(const Bytes& code) {
    void* p = CodeAlloc(4096);
    pages_.push_back(p);
    std::memcpy(p, code.data(), code.size());
    BumpCodeEpoch(p, code.size());
    return ToGuest(p);
  }
  uint32_t NextPage() {
    void* p = CodeAlloc(4096);
    pages_.push_back(p);
    return ToGuest(p);
  }
  void Write(uint32_t address, const Bytes& code) {
    std::memcpy(FromGuest(address), code.data(), code.size());
    BumpCodeEpoch(FromGuest(address), code.size());
  }
  // A trap stub `int 0x80; ret 4k` with its handler, in a read+execute page.
  uint32_t Stub(uint16_t popBytes, TrapHandler handler) {
    const uint32_t stub = Place(kInt80 + RetN(popBytes));
    ProtectCodePages(FromGuest(stub), 4096);
    RegisterTrap(stub, std::move(handler));
    sites_.push_back(stub);
    return stub;
  }

  Cpu& cpu = Cpu::ForThisThread();
  std::vector<void*> pages_;
  std::vector<uint32_t> sites_;
};

TEST_F(CpuTest, RunReturnsEaxWithTheArgument) {
  const Bytes code = {0x8D, 0x40, 0x05, 0xC3};
  const uint32_t entry = Place(code);
  EXPECT_EQ(Disasm(code, entry), "lea eax, [eax + 5]; ret");
  EXPECT_EQ(cpu.Run(entry, 10), 15u);
  EXPECT_EQ(cpu.Run(entry, 0xFFFFFFFF), 4u);
  EXPECT_EQ(cpu.Depth(), 0u);
}

TEST_F(CpuTest, TrapHandlerSeesRegistersAndStackArgumentsAndTheStubPopsThem) {
  uint32_t seenEax = 0, seenEdx = 0, seenEcx = 0, arg0 = 0, arg1 = 0;
  unsigned depth = 0;
  const uint32_t stub = Stub(8, [&](Cpu& c) {
    seenEax = c.Reg(CpuReg::Eax);
    seenEdx = c.Reg(CpuReg::Edx);
    seenEcx = c.Reg(CpuReg::Ecx);
    arg0 = c.StackArg(0);
    arg1 = c.StackArg(1);
    depth = c.Depth();
    c.SetReg(CpuReg::Eax, seenEax + seenEdx + seenEcx + arg0 * 1000 + arg1 * 10000);
  });
  // push 7; push 9; mov edx,20; mov ecx,3; call stub; add eax,ebx (ebx = 0 at a run's start); ret
  const uint32_t entry = NextPage();
  Bytes code = Bytes{0x6A, 0x07, 0x6A, 0x09, 0xBA} + Le32(20) + Bytes{0xB9} + Le32(3);
  code = code + Call(entry + uint32_t(code.size()), stub) + Bytes{0x01, 0xD8} + kRet;
  Write(entry, code);
  char target[16];
  std::snprintf(target, sizeof target, "0x%x", stub);
  EXPECT_EQ(Disasm(code, entry),
            std::string("push 7; push 9; mov edx, 0x14; mov ecx, 3; call ") + target + "; add eax, ebx; ret");
  // If `ret 8` did not leave ESP balanced, the final ret would not reach the sentinel.
  EXPECT_EQ(cpu.Run(entry, 100), 100u + 20 + 3 + 9 * 1000 + 7 * 10000);
  EXPECT_EQ(seenEax, 100u);
  EXPECT_EQ(seenEdx, 20u);
  EXPECT_EQ(seenEcx, 3u);
  EXPECT_EQ(arg0, 9u);
  EXPECT_EQ(arg1, 7u);
  EXPECT_EQ(depth, 1u);
}

TEST_F(CpuTest, ExceptionFromATrapHandlerReachesTheCallerUnchanged) {
  const uint32_t stub = Stub(0, [](Cpu&) { throw std::logic_error("routine failed"); });
  const uint32_t entry = NextPage();
  Write(entry, Call(entry, stub) + MovEaxImm(1) + kRet);
  try {
    cpu.Run(entry, 0);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "routine failed");
  }
  EXPECT_EQ(cpu.Depth(), 0u);
  EXPECT_EQ(cpu.Run(Place(MovEaxImm(42) + kRet), 0), 42u);
}

// Each fault stops the run with the error of its cause naming the right EIP, and the engine runs the
// next code. The guest runs at privilege level 3: privileged instructions fault.
TEST_F(CpuTest, FaultsStopTheRunAndTheEngineStaysUsable) {
  const uint32_t protectedPage = Place(kRet);
  ProtectCodePages(FromGuest(protectedPage), 4096);
  const uint32_t belowStack = cpu.StackLimit() - 8;
  void* data = BlockAlloc(16);
  std::memcpy(data, kRet.data(), 1);
  const uint32_t dataAt = ToGuest(data);
  using K = CpuFaultKind;
  struct Case {
    const char* name;
    Bytes code;
    std::string disasm;
    bool divide;
    K kind;
    uint32_t faultOffset;  // of the faulting instruction
    bool exact;            // memory faults name the start of the translated block at or before it
    int interrupt;         // CpuFault::Interrupt()
  };
  const std::vector<Case> cases = {
      {"idiv by zero",
       {0x90, 0x31, 0xC9, 0x99, 0xF7, 0xF9, 0xC3},
       "nop; xor ecx, ecx; cdq; idiv ecx; ret",
       true,
       K::Interrupt,
       4,
       true,
       0},
      {"INT_MIN / -1",
       Bytes{0xB8} + Le32(0x80000000) + Bytes{0x99, 0xB9} + Le32(0xFFFFFFFF) + Bytes{0xF7, 0xF9, 0xC3},
       "mov eax, 0x80000000; cdq; mov ecx, 0xffffffff; idiv ecx; ret", true, K::Interrupt, 11, true, 0},
      {"write into the stack guard page", Bytes{0x90, 0xA3} + Le32(belowStack) + kRet, "", false, K::Memory,
       1, false, -1},
      {"read outside block memory", Bytes{0xA1} + Le32(0x10) + kRet, "mov eax, dword ptr [0x10]; ret", false,
       K::Memory, 0, false, -1},
      {"write into a read+execute page", Bytes{0x90, 0xA3} + Le32(protectedPage) + kRet, "", false, K::Memory,
       1, false, -1},
      {"execute data", Bytes{0xB8} + Le32(dataAt) + Bytes{0xFF, 0xE0}, "", false, K::Memory, UINT32_MAX - 1,
       true, -1},
      {"int3", {0x90, 0xCC, 0xC3}, "nop; int3; ret", false, K::Interrupt, 2, true, 3},
      {"int 0x81", {0x90, 0xCD, 0x81, 0xC3}, "nop; int 0x81; ret", false, K::Interrupt, 3, true, 129},
      {"unregistered trap site",
       {0x90, 0xCD, 0x80, 0xC3},
       "nop; int 0x80; ret",
       false,
       K::NoRoutine,
       1,
       true,
       0x80},
      {"jump to address 0",
       {0x31, 0xC0, 0xFF, 0xE0},
       "xor eax, eax; jmp eax",
       false,
       K::Memory,
       UINT32_MAX,
       true,
       -1},
      {"invalid instruction", {0x90, 0x0F, 0x0B}, "nop; ud2", false, K::InvalidInstruction, 1, true, -1},
      {"hlt", {0x90, 0xF4, 0xC3}, "nop; hlt; ret", false, K::Privileged, 1, true, 13},
      {"cli", {0x90, 0xFA, 0xC3}, "nop; cli; ret", false, K::Privileged, 1, true, 13},
      {"in", {0x90, 0xE4, 0x60, 0xC3}, "nop; in al, 0x60; ret", false, K::Privileged, 1, false, 13},
      {"out", {0x90, 0xEE, 0xC3}, "nop; out dx, al; ret", false, K::Privileged, 1, false, 13},
      {"lgdt", {0x90, 0x0F, 0x01, 0x15, 0, 0, 0, 0}, "nop; lgdt [0]", false, K::Privileged, 1, true, 13},
      {"mov cr0",
       {0x90, 0x0F, 0x22, 0xC0, 0xC3},
       "nop; mov cr0, eax; ret",
       false,
       K::Privileged,
       1,
       true,
       13},
      {"wrmsr", {0x90, 0x0F, 0x30, 0xC3}, "nop; wrmsr; ret", false, K::Privileged, 1, true, 13},
  };
  const uint32_t ok = Place(MovEaxImm(77) + kRet);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t entry = Place(c.code);
    if (!c.disasm.empty()) {
      EXPECT_EQ(Disasm(c.code, entry), c.disasm);
    }
    try {
      cpu.Run(entry, 0);
      ADD_FAILURE() << "no fault";
    } catch (const CpuFault& e) {
      EXPECT_EQ(c.divide, dynamic_cast<const CpuDivideError*>(&e) != nullptr) << e.what();
      EXPECT_EQ(e.Kind(), c.kind) << e.what();
      EXPECT_EQ(e.Interrupt(), c.interrupt) << e.what();
      const uint32_t at = c.faultOffset == UINT32_MAX       ? 0
                          : c.faultOffset == UINT32_MAX - 1 ? dataAt
                                                            : entry + c.faultOffset;
      if (c.exact) {
        EXPECT_EQ(e.Eip(), at) << e.what();
      } else {
        EXPECT_GE(e.Eip(), entry) << e.what();
        EXPECT_LE(e.Eip(), at + 2) << e.what();
      }
    }
    EXPECT_EQ(cpu.Depth(), 0u);
    EXPECT_EQ(cpu.Run(ok, 0), 77u);
  }
  BlockFree(data);
}

// What a run leaves in segment registers, flags and the FPU does not reach the next one.
TEST_F(CpuTest, EveryRunStartsFromTheCleanState) {
  void* cell = BlockAlloc(16);
  const uint32_t at = ToGuest(cell);
  // xor eax, eax; mov ds, eax; mov es, eax; std; push 0xc7f; fldcw [esp]; pop ecx; ret
  const Bytes dirty = {0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xC0, 0xFD, 0x68, 0x7F,
                       0x0C, 0,    0,    0xD9, 0x2C, 0x24, 0x59, 0xC3};
  const uint32_t entry = Place(dirty);
  EXPECT_EQ(Disasm(dirty, entry),
            "xor eax, eax; mov ds, eax; mov es, eax; std; push 0xc7f; fldcw word ptr [esp]; pop ecx; ret");
  // mov [cell], eax; pushfd; pop eax (DF is bit 10); ret
  const uint32_t probe = Place(Bytes{0xA3} + Le32(at) + Bytes{0x9C, 0x58, 0xC3});
  for (int i = 0; i < 2; ++i) {
    EXPECT_NO_THROW(cpu.Run(entry, 0));
    EXPECT_EQ(cpu.Run(probe, 0x5A5A) & 0x400u, 0u) << "DF clear";
    EXPECT_EQ(*static_cast<uint32_t*>(cell), 0x5A5Au) << "DS is flat again";
  }
  const uint32_t r = cpu.Run(Place(kFpuProbe), 0);
  EXPECT_EQ(r & 0xFFFF, 0x037Fu);
  BlockFree(cell);
}

TEST_F(CpuTest, GuestPointersOutsideBlockMemoryAreRefused) {
  EXPECT_THROW(cpu.GuestPtr(0x10, 4), CpuFault);
  EXPECT_THROW(cpu.Read32(0), CpuFault);
  const uint32_t last = uint32_t(BlockMemoryBase() + BlockMemorySizeReserved() - 4);
  EXPECT_NO_THROW(cpu.GuestPtr(last, 4));
  EXPECT_THROW(cpu.GuestPtr(last, 5), CpuFault);
}

TEST_F(CpuTest, UnprotectedPagesAreWritableAgain) {
  const uint32_t data = Place({0});
  ProtectCodePages(FromGuest(data), 1);
  const uint32_t store = Place(Bytes{0xA3} + Le32(data) + kRet);  // mov [data], eax
  EXPECT_THROW(cpu.Run(store, 5), CpuFault);
  UnprotectCodePages(FromGuest(data), 1);
  cpu.Run(store, 0x01020304);
  EXPECT_EQ(*static_cast<uint32_t*>(FromGuest(data)), 0x01020304u);
}

TEST_F(CpuTest, FpuZeroDivideIsAFloatErrorAndTheNextRunStartsClean) {
  // fld1; fldz; fdivp; fld1; fld1; ret  -- leaves three values and ZE
  const Bytes div = {0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9, 0xD9, 0xE8, 0xD9, 0xE8, 0xC3};
  const uint32_t entry = Place(div);
  EXPECT_EQ(Disasm(div, entry), "fld1; fldz; fdivp st(1); fld1; fld1; ret");
  try {
    cpu.Run(entry, 0);
    FAIL() << "no float error";
  } catch (const CpuFloatError& e) {
    EXPECT_TRUE(e.Status() & kFpuZeroDivide);
  }
  const uint32_t probeEntry = Place(kFpuProbe);
  EXPECT_EQ(Disasm(kFpuProbe, probeEntry),
            "fxam; fnstsw ax; shl eax, 0x10; push eax; fnstcw word ptr [esp]; pop eax; ret");
  const uint32_t r = cpu.Run(probeEntry, 0);
  EXPECT_EQ(r >> 16, 0x4100u) << "status: ST(0) empty, TOP 0, no exception flags";
  EXPECT_EQ(r & 0xFFFF, 0x037Fu) << "control word";
}

TEST_F(CpuTest, FpuStateIsResetAfterARunThatLeftItDirty) {
  // push 0xc7f; fldcw [esp]; pop ecx; fld1 x8 (every register full); ret
  Bytes code = {0x68, 0x7F, 0x0C, 0x00, 0x00, 0xD9, 0x2C, 0x24, 0x59};
  for (int i = 0; i < 8; ++i) code = code + Bytes{0xD9, 0xE8};
  code = code + kRet;
  const uint32_t entry = Place(code);
  EXPECT_EQ(Disasm(code, entry),
            "push 0xc7f; fldcw word ptr [esp]; pop ecx; fld1; fld1; fld1; fld1; fld1; fld1; fld1; fld1; ret");
  EXPECT_NO_THROW(cpu.Run(entry, 0));
  const uint32_t r = cpu.Run(Place(kFpuProbe), 0);
  EXPECT_EQ(r >> 16, 0x4100u);
  EXPECT_EQ(r & 0xFFFF, 0x037Fu);
}

TEST_F(CpuTest, FpuStateIsResetAfterAnIntegerFault) {
  // fldcw [esp+4] (a truncating word pushed first); fld1 x3; then idiv by zero
  const Bytes code = {0x68, 0x7F, 0x0C, 0x00, 0x00, 0xD9, 0x2C, 0x24, 0xD9, 0xE8,
                      0xD9, 0xE8, 0xD9, 0xE8, 0x31, 0xC9, 0x99, 0xF7, 0xF9, 0xC3};
  const uint32_t entry = Place(code);
  EXPECT_EQ(Disasm(code, entry),
            "push 0xc7f; fldcw word ptr [esp]; fld1; fld1; fld1; xor ecx, ecx; cdq; idiv ecx; ret");
  EXPECT_THROW(cpu.Run(entry, 0), CpuDivideError);
  const uint32_t probe = Place(kFpuProbe);
  const uint32_t r = cpu.Run(probe, 0);
  EXPECT_EQ(r >> 16, 0x4100u);
  EXPECT_EQ(r & 0xFFFF, 0x037Fu);
}

TEST_F(CpuTest, CodePatchedByTheHostIsSeenAfterAnEpochBump) {
  const uint32_t other = Place(kRet);
  struct Case {
    const char* name;
    std::function<void(void* imm)> bump;
  };
  const std::vector<Case> cases = {
      {"the patched bytes", [](void* imm) { BumpCodeEpoch(imm, 4); }},
      {"everything", [](void*) { BumpCodeEpoch(); }},
      {"the patch among more changes than the engine remembers",
       [other](void* imm) {
         BumpCodeEpoch(imm, 4);
         for (int i = 0; i < 300; ++i) BumpCodeEpoch(FromGuest(other), 1);
       }},
  };
  const uint32_t entry = Place(MovEaxImm(1) + kRet);
  uint32_t value = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpu.Run(entry, 0), value);
    void* imm = FromGuest(entry + 1);
    ++value;
    std::memcpy(imm, Le32(value).data(), 4);
    // The translation cache does not see host writes; this is why every link bumps the epoch.
    EXPECT_EQ(cpu.Run(entry, 0), value - 1);
    const uint64_t epoch = CodeEpoch();
    c.bump(imm);
    EXPECT_GT(CodeEpoch(), epoch);
    EXPECT_EQ(cpu.Run(entry, 0), value);
  }
}

TEST_F(CpuTest, CodeChangedDuringATrapIsSeenByTheNestedRun) {
  const uint32_t callee = Place(MovEaxImm(1) + kRet);
  ASSERT_EQ(cpu.Run(callee, 0), 1u);
  const uint32_t stub = Stub(0, [&](Cpu& c) {
    std::memcpy(FromGuest(callee + 1), Le32(2).data(), 4);  // a relink from inside a routine
    BumpCodeEpoch(FromGuest(callee + 1), 4);
    c.SetReg(CpuReg::Eax, c.Run(callee, 0));
  });
  const uint32_t entry = NextPage();
  Write(entry, Call(entry, stub) + kRet);
  EXPECT_EQ(cpu.Run(entry, 0), 2u);
}

TEST_F(CpuTest, WatchdogStopsAnEndlessLoopAndTheNextRunWorks) {
  SetCpuTimeLimit(20);  // a limit, not a wait: the test ends as soon as the watchdog fires
  const uint32_t loop = Place({0xEB, 0xFE});  // jmp $
  const uint64_t before = cpu.RunId();
  EXPECT_THROW(cpu.Run(loop, 0), CpuTimeout);
  EXPECT_GT(cpu.RunId(), before);
  EXPECT_EQ(cpu.Run(Place(MovEaxImm(5) + kRet), 0), 5u);
}

TEST_F(CpuTest, WatchdogCountsNestedRuns) {
  SetCpuTimeLimit(20);
  const uint32_t loop = Place({0xEB, 0xFE});
  bool nestedTimedOut = false;
  const uint32_t stub = Stub(0, [&](Cpu& c) {
    try {
      c.Run(loop, 0);
    } catch (const CpuTimeout&) {
      nestedTimedOut = true;
      throw;
    }
  });
  const uint32_t entry = NextPage();
  Write(entry, Call(entry, stub) + kRet);
  EXPECT_THROW(cpu.Run(entry, 0), CpuTimeout);
  EXPECT_TRUE(nestedTimedOut);
  EXPECT_EQ(cpu.Depth(), 0u);
}

// The watchdog measures the CPU time of the running thread: a run whose routine waits (a modal dialog,
// a descheduled thread) for much longer than the limit in wall time is not stopped.
TEST_F(CpuTest, TimeSpentWaitingDoesNotCount) {
  // A limit well above what the run's own set-up costs under the sanitizers on a loaded machine.
  SetCpuTimeLimit(20);
  std::atomic<bool> waiting{false}, released{false};
  // Started before the run: starting a thread costs the starting thread CPU time of its own (much of
  // it under ThreadSanitizer), which is not what is measured here.
  std::thread watcher([&] {
    while (!waiting.load()) std::this_thread::yield();
    // Many passes of the watchdog over more than ten limits of wall time while the runner waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < until) CheckCpuWatchdog();
    released = true;
  });
  const uint32_t wait = Stub(0, [&](Cpu&) {
    waiting = true;
    watcher.join();
  });
  const uint32_t entry = NextPage();
  Write(entry, Call(entry, wait) + MovEaxImm(9) + kRet);
  EXPECT_EQ(cpu.Run(entry, 0), 9u);
  waiting = true;  // ends the watcher also when the run never reached the routine
  if (watcher.joinable()) watcher.join();
  EXPECT_TRUE(released);
}

TEST_F(CpuTest, AStopForARunThatHasEndedDoesNotCutTheNextRun) {
  const uint32_t quick = Place(MovEaxImm(1) + kRet);
  ASSERT_EQ(cpu.Run(quick, 0), 1u);
  const uint64_t ended = cpu.RunId();
  // The watchdog decided on the ended run, but its stop lands inside the next one.
  const uint32_t stub = Stub(0, [ended](Cpu& c) { c.StopRun(ended); });
  const uint32_t entry = NextPage();
  // call stub; mov ecx,1000; l: add eax,3; dec ecx; jnz l; ret
  Bytes code =
      Call(entry, stub) + Bytes{0xB9} + Le32(1000) + Bytes{0x83, 0xC0, 0x03, 0x49, 0x75, 0xFA} + kRet;
  Write(entry, code);
  EXPECT_EQ(cpu.Run(entry, 10), 10u + 3000);
}

TEST_F(CpuTest, AStopForTheCurrentRunEndsItWithATimeout) {
  const uint32_t stub = Stub(0, [](Cpu& c) { c.StopRun(c.RunId()); });
  const uint32_t entry = NextPage();
  Write(entry, Call(entry, stub) + MovEaxImm(1) + kRet);
  EXPECT_THROW(cpu.Run(entry, 0), CpuTimeout);
  EXPECT_EQ(cpu.Run(Place(MovEaxImm(3) + kRet), 0), 3u);
}

// The same code at every level: loads EBX/ESI/EDI/EBP and ST(0) from its argument, calls a routine that
// runs the next level, then adds them all to the result.
class NestedRunTest : public CpuTest {
protected:
  void Build(TrapHandler handler) {
    stub = Stub(0, std::move(handler));
    entry = NextPage();
    Bytes code = {0x89, 0xC3,              // mov ebx, eax
                  0x8D, 0x70, 0x01,        // lea esi, [eax+1]
                  0x8D, 0x78, 0x02,        // lea edi, [eax+2]
                  0x8D, 0x68, 0x03,        // lea ebp, [eax+3]
                  0x50, 0xDB, 0x04, 0x24,  // push eax; fild dword [esp]
                  0x59};                   // pop ecx
    code = code + Call(entry + uint32_t(code.size()), stub);
    code = code + Bytes{0x50, 0xDB, 0x04, 0x24,                          // push eax; fild dword [esp]
                        0xDE, 0xC1,                                      // faddp
                        0xDB, 0x1C, 0x24,                                // fistp dword [esp]
                        0x58,                                            // pop eax
                        0x01, 0xD8, 0x01, 0xF0, 0x01, 0xF8, 0x01, 0xE8,  // add eax, ebx/esi/edi/ebp
                        0xC3};
    Write(entry, code);
  }
  uint32_t stub = 0, entry = 0;
};

TEST_F(NestedRunTest, NestedRunsKeepTheInterruptedRegistersAndFpuStack) {
  Build([this](Cpu& c) {
    const uint32_t arg = c.Reg(CpuReg::Ebx);
    const uint32_t esp = c.Reg(CpuReg::Esp);
    c.SetReg(CpuReg::Eax, c.Depth() < 3 ? c.Run(entry, arg + 100) : 0);
    EXPECT_EQ(c.Reg(CpuReg::Esp), esp);
  });
  // Each level returns next + 5*arg + 6; the third level's routine returns 0.
  const uint32_t a = 7;
  const uint32_t expected = (5 * (a + 200) + 6) + (5 * (a + 100) + 6) + (5 * a + 6);
  EXPECT_EQ(cpu.Run(entry, a), expected);
  EXPECT_EQ(cpu.Depth(), 0u);
}

TEST_F(NestedRunTest, DepthIsLimited) {
  unsigned deepest = 0;
  Build([&](Cpu& c) {
    deepest = std::max(deepest, c.Depth());
    c.SetReg(CpuReg::Eax, c.Run(entry, 1));
  });
  EXPECT_THROW(cpu.Run(entry, 1), CpuNestingError);
  EXPECT_EQ(deepest, kMaxRunDepth);
  EXPECT_EQ(cpu.Depth(), 0u);
  EXPECT_EQ(cpu.Run(Place(MovEaxImm(8) + kRet), 0), 8u);
}

TEST_F(CpuTest, TwoThreadsRunAtOnce) {
  // Each thread's routine answers with a value only that thread knows; mixed-up engines would show.
  const uint32_t stub =
      Stub(0, [](Cpu& c) { c.SetReg(CpuReg::Eax, c.Reg(CpuReg::Eax) * 2 + (c.StackTop() >> 12)); });
  const uint32_t entry = NextPage();
  // call stub; inc eax; ret
  Write(entry, Call(entry, stub) + Bytes{0x40} + kRet);
  std::atomic<int> wrong{0};
  std::vector<uint32_t> stacks(2);
  std::latch bothReady(2);
  auto work = [&](int t) {
    Cpu& c = Cpu::ForThisThread();
    stacks[t] = c.StackTop();
    bothReady.arrive_and_wait();  // both engines exist and run at the same time
    for (uint32_t i = 0; i < 20000; ++i)
      if (c.Run(entry, i) != i * 2 + (c.StackTop() >> 12) + 1) ++wrong;
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(stacks[0], stacks[1]);
  EXPECT_NE(stacks[0], cpu.StackTop());
}

}  // namespace
}  // namespace platform
