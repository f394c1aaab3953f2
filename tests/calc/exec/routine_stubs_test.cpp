/*
 * Tests the call stubs generated for registered routines. StubBytes emits per-argument-class code
 * around an int trap, and registration must refuse parameter lists the convention cannot place.
 * Hand-assembled guest callers then call real stubs on the emulated CPU: they check that arguments
 * arrive in order and that bad addresses fault before any executor runs. StubCallTest and
 * RefArgTest write each caller into one 64-byte code page, reported after every write and freed in
 * TearDown.
 */
#include "calc/exec/routine_stubs.h"

#include <gtest/gtest.h>

#include "support/disasm386.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "calc/codegen/link.h"
#include "calc/exec_fixture.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"

namespace calc {
namespace {

std::string Disasm(const std::vector<uint8_t>& code) {
  return testsupport::Disasm386(code.data(), code.size());
}

using A = ArgClass;

TEST(StubsTest, StubsFollowThePlacementOfTheirArguments) {
  struct Case {
    std::vector<ArgClass> args;
    int result;
    const char* want;
  };
  // Each want string is the whole stub. FloatFpu arguments are spilled below esp before the trap,
  // and a result of 11 is reloaded with fld. ret pops the stack-passed bytes: 8 for the two Values
  // after the Ref and the two Values in registers, and 4 for the one Value after a Float.
  const Case cases[] = {
      {{}, 0, "int 0x80; ret"},
      {{A::FloatFpu, A::Value}, 11, "fstp xword ptr [esp - 0xc]; int 0x80; fld xword ptr [esp - 0xc]; ret"},
      {{A::FloatFpu, A::FloatFpu},
       0,
       "fstp xword ptr [esp - 0xc]; fstp xword ptr [esp - 0x16]; int 0x80; ret"},
      {{A::Ref, A::Value, A::Value, A::Value, A::Value}, 0, "int 0x80; ret 8"},
      {{A::Float, A::Value}, 11, "int 0x80; fld xword ptr [esp - 0xc]; ret 4"},
      {{A::Value, A::StringResult}, 12, "int 0x80; ret"},
  };
  for (const Case& c : cases) {
    // Starts at 99 so that a StubBytes that left it unset shows up in the byte checks below.
    size_t trapAt = 99;
    const std::vector<uint8_t> bytes = StubBytes(c.args, c.result, trapAt);
    EXPECT_EQ(Disasm(bytes), c.want);
    // Guards both byte reads that follow.
    ASSERT_LT(trapAt + 1, bytes.size());
    // 0xCD is the x86 int imm8 opcode, so the next byte is the trap vector.
    EXPECT_EQ(bytes[trapAt], 0xCD);
    EXPECT_EQ(bytes[trapAt + 1], platform::kTrapVector);
  }
}

// Registrations the convention cannot place are refused, with the registry's own checks passed first.
void Dummy1(platform::Cpu&) {}
void Dummy2(platform::Cpu&) {}
void Dummy3(platform::Cpu&) {}

TEST(StubsTest, RegistrationRefusesWhatCannotBePlaced) {
  testing::EnsureCalcRuntime();
  using kolt::TRefInfo;
  static const TRefInfo lngVal{9, "l", "", 0, 0, 1, nullptr};
  static const TRefInfo flt{11, "f", "", 0, 0, 1, nullptr};
  static const TRefInfo fpu{11, "f", "", 0, 0, 4, nullptr};
  static const TRefInfo str{12, "s", "", 0, 0, 1, nullptr};
  static const TRefInfo bad1{0, "Bad1", "", 0, 0, 0, nullptr};
  static const TRefInfo bad2{12, "Bad2", "", 0, 0, 0, nullptr};
  static const TRefInfo bad3{0, "Bad3", "", 0, 0, 0, nullptr};
  struct Case {
    kolt::TSTProcExec exec;
    int number;
    std::vector<const TRefInfo*> params;
    const char* message;
  };
  const Case cases[] = {
      // Accepted by the registry's own rule, but the Float lands below register arguments.
      {Dummy1,
       71,
       {&bad1, &lngVal, &flt, &lngVal, &lngVal, &lngVal},
       "Вещественный параметр в процедуре Bad1 нужно передавать по ссылке"},
      {Dummy2, 72, {&bad2, &str, &str, &str}, "Слишком много параметров у строковой функции"},
      {Dummy3,
       73,
       {&bad3, &fpu, &fpu, &fpu, &fpu, &fpu},
       "Слишком много вещественных параметров в стеке сопроцессора у процедуры Bad3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The registry outlives each test, so a number is registered only once per process.
    if (!kolt::STProcEntry(c.number)) kolt::RegisterSTProc(c.exec, c.number);
    try {
      kolt::RegisterSTFunction(c.exec, "M/", c.params);
      ADD_FAILURE() << "accepted";
    } catch (const vante::EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), c.message);
    }
    // A refused function must leave nothing findable under its number.
    EXPECT_EQ(kolt::FindSTProcByIndex(c.number), nullptr);
  }
}

// Hand-written callers reach the AddTo test routine (x by reference in EAX, two more in EDX and ECX, two
// on the stack) so that bad addresses can be passed.
class StubCallTest : public testing::ExecTest {
protected:
  // mov eax, x; mov edx, 10; mov ecx, 2; push 3; push 4; call stub; ret
  uint32_t Caller(uint32_t x) {
    // A zero link value would mean no stub exists for the routine, and the call below would go
    // nowhere.
    const uint32_t stub = kolt::STProcLinkValue(testing::kAddToProc);
    EXPECT_NE(stub, 0u);
    // The page is allocated once per test and overwritten by each later Caller.
    if (!page_) page_ = static_cast<uint8_t*>(platform::CodeAlloc(64));
    const uint32_t at = platform::ToGuest(page_);
    // The call opcode sits at offset 19, and its rel32 counts from the next instruction at offset
    // 24.
    const uint32_t rel = stub - (at + 24);
    const uint8_t code[] = {0xB8,
                            uint8_t(x),
                            uint8_t(x >> 8),
                            uint8_t(x >> 16),
                            uint8_t(x >> 24),
                            0xBA,
                            10,
                            0,
                            0,
                            0,
                            0xB9,
                            2,
                            0,
                            0,
                            0,
                            0x6A,
                            3,
                            0x6A,
                            4,
                            0xE8,
                            uint8_t(rel),
                            uint8_t(rel >> 8),
                            uint8_t(rel >> 16),
                            uint8_t(rel >> 24),
                            0xC3};
    std::memcpy(page_, code, sizeof code);
    // Reported after every rewrite, because the same page is reused with different code.
    NoteCodeChange(page_, sizeof code);
    return at;
  }
  void TearDown() override {
    if (page_) {
      // The whole page is reported before it is freed, not just the last caller's bytes.
      NoteCodeChange(page_, 64);
      platform::CodeFree(page_);
    }
    ExecTest::TearDown();
  }
  uint8_t* page_ = nullptr;
};

TEST_F(StubCallTest, ArgumentsArriveInPlacementOrder) {
  L(3) = 100;
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  cpu.Run(Caller(platform::ToGuest(Field(3))), 0);
  // AddTo adds EDX, subtracts ECX and adds the product of the stack pair: 100 + 10 - 2 + 3*4 =
  // 120. Swapping EDX and ECX would give 104.
  EXPECT_EQ(L(3), 100 + 10 - 2 + 3 * 4);
}

TEST_F(StubCallTest, AddressesOutsideBlockMemoryNeverReachTheExecutor) {
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  const uint32_t end = uint32_t(platform::BlockMemoryBase() + platform::BlockMemorySizeReserved());
  // 0x10 lies below block memory, end - 1 leaves a 4-byte field running three bytes past the end,
  // and end is wholly outside.
  for (uint32_t bad : {0x10u, end - 1, end}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(cpu.Run(Caller(bad), 0), platform::CpuFault);
  }
  L(3) = 1;
  cpu.Run(Caller(platform::ToGuest(Field(3))), 0);  // the engine goes on
  // 1 + 10 - 2 + 12 = 21, so the same routine still works after three faults.
  EXPECT_EQ(L(3), 1 + 20);
}

TEST_F(StubCallTest, StringValuesAreCheckedWholly) {
  // A "string" whose length runs past block memory.
  auto* fake = static_cast<uint8_t*>(platform::BlockAlloc(16));
  const int32_t hugeLength = 0x7FFFFFF0;
  // The length lives 4 bytes before the handle, which points at fake + 8.
  std::memcpy(fake + 4, &hugeLength, 4);
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  EXPECT_THROW(CheckGuestString(cpu, platform::ToGuest(fake + 8)), platform::CpuFault);
  const int32_t three = 3;
  std::memcpy(fake + 4, &three, 4);
  EXPECT_NO_THROW(CheckGuestString(cpu, platform::ToGuest(fake + 8)));
  // A handle of 4 faults, while a handle of 0 is accepted without reading memory.
  EXPECT_THROW(CheckGuestString(cpu, 4), platform::CpuFault);
  EXPECT_NO_THROW(CheckGuestString(cpu, 0));
  platform::BlockFree(fake);
}

// Routines with one by-reference argument, called by hand-written code: mov eax, address; call stub; ret.
uint32_t gSeenText = 0;
bool gRan = false;
void TakeStrVar(platform::Cpu&) {
  uint32_t h;
  // Argument 1 is the variable's address, so the 4 bytes read are the string handle stored there.
  std::memcpy(&h, CurrentRoutineCall().Ptr(1), 4);
  gSeenText = h;
  gRan = true;
}
void TakeAnyField(platform::Cpu&) {
  uint32_t v;
  std::memcpy(&v, CurrentRoutineCall().Ptr(1), 4);  // a Long, say
  gRan = true;
}
void TakeAnyField2(platform::Cpu& cpu) { TakeAnyField(cpu); }  // one executor per routine number
void TakeAnalog(platform::Cpu&) {
  uint16_t v;
  std::memcpy(&v, CurrentRoutineCall().Ptr(1), 2);
  gRan = true;
}

class RefArgTest : public StubCallTest {
protected:
  // Registers exec as routine `number` taking one argument of reference kind `kind` by reference.
  uint32_t RefCaller(kolt::TSTProcExec exec, int number, uint8_t kind, uint32_t address) {
    if (!kolt::STProcEntry(number)) {
      // The registry keeps the descriptors for the life of the process.
      static std::map<int, std::pair<kolt::TRefInfo, kolt::TRefInfo>> infos;
      auto& [self, var] = infos[number];
      self = kolt::TRefInfo{0, "RefArg" + std::to_string(number), "", 0, 0, 0, nullptr};
      var = kolt::TRefInfo{kind, "v", "", 0, 0, 0, nullptr};
      kolt::RegisterSTProc(exec, number);
      kolt::RegisterSTFunction(exec, "M/", {&self, &var});
      // Done after registration so that STProcLinkValue below has a stub to return.
      AttachRoutineStubs();
    }
    const uint32_t stub = kolt::STProcLinkValue(number);
    EXPECT_NE(stub, 0u);
    if (!page_) page_ = static_cast<uint8_t*>(platform::CodeAlloc(64));
    // The call ends at offset 10, so rel is measured from at + 10.
    const uint32_t at = platform::ToGuest(page_), rel = stub - (at + 10);
    const uint8_t code[] = {
        0xB8, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24),
        0xE8, uint8_t(rel),     uint8_t(rel >> 8),     uint8_t(rel >> 16),     uint8_t(rel >> 24),
        0xC3};
    std::memcpy(page_, code, sizeof code);
    NoteCodeChange(page_, sizeof code);
    return at;
  }
};

TEST_F(RefArgTest, StringVariablesByReferenceAreCheckedWholly) {
  // The executor may read or replace the text in the variable: the handle is checked like a value.
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  auto* fake = static_cast<uint8_t*>(platform::BlockAlloc(16));
  const int32_t hugeLength = 0x7FFFFFF0;
  std::memcpy(fake + 4, &hugeLength, 4);
  const uint32_t at = RefCaller(TakeStrVar, 74, 12, platform::ToGuest(Field(3)));
  // One handle is outside block memory; the other points at a string whose length runs past it.
  for (uint32_t bad : {0x10u, platform::ToGuest(fake + 8)}) {
    SCOPED_TRACE(bad);
    gRan = false;
    S(3) = bad;
    EXPECT_THROW(cpu.Run(at, 0), platform::CpuFault);
    // gRan staying false shows the fault came from the stub's check, before the executor.
    EXPECT_FALSE(gRan) << "the executor ran";
  }
  // Cleared first so StrSet does not treat the leftover bad handle as an existing string.
  S(3) = 0;
  kolt::StrSet(S(3), "abc");
  cpu.Run(at, 0);
  // The executor saw the same handle the variable holds.
  EXPECT_EQ(gSeenText, S(3));
  kolt::StrClear(S(3));
  platform::BlockFree(fake);
}

TEST_F(RefArgTest, FieldsOfSeveralTypesAreCheckedAsWideAsTheWidest) {
  platform::Cpu& cpu = platform::Cpu::ForThisThread();
  const uint32_t end = uint32_t(platform::BlockMemoryBase() + platform::BlockMemorySizeReserved());
  struct Case {
    kolt::TSTProcExec exec;
    int number;
    uint8_t kind;
    uint32_t width;
  };
  // Kinds 13 and 15 are checked 4 bytes wide and kind 4 only 2, matching the width each executor
  // reads.
  const Case cases[] = {{TakeAnyField, 75, 13, 4}, {TakeAnyField2, 76, 15, 4}, {TakeAnalog, 91, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    // For width 4 the addresses are end - 3, end - 2 and end - 1, each overrunning block memory by
    // 1 to 3 bytes. Width 2 tries only end - 1.
    for (uint32_t short_by = 1; short_by < c.width; ++short_by) {
      gRan = false;
      EXPECT_THROW(cpu.Run(RefCaller(c.exec, c.number, c.kind, end - c.width + short_by), 0),
                   platform::CpuFault);
      EXPECT_FALSE(gRan);
    }
    gRan = false;
    // Field(3) lies inside block memory, so the same routine runs once the address fits.
    cpu.Run(RefCaller(c.exec, c.number, c.kind, platform::ToGuest(Field(3))), 0);
    EXPECT_TRUE(gRan);
  }
}

}  // namespace
}  // namespace calc
