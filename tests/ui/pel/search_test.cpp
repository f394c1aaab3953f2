/*
 * Checks column search on the shared grid fixture: prefix and substring matching with wrap-around,
 * the warnings given when the typed value can't be prepared, date and time intervals, the search
 * dialog with its history, and where histories are stored. SetUp loads five objects whose text
 * equals their name and gives four of them times around 1 May 2026, so date searches have rows
 * just before, inside and at the ends of a day. Each ui.Expect is set before the call whose
 * message it awaits.
 */
#include <gtest/gtest.h>

#include "gridfixture.h"
#include "ui/pel/search.h"
#include "vante/inistore.h"

using namespace pel;
using namespace peltest;

namespace {

struct SearchTest : GridFixture {
  void SetUp() override {
    GridFixture::SetUp();
    const double day = vante::EncodeDate(2026, 5, 1);
    std::vector<Row> r = {R("abc", 1), R("Печь", 2), R("xab", 3), R("ABD", 4), R("мельница", 5)};
    // Object 0 is at 23:00 on 30.04, object 1 at 10:15 on 01.05, object 2 exactly at midnight of
    // 02.05 and object 3 at 10:15:30 on 03.05; object 4's time isn't set here.
    r[0].when = day - 1 + vante::EncodeTime(23, 0, 0, 0);
    r[1].when = day + vante::EncodeTime(10, 15, 0, 0);
    r[2].when = day + 1;  // the next midnight
    r[3].when = day + 2 + vante::EncodeTime(10, 15, 30, 0);
    for (auto& x : r) x.text = x.name;
    Load(r);
  }
};

}  // namespace

TEST_F(SearchTest, PrefixSubstringAndWrap) {
  grid.MoveToCell(0, 0);
  // The search leaves the current object 0 first, so "ab" first matches "ABD" by prefix regardless
  // of case, and FindNext then wraps round to object 0.
  EXPECT_TRUE(Col(cName).Search("ab", false, true));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 3);  // the current cell is left first
  EXPECT_TRUE(Col(cName).FindNext());
  EXPECT_EQ(grid.GetCurrentObjIndex(), 0);  // wrapped
  grid.MoveToCell(0, 0);
  EXPECT_TRUE(Col(cName).Search("пе", false, true));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 1);
  ui.Expect(MsgKind::Information, "Искомая строка найдена только в текущей ячейке");
  // From object 1 the only match for "печ" is the current cell itself, which returns false with
  // the information message.
  EXPECT_FALSE(Col(cName).Search("печ", false, true));
  ui.Expect(MsgKind::Information, "Искомая строка не найдена");
  // With the second argument true, "ПЕЧ" no longer matches "Печь", so this search fails with the
  // not-found message.
  EXPECT_FALSE(Col(cName).Search("ПЕЧ", true, true));
  grid.MoveToCell(0, 0);
  // The text column matches anywhere in the string, so object 2 "xab" is found.
  EXPECT_TRUE(Col(cText).Search("ab", false, true));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 2);  // contains
}

TEST_F(SearchTest, PreparationMessages) {
  grid.MoveToCell(1, 0);
  // A number column converts the typed text first; a bad number gives a warning quoting the
  // conversion error and leaves no search text for FindNext.
  ui.Expect(MsgKind::Warning, "Неверная строка для поиска \"x1\": Неверное целое число \"x1\"");
  EXPECT_FALSE(Col(cNum).Search("x1", false, true));
  EXPECT_FALSE(Col(cNum).HasSearchText());
  ui.Expect(MsgKind::Warning, "Не удалось определить значение для поиска");
  EXPECT_FALSE(Col(cNum).Search("", false, true));
  // With coTextSearch the Name column searches by text, and an empty string is refused with its
  // own warning.
  Col(cName).Options |= coTextSearch;
  ui.Expect(MsgKind::Warning, "Нельзя искать по пустой строке");
  EXPECT_FALSE(Col(cName).Search("", false, true));
}

TEST_F(SearchTest, DateIntervals) {
  grid.MoveToCell(cWhen, 4);
  // Day search from object 4: object 0 at 23:00 the day before is outside, so object 1 at 10:15 is
  // the first hit.
  EXPECT_TRUE(Col(cWhen).Search("01.05.2026", false, true));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 1);
  EXPECT_TRUE(Col(cWhen).FindNext());
  EXPECT_EQ(grid.GetCurrentObjIndex(), 2);  // the next midnight is included
  // A time alone is taken on the current row's date: 10:15 of 03.05 matches object 3 only.
  grid.MoveToCell(cWhen, 3);
  ui.Expect(MsgKind::Information, "Искомая строка найдена только в текущей ячейке");
  // "10:15" spans 10:15:00 to 10:15:59.999 on 03.05, so it matches object 3 at 10:15:30; that is
  // the current row, so the result is false.
  EXPECT_FALSE(Col(cWhen).Search("10:15", false, true));
  grid.MoveToCell(cWhen, 0);  // 30.04: no 10:15 that day
  ui.Expect(MsgKind::Information, "Искомая строка не найдена");
  EXPECT_FALSE(Col(cWhen).Search("10:15", false, true));
  TDateTime a, b;
  // A lone hour spans the whole hour, down to its last millisecond.
  ParseDateTimeInterval("10", a, b);
  EXPECT_DOUBLE_EQ(a, vante::EncodeTime(10, 0, 0, 0));
  EXPECT_DOUBLE_EQ(b, vante::EncodeTime(10, 59, 59, 999));
  // The year not typed comes out as 2026 with this fixture, and 2PM reads as 14:00.
  ParseDateTimeInterval("1.5 2PM", a, b);
  EXPECT_DOUBLE_EQ(a, vante::EncodeDate(2026, 5, 1) + vante::EncodeTime(14, 0, 0, 0));
  EXPECT_THROW(ParseDateTimeInterval("soon", a, b), EConvertError);
}

TEST_F(SearchTest, DialogAndHistory) {
  grid.MoveToCell(0, 0);
  ui.ExpectDialog([](DialogState& st) {
    EXPECT_EQ(st.caption, "Поиск: Name");
    EXPECT_TRUE(st.checks[0].visible);
    st.comboText = "мель";
    return DialogResult::Ok;
  });
  // OK runs the search with the combo text, finds "мельница", and puts that text at the front of
  // the column's history.
  EXPECT_TRUE(Col(cName).ShowSearchDialog(""));
  EXPECT_EQ(grid.GetCurrentObjIndex(), 4);
  EXPECT_EQ(Col(cName).GetSearchStatus().History.front(), "мель");
  ui.ExpectDialog([](DialogState& st) {
    EXPECT_FALSE(st.checks[0].visible);  // no case box for numbers
    return DialogResult::Cancel;
  });
  EXPECT_FALSE(Col(cNum).ShowSearchDialog("3"));
  TSearchStatus& s = Col(cName).GetSearchStatus();
  // Twelve entries plus a repeat of h5: the history keeps ten, with the re-added h5 at the front.
  for (int i = 0; i < 12; ++i) s.AddHistory("h" + std::to_string(i));
  s.AddHistory("h5");
  EXPECT_EQ(s.History.size(), 10u);
  EXPECT_EQ(s.History.front(), "h5");
}

TEST_F(SearchTest, HistoriesGoWhereTheOwnerSays) {
  const auto dir = TempDir();
  const std::string path = (dir / "hist.ini").string();
  std::vector<std::string> sections;
  // The handler supplies the ini store and rewrites the section; it receives "Searchs" for search
  // history and "Filters" for filter history, and both end up under Hist\<section>\Name in the
  // same file.
  grid.OnGetHistoryIni = [&](TColumnData* col, std::unique_ptr<vante::IniStore>& ini, std::string& section) {
    ini = std::make_unique<vante::IniFile>(path);
    sections.push_back(section);
    section = "Hist\\" + section + "\\" + col->Ident;
  };
  grid.MoveToCell(0, 0);
  ui.ExpectDialog([](DialogState& st) {
    st.comboText = "xa";
    return DialogResult::Ok;
  });
  // Running the search saves "xa" as SearchHistory0; the filter's history is written by the
  // SaveHistory call below.
  Col(cName).ShowSearchDialog("");
  auto* f = static_cast<TGridStringFilter*>(Col(cName).GetFilter());
  f->AddHistory("ab");
  f->SaveHistory();
  vante::IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Hist\\Searchs\\Name", "SearchHistory0", ""), "xa");
  EXPECT_EQ(ini.ReadString("Hist\\Filters\\Name", "FilterHistory0", ""), "ab");
  EXPECT_EQ(sections.front(), "Searchs");
  EXPECT_EQ(sections.back(), "Filters");
  std::filesystem::remove_all(dir);
}
