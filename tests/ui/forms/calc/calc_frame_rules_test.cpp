// The calculator editor's rules: when compiling is off, the word rule, find, the error span in the
// editor's text, the limit, compression and the record's line ends.
#include <gtest/gtest.h>

#include <string>

#include "ui/forms/calc/calc_text_rules.h"

namespace forms {
namespace {

// The default gate allows compiling; each case below changes one or two fields of it and expects
// the rule's answer.
TEST(CalcFrameRules, CompileDisabledByEachOfItsConditions) {
  const CompileGate open{};
  ASSERT_FALSE(CompileDisabledRule(open));
  struct Case {
    const char* what;
    CompileGate gate;
    bool disabled;
  };
  // Copies the open gate and applies one change, so each case differs from the open gate only in
  // what its lambda sets.
  auto with = [&](auto change) {
    CompileGate g = open;
    change(g);
    return g;
  };
  const Case cases[] = {
      {"running without online compile", with([](CompileGate& g) { g.running = true; }), true},
      {"running with online compile", with([](CompileGate& g) { g.running = true, g.onlineCompile = true; }),
       false},
      {"code of another record", with([](CompileGate& g) { g.codeNotOwned = true; }), true},
      {"the server", with([](CompileGate& g) { g.programKind = 2; }), false},
      {"neither designer nor server", with([](CompileGate& g) { g.programKind = 3; }), true},
      {"operator", with([](CompileGate& g) { g.accessLevel = 0; }), true},
      {"an instance", with([](CompileGate& g) { g.isInstance = true; }), true},
      {"a declaration outside a library", with([](CompileGate& g) { g.isDeclaration = true; }), true},
      {"a declaration in a library",
       with([](CompileGate& g) { g.isDeclaration = true, g.libraryProject = true; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileDisabledRule(c.gate), c.disabled) << c.what;
}

TEST(CalcFrameRules, AFieldPathIsOneWord) {
  const std::u16string text = u"Агр1.Насос_2.Run x";
  // Letters, digits, "_" and "." are word characters, so the whole path is one word at 0..16;
  // caret 16, right after it, still finds it.
  EXPECT_EQ(WordAt(text, 3), (Span{0, 16}));
  EXPECT_EQ(WordAt(text, 16), (Span{0, 16})) << "right after the word";
  EXPECT_EQ(WordAt(text, 17), (Span{17, 18}));
  EXPECT_EQ(NextWordStart(text, 0), 17u);
  EXPECT_EQ(PrevWordStart(text, 17), 0u);
  for (char16_t c : std::u16string(u"+-*/ :=()';,\t")) EXPECT_FALSE(IsWordChar(c)) << int(c);
  // Only a fixed letter range counts, so these two characters are not word characters.
  EXPECT_FALSE(IsWordChar(u'Ё')) << "outside the letters' byte range";
  EXPECT_FALSE(IsWordChar(u'€'));
}

TEST(CalcFrameRules, FindWrapsAndFailsWithoutAMatch) {
  const std::u16string text = u"Насос := 1;\nx := насос + 2";
  // The first "Насос" starts before caret 1, so the search finds the lowercase one at 17..22.
  EXPECT_EQ(FindText(text, u"НАСОС", 1), (Span{17, 22})) << "case-insensitively after the caret";
  // Nothing follows caret 22, so the search wraps and finds the match at 0..5.
  EXPECT_EQ(FindText(text, u"Насос", 22), (Span{0, 5})) << "wrapped to the one before the caret";
  EXPECT_EQ(FindText(text, u"pump", 0), std::nullopt);
  EXPECT_EQ(FindText(text, u"", 0), std::nullopt);
}

TEST(CalcFrameRules, AnErrorOnLineThreeOfACrLfTextMapsToItsEditorSpan) {
  const std::string record = "a := 1;\r\nb := 2;\r\nc := bad;\r\n";
  const std::u16string editor = RecordToEditor(record);
  ASSERT_EQ(editor, u"a := 1;\nb := 2;\nc := bad;\n");
  // The offsets are in the record, which has CR LF: "bad" starts at byte 23 there (9 + 9 + 5), and
  // at 21 in the editor's text once the two CRs before it are removed.
  const int start = int(record.find("bad")), end = start + 3;
  const Span s = ErrorSpanInEditor(record, start, end);
  EXPECT_EQ(editor.substr(s.start, s.end - s.start), u"bad");
  // A start below 0 and an end past the text are clamped to the whole editor text.
  EXPECT_EQ(ErrorSpanInEditor(record, -4, 1000), (Span{0, editor.size()})) << "clamped to the text";
}

TEST(CalcFrameRules, TheLimitCountsCharacters) {
  // The limit counts UTF-16 characters, not bytes: 20000 are over it, 16384 are not, and cutting
  // keeps 16384.
  const std::u16string over(20000, u'ж');
  EXPECT_TRUE(OverTextLimit(over));
  EXPECT_FALSE(OverTextLimit(std::u16string(16384, u'ж')));
  EXPECT_EQ(CutToTextLimit(over).size(), 16384u);
}

TEST(CalcFrameRules, CompressionKeepsStringsAndOneBlankBetweenWords) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a  +  b", "a+b"},
      {"x   y", "x y"},
      {"s := 'a  b' ;", "s:='a  b';"},
      {"a\r\n\tb", "a b"},
      {"A1.B . C", "A1.B . C"},  // "." is a word character: the blanks around it
                                 // separate words
      {"'open", "'open"},        // an unterminated string stays
      {"x\x01y", "x y"},
  };
  // Blanks next to a non-word character go, blanks between words shrink to one, quoted text keeps
  // its blanks, and line ends, tabs and control bytes count as blanks.
  for (const Case& c : cases) EXPECT_EQ(CompressText(c.in), c.out) << c.in;
  // Cyrillic letters are word characters (Windows-1251 bytes 192-255).
  EXPECT_EQ(CompressText("\xC0  \xE1 + 1"), "\xC0 \xE1+1");
}

TEST(CalcFrameRules, TheRecordHoldsCrLfAndQuestionMarksForWhatTheCodePageLacks) {
  // The record takes the editor text in the code page with LF written as CR LF.
  EXPECT_EQ(EditorToRecord(u"x := 'ж€';\ny"), "x := '\xE6\x88';\r\ny");
  // A character the code page cannot hold becomes "?".
  EXPECT_EQ(EditorToRecord(u"漢"), "?");
  // Text the code page holds survives the round trip, including CR LF back to LF.
  EXPECT_EQ(RecordToEditor(EditorToRecord(u"Агр1.Насос\nb")), u"Агр1.Насос\nb");
}

}  // namespace
}  // namespace forms
