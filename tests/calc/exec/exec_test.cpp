#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "calc/codegen/link.h"
#include "calc/exec/exec.h"
#include "calc/exec_fixture.h"
#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "platform/execmem.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using ExecPaths = OnBothPaths<ExecTest>;
KEST_ON_BOTH_PATHS(ExecPaths);

// Parameter numbers of FakeEvents.
constexpr int kX = 3, kY = 4, kF = 5, kG = 6, kI = 7, kS = 9, kT = 29, kH = 30;

std::vector<uint8_t> Bytes(const CodeBlock& b) { return {b.Ptr, b.Ptr + b.Size}; }

bool InImage(uint32_t address, const CodeBlock& image) {
  const uint32_t start = platform::ToGuest(image.Ptr);
  return address >= start && address < start + image.Size;
}

// --- the state machine ---------------------------------------------------------------------------------

TEST_P(ExecPaths, TakeCodeRunsTheNewImageFromTheNextExecuteWith) {
  auto running = Linked("x := x + 1; s := 'old'");
  running->Execute();
  EXPECT_EQ(L(kX), 1);
  const uint8_t* oldImage = running->CodeInUse.Ptr;

  // The designer's copy compiles and links the new text itself, then hands it over.
  auto copy = NewCalc();
  Compile(*copy, "x := x + 100; s := 'new'");
  copy->Link();
  running->TakeCode(*copy);
  EXPECT_TRUE(copy->Code32.Empty());
  EXPECT_EQ(running->CodeInUse.Ptr, oldImage) << "the old image stays in use until the next run";
  EXPECT_NE(running->Code32.Ptr, oldImage);

  running->Execute();
  EXPECT_EQ(L(kX), 101);
  EXPECT_EQ(kolt::StrView(S(kS)), "new");
  EXPECT_EQ(running->CodeInUse.Ptr, running->Code32.Ptr);
  EXPECT_EQ(running->ModeInUse, 3);
}

TEST_P(ExecPaths, AFailedRelinkKeepsTheOldImageOnlyWhileAProjectRuns) {
  for (bool projectRunning : {true, false}) {
    SCOPED_TRACE(projectRunning);
    kolt::ProjectRunning = projectRunning;
    shown_.clear();
    L(kX) = 0;
    auto c = Linked("x := x + 1");
    c->Execute();
    // The recompiled text uses y, whose field the block could not resolve.
    auto copy = NewCalc();
    Compile(*copy, "y := x");
    c->TakeCode(*copy);
    c->Params[kY] = 0;
    c->Execute();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "Params[4]=Nil Expr=y := x");
    EXPECT_EQ(c->Mode, 0);
    EXPECT_TRUE(c->Code32.Empty());
    if (projectRunning) {
      EXPECT_EQ(L(kX), 2) << "the old image ran";
      c->Execute();
      EXPECT_EQ(L(kX), 3);
    } else {
      EXPECT_EQ(L(kX), 1);
      EXPECT_EQ(c->ModeInUse, 0);
      EXPECT_TRUE(c->CodeInUse.Empty());
    }
  }
}

TEST_P(ExecPaths, TheDesignerShowsLinkErrorsOnlyWhileAProjectRuns) {
  kolt::ProgramKind = 1;
  for (bool running : {false, true}) {
    kolt::ProjectRunning = running;
    shown_.clear();
    auto c = NewCalc();
    Compile(*c, "x := y");
    c->Params[kY] = 0;
    c->Link();
    EXPECT_EQ(c->Mode, 0);
    EXPECT_EQ(shown_.size(), running ? 1u : 0u);
  }
}

TEST_P(ExecPaths, NoServeExecAndAnUnlinkedRecordRunNothing) {
  auto c = Linked("x := x + 1");
  c->Flags |= cfNoServeExec;
  c->Execute();
  c->ExecuteWith(c->Params, c->ParamCount);
  EXPECT_EQ(L(kX), 0);

  auto never = NewCalc();
  Compile(*never, "x := x + 1");  // LinkTried is 0
  never->Execute();
  EXPECT_EQ(L(kX), 0);
  EXPECT_TRUE(never->CodeInUse.Empty());
}

TEST_P(ExecPaths, AFaultSwitchesTheCalculatorOffWithItsAddress) {
  auto c = Linked("y := x DIV y; x := 7");
  L(kX) = 5;
  try {
    c->Execute();
    FAIL() << "no fault";
  } catch (const kolt::EGuestFault& e) {
    EXPECT_STREQ(e.what(), kDivideText);
    EXPECT_TRUE(InImage(e.Address(), c->CodeInUse));
    const std::string report = kolt::FbExceptionText("Serve", nullptr, e);
    EXPECT_NE(report.find(kDivideText), std::string::npos) << report;
  }
  EXPECT_EQ(c->Mode, 0);
  EXPECT_EQ(c->ModeInUse, 0);
  L(kY) = 1;
  c->Execute();  // off until compiled again
  EXPECT_EQ(L(kX), 5);
}

TEST_P(ExecPaths, RunTimeFaultsGetTheirTexts) {
  struct Case {
    const char* text;
    int mode;
    const char* want;
  };
  const Case cases[] = {
      {"x := x DIV y", 3, kDivideText},        {"x := x MOD y", 3, kDivideText},
      {"f := g / h", 3, kFloatZeroDivideText}, {"x := 1; IF f > g THEN x := 2", 3, kFloatInvalidText},
      {"x[33] := TRUE", 3, kIndexFaultText},   {"IF x[0] THEN y := 1", 3, kIndexFaultText},
      {"x := s[3]", 3, kIndexFaultText},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    L(kX) = 0, L(kY) = 0, F(kG) = 1, F(kH) = 0;
    kolt::StrSet(S(kS), "ab");
    uint32_t nan = 0x7FC00000;
    std::memcpy(&F(kF), &nan, 4);
    auto c = Linked(k.text, k.mode);
    try {
      c->Execute();
      ADD_FAILURE() << "no fault";
    } catch (const kolt::EGuestFault& e) {
      EXPECT_STREQ(e.what(), k.want);
    }
    EXPECT_EQ(c->ModeInUse, 0);
  }
}

TEST_P(ExecPaths, UnlinkAndRelinkGiveIdenticalBytes) {
  auto c = Linked("x := x + 1; s := 'abc' + s; f := f * 2.5");
  const std::vector<uint8_t> linked = Bytes(c->Code32);
  UnlinkCalcCode(c->Code32, c->Links32, false);
  const std::vector<uint8_t> unlinked = Bytes(c->Code32);
  LinkCalcCode(*c);
  EXPECT_EQ(Bytes(c->Code32), linked);
  EXPECT_NE(unlinked, linked);
  UnlinkCalcCode(c->Code32, c->Links32, false);
  EXPECT_EQ(Bytes(c->Code32), unlinked);
  LinkCalcCode(*c);
  c->Execute();
  EXPECT_EQ(L(kX), 1);
}

TEST_P(ExecPaths, ARelinkToMovedFieldsUsesTheNewAddresses) {
  auto c = Linked("x := x + 1; s := 'k'");
  c->Execute();  // the image is translated now
  EXPECT_EQ(L(kX), 1);
  kolt::StrClear(S(kS));
  const size_t before = platform::BlockAllocatedBytes();
  // The block resolves its references again: x now lives in y's cell.
  c->Params[kX] = platform::ToGuest(Field(kY));
  // Each relink replaces the string constant; a kept old one would grow block memory with every link.
  // (The allocator's own bookkeeping may move by a chunk, so a single link is not compared exactly.)
  for (int i = 0; i < 100; ++i) c->Link();
  EXPECT_LT(platform::BlockAllocatedBytes(), before + 64) << "the string constant is not made twice";
  c->Execute();
  EXPECT_EQ(L(kX), 1);
  EXPECT_EQ(L(kY), 1);
}

// --- link validation -----------------------------------------------------------------------------------

// Allocates every block with a canary behind it and keeps what each code block held when it was freed.
class CanaryAllocator : public CalcAllocator {
public:
  static constexpr size_t kCanary = 16;
  void* Alloc(size_t size, bool code) override {
    auto* p = static_cast<uint8_t*>(DefaultCalcAllocator().Alloc(size + kCanary, code));
    std::memset(p + size, 0xA5, kCanary);
    sizes[p] = size;
    return p;
  }
  void Free(void* p, bool code) override {
    auto* b = static_cast<uint8_t*>(p);
    const size_t size = sizes.at(b);
    if (code) freedCode.assign(b, b + size);
    for (size_t i = 0; i < kCanary; ++i) canaryIntact = canaryIntact && b[size + i] == 0xA5;
    sizes.erase(b);
    DefaultCalcAllocator().Free(p, code);
  }
  std::map<uint8_t*, size_t> sizes;
  std::vector<uint8_t> freedCode;
  bool canaryIntact = true;
};

TEST_P(ExecPaths, AMalformedLinkListSwitchesTheCalculatorOffAndPatchesNothing) {
  // 32 bytes of code proper (a ret and padding), two pool slots, a string "ab" at 40.
  std::vector<uint8_t> code(43, 0x90);
  code[0] = 0xC3;
  std::memset(code.data() + 32, 0, 8);
  code[40] = 2, code[41] = 'a', code[42] = 'b';
  struct Row {
    const char* what;
    std::vector<uint16_t> links;
    const char* message;  // the start of the shown text
  };
  const auto k = [](int kind) { return uint16_t(int16_t(kind)); };
  const std::vector<Row> rows = {
      {"a list of 2 + 4n + 2 bytes", {32, 1, 4, 0}, "Неверный размер списка связей калькулятора"},
      {"pool start beyond the code", {44}, "Повреждён список связей калькулятора"},
      {"site overrunning the code proper", {32, k(1), 29}, "Повреждён список связей калькулятора"},
      {"routine kind 384", {32, k(384), 4}, "Повреждён список связей калькулятора"},
      {"unregistered routine", {32, k(256 + 99), 4}, "Не подключена ST-процедура ProcIndex=99"},
      {"parameter above ParamCount", {32, k(kParams + 1), 4}, "Params[34]=Nil Expr="},
      {"slot address beyond the block", {32, k(-3), 4}, "Повреждён список связей калькулятора"},
      {"string slot beyond the block", {32, k(-256 - 2), 40}, "Повреждён список связей калькулятора"},
      {"string inside the code proper", {32, k(-256), 28}, "Повреждён список связей калькулятора"},
      {"string running past the block", {32, k(-256), 41}, "Повреждён список связей калькулятора"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CanaryAllocator alloc;
    SetCalcAllocator(&alloc);
    shown_.clear();
    {
      auto c = NewCalc();
      std::vector<uint8_t> list;
      for (uint16_t w : row.links) list.insert(list.end(), {uint8_t(w), uint8_t(w >> 8)});
      c->SetBlock(c->Code32, code.data(), code.size(), true);
      c->SetBlock(c->Links32, list.data(), list.size(), false);
      c->Mode = 3;
      c->Link();
      EXPECT_EQ(c->Mode, 0);
      EXPECT_EQ(c->ModeInUse, 0);
      EXPECT_TRUE(c->CodeInUse.Empty());
      EXPECT_TRUE(c->Code32.Empty());
      c->Execute();  // nothing to run
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0].rfind(row.message, 0), 0u) << shown_[0];
    }
    SetCalcAllocator(nullptr);
    EXPECT_EQ(alloc.freedCode, code) << "the image was patched";
    EXPECT_TRUE(alloc.canaryIntact);
    EXPECT_TRUE(alloc.sizes.empty());
  }
}

TEST_P(ExecPaths, SharedCodeWithAParameterLinkIsRefused) {
  // Shared code reaches parameters only through the table; an absolute parameter site in it is a fault.
  auto c = NewCalc();
  Compile(*c, "y := x");
  c->Flags |= cfSharedCode;
  c->Link();
  EXPECT_EQ(c->Mode, 0);
  EXPECT_EQ(c->ModeInUse, 0);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_NE(shown_[0].find("calc/codegen/link.cpp"), std::string::npos) << shown_[0];
}

TEST_P(ExecPaths, AListWithoutEntriesLinksAndRuns) {
  const uint8_t code[] = {0xC3, 0x90, 0x90, 0x90};
  const uint8_t list[] = {4, 0};
  auto c = NewCalc();
  c->SetBlock(c->Code32, code, sizeof code, true);
  c->SetBlock(c->Links32, list, sizeof list, false);
  c->Mode = 3;
  c->Link();
  EXPECT_EQ(c->ModeInUse, 3);
  c->Execute();
  EXPECT_TRUE(shown_.empty());
}

// --- routines and strings ------------------------------------------------------------------------------

TEST_P(ExecPaths, RoutinesRunThroughTheirStubs) {
  F(kG) = 1.25f;
  L(kX) = 10;
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    L(kY) = 0;
    auto c = Linked(
        "AddTo(y, x, 2, 3, 4); f := 1 + Scale(g, 10); h := Half(g, 3) * 2; t := Rep('ab' + s, 2) + '!'", 3,
        shared);
    kolt::StrSet(S(kS), "c");
    c->Execute();
    EXPECT_EQ(L(kY), 10 - 2 + 3 * 4);
    EXPECT_EQ(F(kF), 1 + 1.25f * 10);
    EXPECT_EQ(F(kH), (1.25f / 2 + 3) * 2);
    EXPECT_EQ(kolt::StrView(S(kT)), "abcabc!");
  }
}

TEST_P(ExecPaths, StringsThroughTheRoutinesLeaveNothingBehind) {
  const size_t baseline = platform::BlockAllocatedBytes();
  {
    auto c = Linked("s := 'ab' + s; t := s; t[1] := 65; s := s + t; t := ''");
    kolt::StrSet(S(kS), "x");
    for (int pass = 0; pass < 3; ++pass) c->Execute();
    EXPECT_EQ(kolt::StrView(S(kS)).substr(0, 7), "abababx");
    EXPECT_EQ(kolt::StrView(S(kS)).size(), 2 * (2 + 2 * (2 + 2 * (2 + 1))));
    EXPECT_EQ(S(kT), 0u);
    EXPECT_EQ(kolt::StrRefCount(S(kS)), 1);
    kolt::StrClear(S(kS));
  }
  EXPECT_EQ(platform::BlockAllocatedBytes(), baseline);
}

TEST_P(ExecPaths, MakingATextUniqueLeavesTheSharedBodyAlone) {
  auto c = Linked("t := s; t[2] := 90");
  kolt::StrSet(S(kS), "abc");
  c->Execute();
  EXPECT_EQ(kolt::StrView(S(kS)), "abc");
  EXPECT_EQ(kolt::StrView(S(kT)), "aZc");
}

TEST_P(ExecPaths, ADamagedTextInAStringVariableIsRefusedBeforeItsRelease) {
  // Storing into a variable releases its old text: a handle outside block memory, or one whose length
  // runs past it, must stop the calculator before C++ touches a refcount.
  auto* fake = static_cast<uint8_t*>(platform::BlockAlloc(16));
  const int32_t hugeLength = 0x7FFFFFF0;
  std::memcpy(fake + 4, &hugeLength, 4);
  const uint32_t bad[] = {0x10u, platform::ToGuest(fake + 8)};
  for (const char* text : {"s := 'ab'", "s := ''", "s := t + 'x'"}) {
    for (uint32_t handle : bad) {
      SCOPED_TRACE(std::string(text) + " with " + std::to_string(handle));
      auto c = Linked(text);
      S(kS) = handle;
      try {
        c->Execute();
        ADD_FAILURE() << "no fault";
      } catch (const kolt::EGuestFault& e) {
        EXPECT_STREQ(e.what(), kAccessText);
      }
      EXPECT_EQ(S(kS), handle);
      EXPECT_EQ(c->ModeInUse, 0);
      S(kS) = 0;
    }
  }
  platform::BlockFree(fake);
}

// --- the engine ------------------------------------------------------------------------------------------

TEST_P(ExecPaths, NestedDataProceduresKeepTheCallersRegisters) {
  auto c2 = Linked("x := 5", 3, true);
  auto c1 = Linked("Nest(2); y := x + 10", 3, true);
  auto c0 = Linked("Nest(1); y := y + x", 3, true);
  gNested[1] = c1.get();
  gNested[2] = c2.get();
  // A caller that sets EBX, EBP, ESI and EDI, calls c0 with its table and traps if any of them changed.
  auto* caller = static_cast<uint8_t*>(platform::CodeAlloc(128));
  const uint32_t table = platform::ToGuest(c0->Params);
  const uint32_t rel = platform::ToGuest(c0->CodeInUse.Ptr) - (platform::ToGuest(caller) + 30);
  auto b4 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<uint8_t> code = {0xBB, 0x11, 0x11, 0, 0,    0xBD, 0x22, 0x22, 0, 0,   0xBE,
                               0x33, 0x33, 0,    0, 0xBF, 0x44, 0x44, 0,    0, 0xB8};
  for (uint8_t v : b4(table)) code.push_back(v);
  code.push_back(0xE8);
  for (uint8_t v : b4(rel)) code.push_back(v);
  const uint8_t check[] = {0x81, 0xFB, 0x11, 0x11, 0, 0, 0x75, 0x1B,  // cmp ebx; jne bad
                           0x81, 0xFD, 0x22, 0x22, 0, 0, 0x75, 0x13,  // cmp ebp
                           0x81, 0xFE, 0x33, 0x33, 0, 0, 0x75, 0x0B,  // cmp esi
                           0x81, 0xFF, 0x44, 0x44, 0, 0, 0x75, 0x03,  // cmp edi
                           0x31, 0xC0, 0xC3,                          // xor eax, eax; ret
                           0xCC};                                     // bad: int3
  code.insert(code.end(), check, check + sizeof check);
  ASSERT_LE(code.size(), 128u);
  std::memcpy(caller, code.data(), code.size());
  NoteCodeChange(caller, code.size());
  EXPECT_NO_THROW(platform::Cpu::ForThisThread().Run(platform::ToGuest(caller), 0));
  EXPECT_EQ(L(kX), 5);
  EXPECT_EQ(L(kY), 15 + 5);
  NoteCodeChange(caller, code.size());
  platform::CodeFree(caller);
}

TEST_P(ExecPaths, NestingBeyondTheDepthLimitStopsEveryLevel) {
  auto c = Linked("x := x + 1; Nest(0)");
  gNested[0] = c.get();
  try {
    c->Execute();
    FAIL() << "no error";
  } catch (const kolt::EGuestFault& e) {
    EXPECT_STREQ(e.what(), kNestingText);
  }
  EXPECT_EQ(L(kX), int(platform::kMaxRunDepth));
  EXPECT_EQ(c->ModeInUse, 0);
  EXPECT_EQ(platform::Cpu::ForThisThread().Depth(), 0u);
}

TEST_P(ExecPaths, AnEndlessForLoopIsStoppedAndTheNextBlockRuns) {
  platform::SetCpuTimeLimit(20);  // a limit, not a wait: the test goes on as soon as the watchdog fires
  auto loop = Linked("FOR i := 1 TO 32767 DO x := x + 1");
  auto next = Linked("y := 5");
  std::vector<std::string> reports;
  for (TCalc* block : {loop.get(), next.get()}) {
    try {
      block->Execute();
    } catch (const vante::EZul& e) {
      reports.push_back(kolt::FbExceptionText("Serve", nullptr, e));
      const auto* g = dynamic_cast<const kolt::EGuestFault*>(&e);
      ASSERT_NE(g, nullptr);
      EXPECT_TRUE(InImage(g->Address(), loop->CodeInUse));
    }
  }
  platform::SetCpuTimeLimit(100);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(kCalcTimeoutText), std::string::npos) << reports[0];
  EXPECT_EQ(loop->ModeInUse, 0);
  EXPECT_GT(L(kX), 0);
  EXPECT_EQ(L(kY), 5);
}

TEST_P(ExecPaths, ALateStopDoesNotCutTheNextRun) {
  // A short loop: the run must end well inside the time limit even on a loaded machine.
  auto c = Linked("FOR i := 1 TO 100 DO x := x + 1");
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  c->Execute();
  cpu.StopRun(cpu.RunId());  // the watchdog's stop arrives after the run ended
  c->Execute();
  EXPECT_EQ(L(kX), 200);
  EXPECT_EQ(c->ModeInUse, 3);
}

TEST_P(ExecPaths, TheFpuIsCleanAfterAFault) {
  // A fault with two values on the x87 stack, then a run that needs all eight registers.
  auto faulty = Linked("f := 1.5 + (2.5 + (x DIV y))");
  EXPECT_THROW(faulty->Execute(), kolt::EGuestFault);
  auto zero = Linked("f := g / h");
  F(kG) = 1, F(kH) = 0;
  EXPECT_THROW(zero->Execute(), kolt::EGuestFault);
  auto deep = Linked("f := g + (g + (g + (g + (g + (g + (g + g))))))");
  F(kG) = 0.5f;
  deep->Execute();
  EXPECT_EQ(F(kF), 4.0f);
  deep->Execute();
  EXPECT_EQ(F(kF), 4.0f);
}

TEST_P(ExecPaths, ACallersRoundingModeNeitherChangesResultsNorIsLost) {
  // Code runs with the emulator's control word whatever the caller set, and the caller gets its own
  // back, after a fault too. 1/3 rounds up to nearest and down toward zero.
  auto third = Linked("f := g / h");
  auto faulty = Linked("f := 1.5 + (2.5 + (x DIV y))");
  F(kG) = 1, F(kH) = 3;
  third->Execute();
  const float nearest = F(kF);
  ASSERT_EQ(nearest, 1.0f / 3.0f);
  F(kF) = 0;
  const int before = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
  third->Execute();
  const int during = std::fegetround();
  L(kX) = 1, L(kY) = 0;
  EXPECT_THROW(faulty->Execute(), kolt::EGuestFault);
  const int afterFault = std::fegetround();
  std::fesetround(before);
  EXPECT_EQ(F(kF), nearest);
  EXPECT_EQ(during, FE_TOWARDZERO);
  EXPECT_EQ(afterFault, FE_TOWARDZERO);
}

TEST_P(ExecPaths, TwoThreadsRunAtOnce) {
  constexpr int kRuns = 500;
  auto make = [&](int x, int s) {
    auto c = NewCalc();
    c->Params[kX] = platform::ToGuest(Field(x));
    c->Params[kS] = platform::ToGuest(Field(s));
    Compile(*c, "x := x + 1; s := 'ab' + t", 3);
    c->Link();
    return c;
  };
  auto first = make(kX, kS), second = make(kY, kT + 1);
  auto worker = [&](TCalc* c) {
    for (int i = 0; i < kRuns; ++i) c->Execute();
  };
  kolt::StrSet(S(kT), "c");
  std::thread a(worker, first.get()), b(worker, second.get());
  a.join();
  b.join();
  EXPECT_EQ(L(kX), kRuns);
  EXPECT_EQ(L(kY), kRuns);
  EXPECT_EQ(kolt::StrView(S(kS)), "abc");
  EXPECT_EQ(kolt::StrView(S(kT + 1)), "abc");
  kolt::StrClear(S(kT + 1));
}

}  // namespace
}  // namespace calc::testing

namespace calc::testing {
namespace {

TEST_P(ExecPaths, EachFaultSwitchesOnlyItsCalculatorOff) {
  struct Case {
    const char* text;
    float g;
    const char* want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"f := g * g", 3e38f, kFloatOverflowText},
      {"f := g - g", inf, kFloatInvalidText},
      {"x := x DIV y", 1, kDivideText},
      {"x[33] := TRUE", 1, kIndexFaultText},
      {"FOR i := 1 TO 32767 DO x := x + 1", 1, kCalcTimeoutText},
      {"x := x + 1; Nest(0)", 1, kNestingText},
  };
  platform::SetCpuTimeLimit(20);
  auto innocent = Linked("y := y + 1");
  int expectedY = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    L(kX) = 1, L(kY) = 0;
    F(kG) = k.g;
    auto c = Linked(k.text);
    gNested[0] = c.get();
    try {
      c->Execute();
      ADD_FAILURE() << "no fault";
    } catch (const kolt::EGuestFault& e) {
      EXPECT_STREQ(e.what(), k.want);
      EXPECT_TRUE(InImage(e.Address(), c->CodeInUse)) << std::hex << e.Address();
    }
    EXPECT_EQ(c->ModeInUse, 0);
    L(kY) = expectedY;
    innocent->Execute();
    EXPECT_EQ(L(kY), ++expectedY);
    EXPECT_EQ(innocent->ModeInUse, 3);
  }
  platform::SetCpuTimeLimit(100);
}

// A NaN or an infinity that reaches a Float cell from an input is passed on; one the run makes switches
// the calculator off.
TEST_P(ExecPaths, OnlyANaNOrInfinityTheRunMakesIsAFault) {
  struct Case {
    const char* text;
    float g, h;
    const char* want;  // nullptr: no fault
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"f := g", nan, 0, nullptr},
      {"f := g", -inf, 0, nullptr},
      {"f := g + 1", nan, 0, nullptr},
      {"f := g + 1", inf, 0, nullptr},
      {"f := g * h", inf, 2, nullptr},
      {"IF g > 0 THEN x := 5", inf, 0, nullptr},
      {"IF g > 0 THEN x := 5", nan, 0, kFloatInvalidText},  // a NaN compared
      {"f := g * 10", 1e38f, 0, kFloatOverflowText},
      {"f := g - g", inf, 0, kFloatInvalidText},
      {"f := g * h", inf, 0, kFloatInvalidText},
      {"f := Scale(g, 10)", 1e38f, 0, kFloatOverflowText},  // a routine returned it
      {"f := g / h", 0, 0, kFloatZeroDivideText},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.text << " with g = " << k.g << ", h = " << k.h);
    L(kX) = 0;
    F(kF) = 7;
    F(kG) = k.g;
    F(kH) = k.h;
    auto c = Linked(k.text);
    try {
      c->Execute();
      EXPECT_EQ(k.want, nullptr) << "no fault";
    } catch (const kolt::EGuestFault& e) {
      ASSERT_NE(k.want, nullptr) << e.what();
      EXPECT_STREQ(e.what(), k.want);
    }
    EXPECT_EQ(c->ModeInUse != 0, k.want == nullptr);
  }
  // A cell that held a NaN before the run and keeps it is no fault either.
  F(kF) = nan;
  L(kX) = 0;
  auto c = Linked("IF x > 0 THEN f := 1");
  EXPECT_NO_THROW(c->Execute());
  EXPECT_TRUE(std::isnan(F(kF)));
}

TEST_F(ExecTest, OnlyImagesThisCompilerMakesOfTheTextRunNatively) {
  auto plain = Linked("x := x + 7");
  EXPECT_TRUE(plain->RunsNatively());

  // A stored image changed after its compile (a foreign or altered image) runs in the emulated CPU.
  auto altered = NewCalc();
  Compile(*altered, "x := x + 7");
  const std::vector<uint8_t> code = Bytes(altered->Code32);
  const auto imm = std::find(code.begin(), code.end(), uint8_t(7));
  ASSERT_NE(imm, code.end());
  altered->Code32.Ptr[imm - code.begin()] = 9;
  altered->Link();
  EXPECT_FALSE(altered->RunsNatively());
  L(kX) = 0;
  altered->Execute();
  EXPECT_EQ(L(kX), 9);

  // Code read from a file comes without byte code: with no block to compile its text again, emulated.
  auto loaded = NewCalc();
  Compile(*loaded, "x := x + 7");
  loaded->ByteCode32.clear();
  loaded->Link();
  EXPECT_FALSE(loaded->RunsNatively());
  loaded->Execute();
  EXPECT_EQ(L(kX), 16);

  // The switch forces the emulated CPU from the next link.
  SetNativeExecution(false);
  auto forced = Linked("x := x + 7");
  SetNativeExecution(true);
  EXPECT_FALSE(forced->RunsNatively());
  forced->Execute();
  EXPECT_EQ(L(kX), 23);
}

TEST_F(ExecTest, ImagesSharingPagesRunWhateverOrderTheyLinkRunAndGoIn) {
  // Images fill a page while it is open and seal it at the first run of one of them; the pages go
  // when their last image does.
  const size_t before = platform::ExecPagesInUse();
  L(kX) = 0;
  std::vector<std::unique_ptr<TCalc>> calcs;
  for (int k = 1; k <= 3; ++k) calcs.push_back(Linked("x := x + " + std::to_string(k)));
  calcs[0]->Execute();                      // seals the page the three share
  calcs.push_back(Linked("x := x + 100"));  // a new page: the sealed one takes no more
  calcs.push_back(Linked("FOR i := 1 TO 2 DO x := x + 1000"));
  for (size_t k = calcs.size(); k-- > 0;) calcs[k]->Execute();
  EXPECT_EQ(L(kX), 1 + 1 + 2 + 3 + 100 + 2000);
  for (const auto& c : calcs) EXPECT_TRUE(c->RunsNatively());
  EXPECT_GT(platform::ExecPagesInUse(), before);
  // Releasing some leaves the others of their page running.
  calcs[1].reset();
  calcs[3].reset();
  calcs[0]->Execute();
  calcs[2]->Execute();
  calcs[4]->Execute();
  EXPECT_EQ(L(kX), 2107 + 1 + 3 + 2000);
  calcs.clear();
  EXPECT_EQ(platform::ExecPagesInUse(), before);
}

}  // namespace
}  // namespace calc::testing
