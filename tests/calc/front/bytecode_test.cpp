/*
 * Checks the byte-code format: fixed opcode numbers and names, and the disassembly of each operand
 * kind. It also covers forward jump patching, backward loops, refusal of jumps that are too far,
 * truncation, and how undecodable tails are printed.
 */
#include "calc/front/bytecode.h"

#include <gtest/gtest.h>

namespace calc {
namespace {

TEST(ByteCode, OpcodeNumbersAreFixed) {
  EXPECT_EQ(static_cast<int>(Op::CONSTF), 3);
  EXPECT_EQ(static_cast<int>(Op::CALL_RESULT), 43);
  EXPECT_EQ(static_cast<int>(Op::END_STMT), 69);
  EXPECT_EQ(static_cast<int>(Op::FCMP), 90);
  EXPECT_EQ(static_cast<int>(Op::CASE_END), 105);
  EXPECT_STREQ(OpName(Op::STOREB_EDGE), "STOREB_EDGE");
  EXPECT_STREQ(OpName(Op::LOADBY_F), "LOADBY_F");
}

TEST(ByteCode, WriterDisassemblesEveryOperandKind) {
  ByteCodeWriter w;
  w.EmitP(Op::LOADL, 1);
  w.EmitInt(Op::CONSTI, -1);
  w.Emit(Op::ADDI);
  w.EmitSingle(Op::CONSTF, 1.5f);
  w.EmitByte2(Op::ARG_ELEM_REF, 3, 255);
  w.EmitByte2(Op::CALL, 2, 17);
  w.EmitByte2(Op::DROP, 1, 0);
  w.EmitString(Op::CONSTS, "a\xE1");  // "aб"
  w.EmitString(Op::CONSTS, "");
  w.EmitP(Op::CASE_TEST, 1);
  w.Emit(Op::END);
  EXPECT_EQ(Disassemble(w.Bytes()),
            "LOADL 1; CONSTI -1; ADDI; CONSTF 1.5; ARG_ELEM_REF 3 255; CALL 2 17; DROP 1 0; "
            "CONSTS 'aб'; CONSTS ''; CASE_TEST 1; END");
}

TEST(ByteCode, JumpsPatchAndTruncateRewinds) {
  ByteCodeWriter w;
  size_t head = w.Pos();
  w.Emit(Op::TRUE);
  // Offsets: TRUE at 0, JMPF at 1-3, NOT at 4, LOOP at 5-7, end at 8. JMPF counts from its own end
  // (4) to 8, and LOOP counts from 8 back to 0.
  size_t j = w.EmitJump(Op::JMPF);
  w.Emit(Op::NOT);
  ASSERT_TRUE(w.EmitLoop(head));
  ASSERT_TRUE(w.PatchForward(j, w.Pos()));
  w.Emit(Op::LABEL);
  // JMPF skips NOT and LOOP (1 + 3 bytes); LOOP goes back over itself, NOT, JMPF and TRUE.
  EXPECT_EQ(Disassemble(w.Bytes()), "TRUE; JMPF 4; NOT; LOOP 8; LABEL");

  size_t mark = w.Pos();
  w.EmitP(Op::LOADB, 3);
  // Truncate drops the LOADB, so the bytes match the earlier disassembly again.
  w.Truncate(mark);
  EXPECT_EQ(w.Pos(), mark);
  EXPECT_EQ(Disassemble(w.Bytes()), "TRUE; JMPF 4; NOT; LOOP 8; LABEL");
}

TEST(ByteCode, JumpTooFarIsRefused) {
  ByteCodeWriter w;
  size_t j = w.EmitJump(Op::JMP);
  // 0x10000 filler bytes put the target beyond the reach of a jump operand, both forward and back
  // to 0.
  w.MutableBytes().resize(w.Pos() + 0x10000, static_cast<uint8_t>(Op::NOT));
  EXPECT_FALSE(w.PatchForward(j, w.Pos()));
  EXPECT_FALSE(w.EmitLoop(0));
}

TEST(ByteCode, MalformedTailIsShown) {
  const uint8_t code[] = {static_cast<uint8_t>(Op::LOADB), 1, static_cast<uint8_t>(Op::CONSTI), 1, 2};
  EXPECT_EQ(Disassemble(code, sizeof code), "LOADB 1; ?? 2");
  const uint8_t bad[] = {120};
  EXPECT_EQ(Disassemble(bad, 1), "?? 0");
}

}  // namespace
}  // namespace calc
