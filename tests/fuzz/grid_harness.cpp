// The grid's files: mark files, filter files (grid settings of the filters), and the CSV field rules.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string_view>

#include "fuzz/fuzz_targets.h"
#include "ui/pel/csv.h"
#include "ui/pel/listgrid.h"
#include "vante/csvfields.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

namespace kolt_fuzz {

namespace {

std::string IniPath(const char* name) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("kolt_fuzz_grid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

struct Row {
  std::string name, text;
  int32_t num = 0;
  uint32_t pair = 0, kind = 0, hex = 0, big = 0;
  double when = 0, val = 0;
};

// A grid of four rows with a column of every data type; five of them are mark keys.
struct Grid {
  pel::TListGrid grid;
  std::vector<Row> rows{4};

  Grid() {
    auto add = [&](const char* ident, pel::TCellDataType t, std::function<void(int, pel::TCellData&)> get,
                   bool key) {
      pel::TColumnData& c = grid.Columns().Add();
      c.Ident = ident;
      c.Caption = ident;
      c.DataType = t;
      c.OnGetCellData = std::move(get);
      if (key) c.Options |= pel::coKeyColumn;
      return &c;
    };
    add(
        "Name", pel::cdtString, [this](int i, pel::TCellData& d) { d.Text = rows[size_t(i)].name; }, true);
    add(
        "Num", pel::cdtSignedInt,
        [this](int i, pel::TCellData& d) { d.Value = uint32_t(rows[size_t(i)].num); }, false);
    add(
        "Pair", pel::cdtIntPair, [this](int i, pel::TCellData& d) { d.Value = rows[size_t(i)].pair; }, true);
    add(
        "Kind", pel::cdtEnum, [this](int i, pel::TCellData& d) { d.Value = rows[size_t(i)].kind; }, true)
        ->EnumValues = {"Нет", "Вкл", "Выкл", "Авто"};
    add(
        "When", pel::cdtDateTime, [this](int i, pel::TCellData& d) { d.FloatValue = rows[size_t(i)].when; },
        false);
    add(
        "Val", pel::cdtDouble, [this](int i, pel::TCellData& d) { d.FloatValue = rows[size_t(i)].val; },
        true);
    add(
        "Text", pel::cdtLongString, [this](int i, pel::TCellData& d) { d.Text = rows[size_t(i)].text; },
        false);
    add(
        "Hex", pel::cdtHex, [this](int i, pel::TCellData& d) { d.Value = rows[size_t(i)].hex; }, false);
    add(
        "Big", pel::cdtInt, [this](int i, pel::TCellData& d) { d.Value = rows[size_t(i)].big; }, true);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].name = "Печь " + std::to_string(i);
      rows[i].num = int32_t(i) - 2;
      rows[i].pair = uint32_t(i) | (7u << 16);
      rows[i].kind = uint32_t(i % 4);
      rows[i].val = double(i) / 2;
      rows[i].big = uint32_t(i) * 1000000000u;
    }
    grid.OnRecordObj = [](int obj, pel::ObjClass& cls, pel::TGridData& data) {
      static const int kClass = 1;
      cls = &kClass;
      data = static_cast<pel::TGridData>(obj) + 1000;
    };
    grid.OnIndexOfItem = [this](pel::TGridData d) {
      const int i = static_cast<int>(d) - 1000;
      return i >= 0 && i < static_cast<int>(rows.size()) ? i : -1;
    };
    grid.Loaded();
    grid.SetItemCount(static_cast<int>(rows.size()));
  }
};

}  // namespace

// Marks loaded from the input, saved, and loaded again: the grid's own file must read back.
std::string RunMarksInput(const uint8_t* data, size_t size) {
  std::string fault;
  const std::string kept = Checked("marks", [&] {
    Grid g;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    g.grid.LoadMarksFromStream(in);
    std::ostringstream out;
    g.grid.SaveMarksToStream(out);
    g.grid.ClearMarks();
    std::istringstream again(out.str());
    try {
      g.grid.LoadMarksFromStream(again);
    } catch (const vante::EZul& e) {
      fault = std::string("marks: the grid's own mark file is refused: ") + e.what();
    }
  });
  return fault.empty() ? kept : fault;
}

// Filter settings read from the input (an INI file, as filter files are) can be saved again, and what
// was saved can be read.
std::string RunFilterInput(const uint8_t* data, size_t size) {
  std::string fault;
  const std::string kept = Checked("filters", [&] {
    Grid g;
    vante::IniFile in(IniPath("in.flt"));
    in.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    g.grid.LoadSettings(in, "Filter", pel::gsFilters);  // the section filter files use
    vante::IniFile out(IniPath("out.ini"));
    try {
      g.grid.SaveSettings(out, "Filter", pel::gsFilters);
    } catch (const vante::EAssertionFailed& e) {
      fault = "filters: settings read cannot be saved: " + e.Text();
      return;
    }
    Grid h;
    h.grid.LoadSettings(out, "Filter", pel::gsFilters);
  });
  return fault.empty() ? kept : fault;
}

// Byte 0 chooses the separator kind; the rest are lines of separated fields. Every field is taken in
// turn: the position moves on each time and a field is never longer than its line.
std::string RunCsvInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::string fault;
  const std::string kept = Checked("csv", [&] {
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    char decimal = '.';
    const char sep = vante::GetCsvSeparator(data[0] % 4, decimal);
    const int detected = vante::DetectCsvSeparator((data[0] & 4) != 0, text);
    if (detected < 0 || detected > 3) fault = "csv: detected separator kind " + std::to_string(detected);
    size_t at = 0;
    while (at <= text.size() && fault.empty()) {
      size_t eol = text.find('\n', at);
      if (eol == std::string_view::npos) eol = text.size();
      const std::string_view line = text.substr(at, eol - at);
      std::string field, last;
      for (size_t pos = 1; pos <= line.size();) {
        const size_t before = pos;
        vante::ExtractCsvField(line, pos, std::string(1, sep) + (sep == ',' ? "" : ","), field);
        if (pos <= before || field.size() > line.size()) {
          fault = "csv: a field does not move on or outgrows its line";
          break;
        }
        pel::ControlCharsToBlanks(field);
        if (pel::CommonPrefixLength(field, last) > int(std::min(field.size(), last.size())))
          fault = "csv: a common prefix longer than its texts";
        last = field;
      }
      at = eol + 1;
    }
  });
  return fault.empty() ? kept : fault;
}

}  // namespace kolt_fuzz
