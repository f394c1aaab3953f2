/*
 * Turns a grid into an ExcelPlan of sheet name, column widths, deduplicated styles, typed cells,
 * frozen panes and an autofilter, then writes that plan to an .xlsx workbook through
 * libxlsxwriter. GridToExcel runs the whole export in order: BuildExcelPlan under an hourglass, a
 * save dialog, WriteExcelPlan into the chosen path plus ".tmp", a rename onto the chosen path,
 * then opening the document. Cells refer to styles by index into plan.styles, so WriteExcelPlan
 * makes one format per distinct style and finds each cell's format by that index.
 * RegisterExcelExport stores GridToExcel in the shared hook that ExportGridToExcel returns.
 */
#include "ui/pel/toexcel.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "ui/pel/export_hook.h"
#include "ui/pel/listgrid.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace pel {

// A function-local static, built on the first call, so the hook set by RegisterExcelExport and the
// one read by callers are the same object.
ExportGridHook& ExportGridToExcel() {
  static ExportGridHook hook;
  return hook;
}

// Gives one or two letters: from 26 up the first letter is n / 26 - 1. For n = 27 that is 'A' + 0
// then 'A' + 1, "AB"; for n = 701 it is 'A' + 25 twice, "ZZ". 702 and negative n throw.
std::string ExcelColumnName(int n) {
  if (n < 0 || n > 701) throw vante::ERangeError();
  std::string s;
  if (n >= 26) s.push_back(static_cast<char>('A' + n / 26 - 1));
  s.push_back(static_cast<char>('A' + n % 26));
  return s;
}

// Trailing empty entries of columnA are ignored, and the rest sets last. Each "1" row is an export
// row; the first "*" row is remembered with its place in rows, and any later "*" counts like "1".
// The m grid rows beyond the listed ones all go to copies of the "*" row, which push later rows
// down by m - 1. Example: {"1","*","1"} with 5 grid rows first gives rows {1,3} and m = 3. The 3
// becomes 5 and last becomes 5, then 2, 3 and 4 are inserted at place 1: {1,2,3,4,5}.
TemplateRows PrepareTemplateRows(const std::vector<std::string>& columnA, int gridRowCount) {
  TemplateRows t;
  int n = static_cast<int>(columnA.size());
  while (n > 0 && columnA[static_cast<size_t>(n - 1)].empty()) --n;
  t.last = n;
  int repeat = 0;  // the "*" row, 1-based
  size_t place = 0;
  for (int r = 1; r <= n; ++r) {
    const std::string& a = columnA[static_cast<size_t>(r - 1)];
    if (a == "1" || (a == "*" && repeat != 0)) {
      t.rows.push_back(r);
    } else if (a == "*") {
      repeat = r;
      place = t.rows.size();
    }
  }
  // Without a "*" row the listed rows stand as they are, whatever the grid's row count.
  if (repeat == 0) return t;
  const int m = gridRowCount - static_cast<int>(t.rows.size());
  if (m > 1) {  // m - 1 copies of the repeat row go below it
    for (size_t i = place; i < t.rows.size(); ++i) t.rows[i] += m - 1;
    t.last += m - 1;
  }
  // When m is 0 or less nothing is inserted, so the "*" row itself is not among the rows.
  for (int i = 0; i < m; ++i)
    t.rows.insert(t.rows.begin() + static_cast<std::ptrdiff_t>(place) + i, repeat + i);
  return t;
}

// k is 1-based. Rows past the list follow on after last, one sheet row each. With empty rows and
// last 0, as PrepareTemplateRows gives for an empty column A, export row k is sheet row k. With
// rows {1,2,3,4,5} and last 5, k = 7 gives 7. A negative last stands for the largest listed row,
// or 0.
int TemplateRow(const TemplateRows& t, int k) {
  const int count = static_cast<int>(t.rows.size());
  if (k <= count) return t.rows[static_cast<size_t>(k - 1)];
  int last = t.last;
  if (last < 0) last = t.rows.empty() ? 0 : *std::max_element(t.rows.begin(), t.rows.end());
  return k - count + last;
}

// Writes every field, so two styles with equal keys give the same format. The fill goes in as 0
// when unfilled, so unfilled styles that differ only in a leftover fill share one key. The font
// name comes first and the number format last, outside the fixed-size buffer.
std::string ExcelStyle::Key() const {
  char b[256];
  std::snprintf(b, sizeof b, "%g|%d%d%d%d|%06X|%d%06X|%d|%d|%d%d%d%d|", fontSize, bold, italic, underline,
                strikeOut, fontColor, filled, filled ? fill : 0, static_cast<int>(align), rotation, top,
                bottom, left, right);
  return fontName + "|" + b + numFormat;
}

std::string ExcelSheetName(const std::string& title) {
  std::string s;
  for (char ch : title)
    s.push_back(std::string_view("[]:*?/\\").find(ch) != std::string_view::npos ? '_' : ch);
  // The 31-character cut comes before the apostrophe trim, so a trimmed name can come out shorter.
  s = CharPrefix(s, 31);
  // The file format refuses an apostrophe at either end of a sheet name.
  while (!s.empty() && s.front() == '\'') s.erase(0, 1);
  while (!s.empty() && s.back() == '\'') s.pop_back();
  // An empty title, or one made only of apostrophes, gets the fixed default name.
  return s.empty() ? std::string("Лист1") : s;
}

namespace {

// Gives the Excel number-format code for a cell type. "@" marks text, and an empty result means
// WriteExcelPlan sets no number format at all.
std::string NumberFormat(TCellDataType t) {
  switch (t) {
    case cdtOwner: return "General";
    case cdtString:
    case cdtLongString:
    case cdtEnum:
    case cdtLongEnum: return "@";
    case cdtInt:
    case cdtSignedInt: return "#,##0";
    case cdtDate: return "dd.mmmm.yyyy";
    case cdtDateTime: return "dd.mm.yy hh:mm";
    case cdtIntPair:
    case cdtDouble: return "0.0000E+00";
    default: return {};
  }
}

// Both right variants and point alignment become right alignment; any other grid alignment leaves
// the sheet's general alignment.
ExcelHAlignment HAlign(TColumnAlignment a) {
  switch (a) {
    case TColumnAlignment::caLeftJustify: return ExcelHAlignment::Left;
    case TColumnAlignment::caCenter: return ExcelHAlignment::Center;
    case TColumnAlignment::caRightJustify:
    case TColumnAlignment::caRightTruncJustify:
    case TColumnAlignment::caPoint: return ExcelHAlignment::Right;
    default: return ExcelHAlignment::General;
  }
}

// Swaps the lowest and third bytes and drops the top byte: 0x0000FF becomes 0xFF0000.
uint32_t BgrToRgb(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Numbers go over as numbers, so that the sheet never re-reads a text ("9.10" would become 9.1); what
// has no faithful number (pairs, enumerations, owner cells, dates before 1.3.1900) goes over as text.
void PutValue(ExcelCell& cell, const TColumnData& column, const TCellData& d) {
  // A null value leaves the cell as the caller made it, which is Blank in every call here.
  if (d.IsNull) return;
  switch (d.DataType) {
    case cdtInt:
      cell.kind = ExcelCell::Number;
      cell.number = d.Value;
      return;
    case cdtSignedInt:
      cell.kind = ExcelCell::Number;
      cell.number = d.SignedValue();
      return;
    case cdtDouble:
      if (std::isfinite(d.FloatValue)) {
        cell.kind = ExcelCell::Number;
        cell.number = d.FloatValue;
        return;
      }
      // Infinite and NaN doubles fall through to the column's text.
      break;
    case cdtDate:
    case cdtDateTime:
      if (d.FloatValue >= 61) {
        cell.kind = ExcelCell::Number;
        cell.number = d.FloatValue;
        return;
      }
      break;
    default: break;
  }
  // An empty text gives a Blank cell instead of an empty string cell.
  cell.text = column.DataToText(d);
  cell.kind = cell.text.empty() ? ExcelCell::Blank : ExcelCell::String;
}

// Fills each "%s" or "%d" with the next argument in order, whichever letter it is. Placeholders
// beyond the arguments, and any other "%", stay as written. Example: "row %d (%d)" with {"5", "3"}
// gives "row 5 (3)".
std::string Message(std::string_view pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
        it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace

// Builds the header row from each column's caption, then one sheet row per non-fixed grid row. A
// column or cell that throws becomes an EGridError naming it, while EAbort passes through
// unchanged.
ExcelPlan BuildExcelPlan(TListGrid& grid) {
  ExcelPlan plan;
  plan.sheetName = ExcelSheetName(grid.OnGetSheetTitle ? grid.OnGetSheetTitle() : std::string());
  const TemplateRows rows = PrepareTemplateRows({}, grid.RowCount());  // no template: row k is sheet row k
  // Grid columns before LeadingCols are not exported: grid column gc is sheet column gc - leading,
  // and fixedCount counts only the fixed columns after them.
  const int leading = grid.LeadingCols();
  const int fixedCount = std::max(0, grid.FixedColCount() - leading);
  const int lastCol = grid.ColCount() - leading;  // 1-based, the last export column
  const TextMetrics& metrics = grid.Metrics();
  // Pixel widths are divided by the width of "0"; the floor of 1 keeps that division defined even
  // if the font measures "0" as 0.
  const int w0 = std::max(1, metrics.TextWidth("0"));
  const uint32_t color = grid.Color, fixedColor = grid.FixedColor;
  // With a white grid, cells in the grid's own colour get no fill and keep the sheet's default
  // background.
  const bool whiteGrid = color == 0xFFFFFF;
  std::map<std::string, int> styleIndex;

  ExcelStyle base;
  base.fontName = grid.Font.name;
  base.fontSize = grid.Font.size;
  base.bold = grid.Font.styles & fsBold;
  base.italic = grid.Font.styles & fsItalic;
  base.underline = grid.Font.styles & fsUnderline;
  base.strikeOut = grid.Font.styles & fsStrikeOut;
  base.fontColor = BgrToRgb(grid.Font.color);

  // These are zero-based sheet rows. Without a template, headerRow is 0, lastRow is RowCount - 1,
  // and headerLast is fixedRows - 1, or -1 when there are no fixed rows.
  const int headerRow = TemplateRow(rows, 1) - 1;
  const int lastRow = TemplateRow(rows, grid.RowCount()) - 1;
  const int fixedRows = grid.FixedRows();
  const int headerLast = fixedRows > 0 ? TemplateRow(rows, fixedRows) - 1 : -1;
  // Thick edges on the outlines of the table, of the header block and of the fixed-column block.
  const auto frame = [&](ExcelStyle& s, int row, int col) {
    // Marks thick every side of the cell that lies on the box's outline and leaves cells outside
    // the box alone. The top-left cell, for instance, gets a thick top and left from the table
    // box.
    const auto box = [&](int r0, int c0, int r1, int c1) {
      if (row < r0 || row > r1 || col < c0 || col > c1) return;
      if (row == r0) s.top = ebThick;
      if (row == r1) s.bottom = ebThick;
      if (col == c0) s.left = ebThick;
      if (col == c1) s.right = ebThick;
    };
    box(headerRow, 0, lastRow, lastCol - 1);
    if (fixedRows > 0) box(headerRow, 0, headerLast, lastCol - 1);
    if (fixedCount > 0) box(headerRow, 0, lastRow, fixedCount - 1);
  };
  // Returns the index of an equal style already in plan.styles, matched by Key, or appends s and
  // returns its new index. Cells in one style therefore share one entry.
  const auto styleOf = [&](ExcelStyle s) {
    const std::string key = s.Key();
    const auto it = styleIndex.find(key);
    if (it != styleIndex.end()) return it->second;
    const int i = static_cast<int>(plan.styles.size());
    plan.styles.push_back(std::move(s));
    styleIndex.emplace(key, i);
    return i;
  };
  // fill is stored even when filled is false; Key and WriteExcelPlan both ignore it then.
  const auto fillWith = [&](ExcelStyle& s, uint32_t c) {
    s.filled = !(whiteGrid && c == color);
    s.fill = c;
  };

  struct ColumnPlan {
    TColumnData* column;
    bool fixed;
    ExcelStyle style;
  };
  std::vector<ColumnPlan> columns;
  for (int gc = leading; gc < grid.ColCount(); ++gc) {
    const int c = gc - leading;
    TColumnData* column = grid.ColumnAtGridCol(gc);
    // A grid column without column data gets no header cell and no ColumnPlan.
    if (!column) continue;
    try {
      ExcelColumnName(c);  // the sheet has no column beyond ZZ
      // Columns skipped before c get the default width 8.43. The width is pixels over w0, rounded:
      // 70 pixels with w0 = 7 give 10.
      plan.widths.resize(static_cast<size_t>(c) + 1, 8.43);
      plan.widths[static_cast<size_t>(c)] = std::round(static_cast<double>(column->Width()) / w0);
      ColumnPlan cp{column, gc < grid.FixedColCount(), base};
      cp.style.numFormat = NumberFormat(column->DataType);
      cp.style.align = HAlign(column->Alignment);
      fillWith(cp.style, cp.fixed ? fixedColor : color);
      // The header cell.
      ExcelStyle h = cp.style;
      fillWith(h, fixedColor);
      h.numFormat = "@";
      // The caption is centred only when it fits with four widths of "0" to spare. With w0 = 7, a
      // 50-pixel caption is centred in an 80-pixel column (78 < 80) but not in a 78-pixel one.
      if (4 * w0 + metrics.TextWidth(column->Caption) < column->Width())
        h.align = ExcelHAlignment::Center;
      else
        h.align = (column->Options & coRightCaption) ? ExcelHAlignment::Right : ExcelHAlignment::Left;
      if (column->Options & coVertCaption) h.rotation = -90;
      frame(h, headerRow, c);
      ExcelCell cell;
      cell.row = headerRow;
      cell.col = c;
      cell.kind = column->Caption.empty() ? ExcelCell::Blank : ExcelCell::String;
      cell.text = column->Caption;
      cell.style = styleOf(h);
      plan.cells.push_back(std::move(cell));
      columns.push_back(std::move(cp));
    } catch (const vante::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      throw EGridError(Message("Ошибка экспорта в Excel при задании характеристик столбца <%s> (%s)",
                               {column->Caption, e.what()}));
    }
  }

  // Data starts after the fixed rows; the header takes sheet row headerRow only.
  for (int r = fixedRows; r < grid.RowCount(); ++r) {
    const int obj = grid.RowToObj(r);
    const int sheetRow = TemplateRow(rows, r + 1) - 1;
    for (size_t i = 0; i < columns.size(); ++i) {
      ColumnPlan& cp = columns[i];
      TColumnData& column = *cp.column;
      try {
        ExcelCell cell;
        cell.row = sheetRow;
        cell.col = static_cast<int>(i);
        ExcelStyle s = cp.style;
        TCellData d = TCellData::Null(column.DataType);
        // A row with no object (obj < 0) keeps the null value and becomes a blank cell in the
        // column's style.
        if (obj >= 0) column.GetCellData(obj, d);
        // A cell whose data type differs from its column's takes its own number format.
        if (!d.IsNull && d.DataType != column.DataType) s.numFormat = NumberFormat(d.DataType);
        if (column.OnGetCellAttr && obj >= 0) {
          // The attributes start from the base font and the column's fill, so the callback changes
          // only what it sets. Its brush colour applies only when brushSet is true.
          CellAttr attr;
          attr.fontColor = base.fontColor;
          attr.bold = base.bold;
          attr.italic = base.italic;
          attr.brushColor = cp.fixed ? fixedColor : color;
          column.OnGetCellAttr(obj, cp.fixed ? gdFixed : 0, attr);
          s.fontColor = attr.fontColor;
          s.bold = attr.bold;
          s.italic = attr.italic;
          if (attr.brushSet) fillWith(s, attr.brushColor);
        }
        PutValue(cell, column, d);
        // Framing comes after the attributes, so the thick outline edges stay on every cell of an
        // outline.
        frame(s, sheetRow, cell.col);
        cell.style = styleOf(std::move(s));
        plan.cells.push_back(std::move(cell));
      } catch (const vante::EAbort&) {
        throw;
      } catch (const std::exception& e) {
        throw EGridError(Message("Ошибка экспорта в Excel строки %d (%d) в столбце <%s> (%s)",
                                 {std::to_string(obj), std::to_string(r), column.Caption, e.what()}));
      }
    }
  }
  // Freezes above the sheet row of the second export row, which is sheet row 1 here, so the header
  // stays in view; the fixed columns freeze on the left.
  plan.freezeRow = TemplateRow(rows, 2) - 1;
  plan.freezeCol = fixedCount;
  // The autofilter needs the header on the sheet's first row and at least one exported column. The
  // max keeps the range valid for a grid that has only the header row.
  if (TemplateRow(rows, 1) == 1 && !columns.empty()) {
    plan.autoFilter = true;
    plan.filterFirstRow = headerRow;
    plan.filterLastRow = std::max(headerRow, lastRow);
    plan.filterLastCol = static_cast<int>(columns.size()) - 1;
  }
  return plan;
}

// Cells are listed by address (letter plus 1-based row) and style index. Numbers print with 17
// significant digits so a dump shows the exact double, and blank cells show no value.
std::string DumpExcelPlan(const ExcelPlan& plan) {
  std::string out = "sheet " + plan.sheetName + "\n";
  char b[160];
  for (size_t c = 0; c < plan.widths.size(); ++c) {
    std::snprintf(b, sizeof b, "width %s %g\n", ExcelColumnName(static_cast<int>(c)).c_str(), plan.widths[c]);
    out += b;
  }
  std::snprintf(b, sizeof b, "freeze %d %d\n", plan.freezeRow, plan.freezeCol);
  out += b;
  if (plan.autoFilter) {
    std::snprintf(b, sizeof b, "autofilter %d..%d 0..%d\n", plan.filterFirstRow, plan.filterLastRow,
                  plan.filterLastCol);
    out += b;
  }
  for (size_t i = 0; i < plan.styles.size(); ++i)
    out += "style " + std::to_string(i) + " " + plan.styles[i].Key() + "\n";
  for (const ExcelCell& c : plan.cells) {
    out += ExcelColumnName(c.col) + std::to_string(c.row + 1) + " s" + std::to_string(c.style);
    if (c.kind == ExcelCell::Number) {
      std::snprintf(b, sizeof b, " number %.17g", c.number);
      out += b;
    } else if (c.kind == ExcelCell::String) {
      out += " string \"" + c.text + "\"";
    }
    out += "\n";
  }
  return out;
}

// Every failure throws through fail with the libxlsxwriter reason. If the function leaves by an
// exception, closeOnError calls workbook_close.
void WriteExcelPlan(const ExcelPlan& plan, const std::string& path, const std::string& shownName) {
  const auto fail = [&](lxw_error e) {
    throw vante::EInOutError("Ошибка экспорта в Excel: " + (shownName.empty() ? path : shownName) + ": " +
                             lxw_strerror(e));
  };
  lxw_workbook* wb = workbook_new(path.c_str());
  // A null workbook carries no error code, so a fixed code is used for the message.
  if (!wb) fail(LXW_ERROR_CREATING_TMPFILE);
  bool closed = false;
  vante::ScopeExit closeOnError([&] {
    if (!closed) workbook_close(wb);
  });
  if (const lxw_error e = workbook_validate_sheet_name(wb, plan.sheetName.c_str())) fail(e);
  lxw_worksheet* ws = workbook_add_worksheet(wb, plan.sheetName.c_str());
  if (!ws) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
  std::vector<lxw_format*> formats;
  // Makes one format per style, in plan order, so a cell's style index is also its index into
  // formats.
  for (const ExcelStyle& s : plan.styles) {
    lxw_format* f = workbook_add_format(wb);
    format_set_font_name(f, s.fontName.c_str());
    format_set_font_size(f, s.fontSize);
    if (s.bold) format_set_bold(f);
    if (s.italic) format_set_italic(f);
    if (s.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (s.strikeOut) format_set_font_strikeout(f);
    // A font colour of 0 leaves the font's default colour.
    if (s.fontColor != 0) format_set_font_color(f, s.fontColor);
    format_set_text_wrap(f);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    switch (s.align) {
      case ExcelHAlignment::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
      case ExcelHAlignment::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
      case ExcelHAlignment::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
      default: break;
    }
    if (s.filled) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, s.fill);
    }
    if (!s.numFormat.empty()) format_set_num_format(f, s.numFormat.c_str());
    if (s.rotation != 0) format_set_rotation(f, static_cast<int16_t>(s.rotation));
    // Every side gets a border: thick where the plan says so, thin otherwise.
    const auto edge = [](uint8_t e) { return e == ebThick ? LXW_BORDER_THICK : LXW_BORDER_THIN; };
    format_set_top(f, edge(s.top));
    format_set_bottom(f, edge(s.bottom));
    format_set_left(f, edge(s.left));
    format_set_right(f, edge(s.right));
    formats.push_back(f);
  }
  for (size_t c = 0; c < plan.widths.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    if (const lxw_error e = worksheet_set_column(ws, col, col, plan.widths[c], nullptr)) fail(e);
  }
  for (const ExcelCell& c : plan.cells) {
    const auto row = static_cast<lxw_row_t>(c.row);
    const auto col = static_cast<lxw_col_t>(c.col);
    lxw_format* f = formats[static_cast<size_t>(c.style)];
    lxw_error e = LXW_NO_ERROR;
    switch (c.kind) {
      case ExcelCell::Number: e = worksheet_write_number(ws, row, col, c.number, f); break;
      // Texts go in as strings only: a text that starts with "=" stays a text.
      case ExcelCell::String: e = worksheet_write_string(ws, row, col, c.text.c_str(), f); break;
      default: e = worksheet_write_blank(ws, row, col, f); break;
    }
    if (e) fail(e);
  }
  worksheet_freeze_panes(ws, static_cast<lxw_row_t>(plan.freezeRow), static_cast<lxw_col_t>(plan.freezeCol));
  if (plan.autoFilter) {
    if (const lxw_error e = worksheet_autofilter(ws, static_cast<lxw_row_t>(plan.filterFirstRow), 0,
                                                 static_cast<lxw_row_t>(plan.filterLastRow),
                                                 static_cast<lxw_col_t>(plan.filterLastCol)))
      fail(e);
  }
  // Marked closed before the final close, so a failing close throws without a second
  // workbook_close from closeOnError.
  closed = true;
  if (const lxw_error e = workbook_close(wb)) fail(e);
}

// The hourglass covers the plan building and the writing, but not the file dialog.
void GridToExcel(TListGrid& grid, const std::string& templateName) {
  (void)templateName;  // no templates: every export makes a new workbook
  UiServices& ui = grid.Ui();
  ExcelPlan plan;
  {
    HourglassGuard wait(ui);
    plan = BuildExcelPlan(grid);
  }
  const FileChoice choice =
      ui.ChooseFile(FileDialogKind::Save, "Сохранить в Excel", {{"Книга Excel (*.xlsx)", "*.xlsx"}}, "xlsx",
                    {}, plan.sheetName + ".xlsx");
  // An empty path means the dialog was cancelled; Abort ends the export silently.
  if (choice.path.empty()) vante::Abort();
  const std::string tmp = choice.path + ".tmp";
  {
    HourglassGuard wait(ui);
    // Writing goes to path + ".tmp", so the chosen file is not touched until the rename. If
    // writing or the rename throws, the temporary file is removed.
    vante::ScopeExit removeTmp([&] {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
    });
    WriteExcelPlan(plan, tmp, choice.path);
    std::error_code ec;
    std::filesystem::rename(tmp, choice.path, ec);
    if (ec) throw vante::EInOutError("Ошибка экспорта в Excel: " + choice.path + ": " + ec.message());
    // After a successful rename nothing is left at tmp, so the removal is dropped.
    removeTmp.Release();
  }
  ui.OpenDocument(choice.path);
}

// Replaces whatever the hook held with GridToExcel.
void RegisterExcelExport() { ExportGridToExcel() = GridToExcel; }

}  // namespace pel
