// The 16-bit code generator: the image's structure, its instruction patterns through capstone's 16-bit
// disassembly, runs in unicorn's real mode against a stand-in for the lower level's run time (the same
// results as the i386 image of the same text), and the constructs the lower level refuses.
#include "calc/codegen/codegen16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"
#include "calc/codegen/link_kinds.h"
#include "calc/exec_fixture.h"
#include "calc/front/bytecode.h"
#include "calc/front/calc.h"
#include "calc/lower_level_harness.h"
#include "kolt/files/real48.h"
#include "support/disasm386.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

// Parameter numbers of FakeEvents and the exec fixture.
constexpr int kA = 1, kB = 2, kX = 3, kY = 4, kF = 5, kG = 6, kI = 7, kJ = 8, kS = 9, kW = 10, kBy = 11;
// These are the vector and reference-vector parameters, the Boolean C and D, the string T and the
// Float H that the runs read and write.
constexpr int kFv = 12, kIv = 13, kBv = 14, kRv = 17, kC = 25, kD = 26, kT = 29, kH = 30;

// Test procedures of the lower level (the module text names one).
constexpr int kAddL = 50;   // AddL(var Long x, Int a): x := x + a
constexpr int kIsPos = 51;  // IsPos(Int a): a > 0
constexpr int kTwice = 52;  // Twice(var Float v): 2v
constexpr int kFpuL = 53;   // FpuL(Float in ST(0)): refused on this target

// A block with no code gives an empty byte list, so the harness and the disassembler get an empty
// image rather than a read through a null pointer.
std::vector<uint8_t> Bytes(const CodeBlock& b) {
  return b.Ptr ? std::vector<uint8_t>(b.Ptr, b.Ptr + b.Size) : std::vector<uint8_t>{};
}

// This copies Size / 2 words, so an odd trailing byte is dropped. A null block yields Size / 2
// zero words.
std::vector<uint16_t> Words(const CodeBlock& b) {
  std::vector<uint16_t> w(b.Size / 2);
  if (b.Ptr) std::memcpy(w.data(), b.Ptr, w.size() * 2);
  return w;
}

class Gen16Test : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    // Each descriptor lists the result first (rkNone when there is none), then the parameters,
    // each with how it is passed.
    auto proc = [&](const char* name, int number, std::vector<STParamDesc> params) {
      STProcDesc d;
      d.number = number;
      d.module = "M/QVLow";
      d.params = std::move(params);
      ev_.AddProc(name, d);
    };
    proc("AddL", kAddL, {{rkNone, pmByRef, {}}, {rkLong, pmByRef, {}}, {rkInt, pmByValue, {}}});
    proc("IsPos", kIsPos, {{rkBoolean, pmByValue, {}}, {rkInt, pmByValue, {}}});
    proc("Twice", kTwice, {{rkFloat, pmByValue, {}}, {rkFloat, pmByRef, {}}});
    proc("FpuL", kFpuL, {{rkNone, pmByRef, {}}, {rkFloat, pmFloatFpu, {}}});
    // Routines 0 to 5 and the string assignment routine are described as belonging to the 16-bit
    // run-time module. Routine searches them before the event procedures.
    for (int n : {0, 1, 2, 3, 4, 5, kRoutineStrAssign}) {
      STProcDesc d;
      d.number = n;
      d.module = kRunTime16Module;
      runtime_.push_back(d);
    }
    // The AddL stub reads x's far pointer at stack offset 6 and a at offset 4. It adds the
    // sign-extended a to the 4-byte Long in place. The 6 that follows equals its argument bytes: a
    // 4-byte far pointer plus one word.
    h_.procs[kAddL] = {[](LowerLevelHarness& h) {
                         const uint32_t x = h.StackFar(6);
                         int32_t v;
                         h.GetBytes(x, &v, 4);
                         v += int16_t(h.StackWord(4));
                         h.SetBytes(x, &v, 4);
                       },
                       6,
                       {}};
    // IsPos answers 1 in AX for a positive signed word and 0 otherwise. Its 2 equals its single
    // word argument.
    h_.procs[kIsPos] = {[](LowerLevelHarness& h) { h.SetAx(int16_t(h.StackWord(4)) > 0 ? 1 : 0); }, 2, {}};
  }

  // A run-time routine wins over an event procedure with the same number. The result is nullptr
  // when neither has the number.
  const STProcDesc* Routine(int n) {
    for (const STProcDesc& d : runtime_)
      if (d.number == n) return &d;
    for (const auto& [name, d] : ev_.procs)
      if (d.number == n) return &d;
    return nullptr;
  }

  // Compiles for both targets into a record; false with the compiler's text when the text fails.
  void Compile16(TCalc& c, const std::string& text, int mode, bool soft, bool shared = false) {
    TQVComp comp(&ev_);
    comp.Targets = 3;
    comp.SharedCode = shared;
    comp.SoftReal = soft;
    TQVComp32 gen32;
    TQVComp16 gen16;
    gen32.SetRoutineDescriptors([this](int n) { return Routine(n); });
    gen16.SetRoutineDescriptors([this](int n) { return Routine(n); });
    comp.SetGenerators(&gen32, &gen16);
    // Parameter 0 carries the text's result: Float or Boolean in those modes, and vtBlock
    // otherwise.
    ev_.params[0].type = mode == rmFloat ? vtFloat : mode == rmBoolean ? vtBoolean : vtBlock;
    ASSERT_TRUE(comp.Compile(CalcText::FromUtf8(text), mode)) << text << ": " << comp.ErrorText;
    comp.StoreResult(c);
    // The flag is set after StoreResult, so later linking and running see a record generated as
    // shared code.
    if (shared) c.Flags |= cfSharedCode;
  }

  // The 16-bit output of a text alone.
  struct Image {
    std::vector<uint8_t> code;
    std::vector<uint16_t> links;
    std::string procNames;
    // The pool start, links[0], is passed as the disassembly's extent, so the text covers only the
    // code proper. An image with no links passes 0.
    std::string Disasm() const { return testsupport::Disasm16(code.data(), links.empty() ? 0 : links[0]); }
  };
  Image Generate16(const std::string& text, int mode = rmProgram, bool soft = false, bool shared = false) {
    auto c = NewCalc();
    Compile16(*c, text, mode, soft, shared);
    return {Bytes(c->Code16), Words(c->Links16), c->ProcNames};
  }
  // The assertion the 16-bit generator raises for a text (which compiles for i386 alone).
  std::string Refusal(const std::string& text, bool soft) {
    TQVComp comp(&ev_);
    comp.Targets = 3;
    comp.SoftReal = soft;
    TQVComp32 gen32;
    TQVComp16 gen16;
    gen32.SetRoutineDescriptors([this](int n) { return Routine(n); });
    gen16.SetRoutineDescriptors([this](int n) { return Routine(n); });
    comp.SetGenerators(&gen32, &gen16);
    ev_.params[0].type = vtBlock;
    try {
      comp.Compile(CalcText::FromUtf8(text), rmProgram);
    } catch (const vante::EAssertionFailed& e) {
      return e.Text();
    }
    return "compiled: " + comp.ErrorText;
  }

  std::vector<STProcDesc> runtime_;
  LowerLevelHarness h_;
};

// --- structure ------------------------------------------------------------------------------------

TEST_F(Gen16Test, TheLinkListHoldsThePoolStartThenParameterAndRoutineEntries) {
  // The test runs once per real format. A slot is 4 bytes with x87 singles and 6 bytes with the
  // SoftReal 6-byte real.
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    const Image img = Generate16("x := y + 1; AddL(x, i); f := g * 1.5; fv[i] := g", rmProgram, soft);
    const size_t slot = soft ? 6 : 4;
    // The list is the pool start followed by (kind, offset) pairs, so its word count is odd. For
    // example, 4 entries give 9 words.
    ASSERT_EQ(img.links.size() % 2, 1u) << "2 + 4n bytes";
    const size_t poolStart = img.links[0];
    ASSERT_LE(poolStart, img.code.size());
    EXPECT_EQ((img.links.size() - 1) % 2, 0u) << "an even number of entry words";
    // Slots: the data segment's, x, y, i, f, g, fv and the constant 1.5; nothing after them.
    ASSERT_EQ(img.code.size() - poolStart, 8 * slot);
    std::vector<int> params, routines;
    std::vector<bool> slotUsed(8, false);
    // No entry names slot 0, so it is marked used in advance. The constant's slot is then the only
    // one left unmarked.
    slotUsed[0] = true;
    for (size_t e = 1; e + 1 < img.links.size(); e += 2) {
      const int kind = int16_t(img.links[e]);
      const size_t off = img.links[e + 1];
      // Kinds below kLinkRoutineBase are parameter numbers. Any other kind is a routine number
      // offset by that base.
      if (kind < kLinkRoutineBase) {
        ASSERT_GE(kind, 0);
        params.push_back(kind);
        EXPECT_EQ(off % slot, 0u) << "p's offset from the pool start is its slot times the slot size";
        EXPECT_LT(off, img.code.size() - poolStart);
        EXPECT_NE(off, 0u) << "slot 0 keeps the data segment";
        if (off / slot < 8) slotUsed[off / slot] = true;
      } else {
        routines.push_back(kind - kLinkRoutineBase);
        ASSERT_LT(off, poolStart);
        if (kind != RoutineLink(kVectorElemEntry)) {
          EXPECT_EQ(img.code[off - 1], 0x9A) << "the far address of a call far";
        }
      }
    }
    std::sort(params.begin(), params.end());
    // Each parameter gets one entry even when it occurs more than once. x and i each appear twice
    // in the text, yet six entries result.
    EXPECT_EQ(params, (std::vector<int>{kX, kY, kF, kG, kI, kFv}));
    EXPECT_NE(std::find(routines.begin(), routines.end(), kAddL), routines.end());
    EXPECT_NE(std::find(routines.begin(), routines.end(), kVectorElemEntry), routines.end());
    // The one slot left is the constant's: the kernel's 6-byte real, or the single.
    const auto constant = size_t(std::find(slotUsed.begin(), slotUsed.end(), false) - slotUsed.begin());
    ASSERT_LT(constant, 8u);
    const float k = 1.5f;
    uint8_t expected[6] = {};
    // The expected bytes are the kernel's 6-byte real with SoftReal, and otherwise the float's 4
    // bytes. Only slot-many bytes are compared.
    if (soft)
      kolt::SingleToReal48(k, expected);
    else
      std::memcpy(expected, &k, 4);
    const auto at = img.code.begin() + long(poolStart + constant * slot);
    EXPECT_EQ(std::vector<uint8_t>(at, at + long(slot)), std::vector<uint8_t>(expected, expected + slot));
  }
}

TEST_F(Gen16Test, SharedCodeCarriesNoParameterEntries) {
  const Image img = Generate16("x := y + i", rmProgram, false, true);
  // In shared code every link entry is a routine's. The 8-byte pool holds just two 4-byte slots.
  for (size_t e = 1; e + 1 < img.links.size(); e += 2) EXPECT_GE(int16_t(img.links[e]), kLinkRoutineBase);
  EXPECT_EQ(img.code.size() - img.links[0], 8u) << "the data segment's slot and the table's";
}

// The link list's first word finds the pool: it starts right after retf, or after the index fault's
// interrupt, whatever the length of the code before it.
TEST_F(Gen16Test, ThePoolFollowsTheCodeProperDirectly) {
  // odd and fault accumulate over all cases. They prove the set includes a pool starting at an odd
  // offset and a code ending in the index fault's exit.
  bool odd = false, fault = false;
  for (const char* text : {"x := y", "x := y + 1", "b := a", "fv[i] := g", "iv[2] := x"}) {
    for (bool soft : {false, true}) {
      SCOPED_TRACE(std::string(text) + (soft ? " soft" : ""));
      const Image img = Generate16(text, rmProgram, soft);
      const std::string code = img.Disasm();
      const bool endsInFault = code.ends_with("; int 0x81");
      EXPECT_TRUE(endsInFault || code.ends_with("; retf")) << code;
      // An odd pool start means the code proper has an odd length, so no alignment padding sits
      // before the pool.
      odd |= img.links[0] % 2 == 1;
      fault |= endsInFault;
    }
  }
  EXPECT_TRUE(odd) << "a code of odd length among the cases";
  EXPECT_TRUE(fault) << "a code with the index fault's exit among the cases";
}

TEST_F(Gen16Test, ProcNamesListEveryCallInOrderWithItsModuleText) {
  const std::string rt = kRunTime16Module;
  struct Row {
    const char* text;
    bool soft;
    std::string names;
  };
  const Row rows[] = {
      {"AddL(x, 1); AddL(y, 2)", false, "M/QVLow\r\nM/QVLow"},
      // x87: the Float operations name their routines all the same; routine 0 is never called.
      {"f := g + x * 2.5", false, rt + "\r\n" + rt},
      // SoftReal: routine 0 for the integer operand, 3 and 1.
      {"f := g + x * 2.5", true, rt + "\r\n" + rt + "\r\n" + rt},
      {"b := f > g", true, rt},
      {"s := 'abc'", false, rt},
      {"x := y", false, ""},
  };
  // Each row's procedure names are joined with CRLF in call order. A text that calls nothing gives
  // an empty string.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Generate16(row.text, rmProgram, row.soft).procNames, row.names);
  }
  // The procedure names of the last compile of a record, from the generator.
  auto c = NewCalc();
  Compile16(*c, "AddL(x, 1)", rmProgram, false);
  EXPECT_EQ(c->ProcNames, "M/QVLow");
}

// --- instruction patterns -------------------------------------------------------------------------

TEST_F(Gen16Test, PrologueEpilogueAndParameterAccess) {
  const std::string plain = Generate16("x := y", rmProgram).Disasm();
  // rfind with position 0 is true only for a match at the start, so the prologue must begin the
  // image.
  EXPECT_EQ(plain.rfind("push bp; push ds; mov word ptr cs:[0x", 0), 0u) << plain;
  EXPECT_NE(plain.find("], ds; mov ax, cs; mov ds, ax; les di, ptr [0x"), std::string::npos) << plain;
  // The instructions load y's word through its far pointer, then load x's pointer for the store.
  EXPECT_NE(plain.find("mov ax, word ptr es:[di]; les di, ptr [0x"), std::string::npos) << plain;
  // cwd (which capstone names cdq in this mode), then both words of the Long
  EXPECT_NE(plain.find("; mov word ptr es:[di], ax; mov word ptr es:[di + 2], dx"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("dx; pop ds; pop bp; retf"), std::string::npos) << plain;

  // The shared-code prologue is checked the same way, by fragments that stop before the varying
  // addresses.
  const std::string shared = Generate16("x := y", rmProgram, false, true).Disasm();
  EXPECT_NE(shared.find("], ds; mov bp, ax; mov ax, cs; mov ds, ax; mov bx, dx; mov word ptr [0x"),
            std::string::npos)
      << shared;
  EXPECT_NE(shared.find("], bp; mov word ptr [0x"), std::string::npos) << shared;
  EXPECT_NE(shared.find("], bx; les di, ptr [0x"), std::string::npos) << shared;
  // x87 without SoftReal: parameter p is the p-th far pointer; with it the (p+1)-th.
  EXPECT_NE(shared.find("les di, ptr es:[di + 0x10]"), std::string::npos) << shared;
  // Worked example for y, parameter 4: 4 × 4 = 0x10 without SoftReal, and 5 × 4 = 0x14 with it.
  const std::string sharedSoft = Generate16("x := y", rmProgram, true, true).Disasm();
  EXPECT_NE(sharedSoft.find("les di, ptr es:[di + 0x14]"), std::string::npos) << sharedSoft;
}

TEST_F(Gen16Test, CallsJumpsAndSoftRealConditions) {
  const Image call = Generate16("AddL(x, i)");
  const std::string d = call.Disasm();
  // For AddL(x, i), x's far pointer is pushed, then i's value in AX. DS is loaded from a
  // code-segment word just before the call.
  EXPECT_NE(d.find("push es; push di; les di, ptr [0x"), std::string::npos) << d;
  EXPECT_NE(d.find("push ax; mov ds, word ptr cs:[0x"), std::string::npos) << d;
  // The far address shows as 0:0 in the image; a routine link entry points at it. After the call,
  // push cs; pop ds restores DS to the code segment.
  EXPECT_NE(d.find("]; lcall 0:0; push cs; pop ds"), std::string::npos) << d;

  const Image jumps = Generate16("IF a THEN x := 1 ELSE x := 2");
  const std::string j = jumps.Disasm();
  EXPECT_NE(j.find("test al, al; je 0x"), std::string::npos) << j;
  EXPECT_NE(j.find("jmp 0x"), std::string::npos) << j;
  // Near jumps with 16-bit displacements: 0F 84 rel16 and E9 rel16.
  const std::vector<uint8_t> jz{0x84, 0xC0, 0x0F, 0x84};
  // The raw bytes confirm the long two-byte-opcode form of je after test al, al, which the
  // disassembly text alone does not distinguish from a short jump.
  EXPECT_NE(std::search(jumps.code.begin(), jumps.code.end(), jz.begin(), jz.end()), jumps.code.end());

  const std::string soft = Generate16("b := f > g", rmProgram, true).Disasm();
  // With SoftReal the comparison routine leaves its result in the flags. mov al, 0 does not change
  // the flags, so jbe skips the inc ax that makes b equal 1 when f > g.
  EXPECT_NE(soft.find("lcall 0:0; mov al, 0; jbe 0x"), std::string::npos) << soft;
  EXPECT_NE(soft.find("; inc ax; les di"), std::string::npos) << soft;
  // Only run-time routines are called here, and they run with DS = CS, so no DS load from the code
  // segment appears.
  EXPECT_EQ(soft.find("mov ds, word ptr cs:"), std::string::npos) << "run-time routines keep DS = CS";
  const std::string x87 = Generate16("b := f > g", rmProgram, false).Disasm();
  // With x87 the comparison is inline: fcomp, then the status word goes through AH to the flags
  // for seta.
  EXPECT_NE(x87.find("fcomp dword ptr es:[di]; fnstsw ax; sahf; seta al"), std::string::npos) << x87;

  // SoftReal: three word pushes to load, three word pops to store the result of a Float expression.
  const std::string result = Generate16("g * 2", rmFloat, true).Disasm();
  EXPECT_NE(result.find("push word ptr es:[di + 4]; push word ptr es:[di + 2]; push word ptr es:[di]"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("pop word ptr es:[di]; pop word ptr es:[di + 2]; pop word ptr es:[di + 4]; pop ds"),
            std::string::npos)
      << result;
  const std::string result87 = Generate16("g * 2", rmFloat, false).Disasm();
  // With x87 a Float result is stored from ST(0) to parameter 0. The wait comes before DS and BP
  // are restored.
  EXPECT_NE(result87.find("fstp dword ptr es:[di]; wait; pop ds; pop bp; retf"), std::string::npos)
      << result87;
}

// --- runs -----------------------------------------------------------------------------------------

TEST_F(Gen16Test, ALongTakesTheLiteralsLowWordSignExtended) {
  for (bool soft : {false, true}) {
    auto c = NewCalc();
    // Worked example: 70000 is 0x11170, whose low word 0x1170 is 4464. 0 - 70000 leaves the low
    // word 0xEE90, which is -4464 as a signed word.
    Compile16(*c, "x := 70000; y := 0 - 70000; i := 70000", rmProgram, soft);
    // x starts at 99999, so the expected high word of 0 shows the store overwrote all four bytes.
    h_.SetLong(kX, 99999);
    h_.Run(Bytes(c->Code16), Words(c->Links16), false, soft);
    EXPECT_EQ(h_.Long(kX), 4464) << "the low word, the high word 0";
    EXPECT_EQ(h_.Long(kY), -4464) << "0xEE90 sign-extended";
    EXPECT_EQ(h_.Word(kI), 4464);
  }
}

TEST_F(Gen16Test, BitsOfALongAreNumberedWithinItsLowWord) {
  auto c = NewCalc();
  Compile16(*c, "a := x[1]; b := x[16]; C := x[2]; x[3] := a; x[15] := C", rmProgram, false);
  // Bits count from 1: 0x8001 gives x[1] = 1 and x[16] = 1, and x[2] = 0. x[3] := 1 adds 4, giving
  // 0x8005. x[15] := 0 clears a bit that was already clear.
  h_.SetLong(kX, 0x8001);
  h_.Run(Bytes(c->Code16), Words(c->Links16), false, false);
  EXPECT_EQ(h_.Byte(kA), 1);
  EXPECT_EQ(h_.Byte(kB), 1);
  EXPECT_EQ(h_.Byte(kC), 0);
  EXPECT_EQ(h_.Long(kX), 0x8005) << "bit 3 set, bit 15 cleared, the high word untouched";
}

// The same texts on both targets: the i386 image on the emulated CPU, the 16-bit image in real mode.
TEST_F(Gen16Test, TheLowerLevelImageComputesWhatTheI386ImageDoes) {
  struct Row {
    const char* text;
    int mode;
    std::vector<int> outputs;
  };
  const Row rows[] = {
      {"x := y * 3 + i - 7 DIV 2", rmProgram, {kX}},
      {"x := (y - 100) MOD 7; i := x * j - (x AND 6) OR 1 XOR j", rmProgram, {kX, kI}},
      {"IF y < x THEN i := 1 ELSE i := 2; FOR j := 1 TO 4 DO x := x + j", rmProgram, {kI, kJ, kX}},
      {"CASE i OF [1: x := 10; <5: x := 20; ELSE x := 30]; CASE j OF [7: y := 1; ELSE y := 2]",
       rmProgram,
       {kX, kY}},
      {"x := a ? y : i; b := NOT a OR (x = y); y := (x > 0) ? i * 2 : j", rmProgram, {kX, kB, kY}},
      {"f := g * 2.5 - h / 4; h := f + g", rmProgram, {kF, kH}},
      {"f := x + g; h := i * 2 + by; g := w + 0.5", rmProgram, {kF, kH, kG}},
      {"b := (x > 3) AND (f >= g) OR (i < j) AND NOT (g = h)", rmProgram, {kB}},
      {"f := a ? g : 1.5; h := (f > g) ? f : g", rmProgram, {kF, kH}},
      {"a AND (f > g) OR NOT b", rmBoolean, {0}},
      {"g * (f - 0.5) + i", rmFloat, {0}},
      {"x > 3 ? g : h * 2", rmFloat, {0}},
      {"-a*b+/C=D;", rmFormula, {kD}},
      {"-a*(-b+/C)!D;", rmFormula, {kD}},
      {"a := x[1]; b := x[16] AND a; x[3] := NOT b", rmProgram, {kA, kB, kX}},
      {"x := y; x := x + 1; i := NOT i AND 255 OR 3", rmProgram, {kX, kI}},
      {"f := i DIV 2 + g; h := (i + j) * g", rmProgram, {kF, kH}},
  };
  for (const Row& row : rows) {
    for (bool soft : {false, true}) {
      for (bool shared : {false, true}) {
        SCOPED_TRACE(std::string(row.text) + (soft ? " SoftReal" : "") + (shared ? " shared" : ""));
        // The same start on both sides.
        L(kX) = 1234;
        L(kY) = -56;
        F(kF) = 1.5f;
        F(kG) = 2.25f;
        F(kH) = -0.75f;
        I(kI) = 3;
        I(kJ) = 7;
        *static_cast<uint16_t*>(Field(kW)) = 400;
        *static_cast<uint8_t*>(Field(kBy)) = 200;
        *static_cast<uint8_t*>(Field(kA)) = 1;
        *static_cast<uint8_t*>(Field(kB)) = 0;
        *static_cast<uint8_t*>(Field(kC)) = 0;
        *static_cast<uint8_t*>(Field(kD)) = 0;
        *static_cast<uint32_t*>(Field(0)) = 0;
        h_.SetLong(kX, L(kX));
        h_.SetLong(kY, L(kY));
        for (int p : {kF, kG, kH}) h_.SetFloat(p, F(p), soft);
        h_.SetFloat(0, 0, soft);
        h_.SetWord(kI, uint16_t(I(kI)));
        h_.SetWord(kJ, uint16_t(I(kJ)));
        h_.SetWord(kW, 400);
        h_.SetByte(kBy, 200);
        h_.SetByte(kA, 1);
        for (int p : {kB, kC, kD}) h_.SetByte(p, 0);
        h_.SetLong(0, 0);

        auto c = NewCalc();
        Compile16(*c, row.text, row.mode, soft, shared);
        // Link and Execute run the i386 image on the fixture's fields. h_.Run then runs the 16-bit
        // image on the harness's copies.
        c->Link();
        ASSERT_NE(c->ModeInUse, 0);
        c->Execute();
        const LowerLevelHarness::Outcome out = h_.Run(Bytes(c->Code16), Words(c->Links16), shared, soft);
        EXPECT_FALSE(out.indexFault);
        for (int p : row.outputs) {
          SCOPED_TRACE("parameter " + std::to_string(p));
          // Parameter 0 is the result of a Float or Boolean expression. Every other parameter
          // takes its type from the event's parameter table.
          const int type = p == 0 ? (row.mode == rmFloat ? vtFloat : vtBoolean) : ev_.params[size_t(p)].type;
          switch (type) {
            case vtLong:
              // The Long comparison stops if an i386 result leaves a signed word's range. Every
              // row is built to stay inside it.
              ASSERT_EQ(L(p), int16_t(L(p))) << "the row's values stay within a word";
              EXPECT_EQ(h_.Long(p), L(p));
              break;
            case vtInt: EXPECT_EQ(h_.Word(p), I(p)); break;
            case vtFloat: EXPECT_EQ(h_.Float(p, soft), F(p)); break;
            default: EXPECT_EQ(h_.Byte(p), *static_cast<uint8_t*>(Field(p))); break;
          }
        }
        // The Real48 routines run with DS = CS, procedures with the caller's.
        for (uint16_t ds : out.dsAtCall) EXPECT_EQ(ds, LowerLevelHarness::kCodeSeg);
      }
    }
  }
}

TEST_F(Gen16Test, ProceduresRunWithTheCallersDataSegment) {
  // A function's float result: DX:BX:AX with SoftReal; with x87 the stub computes it in ST(0).
  h_.procs[kTwice] = {[](LowerLevelHarness& h) {
                        uint8_t r[6];
                        h.GetBytes(h.StackFar(4), r, 6);
                        kolt::SingleToReal48(2 * kolt::Real48ToSingle(r), r);
                        h.SetAx(uint16_t(r[0] | r[1] << 8));
                        h.SetBx(uint16_t(r[2] | r[3] << 8));
                        h.SetDx(uint16_t(r[4] | r[5] << 8));
                      },
                      4,
                      {}};
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    // For x87 the harness runs the stub's machine code, which leaves the result in ST(0). With
    // SoftReal that code is emptied and the callback above supplies the result.
    if (!soft) {
      // push bp; mov bp, sp; les bx, [bp + 6]; fld dword es:[bx]; fadd st(0), st(0); pop bp; retf 4
      h_.procs[kTwice].code = {0x55, 0x89, 0xE5, 0xC4, 0x5E, 0x06, 0x26, 0xD9,
                               0x07, 0xD8, 0xC0, 0x5D, 0xCA, 0x04, 0x00};
    } else {
      h_.procs[kTwice].code.clear();
    }
    auto c = NewCalc();
    Compile16(*c, "AddL(x, i); AddL(x, 5); b := IsPos(i) AND a; f := Twice(g) + 1", rmProgram, soft);
    h_.SetLong(kX, 100);
    h_.SetWord(kI, uint16_t(-3));
    h_.SetByte(kA, 1);
    h_.SetFloat(kG, 1.25f, soft);
    const LowerLevelHarness::Outcome out = h_.Run(Bytes(c->Code16), Words(c->Links16), false, soft);
    // Worked example: x = 100 + (-3) + 5 = 102. IsPos(-3) is false, so b = 0. Twice(1.25) + 1 =
    // 3.5.
    EXPECT_EQ(h_.Long(kX), 102);
    EXPECT_EQ(h_.Byte(kB), 0);
    EXPECT_EQ(h_.Float(kF, soft), 3.5f);
    ASSERT_FALSE(out.calls.empty());
    for (size_t k = 0; k < out.calls.size(); ++k) {
      const int n = out.calls[k];
      // Numbers from kAddL up are the test procedures, which must see the caller's DS. Lower
      // numbers are run-time routines, which see the code segment.
      const bool procedure = n >= kAddL;
      EXPECT_EQ(out.dsAtCall[k], procedure ? LowerLevelHarness::kCallerDs : LowerLevelHarness::kCodeSeg)
          << "routine " << n;
    }
  }
}

TEST_F(Gen16Test, StringsAreAssignedByTheRunTimeAndCharactersChangedInPlace) {
  auto c = NewCalc();
  Compile16(*c, "s := 'abc'; t := s; s[2] := 66; x := s[1] + s[2]; t := ''", rmProgram, false);
  h_.SetString(kS, "zz");
  h_.SetString(kT, "q");
  const LowerLevelHarness::Outcome out = h_.Run(Bytes(c->Code16), Words(c->Links16), false, false);
  // s[2] := 66 replaces the second character, so 'abc' becomes 'aBc' and x is 97 + 66.
  EXPECT_EQ(h_.String(kS), "aBc");
  EXPECT_EQ(h_.String(kT), "");
  EXPECT_EQ(h_.Long(kX), 'a' + 'B');
  // The three assignments 'abc', t := s and t := '' call the routine. Changing and reading a
  // character makes no call.
  EXPECT_EQ(out.calls, (std::vector<int>{kRoutineStrAssign, kRoutineStrAssign, kRoutineStrAssign}));
  // A character beyond the text is the index fault.
  auto d = NewCalc();
  Compile16(*d, "x := s[4]", rmProgram, false);
  h_.SetString(kS, "abc");
  // The text has 3 characters, so index 4 is past its end.
  EXPECT_TRUE(h_.Run(Bytes(d->Code16), Words(d->Links16), false, false).indexFault);
}

TEST_F(Gen16Test, ElementsOfVectorsAndOfReferenceVectors) {
  for (bool soft : {false, true}) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(soft ? "SoftReal" : "x87") + (shared ? " shared" : ""));
      // A fresh harness per combination keeps vectors with another element size from lingering
      // between runs.
      LowerLevelHarness h;
      const int fsize = soft ? 6 : 4;
      const uint32_t fv = h.MakeVector(kFv, fsize, 3);
      const uint32_t iv = h.MakeVector(kIv, 2, 4);
      const uint32_t bv = h.MakeVector(kBv, 1, 2);
      // rv refers to two Float vectors: fv and a second one.
      const uint32_t other = h.MakeVector(40, fsize, 2);
      h.MakeReferenceVector(kRv, {kFv, 40});
      auto setFloatAt = [&](uint32_t at, float v) {
        uint8_t r[6];
        if (soft)
          kolt::SingleToReal48(v, r);
        else
          std::memcpy(r, &v, 4);
        h.SetBytes(at, r, size_t(fsize));
      };
      auto floatAt = [&](uint32_t at) {
        uint8_t r[6];
        h.GetBytes(at, r, size_t(fsize));
        if (soft) return kolt::Real48ToSingle(r);
        float v;
        std::memcpy(&v, r, 4);
        return v;
      };
      // The returned address is element 1's, so element k lies (k - 1) element sizes further on.
      setFloatAt(fv + uint32_t(fsize), 4.5f);  // fv[2]
      setFloatAt(other, -1.0f);                // rv[2][1]
      h.SetWord(kI, 3);
      h.SetWord(kJ, 2);
      h.SetFloat(kG, 0.25f, soft);
      h.SetLong(kX, 11);
      h.SetByte(kA, 1);
      auto c = NewCalc();
      Compile16(*c,
                "fv[i] := g; f := fv[j] * 2; iv[4] := x; iv[1] := iv[4] + 1; y := iv[1]; bv[j] := a; "
                "b := bv[2]; rv[2][1] := rv[1][2]; h := rv[2][1] + rv[1][3]",
                rmProgram, soft, shared);
      const LowerLevelHarness::Outcome out = h.Run(Bytes(c->Code16), Words(c->Links16), shared, soft);
      EXPECT_FALSE(out.indexFault);
      // i = 3, so fv[3] at two elements past the start receives g.
      EXPECT_EQ(floatAt(fv + 2 * uint32_t(fsize)), 0.25f);
      // Worked example: f = fv[2] × 2 = 4.5 × 2 = 9. Next, iv[4] sits 6 bytes in with 2-byte
      // elements, and y = iv[1] = 11 + 1 = 12.
      EXPECT_EQ(h.Float(kF, soft), 9.0f);
      int16_t w;
      h.GetBytes(iv + 6, &w, 2);
      EXPECT_EQ(w, 11);
      EXPECT_EQ(h.Long(kY), 12);
      uint8_t b2;
      h.GetBytes(bv + 1, &b2, 1);
      EXPECT_EQ(b2, 1);
      EXPECT_EQ(h.Byte(kB), 1);
      // rv[1] is fv and rv[2] is the second vector, so rv[2][1] takes fv[2] = 4.5. Then h = 4.5 +
      // fv[3] = 4.5 + 0.25 = 4.75.
      EXPECT_EQ(floatAt(other), 4.5f) << "rv[2][1] := rv[1][2]";
      EXPECT_EQ(h.Float(kH, soft), 4.75f);
      // An index outside 1..count.
      h.SetWord(kI, 4);
      auto d = NewCalc();
      Compile16(*d, "fv[i] := g", rmProgram, soft, shared);
      EXPECT_TRUE(h.Run(Bytes(d->Code16), Words(d->Links16), shared, soft).indexFault);
    }
  }
}

// --- refusals -------------------------------------------------------------------------------------

TEST_F(Gen16Test, ConstructsTheLowerLevelDoesNotRunAreRefusedWithTheirMessages) {
  // The generator's assertion texts are compared verbatim.
  EXPECT_EQ(Refusal("s := s + t", false), "TQVComp16.ConCat не реализовано");
  EXPECT_EQ(Refusal("s := SFun('a')", false), "Вызов функции с результатом строка не реализован");
  EXPECT_EQ(Refusal("FpuL(g)", false), "TQVComp16.STPrepareFltSpec для НУ не реализовано");
  // A Float by value on the machine stack: x87 only.
  STProcDesc byValue;
  byValue.number = 54;
  byValue.module = "M/QVLow";
  byValue.params = {{rkNone, pmByRef, {}}, {rkFloat, pmByValue, {}}};
  ev_.AddProc("FltV", byValue);
  EXPECT_EQ(Refusal("FltV(g)", true), "TQVComp16.STPrepareFlt для Real48 не реализовано");
  // The x87 target accepts a Float by value, so Refusal reports a compile.
  EXPECT_EQ(Refusal("FltV(g)", false).rfind("compiled", 0), 0u);
  // A concatenating program compiles for i386 alone.
  TQVComp comp(&ev_);
  // With Targets 1 only the i386 generator runs, so concatenation is never refused.
  comp.Targets = 1;
  TQVComp32 gen32;
  TQVComp16 gen16;
  comp.SetGenerators(&gen32, &gen16);
  EXPECT_TRUE(comp.Compile(CalcText::FromUtf8("s := s + t"), rmProgram)) << comp.ErrorText;
}

// Block-valued results never come from the front end for this target (it compares block functions
// only without 16-bit code): byte code written by hand.
TEST_F(Gen16Test, BlockValuedCallsAreRefusedInByteCode) {
  // Each op's byte is followed by its operand bytes, and the result goes straight to the 16-bit
  // generator without the front end.
  auto refusal = [&](std::initializer_list<std::pair<Op, std::vector<uint8_t>>> code) -> std::string {
    std::vector<uint8_t> bc;
    for (const auto& [op, operands] : code) {
      bc.push_back(uint8_t(op));
      bc.insert(bc.end(), operands.begin(), operands.end());
    }
    TQVComp16 gen;
    gen.SetRoutineDescriptors([this](int n) { return Routine(n); });
    try {
      gen.Generate(bc, rmProgram, false, false);
    } catch (const vante::EAssertionFailed& e) {
      return e.Text();
    }
    return "generated";
  };
  // GetFB(1) = GetFB(2): CALL_BEGIN, CONSTI 1, ARG_INT, CALL 1 9, CALL_RESULT, ...
  EXPECT_EQ(
      refusal({{Op::CALL_BEGIN, {}}, {Op::CONSTI, {1, 0, 0, 0}}, {Op::ARG_INT, {}}, {Op::CALL, {1, 9}}}),
      "Функции, выдающие ФБ, для НУ не реализованы");
  EXPECT_EQ(refusal({{Op::CONSTI, {1, 0, 0, 0}}, {Op::CALL_RESULT, {}}}),
            "TQVComp16.PtrToInt для НУ не реализовано");
  // A constant that is only dropped involves no block-valued call, so generation goes through.
  EXPECT_EQ(refusal({{Op::CONSTI, {1, 0, 0, 0}}, {Op::DROP, {1, 0}}, {Op::END_STMT, {}}, {Op::END, {}}}),
            "generated");
}

TEST_F(Gen16Test, LimitsOfTheTarget) {
  // A Float constant beyond the 6-byte real's range.
  auto c = NewCalc();
  TQVComp comp(&ev_);
  comp.Targets = 3;
  // With SoftReal the constant must fit the 6-byte real, and 3.3e38 does not, which raises
  // EIntOverflow.
  comp.SoftReal = 1;
  TQVComp32 gen32;
  TQVComp16 gen16;
  gen16.SetRoutineDescriptors([this](int n) { return Routine(n); });
  comp.SetGenerators(&gen32, &gen16);
  EXPECT_THROW(comp.Compile(CalcText::FromUtf8("f := 3.3e38"), rmProgram), vante::EIntOverflow);
  comp.SoftReal = 0;
  EXPECT_TRUE(comp.Compile(CalcText::FromUtf8("f := 3.3e38"), rmProgram)) << "a single holds it";
  // A THEN branch of more than 32,766 bytes of 16-bit code.
  std::string body;
  // 1400 assignments in one THEN branch push its 16-bit code past 32,766 bytes.
  for (int k = 0; k < 1400; ++k) body += "f := g; ";
  comp.SoftReal = 1;
  comp.Targets = 3;
  try {
    comp.Compile(CalcText::FromUtf8("IF a THEN [" + body + "]"), rmProgram);
    // Reaching this line means Compile returned without the expected assertion.
    ADD_FAILURE() << "no assertion";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Слишком длинный переход для MS-DOS");
  }
  // Modes other than 1, 2, 3 and 9.
  TQVComp16 gen;
  // Generate refuses mode rmInteger and mode 0 with EAssertionFailed, even for byte code that is
  // only END.
  EXPECT_THROW(gen.Generate({uint8_t(Op::END)}, rmInteger, false, false), vante::EAssertionFailed);
  EXPECT_THROW(gen.Generate({uint8_t(Op::END)}, 0, false, false), vante::EAssertionFailed);
}

}  // namespace
}  // namespace calc::testing
