/*
 * Tests the text listing writer. Pairs are buffered until a flush and then wrapped at break
 * characters, with quoted strings closed and reopened at each cut. Keys are aligned within a group
 * between blank lines, and characters are converted to the single-byte code page. A full project
 * listing is compared with a golden file and checked for encoding and CR LF line ends, and an
 * unwritable path raises an error. A test block type that writes its own text is registered once.
 */
#include "apps/designer/core/text_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "designer_fixture.h"
#include "kolt/block/fbstring.h"
#include "support/golden.h"
#include "vante/codepage.h"
#include "vante/stream.h"

namespace designertest {
namespace {

using designer::TSaveText;
using kolt_test::TTestFB;

// A test block whose type adds text of its own, lines or a single line by its byte field.
constexpr uint16_t kTextSub = 231;
class TTextFB : public TTestFB {
public:
  TTextFB(uint8_t agr, uint16_t pos) : TTestFB(agr, pos) { SubType = kTextSub; }
  // A nonzero ByteVal gives one line ending in n. Zero gives three lines with an empty one in the
  // middle.
  void ExportText(int n, std::string& text) override {
    text = ByteVal ? "Одна строка контроллера " + std::to_string(n)
                   : "Первая строка\r\n\r\nТретья строка после пустой\r\n";
  }
};

// Registers the type once per process, after checking that the subtype is free.
void RegisterTextType() {
  static bool done = false;
  if (done) return;
  done = true;
  ASSERT_EQ(FindFbClass(kolt_test::kTestBase, kTextSub, 0), nullptr);
  static TFbClassRec rec{&CreateFbOf<TTextFB>, kolt_test::kTestBase, kTextSub, 0, 0, nullptr};
  RegisterFbClass(rec);
}

// Flushes buffered pairs and converts each line from the code page to UTF-8, so the expected lines
// can be written as UTF-8 literals.
std::vector<std::string> Lines(TSaveText& t) {
  t.Flush();
  std::vector<std::string> out;
  for (const std::string& l : t.Lines()) out.push_back(vante::Cp1251ToUtf8(l));
  return out;
}

// Key "K" at no indentation: the prefix "K = " leaves 56 characters for the value.
struct WrapCase {
  const char* what;
  std::string value;
  std::vector<std::string> lines;
};

TEST(TextExportWrap, ValuesAreCutAfterBreakCharactersAndQuotesAreClosed) {
  // Continuation lines are indented by four spaces.
  const std::string pad(4, ' ');
  // Each line holds 60 characters of key prefix and value. The quoted case cuts 56 characters as
  // the quote plus 55 x, closes the quote past the width, and reopens it on the next line.
  const std::vector<WrapCase> cases = {
      {"exactly the room left", std::string(56, 'a'), {"K = " + std::string(56, 'a')}},
      {"one more character cuts hard without a break character",
       std::string(57, 'a'),
       {"K = " + std::string(56, 'a'), pad + "a"}},
      {"cut after the last break character",
       std::string(40, 'a') + "," + std::string(10, 'b') + " " + std::string(10, 'c'),
       {"K = " + std::string(40, 'a') + "," + std::string(10, 'b') + " ", pad + std::string(10, 'c')}},
      {"every break character counts",
       std::string(50, 'a') + "|" + std::string(10, 'b'),
       {"K = " + std::string(50, 'a') + "|", pad + std::string(10, 'b')}},
      {"a quoted string wrapped inside closes and reopens its quotes",
       "'" + std::string(60, 'x') + " " + std::string(60, 'y') + "'",
       {"K = '" + std::string(55, 'x') + "'", pad + "'" + std::string(5, 'x') + " '",
        pad + "'" + std::string(55, 'y') + "'", pad + "'" + std::string(5, 'y') + "'"}},
  };
  for (const WrapCase& c : cases) {
    TSaveText t;
    t.AddPair("K", c.value);
    EXPECT_EQ(Lines(t), c.lines) << c.what;
  }
}

TEST(TextExportWrap, KeysBetweenBlankLinesAlignAndLongKeysKeepTheirValueWhole) {
  TSaveText t;
  t.AddPair(".Name", "n");
  // Indent flushes the pending pair before deeper pairs, so ".Name" is not aligned with them. The
  // three-space indent then applies to A, Longer and B.
  t.Indent();  // flushes ".Name" alone
  t.AddPair("A", "1");
  t.AddPair("Longer", "2");
  t.BlankLine();
  t.AddPair("B", "3");
  EXPECT_EQ(Lines(t),
            (std::vector<std::string>{".Name = n", "   A      = 1", "   Longer = 2", "", "   B = 3"}));

  // No room at all after the key: the value still appears whole, one character per part.
  TSaveText w;
  // A 70-character key leaves no room for the value on the line.
  const std::string key(70, 'k');
  w.AddPair(key, "'ab'");
  const std::vector<std::string> lines = Lines(w);
  std::string joined;
  // Skips the key and " = " on the first line, then joins the parts. Only the characters a and b
  // must survive, in order, once spaces and quotes are removed.
  for (size_t i = 0; i < lines.size(); ++i) joined += lines[i].substr(i == 0 ? key.size() + 3 : 0);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, key.size() + 3), key + " = ");
  std::string kept;
  for (char c : joined)
    if (c != ' ' && c != '\'') kept += c;
  EXPECT_EQ(kept, "ab");
}

class TextExport : public DesignerProject {};

TEST_F(TextExport, ListingOfAFixtureMatchesItsGoldenFile) {
  RegisterTextType();
  TDevice* k1 = build.Device(1, "Печь");
  k1->Comment = "Вращающаяся печь №1";
  TAgr* a1 = build.Agr(k1, 1, "Горелка", 4);
  // The empty third group name checks how blank groups are written.
  a1->Groups = {"<Остальные ФБ>", "Насосы 'главные'", ""};
  auto* p = build.Block<TTestFB>(k1, 1, 1, "Насос", kolt_test::kTestSub);
  p->Comment = "Насос 'подачи' топлива";
  p->Category = 1;
  p->Flags = fbOnlySU | fbSQLAllowed;
  p->SmallVal = -12;
  p->RealVal = 3.5f;
  p->BoolVal = 1;
  StrSet(p->StrVal, vante::Utf8ToCp1251("Длинная строка, которая не поместится в одну строку листинга; "
                                        "её 'кавычки' удваиваются"));
  // Index 1 holds BoolVal's state and index 5 IntVal's.
  p->FieldStates[1].Override = 1;  // BoolVal: archive set by the user
  p->FieldStates[1].Archive = 1;
  p->FieldStates[5].Override = 2;  // IntVal: send-up set by the user
  p->FieldStates[5].SendUp = 1;
  auto* q = build.Block<TTextFB>(k1, 1, 3, "Дымосос", kTextSub);
  q->Category = 2;  // an empty category name is not written
  p->Ref(1) = PackRef(1, 3, 2);
  p->Ref(3) = PackRef(1, 3, 0);
  q->Ref(2) = PackRef(1, 1, 7);
  TAgr* a3 = build.Agr(k1, 3, "Хвост", 2);
  a3->Groups.clear();
  auto* r = build.Block<TTextFB>(k1, 3, 2, "Один", kTextSub);
  r->ByteVal = 1;
  r->Category = 5;  // no category list: the index
  TDevice* k4 = build.Device(4, "Склад");
  build.Agr(k4, 1, "Пусто", 1);

  const std::string file = File("listing.txt");
  designer::SaveProjectAsText(file);
  const std::string bytes = testsupport::ReadGoldenFile(file);
  EXPECT_TRUE(testsupport::ExpectGoldenFile(
      std::filesystem::path(KEST_TEST_DATA) / "designer" / "project_listing.txt", bytes));
  // Windows-1251 with CR LF between lines and none after the last, which is the second empty line after
  // the last block.
  EXPECT_NE(bytes.find(vante::Utf8ToCp1251("Печь")), std::string::npos);
  // The UTF-8 bytes of the name are absent, so the file holds only the code page form.
  EXPECT_EQ(bytes.find("Печь"), std::string::npos) << "no UTF-8";
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      ++lf;
      if (i > 0 && bytes[i - 1] == '\r') ++crlf;
    }
  // Every LF is preceded by a CR.
  EXPECT_EQ(lf, crlf);
  EXPECT_EQ(bytes.substr(bytes.size() - 9), ".1.0)\r\n\r\n");
}

TEST_F(TextExport, CharacterOutsideTheCodePageBecomesQuestionMark) {
  TSaveText t;
  // The check mark has no code page equivalent.
  t.AddPair("K", "a✓b");
  t.Flush();
  ASSERT_EQ(t.Lines().size(), 1u);
  EXPECT_EQ(t.Lines()[0], "K = a?b");
}

TEST_F(TextExport, UnwritableFileRaises) {
  build.Device(1, "K");
  // A missing folder makes the file impossible to create, so EZul is thrown.
  EXPECT_THROW(designer::SaveProjectAsText(File("no/such/folder/x.txt")), vante::EZul);
}

}  // namespace
}  // namespace designertest
