/*
 * Tests a generator that turns calc byte code into 32-bit x86 code and a link table. The early
 * tests check the disassembly text and the link entries against expected strings. The fixtures
 * then copy the code into code memory and patch each link: parameter addresses, pool slots,
 * routine displacements and string constants. They run the result with platform::Cpu on fields
 * kept in block memory, 8 bytes apart. Derived fixtures add trap stubs that stand for routines,
 * and vector blocks reached through the front end's compiler; shared-code runs pass a parameter
 * table in EAX through a small caller.
 */
#include "calc/codegen/codegen386.h"

#include <gtest/gtest.h>

#include "support/disasm386.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "calc/fake_events.h"
#include "calc/front/bytecode.h"
#include "calc/front/program_text.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbprvc.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"

namespace calc {
namespace {

// "mnemonic operands; ..." of the first `size` bytes, placed at address 0.
std::string Disasm(const std::vector<uint8_t>& code, size_t size) {
  return testsupport::Disasm386(code.data(), size);
}

// Generated code and its link table. links[0] is the offset where the constant pool starts. Pairs
// follow: a signed kind, then the offset of the 4 bytes to patch. Kinds 0..255 are parameters,
// -1..-255 are pool slots, 256+n is routine n or the vector entry, and -256 and below are
// string-constant slots.
struct Generated {
  std::vector<uint8_t> code;
  std::vector<uint16_t> links;
  // at() throws on an empty table. When there is no pool, this equals code.size(), as the first
  // test checks.
  size_t poolStart() const { return links.at(0); }
  // The code proper without the int3 padding that aligns the pool.
  std::string Text() const {
    // Only the bytes before the pool are disassembled, so pool data is never decoded as
    // instructions. The loop then trims each trailing "; int3" in turn, for example "ret; int3;
    // int3" becomes "ret".
    std::string t = Disasm(code, poolStart());
    while (t.size() >= 6 && t.compare(t.size() - 6, 6, "; int3") == 0) t.resize(t.size() - 6);
    return t;
  }
};

// One instruction of a test program: an opcode and its operands in the order the writer takes them.
struct Ins {
  Ins(Op o) : op(o) {}  // implicit: a bare opcode stands in a program list
  Ins(Op o, int x, int y = 0) : op(o), a(x), b(y) {}
  // isFloat makes Append emit f itself; without it, a Single operand is float(a).
  Ins(Op o, float v) : op(o), f(v), isFloat(true) {}
  // Only the pointer is stored, so the text must outlive the Append call that reads it.
  Ins(Op o, const char* text) : op(o), s(text) {}
  Op op;
  int a = 0, b = 0;
  float f = 0;
  bool isFloat = false;
  const char* s = nullptr;
};

// Appends byte code without jumps (those are written and patched by hand).
void Append(ByteCodeWriter& w, const std::vector<Ins>& program) {
  // Each operand kind picks the writer call that matches it. Values wider than the field are cut,
  // so a Param or Byte operand of 300 is written as 44.
  for (const Ins& i : program) {
    switch (OperandsOf(i.op)) {
      case OperandKind::None: w.Emit(i.op); break;
      case OperandKind::Param:
      case OperandKind::Byte: w.EmitP(i.op, uint8_t(i.a)); break;
      case OperandKind::Int32: w.EmitInt(i.op, i.a); break;
      case OperandKind::Single: w.EmitSingle(i.op, i.isFloat ? i.f : float(i.a)); break;
      case OperandKind::KindParam:
      case OperandKind::CountProc:
      // Two-byte operands write a then b, for example {Op::DROP, 1, 0} or {Op::CALL, 2, 10}.
      case OperandKind::CountFlag: w.EmitByte2(i.op, uint8_t(i.a), uint8_t(i.b)); break;
      case OperandKind::String: w.EmitString(i.op, i.s); break;
      // Jumps need a patched distance, so tests write them with EmitJump and PatchForward rather
      // than through this list.
      case OperandKind::Dist16: ADD_FAILURE() << "a jump in an Append() program"; break;
    }
  }
}

ByteCodeWriter Code(const std::vector<Ins>& program) {
  ByteCodeWriter w;
  Append(w, program);
  return w;
}

// Runs one generator over the writer's bytes and keeps only its code and links. mode and shared
// are passed through unchanged; the last argument is always false here.
Generated Gen(const ByteCodeWriter& w, int mode, bool shared = false) {
  TQVComp32 g;
  g.Generate(w.Bytes(), mode, shared, false);
  return {g.Code(), g.Links()};
}

TEST(Gen386Test, LongSumGivesTheThreeInstructionsAndTwoParameterLinks) {
  // x := a + 1
  const ByteCodeWriter w = Code(
      {{Op::LOADL, 1}, {Op::CONSTI, 1}, Op::ADDI, {Op::STOREL, 2}, {Op::DROP, 1, 0}, Op::END_STMT, Op::END});
  const Generated g = Gen(w, 3);
  EXPECT_EQ(g.Text(), "mov eax, dword ptr [0]; add eax, 1; mov dword ptr [0], eax; ret");
  // Five entries: the pool offset and two (kind, site) pairs, one for parameter 1 and one for
  // parameter 2.
  ASSERT_EQ(g.links.size(), 5u);
  EXPECT_EQ(g.links[0], g.code.size());  // no pool
  EXPECT_EQ(int16_t(g.links[1]), 1);
  EXPECT_EQ(int16_t(g.links[3]), 2);
  // Each link site is the 4 bytes of exactly one operand.
  const std::vector<std::string> marked = {
      "mov eax, dword ptr [0x11223344]; add eax, 1; mov dword ptr [0], eax; ret",
      "mov eax, dword ptr [0]; add eax, 1; mov dword ptr [0x11223344], eax; ret"};
  // The marker is written at one link site at a time. The disassembly shows it in exactly one
  // operand, which proves each site is the 4 displacement bytes of that operand and nothing else.
  for (size_t i = 0; i < 2; ++i) {
    Generated m = g;
    const uint32_t marker = 0x11223344;
    std::memcpy(&m.code[g.links[2 + 2 * i]], &marker, 4);
    EXPECT_EQ(m.Text(), marked[i]);
  }
}

// Deferred operands: a load followed by an operator that takes memory emits nothing.
TEST(Gen386Test, DeferredOperandsBecomeMemoryOperands) {
  struct Case {
    const char* name;
    std::vector<Ins> body;
    int mode;
    std::string text;
  };
  // Each case appends END to its body and compares the whole text. The float compares test parity
  // with jp after sahf, so an unordered result jumps to the int 0x82 placed after ret.
  const std::vector<Case> cases = {
      {"Boolean and",
       {{Op::LOADB, 1}, {Op::LOADB, 2}, Op::AND},
       2,
       "mov al, byte ptr [0]; and al, byte ptr [0]; mov byte ptr [0], al; ret"},
      {"Float add",
       {{Op::LOADF, 1}, {Op::LOADF, 2}, Op::ADDF},
       1,
       "fld dword ptr [0]; fadd dword ptr [0]; fstp dword ptr [0]; wait; ret"},
      {"Float compare",
       {Op::FCMP, {Op::LOADF, 1}, {Op::LOADF, 2}, Op::GTF},
       2,
       "fld dword ptr [0]; fcomp dword ptr [0]; fnstsw ax; sahf; jp 0x1f; seta al; mov byte ptr [0], al; "
       "ret; "
       "int 0x82"},
      {"both Floats on the stack: fcompp and the condition reversed",
       {Op::FCMP, {Op::LOADF, 1}, {Op::LOADF, 2}, {Op::LOADF, 3}, Op::MULF, Op::GTF},
       2,
       "fld dword ptr [0]; fld dword ptr [0]; fmul dword ptr [0]; fcompp; fnstsw ax; sahf; jp 0x27; setb al; "
       "mov byte ptr [0], al; ret; int 0x82"},
      {"integer compare with a literal",
       {{Op::LOADL, 1}, {Op::CONSTI, 1000}, Op::LTI},
       2,
       "mov eax, dword ptr [0]; cmp eax, 0x3e8; setl al; mov byte ptr [0], al; ret"},
      {"no deferral before a non-operator",
       {{Op::LOADL, 1}, {Op::LOADL, 2}, {Op::LOADL, 3}, Op::MULI, Op::SUBI, {Op::CONSTI, 0}, Op::GTI},
       2,
       "mov eax, dword ptr [0]; push eax; mov eax, dword ptr [0]; imul eax, dword ptr [0]; pop ecx; "
       "sub ecx, eax; mov eax, ecx; cmp eax, 0; setg al; mov byte ptr [0], al; ret"},
  };
  // SCOPED_TRACE tags any failure with the case name, because all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ins> program = c.body;
    program.push_back(Op::END);
    EXPECT_EQ(Gen(Code(program), c.mode).Text(), c.text);
  }
}

// Mode 9 is used for logic formulas here. The check counts pushes against pops to show a long
// chain of terms needs only one saved value at a time.
TEST(Gen386Test, AFortyTermFormulaSavesAtMostOneValue) {
  // b1*b2 + b3*b4 + ... : each product term starts a new value; the sum is carried in one saved slot.
  ByteCodeWriter w;
  for (int t = 0; t < 20; ++t) {
    // Term t reads parameters 1+2t and 2+2t, so the 20 terms cover parameters 1..40. OR joins each
    // term after the first to the running sum.
    Append(w, {{Op::LOADB, uint8_t(1 + 2 * t)}, {Op::LOADB, uint8_t(2 + 2 * t)}, Op::AND});
    if (t > 0) w.Emit(Op::OR);
  }
  Append(w, {{Op::STOREB, 0}, Op::END});
  const std::string text = Gen(w, 9).Text();
  // Pushes and pops pair up one at a time: the stack never holds more than one saved value.
  int depth = 0, deepest = 0;
  // The scan jumps from one 'p' to the next. Each "push eax" raises the depth and each "pop ecx"
  // lowers it; depth must end at 0 and peak at 1.
  for (size_t at = 0; (at = text.find_first_of("pP", at)) != std::string::npos; ++at) {
    if (text.compare(at, 8, "push eax") == 0) deepest = std::max(deepest, ++depth);
    if (text.compare(at, 7, "pop ecx") == 0) --depth;
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(deepest, 1);
}

TEST(Gen386Test, SharedCodeReachesParametersThroughTheTableInEdi) {
  // p40 := p1 + p2 (Long)
  const ByteCodeWriter w =
      Code({{Op::LOADL, 1}, {Op::LOADL, 2}, Op::ADDI, {Op::STOREL, 40}, {Op::DROP, 1, 0}, Op::END});
  // In shared code, parameter p is reached through [edi + 4p] after EAX is copied to EDI.
  // Parameter 1 gives +4, 2 gives +8 and 40 gives 0xa0 (160). ESI and EDI are saved and restored
  // around the body.
  const Generated g = Gen(w, 3, true);
  EXPECT_EQ(g.Text(),
            "push edi; push esi; mov edi, eax; mov esi, dword ptr [edi + 4]; mov eax, dword ptr [esi]; "
            "mov esi, dword ptr [edi + 8]; add eax, dword ptr [esi]; mov esi, dword ptr [edi + 0xa0]; "
            "mov dword ptr [esi], eax; pop esi; pop edi; ret");
  // Addresses come from the table at run time, so the link table holds only the pool offset.
  EXPECT_EQ(g.links.size(), 1u) << "no parameter links in shared code";
}

// Each float constant gets a 4-byte pool slot, in the order the constants appear. Its link kind is
// -(slot+1): slot 0 is -1 and slot 1 is -2. Parameter 0 is the result.
TEST(Gen386Test, FloatConstantsGetPoolSlotsWithSlotLinks) {
  // 2.5 * p1 + 0.5
  const ByteCodeWriter w =
      Code({{Op::CONSTF, 2.5f}, {Op::LOADF, 1}, Op::MULF, {Op::CONSTF, 0.5f}, Op::ADDF, Op::END});
  const Generated g = Gen(w, 1);
  EXPECT_EQ(g.Text(),
            "fld dword ptr [0]; fmul dword ptr [0]; fadd dword ptr [0]; fstp dword ptr [0]; wait; ret");
  // The pool starts at a multiple of 4 after the int3 padding and holds exactly two floats.
  ASSERT_EQ(g.code.size(), g.poolStart() + 8);
  EXPECT_EQ(g.poolStart() % 4, 0u);
  float a, b;
  std::memcpy(&a, &g.code[g.poolStart()], 4);
  std::memcpy(&b, &g.code[g.poolStart() + 4], 4);
  EXPECT_EQ(a, 2.5f);
  EXPECT_EQ(b, 0.5f);
  ASSERT_EQ(g.links.size(), 1u + 2 * 4);
  EXPECT_EQ(int16_t(g.links[1]), -1);  // slot 0
  EXPECT_EQ(int16_t(g.links[3]), 1);   // parameter 1
  EXPECT_EQ(int16_t(g.links[5]), -2);  // slot 1
  EXPECT_EQ(int16_t(g.links[7]), 0);   // the result
}

// 255 float constants are accepted and 256 throw EAssertionFailed. The second part writes a
// forward conditional jump over 5500 statements and expects the assertion message to contain the
// given text.
TEST(Gen386Test, LimitsAreAssertions) {
  for (int constants : {255, 256}) {
    SCOPED_TRACE(constants);
    ByteCodeWriter w;
    w.EmitSingle(Op::CONSTF, 0.0f);
    for (int i = 1; i < constants; ++i) {
      Append(w, {{Op::CONSTF, float(i)}, Op::ADDF});
    }
    w.Emit(Op::END);
    if (constants == 255) {
      // 255 slot links plus one link for the result, parameter 0, each taking two entries after
      // the pool offset.
      EXPECT_EQ(Gen(w, 1).links.size(), 1u + 2 * (255 + 1));
    } else {
      EXPECT_THROW(Gen(w, 1), vante::EAssertionFailed);
    }
  }
  {
    ByteCodeWriter w;  // IF p1 THEN <33 KB of stores>
    w.EmitP(Op::LOADB, 1);
    const size_t j = w.EmitJump(Op::JMPF);
    for (int i = 0; i < 5500; ++i) {
      Append(w, {Op::TRUE, {Op::STOREB, 2}, Op::DROPB});
    }
    w.PatchForward(j, w.Pos());
    Append(w, {Op::LABEL, Op::END});
    try {
      Gen(w, 3);
      FAIL() << "no assertion";
    } catch (const vante::EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Слишком длинный переход для WIN32"), std::string::npos)
          << e.what();
    }
  }
}

// PlaceCall assigns each argument a register (EAX=0, ECX=1, EDX=2, or -1) and a slot. It also
// reports popped, stackArgs and stalePops, or returns a refusal text and leaves the layout
// unchecked.
TEST(Gen386Test, PlacementOfCallArguments) {
  using A = ArgClass;
  struct Case {
    const char* name;
    std::vector<ArgClass> args;
    std::vector<std::pair<int, int>> places;  // reg, slot per argument
    int popped, stackArgs, stalePops;
    const char* refusal;  // nullptr: placeable
  };
  // Register numbers as PlaceCall reports them in CallLayout::args[].reg.
  const int EAX = 0, ECX = 1, EDX = 2, ST = -1;
  const std::vector<Case> cases = {
      {"two references", {A::Ref, A::Ref}, {{EAX, 0}, {EDX, 1}}, 2, 0, 0, nullptr},
      {"four references",
       {A::Ref, A::Ref, A::Ref, A::Ref},
       {{EAX, 0}, {EDX, 1}, {ECX, 2}, {ST, 3}},
       0,
       1,
       3,
       nullptr},
      {"a Float first", {A::Float, A::Ref}, {{ST, 0}, {EAX, 1}}, 1, 1, 0, nullptr},
      {"a mode-4 Float first",
       {A::FloatFpu, A::Value, A::Value},
       {{ST, -1}, {EAX, 0}, {EDX, 1}},
       2,
       0,
       0,
       nullptr},
      {"a Float last", {A::Value, A::Float}, {{EAX, 0}, {ST, 1}}, 0, 1, 1, nullptr},
      {"Floats between registers",
       {A::Value, A::Float, A::Float, A::Value},
       {{EAX, 0}, {ST, 1}, {ST, 2}, {EDX, 3}},
       1,
       2,
       1,
       nullptr},
      {"string result", {A::Ref, A::StringResult}, {{EAX, 0}, {EDX, -1}}, 1, 0, 0, nullptr},
      {"Long, Float, Long, Long, Long",
       {A::Value, A::Float, A::Value, A::Value, A::Value},
       {},
       0,
       0,
       0,
       "Вещественный параметр в процедуре %s нужно передавать по ссылке"},
      {"Float between stack arguments",
       {A::Value, A::Float, A::Value, A::Float},
       {},
       0,
       0,
       0,
       "Вещественный параметр в процедуре %s нужно передавать по ссылке"},
      {"string result after three",
       {A::Ref, A::Ref, A::Ref, A::StringResult},
       {},
       0,
       0,
       0,
       "Слишком много параметров у строковой функции"},
  };
  // A refusing case compares only the message. An accepted one must return "" and match every
  // argument, in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLayout layout;
    const std::string problem = PlaceCall(c.args, layout);
    if (c.refusal) {
      EXPECT_EQ(problem, c.refusal);
      continue;
    }
    ASSERT_EQ(problem, "");
    ASSERT_EQ(layout.args.size(), c.places.size());
    for (size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(layout.args[i].reg, c.places[i].first) << i;
      EXPECT_EQ(layout.args[i].slot, c.places[i].second) << i;
    }
    EXPECT_EQ(layout.popped, c.popped);
    EXPECT_EQ(layout.stackArgs, c.stackArgs);
    EXPECT_EQ(layout.stalePops, c.stalePops);
  }
}

// Routines of the call tests: number -> descriptor.
STProcDesc Desc(int number, uint8_t result, std::vector<std::pair<uint8_t, uint8_t>> params) {
  STProcDesc d;
  d.number = number;
  d.params.push_back({result, 0, {}});
  for (auto [kind, mode] : params) d.params.push_back({kind, mode, {}});
  return d;
}
// The map is built once on the first call and lives until exit, so the pointers handed to the
// generator stay valid.
const std::map<int, STProcDesc>& TestRoutines() {
  static const std::map<int, STProcDesc> r = {
      {10, Desc(10, 0, {{10, 0}, {10, 1}})},                     // Triple(var a, b): a := 3b
      {11, Desc(11, 10, {{10, 1}, {10, 1}, {10, 1}, {10, 1}})},  // Mix(a, b, c, d) = a - b*c + 10d
      {12, Desc(12, 11, {{11, 4}, {10, 1}})},                    // Scale(x, n) = x * n (x in ST(0))
      {13, Desc(13, 12, {{12, 1}})},                             // Exclaim(s) = s + "!"
      {14, Desc(14, 11, {{11, 1}, {10, 1}})},                    // Half(x, n) = x / 2 + n (x on the stack)
  };
  return r;
}

Generated GenWithRoutines(const ByteCodeWriter& w, int mode, bool shared = false) {
  TQVComp32 g;
  // Unknown routine numbers yield nullptr.
  g.SetRoutineDescriptors([](int n) -> const STProcDesc* {
    auto it = TestRoutines().find(n);
    return it == TestRoutines().end() ? nullptr : &it->second;
  });
  g.Generate(w.Bytes(), mode, shared, false);
  return {g.Code(), g.Links()};
}

TEST(Gen386Test, CallSitesPushPlaceAndLinkTheRoutine) {
  ByteCodeWriter w;  // Triple(l6, l1 + 1)
  Append(w, {Op::CALL_BEGIN, {Op::ARG_REF, 6}, {Op::LOADL, 1}, {Op::CONSTI, 1}, Op::ADDI, Op::ARG_INT});
  Append(w, {{Op::CALL, 2, 10}, Op::END_STMT, Op::END});
  // ARG_REF pushes 0 as the place of the field's address, filled in later by a parameter link. The
  // by-value argument is computed and pushed, and both are popped into EDX and EAX just before the
  // call.
  const Generated g = GenWithRoutines(w, 3);
  EXPECT_EQ(g.Text(),
            "push 0; mov eax, dword ptr [0]; add eax, 1; push eax; pop edx; pop eax; call 0x16; ret");
  // Seven entries: parameter 6, parameter 1 and the routine, whose kind is 256 + 10.
  ASSERT_EQ(g.links.size(), 7u);
  EXPECT_EQ(int16_t(g.links[5]), 256 + 10);
  // The call's E8 is at 0x11 and its displacement at 0x12. The displacement is 0 before linking,
  // so the disassembler shows the target as the next instruction, 0x16.
  EXPECT_EQ(g.links[6], 0x12u) << "the call's displacement";

  // All four arguments are pushed first. The first three are then read back into EAX, EDX and ECX
  // from [esp+0xc], [esp+8] and [esp+4], so the fourth stays at [esp] as the stack argument.
  ByteCodeWriter m;  // l5 := Mix(1, 2, 3, 4): three registers read below the stack argument
  m.Emit(Op::CALL_BEGIN);
  for (int i = 1; i <= 4; ++i) {
    Append(m, {{Op::CONSTI, i}, Op::ARG_INT});
  }
  Append(m, {{Op::CALL, 4, 11}, {Op::STOREL, 5}, {Op::DROP, 1, 0}, Op::END});
  // After the call, three pop ecx drop the stale copies of the register arguments. The routine's
  // own ret 4 (see the stub for 11) removes the stack argument.
  EXPECT_EQ(GenWithRoutines(m, 3).Text(),
            "mov eax, 1; push eax; mov eax, 2; push eax; mov eax, 3; push eax; mov eax, 4; push eax; "
            "mov eax, dword ptr [esp + 0xc]; mov edx, dword ptr [esp + 8]; mov ecx, dword ptr [esp + 4]; "
            "call 0x29; pop ecx; pop ecx; pop ecx; mov dword ptr [0], eax; ret");
}

// --- running generated code ----------------------------------------------------------------------------

// Fields in block memory, code linked the way the linker does it for parameters and pool slots.
class Gen386RunTest : public ::testing::Test {
protected:
  // 64 fields of 8 bytes each. Field(p) is only in bounds for p in 0..63, and ParamAddress fills
  // the shared table for exactly these.
  void SetUp() override { fields_ = static_cast<uint8_t*>(platform::BlockAlloc(64 * 8)); }
  // Each image is freed and then its epoch is bumped, for caller images as well as generated ones.
  void TearDown() override {
    platform::BlockFree(fields_);
    for (void* p : images_) {
      platform::CodeFree(p);
      platform::BumpCodeEpoch(p, 4096);
    }
  }
  void* Field(int p) { return fields_ + 8 * p; }
  // L, I, F and B are typed views of the same field, so L(2) and I(2) overlap in its low bytes.
  int32_t& L(int p) { return *static_cast<int32_t*>(Field(p)); }
  int16_t& I(int p) { return *static_cast<int16_t*>(Field(p)); }
  float& F(int p) { return *static_cast<float*>(Field(p)); }
  uint8_t& B(int p) { return *static_cast<uint8_t*>(Field(p)); }

  // Generates, links and runs once.
  void Run(const ByteCodeWriter& w, int mode) { Run(Gen(w, mode, shared_)); }
  // Copies the code into fresh code memory and patches every link. It then runs the code either
  // directly or, in shared mode, through a caller that passes the parameter table.
  void Run(const Generated& g) {
    auto* image = static_cast<uint8_t*>(platform::CodeAlloc(g.code.size()));
    images_.push_back(image);
    std::memcpy(image, g.code.data(), g.code.size());
    const size_t c = g.poolStart();
    // Walks (kind, site) pairs from index 1; the condition stops before a kind that has no site.
    for (size_t i = 1; i + 1 < g.links.size(); i += 2) {
      const int kind = int16_t(g.links[i]);
      uint32_t value = 0;
      const size_t site = g.links[i + 1];
      // A parameter link gets the field's guest address, or an address set in params_. Shared code
      // must produce no such links.
      if (kind >= 0 && kind < 256) {
        ASSERT_FALSE(shared_) << "a parameter link in shared code";
        value = ParamAddress(kind);
      } else if (kind == 256 + kVectorElemEntry) {
        value = vectorOffset_;  // a plain value, not a call
      } else if (kind < 0 && kind > -256) {
        value = platform::ToGuest(image + c + 4 * (-kind - 1));
      } else if (kind >= 256) {
        ASSERT_TRUE(routines_.count(kind - 256)) << "routine " << kind - 256;
        // A call displacement is relative to the end of its 4 bytes. A stub at T and a site at
        // image+0x12 give T - (image + 0x16).
        value = routines_[kind - 256] - (platform::ToGuest(image) + uint32_t(site) + 4);
      } else {
        // A kind of -256 - k names pool slot k. Its site holds a length byte followed by that many
        // text bytes.
        const int slot = -kind - 256;
        const std::string_view text(reinterpret_cast<const char*>(image + site + 1), image[site]);
        const uint32_t h = kolt::StrNew(text);
        std::memcpy(image + c + 4 * slot, &h, 4);
        constants_.push_back(image + c + 4 * slot);
        // The new string handle goes into the pool slot and is recorded for ReleaseConstants. The
        // site itself is left unpatched.
        continue;
      }
      std::memcpy(image + site, &value, 4);
    }
    // The epoch is bumped only after every patch is in place, before the code runs.
    platform::BumpCodeEpoch(image, g.code.size());
    // Unshared code runs straight from the image and returns to Run's caller.
    if (!shared_) {
      platform::Cpu::ForThisThread().Run(platform::ToGuest(image), 0);
      return;
    }
    // Shared code: the table in EAX; a caller that checks ESI and EDI come back unchanged.
    auto* table = static_cast<uint32_t*>(platform::BlockAlloc(256 * 4));
    for (int p = 0; p < 64; ++p) table[p] = ParamAddress(p);
    auto* caller = static_cast<uint8_t*>(platform::CodeAlloc(64));
    images_.push_back(caller);
    const uint32_t at = platform::ToGuest(caller), t = platform::ToGuest(table);
    // The call occupies bytes 15..19 of the caller, so its displacement is measured from byte 20.
    const uint32_t rel = platform::ToGuest(image) - (at + 20);
    // The caller loads two sentinel values into ESI and EDI, loads the table address into EAX and
    // calls the image. It then compares both registers with their sentinels; either jne lands on
    // the int3 at byte 37, and a clean return reaches ret at byte 36.
    const uint8_t code[] = {0xBE,
                            0x51,
                            0x51,
                            0,
                            0,  // mov esi, 0x5151
                            0xBF,
                            0x71,
                            0x71,
                            0,
                            0,  // mov edi, 0x7171
                            0xB8,
                            uint8_t(t),
                            uint8_t(t >> 8),
                            uint8_t(t >> 16),
                            uint8_t(t >> 24),
                            0xE8,
                            uint8_t(rel),
                            uint8_t(rel >> 8),
                            uint8_t(rel >> 16),
                            uint8_t(rel >> 24),
                            0x81,
                            0xFE,
                            0x51,
                            0x51,
                            0,
                            0,
                            0x75,
                            0x09,  // cmp esi; jne bad
                            0x81,
                            0xFF,
                            0x71,
                            0x71,
                            0,
                            0,
                            0x75,
                            0x01,  // cmp edi; jne bad
                            0xC3,
                            0xCC};  // ret; bad: int3
    std::memcpy(caller, code, sizeof code);
    platform::BumpCodeEpoch(caller, sizeof code);
    // Frees the table when Run leaves, even when the run throws a CPU fault.
    struct Free {
      void* p;
      ~Free() { platform::BlockFree(p); }
    } freeTable{table};
    platform::Cpu::ForThisThread().Run(at, 0);
  }
  // Releases each string handle the linker put into a pool slot and zeroes the slot, so the handle
  // cannot be released twice.
  void ReleaseConstants() {
    for (uint8_t* slot : constants_) {
      uint32_t h;
      std::memcpy(&h, slot, 4);
      kolt::StrRelease(h);
      std::memset(slot, 0, 4);
    }
    constants_.clear();
  }
  // An entry in params_ wins over the plain field, which lets vector tests map parameters to
  // blocks.
  uint32_t ParamAddress(int p) { return params_.count(p) ? params_[p] : platform::ToGuest(Field(p)); }

  uint8_t* fields_ = nullptr;
  std::vector<void*> images_;
  std::map<int, uint32_t> routines_;  // routine number -> stub address
  std::map<int, uint32_t> params_;    // parameters that are not plain fields (vector blocks)
  // Entry 21 as the kernel registers it: where a vector block keeps its element pointer.
  const uint32_t vectorOffset_ = kolt::VectStorageOffset();
  std::vector<uint8_t*> constants_;  // string-constant slots the linker filled
  bool shared_ = false;              // generate SharedCode and run it with a parameter table
};

TEST_F(Gen386RunTest, IntegerArithmeticMatchesCpp) {
  struct Case {
    Op op;
    int32_t a, b;
    int32_t want;
  };
  // ADDI and SUBI wrap around: INT_MAX + 1 gives INT_MIN. DIVI truncates toward zero, so -7 DIV 2
  // is -3, and MODI takes the dividend's sign, so -7 MOD 2 is -1.
  const std::vector<Case> cases = {
      {Op::ADDI, INT_MAX, 1, INT_MIN},
      {Op::SUBI, INT_MIN, 1, INT_MAX},
      {Op::SUBI, 5, 9, -4},
      {Op::MULI, -7, 6, -42},
      {Op::DIVI, -7, 2, -3},
      {Op::MODI, -7, 2, -1},
      {Op::ANDI, 0x0F0F, 0x00FF, 0x000F},
      {Op::ORI, 0x0F00, 0x00F0, 0x0FF0},
      {Op::XORI, 0xFF, 0x0F, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OpName(c.op));
    // Three shapes: both parameters (deferred memory operand), a literal right operand (deferred
    // immediate), and a right operand that is itself an expression (register form).
    for (int shape = 0; shape < 3; ++shape) {
      // The fields are reset on each pass, so a shape that stores nothing would fail rather than
      // see the last shape's result.
      ByteCodeWriter w;
      L(1) = c.a;
      L(2) = c.b;
      L(4) = 0;
      w.EmitP(Op::LOADL, 1);
      if (shape == 0) w.EmitP(Op::LOADL, 2);
      if (shape == 1) w.EmitInt(Op::CONSTI, c.b);
      // ORing with 0 leaves the value unchanged but makes the right operand a computed value
      // rather than a load.
      if (shape == 2) {
        Append(w, {{Op::LOADL, 2}, {Op::CONSTI, 0}, Op::ORI});
      }
      w.Emit(c.op);
      Append(w, {{Op::STOREL, 4}, {Op::DROP, 1, 0}, Op::END});
      Run(w, 3);
      EXPECT_EQ(L(4), c.want) << "shape " << shape;
    }
  }
}

// STOREI keeps the low 16 bits, 0x8001. LOADI sign-extends them to -32767, while LOADW and LOADBY
// zero-extend 0xFFFE and 0xF0 to 65534 and 240.
TEST_F(Gen386RunTest, IntStoreWrapsAndWordAndByteLoadsExtend) {
  L(1) = 0x12348001;
  *static_cast<uint16_t*>(Field(3)) = 0xFFFE;
  B(5) = 0xF0;
  ByteCodeWriter w;  // i := l; l2 := i; w := word(p3); b := byte(p5)
  Append(w, {{Op::LOADL, 1}, {Op::STOREI, 2}, {Op::DROP, 1, 0}});
  Append(w, {{Op::LOADI, 2}, {Op::STOREL, 6}, {Op::DROP, 1, 0}});
  Append(w, {{Op::LOADW, 3}, {Op::STOREL, 7}, {Op::DROP, 1, 0}});
  Append(w, {{Op::LOADBY, 5}, {Op::STOREL, 8}, {Op::DROP, 1, 0}, Op::END});
  Run(w, 3);
  EXPECT_EQ(I(2), int16_t(0x8001));
  EXPECT_EQ(L(6), -32767);
  EXPECT_EQ(L(7), 0xFFFE);
  EXPECT_EQ(L(8), 0xF0);
}

// Dividing by zero raises CpuDivideError for Long operands in mode 3 and CpuFloatError for Float
// operands in mode 1.
TEST_F(Gen386RunTest, DivisionByZeroStopsTheRun) {
  L(1) = 5;
  L(2) = 0;
  const ByteCodeWriter w =
      Code({{Op::LOADL, 1}, {Op::LOADL, 2}, Op::DIVI, {Op::STOREL, 3}, {Op::DROP, 1, 0}, Op::END});
  EXPECT_THROW(Run(w, 3), platform::CpuDivideError);

  F(1) = 1.0f;
  F(2) = 0.0f;
  const ByteCodeWriter f = Code({{Op::LOADF, 1}, {Op::LOADF, 2}, Op::DIVF, Op::END});
  EXPECT_THROW(Run(f, 1), platform::CpuFloatError);
}

// The fields mix the types the *_F loads convert: Long 3, Int -2, Word 65535 read unsigned, and
// Byte 200.
TEST_F(Gen386RunTest, FloatExpressionsAndComparisons) {
  F(1) = 1.5f;
  F(2) = -4.0f;
  F(3) = 0.25f;
  L(4) = 3;
  I(5) = -2;
  *static_cast<uint16_t*>(Field(6)) = 65535;
  B(7) = 200;
  {
    ByteCodeWriter w;  // (p1 - p2) / p3 + l4 * i5 - w6 + by7 - 10.5
    Append(w, {{Op::LOADF, 1}, {Op::LOADF, 2}, Op::SUBF, {Op::LOADF, 3}, Op::DIVF});
    Append(w, {{Op::LOADL_F, 4}, {Op::LOADI_F, 5}, Op::MULF, Op::ADDF});
    Append(w,
           {{Op::LOADW_F, 6}, Op::SUBF, {Op::LOADBY_F, 7}, Op::ADDF, {Op::CONSTF, 10.5f}, Op::SUBF, Op::END});
    Run(w, 1);
    // The exact result is (5.5 / 0.25) + (-6) - 65535 + 200 - 10.5 = -65329.5, which a float holds
    // exactly, so the comparison can be exact.
    const long double want = (1.5L - -4.0L) / 0.25L + 3.0L * -2.0L - 65535.0L + 200.0L - 10.5L;
    EXPECT_EQ(F(0), float(want));
  }
  struct Cmp {
    Op op;
    float a, b;
    bool want;
  };
  const std::vector<Cmp> cmps = {{Op::EQF, 1, 1, true},  {Op::NEF, 1, 1, false}, {Op::GTF, 2, 1, true},
                                 {Op::GTF, 1, 2, false}, {Op::GEF, 1, 1, true},  {Op::LTF, 1, 2, true},
                                 {Op::LTF, 2, 1, false}, {Op::LEF, 2, 1, false}, {Op::LEF, -1, -1, true}};
  for (const Cmp& c : cmps) {
    SCOPED_TRACE(std::string(OpName(c.op)) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    // Each comparison is run once with the right operand as a memory operand and once with it
    // computed on the x87 stack. The second form is the one where fcompp and the reversed
    // condition are expected.
    for (bool stacked : {false, true}) {
      ByteCodeWriter w;
      F(1) = c.a;
      F(2) = c.b;
      Append(w, {Op::FCMP, {Op::LOADF, 1}, {Op::LOADF, 2}});
      if (stacked) {  // p2 * 1: the right operand is computed, so both are on the x87 stack
        Append(w, {{Op::CONSTF, 1.0f}, Op::MULF});
      }
      w.Emit(c.op);
      w.Emit(Op::END);
      Run(w, 2);
      // Only bit 0 of the result byte in field 0 is checked.
      EXPECT_EQ(B(0) & 1, c.want ? 1 : 0) << (stacked ? "stacked" : "memory operand");
    }
  }
}

// A NaN makes the compare unordered, so the parity branch reaches the fault instead of storing a
// result.
TEST_F(Gen386RunTest, ANanCompareFaults) {
  F(1) = std::numeric_limits<float>::quiet_NaN();
  F(2) = 1.0f;
  const ByteCodeWriter w = Code({Op::FCMP, {Op::LOADF, 1}, {Op::LOADF, 2}, Op::LTF, Op::END});
  try {
    Run(w, 2);
    FAIL() << "no fault";
  } catch (const platform::CpuFault& e) {
    EXPECT_EQ(e.Interrupt(), kFloatFaultVector);
  }
}

// Bit indexes run 1..32 within a Long. Indexes 0, 33 and -1 must fault on both load and store,
// with kIndexFaultVector.
TEST_F(Gen386RunTest, BitsOneToThirtyTwoAndOutOfRangeIndexes) {
  for (int32_t index : {1, 32, 0, 33, -1}) {
    SCOPED_TRACE(index);
    const bool valid = index >= 1 && index <= 32;
    // b5 := l1[index]
    const ByteCodeWriter load =
        Code({{Op::CONSTI, index}, {Op::LOADBIT, 1}, {Op::STOREB, 5}, Op::DROPB, Op::END});
    // l2[index] := b6
    const ByteCodeWriter store =
        Code({{Op::CONSTI, index}, {Op::LOADB, 6}, {Op::STOREBIT, 2}, Op::DROPB, Op::END});
    // The & 31 keeps the shift legal for bad indexes: 0 gives bit 31, 33 gives bit 0 and -1 gives
    // bit 30.
    L(1) = int32_t(1u << ((index - 1) & 31));
    L(3) = 0x01010101;  // a neighbour a stray bit would hit
    for (bool value : {true, false}) {
      // The target starts as the opposite of the value stored, so only the one bit written can
      // change. For example, index 32 and true gives 0x80000000.
      L(2) = value ? 0 : -1;
      B(5) = 0;
      B(6) = value;
      if (valid) {
        Run(load, 3);
        Run(store, 3);
        EXPECT_EQ(B(5) & 1, 1);
        EXPECT_EQ(uint32_t(L(2)), value ? 1u << (index - 1) : ~(1u << (index - 1)));
      } else {
        // Both the load and the store program must fault, and L(2) must keep its starting value.
        for (const ByteCodeWriter* w : {&load, &store}) {
          try {
            Run(*w, 3);
            ADD_FAILURE() << "no fault";
          } catch (const platform::CpuFault& e) {
            EXPECT_EQ(e.Interrupt(), kIndexFaultVector);
          }
        }
        EXPECT_EQ(L(2), value ? 0 : -1);
      }
      // L(3) sits 8 bytes past L(2); it must never change, whichever index is used.
      EXPECT_EQ(L(3), 0x01010101);
    }
  }
}

// One program is built once and run with several limits, covering FOR with CONTINUE and BREAK, a
// two-label CASE with ELSE, and EXIT.
TEST_F(Gen386RunTest, ControlStatements) {
  // s := 0; FOR i := 1 TO p1 DO BEGIN IF i = 3 THEN CONTINUE; IF i > p2 THEN BREAK; s := s + i END;
  // CASE s OF 7: c := 100; 12: c := 200; ELSE c := 300 END; IF s > 1000 THEN EXIT; x := 1
  auto program = [](ByteCodeWriter& w) {
    // IF <condition> THEN <one instruction>
    auto ifThen = [&w](const std::vector<Ins>& condition, Ins then) {
      // Condition, a JMPF over one instruction, the patch to the position after it, and a LABEL
      // marking that target.
      Append(w, condition);
      const size_t j = w.EmitJump(Op::JMPF);
      Append(w, {then});
      w.PatchForward(j, w.Pos());
      Append(w, {Op::LABEL, Op::END_STMT});
    };
    Append(w, {{Op::CONSTI, 0}, {Op::STOREL, 3}, {Op::DROP, 1, 0}, Op::END_STMT});
    Append(w, {{Op::CONSTI, 1}, {Op::STOREI, 4}, Op::FOR_BEGIN});
    // FOR_NEXT's loop returns to head, so the limit p1 is read again on every pass.
    const size_t head = w.Pos();
    Append(w, {{Op::LOADL, 1}, Op::LEI});
    // The loop exit is patched to land after the DROP that follows EmitLoop.
    const size_t exitLoop = w.EmitJump(Op::JMPF);
    ifThen({{Op::LOADI, 4}, {Op::CONSTI, 3}, Op::EQI}, {Op::CONTINUE, 0});
    ifThen({{Op::LOADI, 4}, {Op::LOADL, 2}, Op::GTI}, {Op::BREAK, 0});
    Append(w, {{Op::LOADL, 3}, {Op::LOADI, 4}, Op::ADDI, {Op::STOREL, 3}, {Op::DROP, 1, 0}, Op::END_STMT});
    w.EmitP(Op::FOR_NEXT, 4);
    w.EmitLoop(head);
    w.EmitByte2(Op::DROP, 1, 0);
    w.PatchForward(exitLoop, w.Pos());
    Append(w, {Op::LABEL, Op::FOR_END, Op::END_STMT});
    // CASE
    Append(w, {{Op::LOADL, 3}, Op::CASE_BEGIN});
    // ends first holds each test's JMPF. Once that jump is patched to the next test, the entry is
    // replaced by the branch's JMP to the end of the CASE.
    std::vector<size_t> ends;
    const int32_t labels[] = {7, 12};
    const int32_t values[] = {100, 200};
    for (int b = 0; b < 2; ++b) {
      // The CASE_TEST operand is 1 for the first label and 0 for the second.
      Append(w, {{Op::CASE_TEST, b == 0}, {Op::CONSTI, labels[b]}, Op::EQI});
      ends.push_back(w.EmitJump(Op::JMPF));
      Append(w, {{Op::CONSTI, values[b]}, {Op::STOREL, 5}, {Op::DROP, 1, 0}, Op::END_STMT});
      const size_t e = w.EmitJump(Op::JMP);
      w.PatchForward(ends.back(), w.Pos());
      ends.back() = e;
    }
    Append(w, {{Op::CONSTI, 300}, {Op::STOREL, 5}, {Op::DROP, 1, 0}, Op::END_STMT});
    // The end jumps are patched in reverse order, each followed by its own LABEL.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
      w.PatchForward(*it, w.Pos());
      w.Emit(Op::LABEL);
    }
    Append(w, {Op::CASE_END, Op::END_STMT});
    ifThen({{Op::LOADL, 3}, {Op::CONSTI, 1000}, Op::GTI}, Op::EXIT);
    Append(w, {{Op::CONSTI, 1}, {Op::STOREL, 6}, {Op::DROP, 1, 0}, Op::END_STMT, Op::END});
  };
  struct Case {
    int32_t to, breakAbove;
    int32_t sum, chosen, reachedEnd;
  };
  // The last case sums 1..100 without 3, that is 5050 - 3 = 5047. This matches neither label, so c
  // is 300, and 5047 > 1000 exits before x := 1.
  const std::vector<Case> cases = {
      {4, 100, 1 + 2 + 4, 100, 1},          // CONTINUE skips 3; CASE 7
      {5, 4, 1 + 2 + 4, 100, 1},            // BREAK at 5
      {5, 100, 1 + 2 + 4 + 5, 200, 1},      // CASE 12
      {6, 100, 1 + 2 + 4 + 5 + 6, 300, 1},  // CASE ELSE
      {0, 100, 0, 300, 1},                  // no pass
      {100, 1000, 5047, 300, 0},            // EXIT
  };
  ByteCodeWriter w;
  program(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    L(1) = c.to;
    L(2) = c.breakAbove;
    L(5) = L(6) = 0;
    Run(w, 3);
    EXPECT_EQ(L(3), c.sum);
    EXPECT_EQ(L(5), c.chosen);
    EXPECT_EQ(L(6), c.reachedEnd);
  }
}

// Each conditional marks the end of its true branch with JOINI or JOINF before the JMP. The false
// branch only leaves its value, and both paths meet at the LABEL.
TEST_F(Gen386RunTest, ConditionalExpressionsJoinTheirBranches) {
  for (bool cond : {false, true}) {
    ByteCodeWriter w;  // l3 := 10 + (b1 ? l2 * 2 : 7); f4 := b1 ? 1.5 : p5
    B(1) = cond;
    L(2) = 21;
    F(5) = -2.0f;
    Append(w, {{Op::CONSTI, 10}, {Op::LOADB, 1}});
    size_t j = w.EmitJump(Op::JMPF);
    // True branch: 21 * 2 = 42, so l3 becomes 10 + 42 = 52. The false branch gives 10 + 7 = 17.
    Append(w, {{Op::LOADL, 2}, {Op::CONSTI, 2}, Op::MULI, Op::JOINI});
    size_t e = w.EmitJump(Op::JMP);
    w.PatchForward(j, w.Pos());
    w.EmitInt(Op::CONSTI, 7);
    w.PatchForward(e, w.Pos());
    Append(w, {Op::LABEL, Op::ADDI, {Op::STOREL, 3}, {Op::DROP, 1, 0}, Op::END_STMT, {Op::LOADB, 1}});
    j = w.EmitJump(Op::JMPF);
    // The float case joins a constant with a parameter load: 1.5 when b1 is true and p5 = -2.0
    // otherwise.
    Append(w, {{Op::CONSTF, 1.5f}, Op::JOINF});
    e = w.EmitJump(Op::JMP);
    w.PatchForward(j, w.Pos());
    w.EmitP(Op::LOADF, 5);
    w.PatchForward(e, w.Pos());
    Append(w, {Op::LABEL, {Op::STOREF_POP, 4}, Op::END_STMT, Op::END});
    Run(w, 3);
    EXPECT_EQ(L(3), cond ? 52 : 17);
    EXPECT_EQ(F(4), cond ? 1.5f : -2.0f);
  }
}

// Bit 2 of L(3) is tested: 2 has it set, while 0 and 0x7FFFFFFD (binary ...1101) do not.
TEST_F(Gen386RunTest, FormulaTermsStartingWithABitReplaceTheCurrentValue) {
  // b4 := b1; b5 := l3[2] (a new term: the index pushes b1's value, the bit replaces it)
  for (int32_t bits : {0, 2, 0x7FFFFFFD}) {
    B(1) = 1;
    L(3) = bits;
    ByteCodeWriter w;
    Append(w, {{Op::LOADB_NEW, 1}, {Op::STOREB, 4}});
    Append(w, {{Op::CONSTI, 2}, {Op::LOADBIT_NEW, 3}, {Op::STOREB, 5}, Op::END});
    Run(w, 9);  // an unbalanced machine stack would not return to the sentinel
    EXPECT_EQ(B(4), 1);
    EXPECT_EQ(B(5) & 1, (bits >> 1) & 1) << bits;
  }
}

// All 16 combinations of b1..b4 are compared with the C++ value. The edge field starts at 0x0101
// and must end at 0x0101 for true and 0x0000 for false.
TEST_F(Gen386RunTest, LogicFormulaOperatorsAndEdgeFlag) {
  // l := (b1 AND NOT b2) XOR (b3 OR b4); edge field p6 := l
  for (int bits = 0; bits < 16; ++bits) {
    const bool b1 = bits & 1, b2 = bits & 2, b3 = bits & 4, b4 = bits & 8;
    B(1) = b1;
    B(2) = b2;
    B(3) = b3;
    B(4) = b4;
    *static_cast<uint16_t*>(Field(6)) = 0x0101;  // low and high set
    ByteCodeWriter w;
    Append(w, {{Op::LOADB, 1}, {Op::LOADB, 2}, Op::NOT, Op::AND});
    Append(w, {{Op::LOADB, 3}, {Op::LOADB, 4}, Op::OR, Op::XOR});
    Append(w, {{Op::STOREB, 5}, {Op::STOREB_EDGE, 6}, Op::DROPB, Op::END});
    Run(w, 3);
    const bool want = (b1 && !b2) != (b3 || b4);
    EXPECT_EQ(B(5) & 1, want ? 1 : 0) << bits;
    EXPECT_EQ(*static_cast<uint16_t*>(Field(6)), want ? 0x0101 : 0x0000) << bits;
  }
}

// Routines with trap stubs, the string routines among them, run from generated calls.
class Gen386CallTest : public Gen386RunTest {
protected:
  // Adds trap stubs for routines 10..14 and for the string routines, laid out one after another in
  // one page of code memory.
  void SetUp() override {
    Gen386RunTest::SetUp();
    // scratch_ carries floats between the x87 stack and the handlers. An fstp before the trap
    // captures ST(0), and an fld after it returns the result in ST(0).
    scratch_ = static_cast<float*>(platform::BlockAlloc(16));
    stubs_ = static_cast<uint8_t*>(platform::CodeAlloc(4096));
    using platform::Cpu;
    using platform::CpuReg;
    // A string variable at a guest address; stored code may leave pool slots unaligned.
    struct Cell {
      void* at;
      uint32_t h;
      // Copies the 4-byte handle at the guest address held in register r. memcpy permits unaligned
      // addresses.
      Cell(Cpu& c, CpuReg r) : at(c.GuestPtr(c.Reg(r), 4)) { std::memcpy(&h, at, 4); }
      // The destructor writes h back, so the handler's change to the handle reaches guest memory
      // when the Cell goes out of scope.
      ~Cell() { std::memcpy(at, &h, 4); }
    };
    // Routine 10 stores 3 * EDX at the address in EAX and returns with a plain ret.
    Stub(10, {}, {}, [](Cpu& c) {
      *static_cast<int32_t*>(c.GuestPtr(c.Reg(CpuReg::Eax), 4)) = 3 * int32_t(c.Reg(CpuReg::Edx));
    });
    // C2 04 00 is ret 4, which removes the fourth argument. For Mix(7, 2, 3, 4) the result is 7 -
    // 2*3 + 10*4 = 41, returned in EAX.
    Stub(11, {}, {0xC2, 4, 0}, [](Cpu& c) {
      const int32_t a = c.Reg(CpuReg::Eax), b = c.Reg(CpuReg::Edx), cc = c.Reg(CpuReg::Ecx),
                    d = c.StackArg(0);
      c.SetReg(CpuReg::Eax, uint32_t(a - b * cc + 10 * d));
    });
    const uint32_t sc = platform::ToGuest(scratch_);
    const uint8_t fstp[] = {0xD9, 0x1D, uint8_t(sc), uint8_t(sc >> 8), uint8_t(sc >> 16), uint8_t(sc >> 24)};
    const uint8_t fld[] = {0xD9, 0x05, uint8_t(sc), uint8_t(sc >> 8), uint8_t(sc >> 16), uint8_t(sc >> 24)};
    // For routine 12, x is saved from ST(0) into scratch before the trap. The handler multiplies
    // it by EAX, and the fld after the trap returns it.
    Stub(12, {fstp, fstp + 6}, Join({fld, fld + 6}, {0xC3}),
         [this](Cpu& c) { *scratch_ = *scratch_ * float(int32_t(c.Reg(CpuReg::Eax))); });
    // The string handle comes in EAX, and the result cell's address in EDX.
    Stub(13, {}, {}, [](Cpu& c) {
      Cell result(c, CpuReg::Edx);
      kolt::StrSet(result.h, std::string(kolt::StrView(c.Reg(CpuReg::Eax))) + "!");
    });
    // x arrives as the raw bits of the stack argument and n in EAX. The result goes back through
    // scratch and fld, then ret 4.
    Stub(14, {}, Join({fld, fld + 6}, {0xC2, 4, 0}), [this](Cpu& c) {
      float x;
      const uint32_t bits = c.StackArg(0);
      std::memcpy(&x, &bits, 4);
      *scratch_ = x / 2 + float(int32_t(c.Reg(CpuReg::Eax)));
    });
    // EAX points at the target cell, and EDX holds the source handle.
    Stub(kRoutineStrAssign, {}, {}, [](Cpu& c) {
      Cell var(c, CpuReg::Eax);
      kolt::StrAssign(var.h, c.Reg(CpuReg::Edx));
    });
    // Joins the strings in EDX and ECX into the temporary cell at EAX.
    Stub(kRoutineStrConcat, {}, {}, [](Cpu& c) {
      std::string joined(kolt::StrView(c.Reg(CpuReg::Edx)));
      joined += kolt::StrView(c.Reg(CpuReg::Ecx));
      Cell temp(c, CpuReg::Eax);
      kolt::StrSet(temp.h, joined);
    });
    Stub(kRoutineStrRelease, {}, {}, [](Cpu& c) {
      Cell var(c, CpuReg::Eax);
      kolt::StrClear(var.h);
    });
    // When more than one holder shares the string, the cell gets its own copy, so a later write
    // through it leaves other holders unchanged.
    Stub(kRoutineStrUnique, {}, {}, [](Cpu& c) {
      Cell cell(c, CpuReg::Eax);
      if (kolt::StrRefCount(cell.h) > 1) kolt::StrSet(cell.h, std::string(kolt::StrView(cell.h)));
    });
    platform::BumpCodeEpoch(stubs_, 4096);
  }
  void TearDown() override {
    // Traps are unregistered and the stub page is freed before the base class frees the fields and
    // images.
    for (uint32_t site : sites_) platform::UnregisterTrap(site);
    platform::CodeFree(stubs_);
    platform::BumpCodeEpoch(stubs_, 4096);
    platform::BlockFree(scratch_);
    Gen386RunTest::TearDown();
  }
  // before; int 0x80; after (default ret)
  void Stub(int number, std::vector<uint8_t> before, std::vector<uint8_t> after, platform::TrapHandler h) {
    // A stub is: the before bytes, then int with platform::kTrapVector, then the after bytes, with
    // ret (C3) as the default.
    if (after.empty()) after = {0xC3};
    // The routine's entry is the first byte of the before bytes, which is where generated calls
    // are linked.
    routines_[number] = platform::ToGuest(stubs_ + used_);
    if (!before.empty()) std::memcpy(stubs_ + used_, before.data(), before.size());
    used_ += before.size();
    // The trap is registered at the address of the int instruction, not at the routine's entry.
    const uint32_t site = platform::ToGuest(stubs_ + used_);
    stubs_[used_++] = 0xCD;
    stubs_[used_++] = platform::kTrapVector;
    std::memcpy(stubs_ + used_, after.data(), after.size());
    used_ += after.size();
    platform::RegisterTrap(site, std::move(h));
    sites_.push_back(site);
  }
  static std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // S(p) is the field's 4-byte string handle.
  uint32_t& S(int p) { return *static_cast<uint32_t*>(Field(p)); }

  float* scratch_ = nullptr;
  uint8_t* stubs_ = nullptr;
  size_t used_ = 0;
  std::vector<uint32_t> sites_;
};

// Each pass checks the results of string concatenation, a string function, register and stack
// arguments, and floats kept on the x87 stack across calls. Passes 0-1 run unshared code and
// passes 2-3 shared code.
TEST_F(Gen386CallTest, RoutinesAndStringsRunAndLeaveNoStringBehind) {
  ByteCodeWriter w;
  // s3 := 'ab' + s1
  Append(w, {{Op::CONSTS, "ab"}, {Op::LOADS, 1}, Op::CONCAT, {Op::STORES_POP, 3}, Op::END_STMT});
  // s4 := Exclaim(s3 + 'c')
  Append(w, {Op::CALL_BEGIN, {Op::LOADS, 3}, {Op::CONSTS, "c"}, Op::CONCAT, Op::ARG_STR});
  Append(w, {{Op::CALL, 1, 13}, {Op::STORES_POP, 4}, Op::END_STMT});
  // l5 := 100 + Mix(l9, 2, 3, 4): a live value saved across the call
  Append(w, {{Op::CONSTI, 100}, Op::CALL_BEGIN, {Op::LOADL, 9}, Op::ARG_INT});
  for (int i = 2; i <= 4; ++i) Append(w, {{Op::CONSTI, i}, Op::ARG_INT});
  Append(w, {{Op::CALL, 4, 11}, Op::ADDI, {Op::STOREL, 5}, {Op::DROP, 1, 0}, Op::END_STMT});
  // Triple(l6, l9)
  Append(w, {Op::CALL_BEGIN, {Op::ARG_REF, 6}, {Op::LOADL, 9}, Op::ARG_INT, {Op::CALL, 2, 10}, Op::END_STMT});
  // f7 := 1 + Scale(f2, 10): 1 stays on the x87 stack across the call
  Append(w, {{Op::CONSTF, 1.0f}, Op::CALL_BEGIN, {Op::LOADF, 2}, Op::ARG_FLOAT_FPU, {Op::CONSTI, 10}});
  Append(w, {Op::ARG_INT, {Op::CALL, 2, 12}, Op::ADDF, {Op::STOREF_POP, 7}, Op::END_STMT});
  // f8 := Half(f2, 3)
  Append(w, {Op::CALL_BEGIN, {Op::LOADF, 2}, Op::ARG_FLOAT, {Op::CONSTI, 3}, Op::ARG_INT});
  Append(w, {{Op::CALL, 2, 14}, {Op::STOREF_POP, 8}, Op::END_STMT, Op::END});

  // The CPU's stack is allocated before the baseline is taken, so it is not counted as a leak.
  platform::Cpu::ForThisThread();  // its stack is block memory too
  const size_t baseline = platform::BlockAllocatedBytes();
  kolt::StrSet(S(1), "XY");
  L(9) = 7;
  F(2) = 1.25f;
  // Repeated runs assign the same string fields again; a reference count of 1 on S(3) shows the
  // old strings were released.
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    shared_ = pass >= 2;
    Run(GenWithRoutines(w, 3, shared_));
    EXPECT_EQ(kolt::StrView(S(3)), "abXY");
    EXPECT_EQ(kolt::StrView(S(4)), "abXYc!");
    EXPECT_EQ(kolt::StrRefCount(S(3)), 1);
    // 100 + 41 = 141. Triple gives 3 * 7 = 21, Scale gives 1 + 12.5 = 13.5 and Half gives 0.625 +
    // 3 = 3.625.
    EXPECT_EQ(L(5), 100 + (7 - 2 * 3 + 10 * 4));
    EXPECT_EQ(L(6), 21);
    EXPECT_EQ(F(7), 1.0f + 1.25f * 10);
    EXPECT_EQ(F(8), 1.25f / 2 + 3);
  }
  // The temporaries were released at the ends of their statements; the fields and constants go now.
  for (int p : {1, 3, 4}) kolt::StrClear(S(p));
  ReleaseConstants();
  EXPECT_EQ(platform::BlockAllocatedBytes(), baseline);
}

// Vector blocks laid out as the kernel's: the element pointer at entry 21's offset, the count right after
// it (the bytes before stand for the rest of the block).
class Gen386ElementTest : public Gen386CallTest {
protected:
  // Builds four vector blocks, Float, Boolean, Int and String, for parameters 10..13. Each holds
  // its element pointer at vectorOffset_ and the count 3 just after it.
  void SetUp() override {
    Gen386CallTest::SetUp();
    for (int v = 0; v < 4; ++v) {
      // A block needs only the two words at vectorOffset_ and vectorOffset_ + 4.
      blocks_[v] = static_cast<uint8_t*>(platform::BlockAlloc(vectorOffset_ + 8));
      storage_[v] = static_cast<uint8_t*>(platform::BlockAlloc(32));
      std::memset(storage_[v], 0x5A, 32);  // the canary beyond the elements
      // The element bytes are zeroed after the canary fill: 12 for Float, 12 >> 2 = 3 for Boolean,
      // 12 >> 1 = 6 for Int and 12 for String. Everything past the three elements stays 0x5A.
      std::memset(storage_[v], 0, 3 * 4 >> (v == 1 ? 2 : v == 2 ? 1 : 0));
      const uint32_t st = platform::ToGuest(storage_[v]), count = 3;
      std::memcpy(blocks_[v] + vectorOffset_, &st, 4);
      std::memcpy(blocks_[v] + vectorOffset_ + 4, &count, 4);
      // The params_ entries override the fields, so links for parameters 10..13 get the block
      // addresses.
      params_[10 + v] = platform::ToGuest(blocks_[v]);
    }
  }
  void TearDown() override {
    for (int v = 0; v < 4; ++v) {
      platform::BlockFree(blocks_[v]);
      platform::BlockFree(storage_[v]);
    }
    Gen386CallTest::TearDown();
  }
  // Compiles with the front end (routine descriptors from ev's routines) into SharedCode as shared_ says.
  Generated Compile(testing::FakeEvents& ev, const std::string& text, int mode) {
    // The compiler gets the fake events, one target and the current shared_ setting, and writes
    // through gen. Routine descriptors are searched by number in ev.procs.
    TQVComp comp(&ev);
    comp.Targets = 1;
    comp.SharedCode = shared_;
    TQVComp32 gen;
    gen.SetRoutineDescriptors([&ev](int n) -> const STProcDesc* {
      for (const auto& [name, d] : ev.procs)
        if (d.number == n) return &d;
      return nullptr;
    });
    comp.SetGenerators(&gen, nullptr);
    // A compile error is reported with the text and the compiler's message, but the code produced
    // is still returned.
    EXPECT_TRUE(comp.Compile(CalcText::FromUtf8(text), mode)) << text << ": " << comp.ErrorText;
    return Generated{gen.Code(), gen.Links()};
  }
  // The strings that the String vector's three elements hold go.
  void ReleaseStringElements() {
    // The string elements' handles are released and zeroed, so a second call finds only zeros.
    for (int e = 0; e < 3; ++e) {
      uint32_t h;
      std::memcpy(&h, storage_[3] + 4 * e, 4);
      kolt::StrRelease(h);
      std::memset(storage_[3] + 4 * e, 0, 4);
    }
  }
  uint8_t* blocks_[4] = {};
  uint8_t* storage_[4] = {};  // 10 Float, 11 Boolean, 12 Int, 13 String vectors
};

TEST_F(Gen386ElementTest, ElementsAndCharactersAreBoundsChecked) {
  auto program = [](int32_t idx) {
    ByteCodeWriter w;
    // v10[idx] := 9.5; f1 := v10[idx]
    Append(w, {{Op::CONSTI, idx}, {Op::CONSTF, 9.5f}, {Op::STOREF_ELEM_POP, 10}, Op::END_STMT});
    Append(w, {{Op::CONSTI, idx}, {Op::LOADF_ELEM, 10}, {Op::STOREF_POP, 1}, Op::END_STMT});
    // v11[idx] := True; b2 := v11[idx]
    Append(w, {{Op::CONSTI, idx}, Op::TRUE, {Op::STOREB_ELEM, 11}, Op::DROPB});
    Append(w, {{Op::CONSTI, idx}, {Op::LOADB_ELEM, 11}, {Op::STOREB, 2}, Op::DROPB});
    // v12[idx] := -5; l3 := v12[idx]
    Append(w, {{Op::CONSTI, idx}, {Op::CONSTI, -5}, {Op::STOREI_ELEM, 12}, {Op::DROP, 1, 0}});
    Append(w, {{Op::CONSTI, idx}, {Op::LOADI_ELEM, 12}, {Op::STOREL, 3}, {Op::DROP, 1, 0}});
    // v13[idx] := 'q'; s4 := v13[idx]
    Append(w, {{Op::CONSTI, idx}, {Op::CONSTS, "q"}, {Op::STORES_ELEM_POP, 13}, Op::END_STMT});
    Append(w, {{Op::CONSTI, idx}, {Op::LOADS_ELEM, 13}, {Op::STORES_POP, 4}, Op::END_STMT});
    // s5[idx] := 'X'; l6 := s5[idx]
    Append(w, {{Op::CONSTI, idx}, {Op::CONSTI, 'X'}, {Op::STORECHAR, 5}, {Op::DROP, 1, 0}});
    Append(w, {{Op::CONSTI, idx}, {Op::LOADCHAR, 5}, {Op::STOREL, 6}, {Op::DROP, 1, 0}, Op::END});
    return w;
  };
  for (int run = 0; run < 10; ++run) {
    // idx cycles through 1, 3, 0, 4 and -1; runs 5..9 repeat the list with shared code.
    const int32_t idx = std::vector<int32_t>{1, 3, 0, 4, -1}[run % 5];
    shared_ = run >= 5;
    SCOPED_TRACE(std::to_string(idx) + (shared_ ? " shared" : ""));
    const bool valid = idx >= 1 && idx <= 3;
    kolt::StrSet(S(5), "abc");
    const uint32_t shared = S(5);
    // The extra reference makes the string shared, so the character store must copy it first and
    // leave this holder with "abc".
    kolt::StrAddRef(shared);  // another holder: the write must not reach it
    F(1) = 0;
    L(3) = L(6) = 0;
    // A bad index faults with kIndexFaultVector at its first element access, so no field or
    // element is written.
    try {
      Run(program(idx), 3);
      EXPECT_TRUE(valid);
    } catch (const platform::CpuFault& e) {
      EXPECT_FALSE(valid);
      EXPECT_EQ(e.Interrupt(), kIndexFaultVector);
    }
    if (valid) {
      EXPECT_EQ(F(1), 9.5f);
      EXPECT_EQ(B(2), 1);
      EXPECT_EQ(L(3), -5);
      EXPECT_EQ(kolt::StrView(S(4)), "q");
      EXPECT_EQ(L(6), 'X');
      std::string want = "abc";
      // idx 3 makes want "abX".
      want[idx - 1] = 'X';
      EXPECT_EQ(kolt::StrView(S(5)), want);
      float f;
      std::memcpy(&f, storage_[0] + 4 * (idx - 1), 4);
      EXPECT_EQ(f, 9.5f);
      EXPECT_EQ(storage_[1][idx - 1], 1);
      int16_t i;
      std::memcpy(&i, storage_[2] + 2 * (idx - 1), 2);
      EXPECT_EQ(i, -5);
    }
    EXPECT_EQ(kolt::StrView(shared), "abc");
    kolt::StrRelease(shared);
    // Nothing was written outside the three elements.
    const size_t sizes[] = {4, 1, 2, 4};
    // Element sizes 4, 1, 2 and 4: every byte past the third element must still be the 0x5A
    // canary.
    for (int v = 0; v < 4; ++v)
      for (size_t b = 3 * sizes[v]; b < 32; ++b) ASSERT_EQ(storage_[v][b], 0x5A) << v << " " << b;
  }
  ReleaseStringElements();
  for (int p : {4, 5}) kolt::StrClear(S(p));
  ReleaseConstants();
}

// Byte code from the compiler itself, for texts of the language, run with the expected field values.
TEST_F(Gen386ElementTest, ProgramsFromTheCompilerRun) {
  // Maps the compiler's parameters 12..15 to the Float, Int, Boolean and String blocks. The rest
  // of the cases use fields x = 3, y = 4, f = 5, g = 6, i = 7, s = 9, edge = 16 and bits = 28.
  testing::FakeEvents ev;
  // The compiler's project stand-in numbers its vectors differently.
  params_.clear();
  params_[12] = platform::ToGuest(blocks_[0]);  // fv: Float
  params_[13] = platform::ToGuest(blocks_[2]);  // iv: Int
  params_[14] = platform::ToGuest(blocks_[1]);  // bv: Boolean
  params_[15] = platform::ToGuest(blocks_[3]);  // sv: String
  // Proc1(var Long, Float): x := trunc(f) * 2;  FMax(Float in ST(0), Float) = the larger
  Stub(5, {}, {0xC2, 4, 0}, [](platform::Cpu& c) {
    float f;
    const uint32_t bits = c.StackArg(0);
    std::memcpy(&f, &bits, 4);
    const int32_t v = int32_t(f) * 2;
    std::memcpy(c.GuestPtr(c.Reg(platform::CpuReg::Eax), 4), &v, 4);
  });
  // Stub 5 reads f from the stack argument and stores trunc(f) * 2 at EAX. Stub 7 saves its first
  // Float from ST(0), takes the second from the stack and returns the larger one through fld; both
  // end with ret 4.
  const uint32_t sc = platform::ToGuest(scratch_);
  const std::vector<uint8_t> fstp = {
      0xD9, 0x1D, uint8_t(sc), uint8_t(sc >> 8), uint8_t(sc >> 16), uint8_t(sc >> 24)};
  const std::vector<uint8_t> fld = {
      0xD9, 0x05, uint8_t(sc), uint8_t(sc >> 8), uint8_t(sc >> 16), uint8_t(sc >> 24)};
  Stub(7, fstp, Join(fld, {0xC2, 4, 0}), [this](platform::Cpu& c) {
    float b;
    const uint32_t bits = c.StackArg(0);
    std::memcpy(&b, &bits, 4);
    *scratch_ = std::max(*scratch_, b);
  });
  platform::BumpCodeEpoch(stubs_, 4096);

  struct Case {
    const char* text;
    int mode;
    std::function<void()> given;
    std::function<void()> check;
  };
  // Expected values: 1..10 sums to 55 and i ends at 11. BREAK at x = 1 leaves i at 1. The three
  // CASE x inputs give 1, 2, and the unchanged 9. (0.25 + 1.5) * 2 = 3.5 and 7 + 27 - 4 = 30.
  // trunc(3.75) * 2 = 6 and max(3.75, 2) * 2 = 7.5.
  const std::vector<Case> cases = {
      {"y := 0; FOR i := 1 TO x DO y := y + i", 3, [&] { L(3) = 10; },
       [&] {
         EXPECT_EQ(L(4), 55);
         EXPECT_EQ(I(7), 11);
       }},
      {"FOR i := 1 TO 10 DO CASE x OF [1: BREAK; ELSE CONTINUE]", 3, [&] { L(3) = 1; },
       [&] { EXPECT_EQ(I(7), 1); }},
      {"FOR i := 1 TO 10 DO CASE x OF [1: BREAK; ELSE CONTINUE]", 3, [&] { L(3) = 2; },
       [&] { EXPECT_EQ(I(7), 11); }},
      {"CASE x OF [ <0-5: y := 1; >=2: y := 2; ]", 3, [&] { L(3) = -10, L(4) = 0; },
       [&] { EXPECT_EQ(L(4), 1); }},
      {"CASE x OF [ <0-5: y := 1; >=2: y := 2; ]", 3, [&] { L(3) = 3, L(4) = 0; },
       [&] { EXPECT_EQ(L(4), 2); }},
      {"CASE x OF [ <0-5: y := 1; >=2: y := 2; ]", 3, [&] { L(3) = 0, L(4) = 9; },
       [&] { EXPECT_EQ(L(4), 9); }},
      {"IF a THEN [IF b THEN x := 1 ELSE x := 2]", 3, [&] { B(1) = 1, B(2) = 0, L(3) = 0; },
       [&] { EXPECT_EQ(L(3), 2); }},
      {"f := (g + 1.5) * 2; x := 7 + y * 3 - (y DIV 2)", 3, [&] { F(6) = 0.25f, L(4) = 9; },
       [&] {
         EXPECT_EQ(F(5), 3.5f);
         EXPECT_EQ(L(3), 7 + 27 - 4);
       }},
      {"fv[i] := 1; iv[2] := x; s[1] := 65; bits[3] := a; edge := b; sv[1] := s", 3,
       [&] {
         I(7) = 2, L(3) = -3, B(1) = 1, B(2) = 1, L(28) = 0;
         *static_cast<uint16_t*>(Field(16)) = 0x0101;
         kolt::StrSet(S(9), "zz");
       },
       [&] {
         float f;
         std::memcpy(&f, storage_[0] + 4, 4);
         EXPECT_EQ(f, 1.0f);
         int16_t v;
         std::memcpy(&v, storage_[2] + 2, 2);
         EXPECT_EQ(v, -3);
         EXPECT_EQ(kolt::StrView(S(9)), "Az");
         EXPECT_EQ(L(28), 4);
         EXPECT_EQ(*static_cast<uint16_t*>(Field(16)), 0x0101);
         uint32_t h;
         std::memcpy(&h, storage_[3], 4);
         EXPECT_EQ(kolt::StrView(h), "Az");
       }},
      {"-bits[2]=bv[2];", 9, [&] { L(28) = 2, storage_[1][0] = storage_[1][1] = 0; },
       [&] {
         EXPECT_EQ(storage_[1][0], 0);
         EXPECT_EQ(storage_[1][1], 1);
       }},
      {"-bits[2]=bits[3];", 9, [&] { L(28) = 2; }, [&] { EXPECT_EQ(L(28), 6); }},
      {"-A*B+/C=D;", 9, [&] { B(1) = 1, B(2) = 0, B(25) = 0, B(26) = 0; }, [&] { EXPECT_EQ(B(26) & 1, 1); }},
      {"-A*(-B+C)=D;", 9, [&] { B(1) = 1, B(2) = 0, B(25) = 1, B(26) = 0; },
       [&] { EXPECT_EQ(B(26) & 1, 1); }},
      {"s := s + 'x'; x := s[2] + iv[1]", 3,
       [&] {
         kolt::StrSet(S(9), "ab");
         const int16_t v = 100;
         std::memcpy(storage_[2], &v, 2);
       },
       [&] {
         EXPECT_EQ(kolt::StrView(S(9)), "abx");
         EXPECT_EQ(L(3), 'b' + 100);
       }},
      {"Proc1(x, g); f := FMax(g, 2) * 2", 3, [&] { F(6) = 3.75f; },
       [&] {
         EXPECT_EQ(L(3), 6);
         EXPECT_EQ(F(5), 7.5f);
       }},
  };
  // Every case runs first as unshared and then as shared code, with its given values set again
  // before each run.
  for (bool shared : {false, true}) {
    shared_ = shared;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (shared ? " (shared)" : ""));
      ev.writes.clear();
      c.given();
      Run(Compile(ev, c.text, c.mode));
      c.check();
    }
  }
  kolt::StrClear(S(9));
  ReleaseStringElements();
  ReleaseConstants();
}

// Elements of a vector that an element of a reference vector designates: rv[i][j].
TEST_F(Gen386ElementTest, ElementsThroughReferenceVectors) {
  // addRef adds a parameter of the given type to the fake events and returns its index, which is
  // its parameter number.
  testing::FakeEvents ev;
  auto addRef = [&](const char* name, int type) {
    testing::FakeParam p;
    p.name = name;
    p.type = type;
    ev.params.push_back(p);
    return int(ev.params.size() - 1);
  };
  const int rb = addRef("rb", 20), ri = addRef("ri", 19);
  // Reference vectors of two elements: rv -> the Float vector twice, rb -> Boolean, ri -> Int.
  uint8_t* refs[3];
  uint8_t* refStorage[3];
  const uint8_t* targets[3] = {blocks_[0], blocks_[1], blocks_[2]};
  // Each reference vector holds two entries, both pointing at the same target block, so rv[1][k]
  // and rv[2][k] name the same element.
  for (int r = 0; r < 3; ++r) {
    refs[r] = static_cast<uint8_t*>(platform::BlockAlloc(vectorOffset_ + 8));
    refStorage[r] = static_cast<uint8_t*>(platform::BlockAlloc(16));
    const uint32_t t = platform::ToGuest(targets[r]), st = platform::ToGuest(refStorage[r]), count = 2;
    std::memcpy(refStorage[r], &t, 4);
    std::memcpy(refStorage[r] + 4, &t, 4);
    std::memcpy(refs[r] + vectorOffset_, &st, 4);
    std::memcpy(refs[r] + vectorOffset_ + 4, &count, 4);
  }
  params_.clear();
  // rv is parameter 17, and rb and ri are the indexes addRef returned.
  params_[17] = platform::ToGuest(refs[0]);
  params_[rb] = platform::ToGuest(refs[1]);
  params_[ri] = platform::ToGuest(refs[2]);
  auto floatAt = [&](int e) {
    float f;
    std::memcpy(&f, storage_[0] + 4 * e, 4);
    return f;
  };
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    shared_ = shared;
    std::memset(storage_[0], 0, 12);
    std::memset(storage_[1], 0, 3);
    std::memset(storage_[2], 0, 6);
    L(3) = -7, B(1) = 1, B(2) = 0, F(5) = 0;
    Run(Compile(ev, "rv[1][2] := 2.5; f := rv[2][2] + 1; ri[2][3] := x + 1; rb[1][2] := a; x := ri[1][3] * 2",
                3));
    // rv[1][2] := 2.5 writes Float element 2, and f = 2.5 + 1 = 3.5. ri[2][3] := x + 1 = -6 lands
    // at Int byte 4, and x := ri[1][3] * 2 = -12.
    EXPECT_EQ(floatAt(1), 2.5f);
    EXPECT_EQ(F(5), 3.5f);
    int16_t v;
    std::memcpy(&v, storage_[2] + 4, 2);
    EXPECT_EQ(v, -6);
    EXPECT_EQ(storage_[1][1], 1);
    EXPECT_EQ(L(3), -12);
    // Logic formulas: a reference-vector element as target and as the first term.
    Run(Compile(ev, "-a=rb[2][3];", 9));
    // -a=rb[2][3] sets Boolean element 3 from a = 1. The next formula must leave element 1 at 1.
    EXPECT_EQ(storage_[1][2], 1);
    Run(Compile(ev, "-rb[1][2]*/b=rb[1][1];", 9));
    EXPECT_EQ(storage_[1][0], 1);
    // As a by-reference argument: Triple(rv[1][3], 5) writes 15 into the element.
    ByteCodeWriter w;
    // The first ARG_ELEM_REF takes element 3 of rv's element 1. The second takes element 2 of the
    // vector already pushed by the first.
    Append(w, {Op::CALL_BEGIN, {Op::CONSTI, 3}, {Op::CONSTI, 1}, {Op::ARG_ELEM_REF, 3, 17}});
    Append(w, {{Op::ARG_ELEM_REF, 2, kPushedVector}, {Op::CONSTI, 5}, Op::ARG_INT, {Op::CALL, 2, 10}});
    Append(w, {Op::END_STMT, Op::END});
    Run(GenWithRoutines(w, 3, shared));
    int32_t tripled;
    std::memcpy(&tripled, storage_[0] + 8, 4);
    // Triple stores 3 * 5 = 15 as an int32 into the third Float element, at byte 8 of the storage.
    EXPECT_EQ(tripled, 15);
    // Both indexes are checked.
    EXPECT_THROW(Run(Compile(ev, "f := rv[3][1]", 3)), platform::CpuFault);
    EXPECT_THROW(Run(Compile(ev, "f := rv[1][4]", 3)), platform::CpuFault);
    // An outer index of 3 past the two references and an inner index of 4 past the three elements
    // both fault, and neither touches byte 12 of the Float storage.
    EXPECT_EQ(storage_[0][12], 0x5A) << "the canary";
  }
  // The reference blocks are freed here, while the vector blocks are freed by the fixture's
  // TearDown.
  for (int r = 0; r < 3; ++r) {
    platform::BlockFree(refs[r]);
    platform::BlockFree(refStorage[r]);
  }
}

}  // namespace
}  // namespace calc
