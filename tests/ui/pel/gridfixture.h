// A grid over a small table of rows, one column per data type.
#pragma once

#include <string>
#include <vector>

#include "fakes.h"
#include "ui/pel/filters.h"
#include "ui/pel/listgrid.h"
#include "vante/datetime.h"

namespace peltest {

// Backs one table row. Each getter in SetUp reads rows[i] on every call, so a test that edits a
// field here changes what the grid sees next.
struct Row {
  std::string name;
  int32_t num = 0;
  uint32_t pair = 0xFFFF0000;  // null when 0xFFFF0000 with first part 0? see pairNull
  // Defaults to true, so the Pair cell is null unless a test clears this flag; pair is then handed
  // over as is.
  bool pairNull = true;
  uint32_t kind = 0;
  double when = 0;
  double val = 0;
  std::string text;
  uint32_t hex = 0;
  uint32_t big = 0;
};

inline const int kClassA = 1;
inline const int kClassB = 2;

struct GridFixture : ::testing::Test {
  FakeUi ui;
  FakeView view;
  TListGrid grid;
  std::vector<Row> rows;
  std::vector<ObjClass> classes;  // per row; empty = all class A

  // Listed in the order SetUp adds the columns, so each value is also that column's index for Col
  // and for grid calls.
  enum { cName, cNum, cPair, cKind, cWhen, cVal, cText, cHex, cBig };

  void SetUp() override {
    // Pins both clock sources to FixedNow so date-dependent output is stable; TearDown clears them
    // again.
    vante::SetWallClock(&FixedNow, &FixedNow);
    grid.SetUi(&ui);
    grid.SetView(&view);
    view.grid = &grid;
    auto add = [&](const char* ident, TCellDataType t, std::function<void(int, TCellData&)> get) {
      TColumnData& c = grid.Columns().Add();
      c.Ident = ident;
      c.Caption = ident;
      c.DataType = t;
      c.OnGetCellData = std::move(get);
      return &c;
    };
    add("Name", cdtString, [this](int i, TCellData& d) { d.Text = rows[i].name; });
    // Value is unsigned, so a negative num goes in as its bit pattern, e.g. -5 as 4294967291, in a
    // column typed cdtSignedInt.
    add("Num", cdtSignedInt, [this](int i, TCellData& d) { d.Value = static_cast<uint32_t>(rows[i].num); });
    add("Pair", cdtIntPair, [this](int i, TCellData& d) {
      if (rows[i].pairNull)
        d.IsNull = true;
      else
        d.Value = rows[i].pair;
    });
    add("Kind", cdtEnum, [this](int i, TCellData& d) { d.Value = rows[i].kind; })->EnumValues = {
        "Нет", "Вкл", "Выкл", "Авто"};
    add("When", cdtDateTime, [this](int i, TCellData& d) {
      // A zero time makes the cell null; FloatValue is still filled.
      if (rows[i].when == 0) d.IsNull = true;
      d.FloatValue = rows[i].when;
    });
    add("Val", cdtDouble, [this](int i, TCellData& d) { d.FloatValue = rows[i].val; });
    add("Text", cdtLongString, [this](int i, TCellData& d) { d.Text = rows[i].text; });
    add("Hex", cdtHex, [this](int i, TCellData& d) { d.Value = rows[i].hex; });
    add("Big", cdtInt, [this](int i, TCellData& d) { d.Value = rows[i].big; });
    // Objects are class A unless classes is filled, and the grid data of object n is n + 1000,
    // e.g. object 3 gives 1003.
    grid.OnRecordObj = [this](int obj, ObjClass& cls, TGridData& data) {
      cls = classes.empty() ? &kClassA : classes[obj];
      data = static_cast<TGridData>(obj) + 1000;
    };
    // Reverses OnRecordObj: with four rows, 1003 gives object 3 and 1004 gives -1.
    grid.OnIndexOfItem = [this](TGridData d) {
      return static_cast<int>(d) - 1000 < static_cast<int>(rows.size()) ? static_cast<int>(d) - 1000 : -1;
    };
    // Called only after every column has been added.
    grid.Loaded();
  }
  void TearDown() override { vante::SetWallClock(nullptr, nullptr); }

  static Row R(std::string name, int32_t num) {
    Row r;
    r.name = std::move(name);
    r.num = num;
    return r;
  }
  // rows is replaced before the count changes, so any cell the grid reads for the new count comes
  // from the new rows.
  void Load(std::vector<Row> r) {
    rows = std::move(r);
    grid.SetItemCount(static_cast<int>(rows.size()));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    // VisibleOrder holds object indexes; mapping them to names lets tests compare order as a list
    // of names.
    for (int obj : grid.VisibleOrder()) out.push_back(rows[obj].name);
    return out;
  }
  TColumnData& Col(int i) { return grid.Columns()[i]; }
};

}  // namespace peltest
