/*
 * Tests the column filters of the list grid: ranges over integers, integer pairs, hex and doubles,
 * prefix and substring string filters, enumerations and date-time bounds, their edit dialogs, and
 * saving them to and loading them from ini files. Each test loads the six rows of Values() and
 * takes a column's filter with GetFilter, sets it up, switches it on and reads the visible names
 * back to see which rows passed. Dialog answers are queued on the fake UI as functions, and any
 * message a dialog's validation shows must be queued with Expect before the call that opens it.
 * The ini test compares each saved file with a golden copy and checks that loading it and saving
 * again yields the same bytes.
 */
#include <gtest/gtest.h>

#include "gridfixture.h"
#include "ui/pel/forms.h"
#include "vante/inistore.h"

using namespace pel;
using namespace peltest;

using FilterTest = GridFixture;

namespace {

std::vector<Row> Values() {
  std::vector<Row> r;
  // A negative first leaves the pair null, giving the row an empty pair; otherwise first goes in
  // the low 16 bits and second in the high 16.
  auto row = [&](std::string name, int32_t num, int first, int second, uint32_t kind) {
    Row x = GridFixture::R(std::move(name), num);
    if (first >= 0) {
      x.pairNull = false;
      x.pair = static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 16);
    }
    x.kind = kind;
    // The long-string column holds each name behind an "x", so a substring match finds letters a
    // prefix match on the name would not.
    x.text = "x" + x.name;
    return x;
  };
  // The second half 0xFFFF is the largest a pair can hold.
  r.push_back(row("ABC", 3, 9, 0xFFFF, 1));
  r.push_back(row("abx", 4, 9, 5, 2));
  r.push_back(row("xab", 5, 9, 7, 3));
  r.push_back(row("", 6, 9, 8, 0));
  r.push_back(row("Печь", -3, 10, 1, 1));
  // The only row with a null pair, so only ShowEmpty lets it through a pair range.
  r.push_back(row("печка", -1, -1, 0, 2));
  return r;
}

}  // namespace

TEST_F(FilterTest, RangesOnNumbersAndPairs) {
  Load(Values());
  auto* f = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  struct Case {
    std::string text;
    bool invert, showEmpty;
    std::vector<std::string> names;
  } cases[] = {
      {"3-5", false, false, {"ABC", "abx", "xab"}}, {"3-5", true, false, {"", "Печь", "печка"}},
      {"5-3", false, false, {"ABC", "abx", "xab"}}, {"-3--1", false, false, {"Печь", "печка"}},
      {"-1,6", false, false, {"", "печка"}},
  };
  for (const Case& c : cases) {
    f->SetText(c.text);
    f->Invert = c.invert;
    f->ShowEmpty = c.showEmpty;
    // Switching off and on again makes the filter run with the new text and flags.
    f->SetActive(false);
    f->SetActive(true);
    EXPECT_EQ(Names(), c.names) << c.text;
  }
  f->SetText("5-3");
  // Reading the text back gives bounds in ascending order.
  EXPECT_EQ(f->GetText(), "3-5");
  try {
    f->SetText("1,a-3");
    FAIL();
  } catch (const ERangeFilterError& e) {
    // The message names only the piece that failed; "1" before the comma parsed.
    EXPECT_STREQ(e.what(), "Неверно задан диапазон a-3");
  }
  f->SetActive(false);

  auto* p = static_cast<TGridRangeFilter*>(Col(cPair).GetFilter());
  p->SetText("9");
  p->SetActive(true);
  // A bare 9 takes every pair whose first half is 9, whatever the second half, even 9.65535.
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC", "abx", "xab", ""}));
  p->SetText("9.5-9.7");
  p->Refresh();
  // Pair text 9.5 means first 9 and second 5, so 9.5-9.7 matches abx (9.5) and xab (9.7).
  EXPECT_EQ(Names(), (std::vector<std::string>{"abx", "xab"}));
  p->ShowEmpty = true;
  p->Refresh();
  // ShowEmpty adds the row whose pair is null.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abx", "xab", "печка"}));
  // A bound 9 and a bound 9.5 differ: the text keeps both, so reading it back narrows the same way.
  p->SetText("9-9.5");
  EXPECT_EQ(p->GetText(), "9-9.05");
  // Feeding the printed text back in must keep the same bounds.
  p->SetText(p->GetText());
  p->ShowEmpty = false;
  p->Refresh();
  EXPECT_EQ(Names(), (std::vector<std::string>{"abx"}));  // 9.00 .. 9.05; a bare 9 sorts after them here
}

TEST_F(FilterTest, DoubleRangeAlwaysUsesThePoint) {
  Load(Values());
  const double vals[] = {5.2, 5.3, 5.4, 5.5, 5.6, -2};
  // Assigns 5.2 to 5.6 to the first five rows in order and -2 to the sixth.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].val = vals[i];
  auto* f = static_cast<TGridRangeFilter*>(Col(cVal).GetFilter());
  f->SetText("5.3-5.5, -3--1");
  f->SetActive(true);
  // Both bounds are inclusive: 5.3 to 5.5 gives abx, xab and the unnamed row, and -3 to -1 adds
  // печка (-2).
  EXPECT_EQ(Names(), (std::vector<std::string>{"abx", "xab", "", "печка"}));
  // Blanks after a comma are dropped from the normalized text.
  EXPECT_EQ(f->GetText(), "5.3-5.5,-3--1");
  // Anything left after the number makes the whole text invalid.
  EXPECT_THROW(f->SetText("5.3x"), ERangeFilterError);
}

TEST_F(FilterTest, StringsAndLongStrings) {
  Load(Values());
  auto* s = static_cast<TGridStringFilter*>(Col(cName).GetFilter());
  s->SetText("ab");
  s->SetActive(true);
  // A prefix match that ignores case: "ab" takes ABC and abx but not xab.
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC", "abx"}));
  s->SetText("ПЕЧ");
  s->Refresh();
  // Case folding also works for Cyrillic letters.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Печь", "печка"}));
  s->ShowAllNotEmpty = true;
  s->ShowEmpty = true;
  s->Refresh();
  // Non-empty and empty rows together are every row.
  EXPECT_EQ(grid.VisibleCount(), 6);
  s->SetActive(false);
  auto* l = static_cast<TGridStringFilter*>(Col(cText).GetFilter());
  l->SetText("ab");
  l->SetActive(true);
  // On the long-string column the match is a substring one: xABC, xabx and xxab all contain "ab".
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC", "abx", "xab"}));
}

TEST_F(FilterTest, EnumerationDialogSwitchesOffWhenNothingHides) {
  Load(Values());
  auto* f = static_cast<TGridEnumFilter*>(Col(cKind).GetFilter());
  ui.ExpectDialog([](DialogState& st) {
    EXPECT_EQ(st.caption, "Редактирование фильтра: Kind");
    // Entries moved to list 0 stay visible; only kind 1 does here, which keeps ABC and Печь.
    for (DialogEntry& e : st.entries) e.list = e.text == "Вкл" ? 0 : 1;
    return DialogResult::Ok;
  });
  f->Execute();
  EXPECT_TRUE(f->Active());
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC", "Печь"}));
  EXPECT_EQ(f->Description(), "Вкл");
  ui.ExpectDialog([](DialogState& st) {
    // Every value in list 0 plus the first check box leaves nothing to hide, so Execute switches
    // the filter off.
    for (DialogEntry& e : st.entries) e.list = 0;
    st.checks[0].checked = true;
    return DialogResult::Ok;
  });
  f->Execute();
  EXPECT_FALSE(f->Active());
  // Abort changes nothing, and the filter stays off.
  ui.ExpectDialog([](DialogState&) { return DialogResult::Abort; });
  f->Execute();
  EXPECT_FALSE(f->Active());
}

TEST_F(FilterTest, RangeDialogKeepsOpenOnABadText) {
  Load(Values());
  auto* f = static_cast<TGridRangeFilter*>(Col(cNum).GetFilter());
  // Queued first because validation asks this question while the dialog is still open.
  ui.Expect(MsgKind::Error, "Неверно задан диапазон q");
  ui.ExpectDialog([](DialogState& st) {
    EXPECT_EQ(st.labels[1], "(например: 1,3-5,20-46,99)");
    st.comboText = "q";
    return DialogResult::Ok;  // validation fails: the fake reports Cancel, like a dialog left by Cancel
  });
  f->Execute();
  // The dialog ended as Cancel, so the bad text never switched the filter on.
  EXPECT_FALSE(f->Active());
  ui.ExpectDialog([](DialogState& st) {
    st.comboText = "4, 6";
    return DialogResult::Ok;
  });
  f->Execute();
  // 4 and 6 are the numbers of abx and the unnamed row.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abx", ""}));
  EXPECT_EQ(f->Description(), "4,6");
}

TEST_F(FilterTest, DateFilterBoundsAndDialog) {
  Load(Values());
  const double day = vante::EncodeDate(2026, 5, 1);
  rows[0].when = day + vante::EncodeTime(12, 0, 0, 0);
  // 0.5 s after the bound at midnight of 2 May, while xab is 2 s after it.
  rows[1].when = day + 1 + vante::EncodeTime(0, 0, 0, 500);
  rows[2].when = day + 1 + vante::EncodeTime(0, 0, 2, 0);
  auto* f = static_cast<TGridDateTimeFilter*>(Col(cWhen).GetFilter());
  f->HaveDateTo = true;
  f->SetDateTo(day + 1);
  f->SetActive(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ABC", "abx"}));  // up to one second after the bound
  f->HaveDateTo = false;
  f->ShowEmpty = true;
  f->Refresh();
  // With no bound left and ShowEmpty on, three rows pass and the description names only the empty
  // case.
  EXPECT_EQ(grid.VisibleCount(), 3);
  EXPECT_EQ(f->Description(), "пустые");
  // From 02.05 is later than To 01.05, so validation reports this and the dialog ends as Cancel.
  ui.Expect(MsgKind::Error, "Время ДО должно быть не меньше, чем время ОТ");
  ui.ExpectDialog([](DialogState& st) {
    st.checks[0].checked = st.checks[1].checked = true;
    st.edits = {"02.05.2026", "00:00:00", "01.05.2026", "00:00:00"};
    return DialogResult::Ok;
  });
  f->Execute();
  // A time that does not parse is reported as a warning and ends Execute with EAbort, unlike a
  // failed validation.
  ui.Expect(MsgKind::Warning, "Неверное время \"25:00:00\"");
  ui.ExpectDialog([](DialogState& st) {
    st.checks[0].checked = true;
    st.edits = {"01.05.2026", "25:00:00", "01.05.2026", "00:00:00"};
    return DialogResult::Ok;
  });
  EXPECT_THROW(f->Execute(), vante::EAbort);
  ui.ExpectDialog([](DialogState& st) {
    st.checks = {DialogCheck{"от", true}, DialogCheck{"до", false}, DialogCheck{"Показывать пустые", false}};
    // Blank hour and minute fields read as zero, giving 02.05.2026 00:00:01; only xab at 00:00:02
    // is not earlier.
    st.edits = {"02.05.2026", "  :  :01", "", ""};
    return DialogResult::Ok;
  });
  f->Execute();
  EXPECT_EQ(Names(), (std::vector<std::string>{"xab"}));
  EXPECT_EQ(f->Description(), "от 02.05.2026 00:00:01 до конца");
}

// One ".flt" per filter class: the layout the page helper's filter files use (bit 2 alone).
TEST_F(FilterTest, FilterFilesMatchGolden) {
  Load(Values());
  struct Case {
    int column;
    std::string file;
    std::function<void(TGridFilter*)> set;
    // Only the date and long-enumeration files need a class other than the one of the column's
    // type.
    FilterClass cls = FilterClass::None;  // None: the class of the column's type
  } cases[] = {
      {cName, "string.flt",
       [](TGridFilter* f) {
         auto* s = static_cast<TGridStringFilter*>(f);
         // The leading and trailing blanks show in the golden file however the history stores
         // them.
         s->AddHistory("  пе ");
         s->AddHistory("ab");
         s->SetText("ab");
       }},
      {cText, "longstring.flt", [](TGridFilter* f) { static_cast<TGridStringFilter*>(f)->AddHistory("xa"); }},
      {cNum, "int.flt",
       [](TGridFilter* f) {
         auto* r = static_cast<TGridRangeFilter*>(f);
         r->SetText("-3--1,5");
         r->AddHistory(r->GetText());
         r->Invert = true;
       }},
      {cPair, "intpair.flt",
       [](TGridFilter* f) {
         auto* r = static_cast<TGridRangeFilter*>(f);
         r->SetText("9-9.5");
         r->AddHistory(r->GetText());
       }},
      {cHex, "hex.flt",
       [](TGridFilter* f) {
         auto* r = static_cast<TGridRangeFilter*>(f);
         r->SetText("8-0A,F0-FF");
         r->AddHistory(r->GetText());
       }},
      {cVal, "double.flt",
       [](TGridFilter* f) {
         auto* r = static_cast<TGridRangeFilter*>(f);
         r->SetText("3.14159,5.3-5.5");
         r->AddHistory(r->GetText());
       }},
      {cKind, "enum.flt",
       [](TGridFilter* f) {
         auto* e = static_cast<TCustomEnumFilter*>(f);
         e->Selected = {1, 3};
         e->AddHistory("Вкл,Авто");
       }},
      {cWhen, "datetime.flt",
       [](TGridFilter* f) {
         auto* d = static_cast<TGridDateTimeFilter*>(f);
         d->HaveDateFrom = true;
         d->DateFrom = vante::EncodeDate(2026, 5, 1) + vante::EncodeTime(8, 30, 0, 0);
       }},
      {cWhen, "date.flt",
       [](TGridFilter* f) {
         auto* d = static_cast<TGridDateTimeFilter*>(f);
         d->HaveDateTo = true;
         d->SetDateTo(vante::EncodeDate(2026, 5, 2));
       },
       FilterClass::Date},
      {cKind, "longenum.flt",
       [](TGridFilter* f) {
         auto* e = static_cast<TCustomEnumFilter*>(f);
         e->Selected = {2};
         e->AddHistory("Выкл");
       },
       FilterClass::LongEnum},
  };
  const auto dir = TempDir();
  for (const Case& c : cases) {
    if (c.cls != FilterClass::None) Col(c.column).SetFilterClass(c.cls);
    TGridFilter* f = Col(c.column).GetFilter();
    c.set(f);
    // Every filter except the long-string one saves ShowEmpty switched on.
    f->ShowEmpty = c.column != cText;
    f->SetActive(true);
    const std::string path = (dir / c.file).string();
    {
      vante::IniFile ini(path);
      grid.SaveSettings(ini, "Filter", gsFilters);
      ini.Flush();
    }
    ExpectGolden(ReadFile(path), c.file);
    f->SetActive(false);
    // Reading it back switches the filter on again with the same state.
    vante::IniFile ini(path);
    grid.LoadSettings(ini, "Filter", gsFilters);
    EXPECT_TRUE(f->Active()) << c.file;
    // Saving the loaded state into a second file must give exactly the bytes read back from the
    // first.
    vante::IniFile again((dir / ("re_" + c.file)).string());
    grid.SaveSettings(again, "Filter", gsFilters);
    EXPECT_EQ(again.Encode(), ReadFile(path)) << c.file;
    f->SetActive(false);
    Col(c.column).SetFilterClass(FilterClass::None);  // the next file holds only its own filter
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(FilterTest, HostileCountsAreCapped) {
  Load(Values());
  vante::IniFile ini((TempDir() / "x.flt").string());
  // Both counts claim two billion entries while only Value0 exists.
  ini.Decode(
      "[Filter\\Filters\\Kind]\r\nFilterHistoryCount=2000000000\r\nCount=2000000000\r\nValue0=2\r\nActive="
      "1\r\n");
  grid.LoadSettings(ini, "Filter", gsFilters);
  auto* e = static_cast<TCustomEnumFilter*>(Col(cKind).ExistingFilter());
  ASSERT_NE(e, nullptr);
  // A huge Count must not make Selected grow past five entries, and the one stored value survives.
  EXPECT_LE(e->Selected.size(), 5u);
  EXPECT_EQ(e->Selected.front(), 2);
  // FilterHistoryCount with no history entries yields an empty history.
  EXPECT_TRUE(e->History.empty());
  std::filesystem::remove_all(TempDir());
}

TEST_F(FilterTest, SetEditorAndGroupValue) {
  std::vector<int> set = {1};
  ui.ExpectDialog([](DialogState& st) {
    EXPECT_EQ(st.listCaptions[0], "Включить");
    // List 0 is the included list, so indexes 2 and above make the new set {2, 3}.
    for (DialogEntry& e : st.entries) e.list = e.index >= 2 ? 0 : 1;
    return DialogResult::Ok;
  });
  EXPECT_TRUE(EditValueSet(ui, Col(cKind), set));
  EXPECT_EQ(set, (std::vector<int>{2, 3}));
  ui.ExpectDialog([](DialogState&) { return DialogResult::Abort; });
  // Abort still returns true and empties the set.
  EXPECT_TRUE(EditValueSet(ui, Col(cKind), set));
  EXPECT_TRUE(set.empty());
  std::string v = "1";
  ui.ExpectDialog([](DialogState& st) {
    st.comboText = "7";
    return DialogResult::Ok;
  });
  // The combo accepts a value that is not among the offered choices.
  EXPECT_TRUE(AskGroupValue(ui, {"1", "2"}, v));
  EXPECT_EQ(v, "7");
}
