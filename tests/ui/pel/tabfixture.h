// An editable grid over a small table: a key name, a signed number, a double, an enumeration and a
// note, all editable; a fake view and host.
#pragma once

#include <string>
#include <vector>

#include "fakes.h"
#include "ui/pel/tablistgrid.h"

namespace peltest {

// One object of the table; each column's callbacks read and write one field of it by object index.
struct TabRow {
  std::string name;
  int32_t num = 0;
  double val = 0;
  uint32_t kind = 0;
  std::string note;
};

// Stands in for the window hosting the in-place editor: it counts posted requests and keeps the
// editor's text in editorText, so tests type by assigning it.
class FakeHost : public TabGridHost {
public:
  TTabListGrid* grid = nullptr;
  bool open = false;
  std::string editorText;
  int shows = 0, editButtons = 0, dropDowns = 0, pastes = 0, clamps = 0, carets = 0;
  int clientWidth = 400;
  bool EditorOpen() const override { return open; }
  // Opening obeys the grid's CanEditShow, then takes the edit style and text of the current cell
  // as a real editor would.
  void ShowEditor() override {
    if (!grid->CanEditShow()) return;
    ++shows;
    open = true;
    grid->GetEditStyle(grid->Col(), grid->Row());
    editorText = grid->GetEditText(grid->Col(), grid->Row());
  }
  // Closing writes editorText back through SetEditText, which commits the value; tests that set
  // open to false directly close without a commit.
  void HideEditor() override {
    if (!open) return;
    open = false;
    grid->SetEditText(grid->Col(), grid->Row(), editorText);
  }
  void PostEditButton() override { ++editButtons; }
  void PostDropDown() override { ++dropDowns; }
  void PasteIntoEditor() override { ++pastes; }
  void CaretToEnd() override { ++carets; }
  void PostClampWidths() override { ++clamps; }
  int ClientWidth() const override { return clientWidth; }
};

// The enum gives indices into Columns(); with the mark column in front, a column's grid column is
// its index plus one, so Num is grid column 2 and Note grid column 5.
struct TabFixture : ::testing::Test {
  FakeUi ui;
  FakeView view;
  FakeHost host;
  TTabListGrid grid;
  std::vector<TabRow> rows;
  int modified = 0;
  int writes = 0;  // values the columns applied
  enum { cName, cNum, cVal, cKind, cNote };

  void SetUp() override {
    // A fixed wall clock keeps date handling repeatable; TearDown puts the real clock back.
    vante::SetWallClock(&FixedNow, &FixedNow);
    grid.SetUi(&ui);
    grid.SetView(&view);
    grid.SetHost(&host);
    view.grid = &grid;
    host.grid = &grid;
    auto add = [&](const char* ident, TCellDataType t) -> TColumnData& {
      TColumnData& c = grid.Columns().Add();
      c.Ident = ident;
      c.Caption = ident;
      c.DataType = t;
      c.Options |= coEditEnable;
      return c;
    };
    TColumnData& name = add("Name", cdtString);
    name.Options |= coKeyColumn;
    name.OnGetCellData = [this](int i, TCellData& d) { d.Text = rows[i].name; };
    name.OnSetEditValue = [this](int i, const TCellData& d) {
      ++writes;
      rows[i].name = d.Text;
    };
    TColumnData& num = add("Num", cdtSignedInt);
    // The signed number travels through Value as its unsigned bit pattern and is read back with
    // SignedValue; a null write stores 0.
    num.OnGetCellData = [this](int i, TCellData& d) { d.Value = static_cast<uint32_t>(rows[i].num); };
    num.OnSetEditValue = [this](int i, const TCellData& d) {
      ++writes;
      rows[i].num = d.IsNull ? 0 : d.SignedValue();
    };
    TColumnData& val = add("Val", cdtDouble);
    val.OnGetCellData = [this](int i, TCellData& d) { d.FloatValue = rows[i].val; };
    val.OnSetEditValue = [this](int i, const TCellData& d) {
      ++writes;
      rows[i].val = d.IsNull ? 0 : d.FloatValue;
    };
    TColumnData& kind = add("Kind", cdtEnum);
    kind.EnumValues = {"Нет", "Вкл", "Выкл", "Авто"};
    kind.OnGetCellData = [this](int i, TCellData& d) { d.Value = rows[i].kind; };
    kind.OnSetEditValue = [this](int i, const TCellData& d) {
      ++writes;
      rows[i].kind = d.IsNull ? 0 : d.Value;
    };
    TColumnData& note = add("Note", cdtString);
    note.OnGetCellData = [this](int i, TCellData& d) { d.Text = rows[i].note; };
    note.OnSetEditValue = [this](int i, const TCellData& d) {
      ++writes;
      rows[i].note = d.Text;
    };
    grid.OnModified = [this] { ++modified; };
    grid.Loaded();
  }
  void TearDown() override { vante::SetWallClock(nullptr, nullptr); }

  void Load(std::vector<TabRow> r) {
    // Rows are replaced first, so every object the new count announces already exists in rows when
    // a callback reads it.
    rows = std::move(r);
    grid.SetItemCount(static_cast<int>(rows.size()));
  }
  void LoadNames(int n) {
    std::vector<TabRow> r;
    // Object i gets name "r<i>" and number i, the other fields empty.
    for (int i = 0; i < n; ++i) r.push_back({"r" + std::to_string(i), i, 0, 0, ""});
    Load(r);
  }
  void AllowAdding() {
    grid.OptionsEx |= goRowAdding;
    // Each added row is an empty TabRow appended to the table.
    grid.OnAddRow = [this](bool&) { rows.push_back({}); };
  }
  std::vector<int> MarkedObjects() {
    std::vector<int> out;
    // Only marks on column 0 count here, so marks a test places on other columns don't appear in
    // this list.
    for (int obj = 0; obj < grid.ItemCount(); ++obj)
      if (grid.IsMarked(obj, 0, 0)) out.push_back(obj);
    return out;
  }
  int Row(int obj) { return grid.ObjToRow(obj, 0); }
  TColumnData& Col(int i) { return grid.Columns()[i]; }
};

}  // namespace peltest
