/*
 * Checks pasting rows into a list grid from the clipboard or from files, and writing rows out.
 * Each PasteCase gives a kind, the pasted text, an optional setup, the questions FakeUi should see
 * with their answers, and a check on the fixture's rows and write count; kind 1 goes through the
 * clipboard, other kinds through a file in the 1251 code page. Further tests cover the decimal
 * comma, paste refused without editing, undo after writes, and files compared to golden bytes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tabfixture.h"
#include "vante/codepage.h"
#include "vante/floattext.h"

using namespace pel;
using namespace peltest;

namespace {

struct PasteCase {
  const char* name;
  int kind;
  std::string text;
  std::function<void(TabFixture&)> setup;
  std::vector<FakeUi::Question> questions;
  std::function<void(TabFixture&)> check;
};

// Three objects a, b, c with Num 1 to 3; c has an empty last field.
std::vector<TabRow> Three() { return {{"a", 1, 0.5, 1, "x"}, {"b", 2, 1.5, 2, "y"}, {"c", 3, 2.5, 0, ""}}; }

// Removes the key flag from Name.
void NoKey(TabFixture& f) { f.Col(TabFixture::cName).Options &= ~coKeyColumn; }
void Adding(TabFixture& f) { f.AllowAdding(); }

// Each case runs on Three() with editing on; a setup, if given, changes the fixture before the
// paste.
const PasteCase kCases[] = {
    {"GridIntoItself", 1, "", nullptr, {}, [](TabFixture& f) { EXPECT_EQ(f.writes, 0); }},
    {"UnknownHeaderNo",
     1,
     "Name\tX\r\na\t5\r\n",
     nullptr,
     {{MsgKind::Warning, "Колонки \"X\" в таблице отсутствуют. Выполнить вставку по колонкам \"Name\"?",
       mbNo}},
     [](TabFixture& f) { EXPECT_EQ(f.writes, 0); }},
    {"SameKeyTwiceLastWins",
     1,
     "Name\tNum\r\nb\t7\r\nb\t8\r\n",
     nullptr,
     {},
     [](TabFixture& f) {
       // The second line for key b overwrites the first, and each line is written.
       EXPECT_EQ(f.rows[1].num, 8);
       EXPECT_EQ(f.writes, 2);
     }},
    {"NoKeyNoAdding",
     1,
     "Num\r\n5\r\n",
     NoKey,
     {{MsgKind::Warning,
       "Вставка невозможна, потому что добавление строк запрещено, а замена невозможна из-за отсутствия "
       "ключевых "
       "колонок",
       mbCancel}},
     [](TabFixture& f) { EXPECT_EQ(f.writes, 0); }},
    {"NoKeyWithAddingAppends",
     1,
     "Num\r\n5\r\n6\r\n",
     [](TabFixture& f) { NoKey(f), Adding(f); },
     {},
     [](TabFixture& f) {
       // Without a key each line appends a row after the three.
       ASSERT_EQ(f.rows.size(), 5u);
       EXPECT_EQ(f.rows[3].num, 5);
       EXPECT_EQ(f.rows[4].num, 6);
     }},
    {"TabTextAsKind2",
     2,
     "Name\tNum\r\na\t5\r\n",
     nullptr,
     {{MsgKind::Warning,
       "Вы выбрали разделитель <;>, а анализ показал, что разделитель <Tab>. Сменить разделитель на <Tab>?",
       mbYes}},
     [](TabFixture& f) { EXPECT_EQ(f.rows[0].num, 5); }},
    {"EmptyLastFieldClears",
     2,
     "Name;Num;Note\r\na;4;\r\n",
     nullptr,
     {},
     [](TabFixture& f) {
       // The empty last field clears Note.
       EXPECT_EQ(f.rows[0].num, 4);
       EXPECT_EQ(f.rows[0].note, "");
     }},
    {"LineWithoutKeyFieldIsAdded",
     2,
     "Num;Name\r\n7\r\n",
     Adding,
     {},
     [](TabFixture& f) {
       // The line lacks the Name field, so it has no key and becomes a new row when adding is
       // allowed.
       ASSERT_EQ(f.rows.size(), 4u);
       EXPECT_EQ(f.rows[3].num, 7);
       EXPECT_EQ(f.rows[0].num, 1);  // not the object that sorts first
     }},
    {"LineWithoutKeyFieldIsSkipped",
     2,
     "Num;Name\r\n7\r\n",
     nullptr,
     {{MsgKind::Warning, "Пропушено 1 строк из-за невозможности добавления строк в таблицу", mbOk}},
     [](TabFixture& f) { EXPECT_EQ(f.writes, 0); }},
    {"BlankMiddleLine",
     2,
     "Name;Num\r\na;4\r\n\r\nb;5\r\n",
     Adding,
     {},
     [](TabFixture& f) {
       // The blank line is skipped, not added as an empty row, and a, b are updated in place.
       EXPECT_EQ(f.rows.size(), 3u);
       EXPECT_EQ(f.rows[0].num, 4);
       EXPECT_EQ(f.rows[1].num, 5);
     }},
    {"BadValueNoKeepsEarlierLines",
     2,
     "Name;Num\r\na;4\r\nb;zz\r\nc;9\r\n",
     nullptr,
     {{MsgKind::Error,
       "Неверное значение (zz) в колонке \"Num\" строки <b>: Неверное целое число \"zz\". Продолжать?",
       mbNo}},
     [](TabFixture& f) {
       // Answering No at b's bad value stops the paste: a keeps its update, b and c their old Num.
       EXPECT_EQ(f.rows[0].num, 4);
       EXPECT_EQ(f.rows[1].num, 2);
       EXPECT_EQ(f.rows[2].num, 3);
     }},
    {"KeyWithoutRegardToCase",
     2,
     "Name;Num\r\nЁЖ;6\r\n",
     [](TabFixture& f) { f.rows[2].name = "ёж"; },
     {},
     [](TabFixture& f) { EXPECT_EQ(f.rows[2].num, 6); }},
    {"ShortLineMatchesOnItsKey",
     2,
     "Num;Name;Note\r\n8;c\r\n",
     nullptr,
     {},
     [](TabFixture& f) {
       // The line ends before Note but still matches c by its key, making one write.
       EXPECT_EQ(f.rows[2].num, 8);
       EXPECT_EQ(f.writes, 1);
     }},
    {"DecimalCommaOfKind2",
     2,
     "Name;Val\r\na;1,5\r\nb;\"2,25\"\r\n",
     nullptr,
     {},
     [](TabFixture& f) {
       // Kind 2 reads a decimal comma, also inside quotes.
       EXPECT_EQ(f.rows[0].val, 1.5);
       EXPECT_EQ(f.rows[1].val, 2.25);
     }},
};

// Gives TabFixture a TestBody so it can be made as a plain object inside a parameterised test.
struct PasteTest : TabFixture, ::testing::WithParamInterface<PasteCase> {
  void TestBody() override {}
};

struct PasteTable : ::testing::TestWithParam<PasteCase> {};

}  // namespace

TEST_P(PasteTable, Case) {
  const PasteCase& c = GetParam();
  // The fixture is set up and torn down by hand for each case.
  PasteTest f;
  f.SetUp();
  f.Load(Three());
  if (c.setup) c.setup(f);
  f.grid.SetEditing(true);
  // Questions are queued before the paste that asks them.
  for (const auto& q : c.questions) f.ui.Expect(q.kind, q.text, q.answer);
  std::string text = c.text;
  // Empty text means the grid's own visible rows become the pasted text.
  if (text.empty()) {
    f.grid.CopyVisibleRows();
    text = f.ui.clipboard.back();
  }
  f.ui.clipboardIn = text;
  // Kind 1 pastes the clipboard; other kinds write the text to a file in the 1251 code page and
  // paste it with that kind.
  if (c.kind == 1) {
    f.grid.PasteRows();
  } else {
    const auto path = TempDir() / "paste.csv";
    std::ofstream(path, std::ios::binary) << vante::Utf8ToCp1251(text);
    f.grid.PasteFromFile(path.string(), c.kind);
    std::filesystem::remove_all(path.parent_path());
  }
  c.check(f);
  f.TearDown();
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Paste, PasteTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

namespace {
struct ExchangeTest : TabFixture {};

// A question that waits while another thread formats numbers: the kind's decimal comma is no
// program-wide setting.
class WaitingUi : public FakeUi {
public:
  std::string printedMeanwhile;
  using FakeUi::Ask;
  int Ask(MsgKind kind, const std::string& text, int buttons) override {
    // Formats 1.5 on another thread while the paste waits on the question.
    std::thread t([this] { printedMeanwhile = vante::DoubleToText(1.5); });
    t.join();
    return FakeUi::Ask(kind, text, buttons);
  }
};
}  // namespace

TEST_F(ExchangeTest, DecimalCommaIsNoGlobalState) {
  WaitingUi wui;
  grid.SetUi(&wui);
  Load({{"a", 1, 0.5, 1, "x"}});
  grid.SetEditing(true);
  wui.Expect(MsgKind::Warning,
             "Колонки \"Z\" в таблице отсутствуют. Выполнить вставку по колонкам \"Name\", \"Val\"?", mbYes);
  // Z is no column; Yes pastes by Name and Val, reading 1,5 with kind 2's decimal comma.
  grid.PasteLines(2, {"Name;Val;Z", "a;1,5;q"});
  // The other thread still formats with a point.
  EXPECT_EQ(wui.printedMeanwhile, "1.5");
  EXPECT_EQ(rows[0].val, 1.5);
  // Index 1 is the first data row after the header, with Val as 1,5 and Kind 1 as its enum text.
  EXPECT_EQ(grid.GetVisibleRowsText(ExchangeFormatOf(2))[1], "a;1;1,5;Вкл;x");
}

TEST_F(ExchangeTest, RefusedWithoutEditingAndUndoClearedAfterWrites) {
  Load({{"a", 1, 0.5, 1, "x"}});
  // Without editing the paste is refused with a warning and nothing is written.
  ui.Expect(MsgKind::Warning, "Вставка невозможна, потому что редактирование таблицы запрещено", mbCancel);
  grid.PasteLines(1, {"Name\tNum", "a\t2"});
  EXPECT_EQ(writes, 0);
  grid.SetEditing(true);
  grid.SetEditText(2, Row(0), "3");
  // One edit puts one step on the undo list.
  EXPECT_EQ(grid.Undo().Count(), 1);
  grid.PasteLines(1, {"Name\tNum", "a\t3"});  // equal fields are not written
  EXPECT_EQ(grid.Undo().Count(), 1);
  grid.PasteLines(1, {"Name\tNum", "a\t4"});
  // A paste that writes clears the undo list.
  EXPECT_EQ(grid.Undo().Count(), 0);
}

TEST_F(ExchangeTest, FilesMatchGoldenBytes) {
  // Separators, quotes, a leading space, a line break and an empty row exercise each kind's
  // quoting.
  Load({{"a;b", -5, 1.25, 3, " x"},
        {"Ёлка", 0, 0, 0, "a\"b;"},
        {"c", 7, -0.5, 1, "line\r\nbreak"},
        {"", 0, 0, 0, ""}});
  // A caption with a semicolon needs quoting too.
  Col(cVal).Caption = "Значение; ед.";
  const auto dir = TempDir();
  for (int kind : {1, 2}) {
    const auto path = dir / ("rows" + std::to_string(kind));
    grid.SaveVisibleRows(path.string(), kind);
    ExpectGolden(ReadFile(path), kind == 1 ? "exchange_tab.tsv" : "exchange_semicolon.csv");
  }
  // A grid without objects writes the header and one line of empty fields.
  Load({});
  grid.SaveVisibleRows((dir / "empty").string(), 3);
  ExpectGolden(ReadFile(dir / "empty"), "exchange_empty.csv");
  // What was written pastes back unchanged.
  Load({{"a;b", -5, 1.25, 3, " x"}, {"Ёлка", 0, 0, 0, "a\"b;"}});
  grid.SetEditing(true);
  grid.SaveVisibleRows((dir / "back").string(), 2);
  // Pasting the saved kind 2 file back changes no field, so nothing is written.
  grid.PasteFromFile((dir / "back").string(), 2);
  EXPECT_EQ(writes, 0);
  std::filesystem::remove_all(dir);
}
