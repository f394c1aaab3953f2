/*
 * Checks conversion between UTF-8 and the single-byte Cyrillic code pages, and case folding and
 * ordering that keep ё apart from е. Also checks float text: shortest round-trip output, strict
 * parsing, and display masks with sections, quoted literals and exponents.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vante/codepage.h"
#include "vante/floattext.h"
#include "vante/textcase.h"

using namespace vante;

TEST(CodePage, Cp1251RoundTripsCyrillicAndMarksUnmappable) {
  const std::string utf8 = "Ёжик Вася №5";
  const std::string cp = Utf8ToCp1251(utf8);
  // Each code point becomes one byte, so the byte count equals the code-point count. Index 0 holds
  // Ё and index 10 holds №.
  ASSERT_EQ(cp.size(), Utf8Length(utf8));
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xA8);
  EXPECT_EQ(static_cast<unsigned char>(cp[10]), 0xB9);
  EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
  // A code point with no byte in the page becomes a single '?', whatever its UTF-8 length.
  EXPECT_EQ(Utf8ToCp1251("a€漢b"), "a\x88?b");
}

TEST(CodePage, Cp866ToUtf8AndRecodeInPlace) {
  const std::string oem = "\x8F\xE0\xA8\xA2\xA5\xE2";  // "Привет" in 866
  EXPECT_EQ(ToUtf8(oem, CodePage::Cp866), "Привет");
  std::string bytes = oem;
  Recode(bytes.data(), bytes.size(), CodePage::Cp866, CodePage::Cp1251);
  EXPECT_EQ(bytes, Utf8ToCp1251("Привет"));
}

TEST(CodePage, PrefixNeverCutsASequence) {
  // The count is in code points, and the two code points here take four bytes.
  EXPECT_EQ(Utf8Prefix("Жук", 2), "Жу");
  EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
  size_t i = 0;
  // A lead byte without its continuation gives U+FFFD and moves the index past that one byte only.
  EXPECT_EQ(NextCodePoint("\xD0", i), 0xFFFDu);  // truncated sequence
  EXPECT_EQ(i, 1u);
}

TEST(TextCase, FoldsLatinAndCyrillicIncludingYo) {
  EXPECT_EQ(FoldCase("ABC Ёлка ЯЗЫК"), "abc ёлка язык");
  EXPECT_EQ(UpperCase("ёж"), "ЁЖ");
  EXPECT_TRUE(SameText("Насос1", "НАСОС1"));
  EXPECT_FALSE(SameText("ель", "ёль"));
  EXPECT_FALSE(SameText("\xFF", "\xFE"));  // stray bytes stay apart instead of all reading as one
  EXPECT_TRUE(SameText("a\xFF", "A\xFF"));
  EXPECT_EQ(FoldCp1251(0xA8), 0xB8);
  EXPECT_EQ(FoldCp1251(0xC0), 0xE0);
  EXPECT_EQ(UpperCp1251(0xB8), 0xA8);
}

TEST(TextCase, OrderPutsYoAfterYeAndShorterFirst) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"ель", "ёж", -1}, {"ёж", "жук", -1}, {"File2", "file10", 1},
      {"ab", "AB", 0},   {"a", "ab", -1},   {"я", "z", 1},
  };
  for (const auto& c : cases) {
    const int r = CompareText(c.a, c.b);
    // Only the sign of CompareText is checked, folded to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(FloatText, ShortestTextReadsBackAsTheSameSingle) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"}, {1.0f, "1"}, {-2.5f, "-2.5"}, {1e38f, "1E+38"}, {3.4028235e38f, "3.4028235E+38"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToText(c.v), c.text);
    float back = 0;
    ASSERT_TRUE(TextToFloat(FloatToText(c.v), back));
    EXPECT_EQ(back, c.v);
  }
  float f;
  EXPECT_FALSE(TextToFloat("1,5", f));
  EXPECT_FALSE(TextToFloat("", f));
  EXPECT_TRUE(TextToFloat("+2", f));
  EXPECT_EQ(f, 2.0f);
}

TEST(FloatText, DisplayMasks) {
  struct Case {
    const char* mask;
    float v;
    const char* text;
  };
  // A mask has up to three ';' sections, for positive, negative and zero. A minus in the exponent
  // part shows a sign only for negative exponents, as 25 giving 2.5E1 shows. '#' drops
  // insignificant zeros, so 0 under "#" prints nothing. A mask with four sections falls back to
  // plain text.
  const Case cases[] = {
      {"####0.00", 3.3326f, "3.33"},
      {"####0.00", 0.0f, "0.00"},
      {"####0.00", -12.5f, "-12.50"},
      {"####0.00", 123456.7f, "123456.70"},  // digits the mask has no place for go to its first place
      {"0.##", 5.0f, "5"},                   // no point without a digit after it
      {"0.##", 5.25f, "5.25"},
      {"000", 7.0f, "007"},
      {"#,##0.0", 1234.56f, "1234.6"},  // "," writes no separator
      {"0.00E+00", 1234.5f, "1.23E+03"},
      {"0.0E-00", 0.00126f, "1.3E-03"},
      {"0.0E-0", 25.0f, "2.5E1"},
      {"0.0 'кПа'", 1.25f, "1.2 кПа"},  // ties to even
      {"\"t=\"0", 21.6f, "t=22"},
      {"0.0;(0.0);'ноль'", -2.0f, "(2.0)"},
      {"0.0;(0.0);'ноль'", 0.0f, "ноль"},
      {"0.0;;", -2.0f, "-2.0"},  // an empty section is the first one's
      {"#", 0.0f, ""},
      {"", 2.5f, "2.5"},  // empty or unreadable: the plain text
      {"0.0.0", 2.5f, "2.5"},
      {"'open", 2.5f, "2.5"},
      {"0;0;0;0", 2.5f, "2.5"},
      {"0.00", std::numeric_limits<float>::infinity(), "INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatMask(c.mask, c.v), c.text) << c.mask << " " << c.v;
}
