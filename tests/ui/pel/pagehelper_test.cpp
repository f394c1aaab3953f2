/*
 * Tests TPageHelper as attached to a list grid and an action module: dialog folders, history ini
 * sections, the objects an operation runs on, settings, filter and mark files, bound commands and
 * lookup forms. It also covers the font dialog's clients, font text, file lists for menus and the
 * recent-files list. Most tests drive the UI through FakeUi, queueing the expected questions and
 * file dialog answers before the call that shows them, then check the grid and the files written
 * to a temp folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tabfixture.h"
#include "ui/pel/filters.h"
#include "ui/pel/fontholder.h"
#include "ui/pel/pagehelper.h"
#include "vante/inistore.h"

using namespace pel;
using namespace peltest;

namespace {

struct PageHelperTest : TabFixture {
  TActionModule module;
  TPageHelper helper;
  std::filesystem::path dir;
  void SetUp() override {
    TabFixture::SetUp();
    dir = TempDir();
    helper.FormClass = "TBlockListForm";
    // Storage and program folder sit in a fresh temp folder that TearDown removes; FormClass gives
    // the section prefix, seen as BlockListForm.
    helper.StorageName = (dir / "settings.ini").string();
    helper.ProgramFolder = (dir / "prog").string();
    helper.SetGrid(&grid);
    LoadNames(5);
  }
  void TearDown() override {
    // Detached from the grid before the base fixture tears the grid down.
    helper.SetGrid(nullptr);
    std::filesystem::remove_all(dir);
    TabFixture::TearDown();
  }
  // Lets the cases give folders with backslashes, as the helper's inputs do.
  static std::string Backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
};

}  // namespace

TEST_F(PageHelperTest, FoldersOfTheFileDialogs) {
  const std::string prog = (dir / "prog").string();
  const std::string abs = (dir / "abs").string();
  // Relative folders, with or without .\, go under ProgramFolder; an absolute one is used as is, a
  // drive letter is dropped, and empty means no folder.
  const struct {
    std::string sub, want;
  } cases[] = {
      {".\\m", prog + "/m"},
      {"m\\n", prog + "/m/n"},
      {Backslashes(abs), abs},
      {"C:" + Backslashes(abs) + "\\d", abs + "/d"},
      {"", ""},
  };
  for (const auto& c : cases) {
    helper.MarkSaveSubdir = c.sub;
    EXPECT_EQ(helper.PrepareFolder(), c.want) << c.sub;
    // Each folder returned is also created on disk.
    if (!c.want.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(c.want)) << c.want;
    }
  }
  // The event takes precedence over MarkSaveSubdir.
  helper.OnGetMarkSaveSubdir = [](std::string& s) { s = "other"; };
  EXPECT_EQ(helper.PrepareFolder(), prog + "/other");
  // A folder that cannot be made leaves the dialog without one.
  std::ofstream(dir / "file") << "x";
  // Under a plain file no folder can be made, so the result is empty.
  helper.OnGetMarkSaveSubdir = [&](std::string& s) { s = Backslashes((dir / "file" / "sub").string()); };
  EXPECT_EQ(helper.PrepareFolder(), "");
}

TEST_F(PageHelperTest, HistorySectionsByMode) {
  const struct {
    int mode;
    const char* section;
  } cases[] = {{0, nullptr}, {1, "BlockListForm\\Filters\\Name"}, {2, "Filters\\Name"}};
  for (const auto& c : cases) {
    module.HistoryMode = c.mode;
    std::unique_ptr<vante::IniStore> ini;
    std::string section = "Filters";
    grid.OnGetHistoryIni(&Col(cName), ini, section);
    EXPECT_EQ(ini != nullptr, c.section != nullptr) << c.mode;
    if (c.section) {
      EXPECT_EQ(section, c.section);
    }
  }
  // In mode 1 IniSection replaces the form class prefix.
  helper.IniSection = "Own";
  module.HistoryMode = 1;
  std::unique_ptr<vante::IniStore> ini;
  std::string section = "GroupValue";
  grid.OnGetHistoryIni(&Col(cNote), ini, section);
  EXPECT_EQ(section, "Own\\GroupValue\\Note");
}

TEST_F(PageHelperTest, ObjectsOfAnOperation) {
  std::vector<TGridData> list;
  grid.MoveToCell(1, Row(0));
  // With no marks the list holds just the current object.
  ASSERT_TRUE(helper.QueryMarkList(list));
  EXPECT_EQ(list, (std::vector<TGridData>{0}));  // object 0, not nil
  grid.OnRecordObj = [](int obj, ObjClass&, TGridData& d) { d = static_cast<TGridData>(obj) * 10; };
  grid.OnIndexOfItem = [](TGridData d) { return static_cast<int>(d / 10); };
  helper.QueryMarkList(list);
  EXPECT_TRUE(list.empty());  // with owner events 0 is nil

  // With the cursor on a marked row all marked objects are used without a question: data 20 and 30
  // for rows 2 and 3.
  grid.SetRowMark(Row(2), true);
  grid.SetRowMark(Row(3), true);
  grid.MoveToCell(1, Row(2));
  helper.QueryMarkList(list);
  EXPECT_EQ(list, (std::vector<TGridData>{20, 30}));
  grid.MoveToCell(1, Row(4));
  // With the cursor on an unmarked row the helper asks; No means the current object only, Cancel
  // stops the operation.
  const std::string question =
      "Текущая ячейка не маркирована. Выполнить операцию \r\nдля маркированных ячеек или для текущей?";
  ui.Expect(MsgKind::Confirmation, question, mbNo);
  ASSERT_TRUE(helper.QueryMarkList(list));
  EXPECT_EQ(list, (std::vector<TGridData>{40}));
  EXPECT_EQ(ui.askOptions.back().title, "Подтверждение");
  EXPECT_EQ(ui.askOptions.back().disabled, 0);
  ui.Expect(MsgKind::Confirmation, question, mbCancel);
  EXPECT_FALSE(helper.QueryMarkList(list));
  // No current object: "Для текущей" is disabled.
  grid.MarkVisible();
  grid.HideMarked();
  ui.Expect(MsgKind::Confirmation, question, mbYes);
  helper.QueryMarkList(list);
  EXPECT_EQ(ui.askOptions.back().disabled, mbNo);
  EXPECT_EQ(list.size(), 4u);  // object 0 is nil here
  // Restores all rows before the next checks.
  grid.ShowAllRows();

  // An object with two marks is selected once.
  grid.ClearMarks();
  // Marks added straight to the mark list: two cells of object 1.
  grid.Marks().Add(1, 0, 0);
  grid.Marks().Add(1, 2, 0);
  std::vector<int> objs;
  helper.SelectedObjects(objs);
  EXPECT_EQ(objs, (std::vector<int>{1}));
}

TEST_F(PageHelperTest, SettingsSaveLoadAndClear) {
  int saved = 0, loaded = 0;
  // Settings go under the form class without its leading T.
  helper.OnSaveSettings = [&](vante::IniStore&, const std::string& s) {
    EXPECT_EQ(s, "BlockListForm");
    ++saved;
  };
  helper.OnLoadSettings = [&](vante::IniStore&, const std::string&) { ++loaded; };
  // Nothing is stored until SaveSettings runs.
  EXPECT_FALSE(helper.SettingsExist());
  grid.SetColWidth(2, 90);
  helper.SaveSettings();
  EXPECT_EQ(saved, 1);
  EXPECT_TRUE(helper.SettingsExist());
  grid.SetColWidth(2, 40);
  helper.LoadSettings();
  EXPECT_EQ(grid.ColWidth(2), 90);
  EXPECT_EQ(loaded, 1);
  // Clearing removes the stored settings and runs a load, so OnLoadSettings fires again but
  // OnSaveSettings does not.
  helper.ClearSettings();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(loaded, 2);
  EXPECT_FALSE(helper.SettingsExist());
}

TEST_F(PageHelperTest, FilterFileChangesOnlyTheFilters) {
  auto* f = static_cast<TGridStringFilter*>(Col(cName).GetFilter());
  f->SetText("r");
  f->AddHistory("r");
  f->SetActive(true);
  const std::string path = (dir / "names.flt").string();
  // Queued answer for the save dialog: the path and filter index 0.
  ui.fileAnswers.push_back({path, 0});
  helper.SaveFilters();
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].title, "Сохранить условия фильтрации");
  EXPECT_EQ(ui.fileRequests[0].filters[0].description, "Условия фильтрации (*.flt)");
  ExpectGolden(ReadFile(path), "page_filters.flt");
  // Width and sort change after the save; loading the filter file must leave both alone.
  f->SetActive(false);
  grid.SetColWidth(3, 77);
  grid.SetSort(cNum, false);
  helper.LoadFiltersFrom(path);
  EXPECT_TRUE(Col(cName).IsFiltered());
  EXPECT_EQ(grid.ColWidth(3), 77);
  EXPECT_EQ(grid.SortColumn(), &Col(cNum));
  EXPECT_FALSE(Col(cNum).Ascending());
}

TEST_F(PageHelperTest, BindsTheGridCommands) {
  // Binds the module's actions to this helper and sets their state.
  module.ActivateHelpers(&helper);
  EXPECT_TRUE(module.Action(ActMarkVisible).Visible());
  EXPECT_TRUE(module.Action(ActSaveSettings).Enabled());
  EXPECT_FALSE(module.Action(ActLoadSettings).Enabled());  // nothing stored yet
  EXPECT_FALSE(module.Action(ActCopyVisibleRowsToExcel).Visible());
  EXPECT_FALSE(module.Action(ActClosePage).Visible());  // not a page
  // No marks yet; the state only changes after UpdateActions.
  EXPECT_FALSE(module.Action(ActUnmarkVisible).Enabled());
  EXPECT_TRUE(module.Action(ActMarkVisible).Execute());
  module.UpdateActions();
  EXPECT_TRUE(module.Action(ActUnmarkVisible).Enabled());
  // MarkVisible marked all five rows.
  EXPECT_EQ(grid.GetMarkCount(), 5);
  EXPECT_TRUE(module.Action(ActCopyVisibleRows).Execute());
  // Copying visible rows puts one text on the clipboard.
  EXPECT_EQ(ui.clipboard.size(), 1u);
  EXPECT_EQ(module.Action(ActCancelSort).Caption(), "Отменить сортировку");
  // Mark files load through the dialog's folder and the chosen view.
  module.MarkView = 1;
  const std::string mrk = (dir / "m.mrk").string();
  // The file holds all five marks; the grid is then left with none before loading it.
  grid.SaveMarksToFile(mrk);
  grid.ClearMarks();
  grid.SetRowMark(Row(0), true);
  grid.InvertMarks();
  grid.ClearMarks();
  helper.LoadMarksFrom(mrk);
  EXPECT_TRUE(grid.ShowingOnlyMarked());
}

TEST_F(PageHelperTest, GridFilesThroughTheDialogs) {
  module.ActivateHelpers(&helper);
  const std::string path = (dir / "rows.csv").string();
  // Answer with filter index 2, the semicolon kind, as the header line below shows.
  ui.fileAnswers.push_back({path, 2});
  EXPECT_TRUE(module.Action(ActCopyVisibleRowsToFile).Execute());
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].title, "Сохранить видимые строки в файл");
  EXPECT_EQ(ui.fileRequests[0].filters.size(), 4u);
  EXPECT_EQ(ui.fileRequests[0].filters[0].description, "Со стандартным разделением (*.сsv)");
  EXPECT_EQ(ui.fileRequests[0].filters[0].mask, "*.csv");
  // The 24 characters are the header Name;Num;Val;Kind;Note and its CRLF.
  EXPECT_EQ(ReadFile(path).substr(0, 24), "Name;Num;Val;Kind;Note\r\n");
  // The file pastes back with the same kind; paste needs editing.
  std::ofstream(path, std::ios::binary) << "Name;Num\r\nr2;22\r\n";
  grid.SetEditing(true);
  // Refreshes action state so the paste action sees editing switched on.
  module.UpdateActions();
  ui.fileAnswers.push_back({path, 2});
  EXPECT_TRUE(module.Action(ActPasteFromFile).Execute());
  EXPECT_EQ(ui.fileRequests.back().title, "Вставить из файла");
  EXPECT_EQ(rows[2].num, 22);
}

TEST_F(PageHelperTest, LookupFormsAnswerOrRefuse) {
  // Current cell value handed to the lookup and changed by it.
  TCellData cur = TCellData::Int(2, cdtInt);
  Col(cNum).LookupFormClass = "TNamesForm";
  // A second tab fixture supplies the lookup grid; it is set up and torn down by hand, with
  // TestBody overridden so it can be made.
  struct Other : TabFixture {
    void TestBody() override {}
  } other;
  other.SetUp();
  other.LoadNames(6);
  TPageHelper lookup;
  lookup.SetGrid(&other.grid);
  // Replaces the global hook that runs a lookup form: it refuses when prepare fails, otherwise
  // moves the lookup grid to row 4 and accepts.
  RunLookupForm() = [&](const std::string& cls, const std::function<bool(TPageHelper&)>& prepare,
                        const std::function<void(TPageHelper&)>& accept) {
    EXPECT_EQ(cls, "TNamesForm");
    if (!prepare(lookup)) return LookupResult::Refused;
    other.grid.MoveToCell(1, other.Row(4));
    accept(lookup);
    return LookupResult::Accepted;
  };
  // Without OnSetLookup on the lookup helper prepare fails, and the refusal surfaces as an EZul
  // naming the form class.
  try {
    helper.ShowLookupForm(Col(cNum), cur, nullptr);
    FAIL();
  } catch (const vante::EZul& e) {
    EXPECT_STREQ(e.what(), "Форма TNamesForm не может быть использована в качестве справочника");
  }
  int given = -1;
  lookup.OnSetLookup = [&](TColumnData&, int& v, std::vector<int>*, bool&) { given = v; };
  std::vector<int> marked = {1, 3};
  // prepare hands the current value 2 to OnSetLookup; accept writes back the object under the
  // lookup cursor, 4.
  helper.ShowLookupForm(Col(cNum), cur, &marked);
  EXPECT_EQ(given, 2);
  EXPECT_EQ(cur.Value, 4u);
  EXPECT_EQ(marked, (std::vector<int>{1, 3}));  // the lookup grid's marks
  EXPECT_EQ(lookup.DataState(), 3);
  // The hook is global, so it is cleared before other tests run.
  RunLookupForm() = nullptr;
  lookup.SetGrid(nullptr);
  other.TearDown();
}

TEST(FontHolder, ApplyThenCancelRestoresEveryClient) {
  FakeUi ui;
  TPelFontDialog holder;
  std::vector<std::string> seen;
  int a = 0, b = 0;
  // Clients are keyed by pointer; the second AddClient for &a is ignored, so ClientCount is 2 and
  // "twice" never shows.
  holder.AddClient(&a, [&](TPelFontDialog&, const TFontDesc& f) { seen.push_back("a " + f.name); });
  holder.AddClient(&a, [&](TPelFontDialog&, const TFontDesc&) { seen.push_back("twice"); });
  holder.AddClient(&b, [&](TPelFontDialog&, const TFontDesc& f) { seen.push_back("b " + f.name); });
  EXPECT_EQ(holder.ClientCount(), 2);
  const std::string before = holder.Font.name;
  // The fake dialog changes the name, applies it, then cancels.
  ui.fontAnswers.push_back([](TFontDesc& f, const std::function<void(const TFontDesc&)>& apply) {
    f.name = "Courier";
    apply(f);
    return false;  // Cancel
  });
  EXPECT_FALSE(holder.Execute(ui));
  EXPECT_EQ(holder.Font.name, before);
  // Apply tells each client in order about Courier; Cancel tells them again with the old font,
  // which stays in Font.
  EXPECT_EQ(seen, (std::vector<std::string>{"a Courier", "b Courier", "a " + before, "b " + before}));
  holder.RemoveClient(&a);
  seen.clear();
  // Accepted without applying: only b is left to be told, and the new size is kept.
  ui.fontAnswers.push_back([](TFontDesc& f, const std::function<void(const TFontDesc&)>&) {
    f.size = 14;
    return true;
  });
  EXPECT_TRUE(holder.Execute(ui));
  EXPECT_EQ(seen, (std::vector<std::string>{"b " + before}));
  EXPECT_EQ(holder.Font.size, 14);
}

TEST(FontHolder, FontTextRoundTripsAndMalformedGivesTheDefault) {
  TFontDesc f;
  f.name = "Arial Cyr";
  f.size = 9;
  f.styles = fsBold | fsStrikeOut;
  f.pitch = fpFixed;
  f.color = 0x000080;
  // The fields are name, size, style set, pitch, colour as $ with eight hex digits, and a last
  // number.
  EXPECT_EQ(FontToText(f), "Arial Cyr,9,[fsBold,fsStrikeOut],2,$00000080,204");
  EXPECT_EQ(FontFromText(FontToText(f)), f);
  EXPECT_EQ(FontFromText("Arial,8,[],0,$00FF0000,204").color, 0xFF0000u);
  // Empty text, missing fields, an unknown style, a non-number size or a colour name each give the
  // default font.
  for (const char* bad : {"", "Arial", "Arial,8,[fsHuge],0,$00000000,204", "Arial,x,[],0,$00000000,204",
                          "Arial,8,[],0,clRed,204", "Arial,8,[],0,$00000000"})
    EXPECT_EQ(FontFromText(bad), DefaultGridFont()) << bad;
  const auto path = std::filesystem::temp_directory_path() / "kest_pel_font.ini";
  {
    vante::IniFile ini(path.string());
    TPelFontDialog h;
    h.Font = f;
    h.SaveToIni(ini);
    // The font is stored as that text under section GridFontHolder, key Font.
    EXPECT_EQ(ini.ReadString("GridFontHolder", "Font", ""), FontToText(f));
    TPelFontDialog back;
    back.LoadFromIni(ini);
    EXPECT_EQ(back.Font, f);
  }
  std::filesystem::remove(path);
}

TEST(Menus, FileListsAndRecentFiles) {
  const auto dir = TempDir();
  // Three mark files in mixed case, one with another extension, and a folder named like a mark
  // file.
  for (const char* n : {"b.mrk", "A.mrk", "D.MRK", "c.txt"}) std::ofstream(dir / n) << "x";
  std::filesystem::create_directory(dir / "sub.mrk");
  const auto files = ListFiles(dir.string(), "mrk");
  // The extension matches in any case, folders are skipped, and captions drop the extension and
  // sort without regard to case: A, b, D.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].caption, "A");
  EXPECT_EQ(files[1].caption, "b");
  EXPECT_EQ(files[2].caption, "D");
  EXPECT_EQ(files[2].path, (dir / "D.MRK").string());
  // A missing folder gives an empty list.
  EXPECT_TRUE(ListFiles((dir / "none").string(), "mrk").empty());
  // With false, "..." is added if absent; with true it is removed.
  EXPECT_EQ(FileListCaption("Прочитать маркированные...", false), "Прочитать маркированные...");
  EXPECT_EQ(FileListCaption("Загрузить фильтр", false), "Загрузить фильтр...");
  EXPECT_EQ(FileListCaption("Загрузить фильтр...", true), "Загрузить фильтр");

  TPelMRUManager mru;
  // Names are paths made absolute against the current folder, which the test sets here and
  // restores at the end.
  mru.ForFileNames = true;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  mru.Add("proj/a.qvp");
  mru.Add((dir / "proj" / "b.qvp").string());
  // This resolves to proj/a.qvp again, so no third entry appears.
  mru.Add("./proj/../proj/a.qvp");
  ASSERT_EQ(mru.Items().size(), 2u);
  EXPECT_EQ(mru.Items()[0], (dir / "proj" / "a.qvp").string());
  // The caption shows the path relative to the current folder.
  EXPECT_EQ(mru.Caption(0), "proj/a.qvp");
  mru.Add("proj/A.qvp");  // another file here: names are case-sensitive
  EXPECT_EQ(mru.Items().size(), 3u);
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}
