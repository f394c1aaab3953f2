// Export of a grid to an Excel workbook (.xlsx): first a plan of typed cells and complete cell formats,
// then the file. One new workbook with one sheet; no templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pel {

class TListGrid;

// Sheet column letters: 0 "A", 25 "Z", 26 "AA", 701 "ZZ"; ERangeError beyond.
std::string ExcelColumnName(int n);

// The sheet rows of the export rows from a template's column A ("1" rows, one "*" row repeated).
struct TemplateRows {
  std::vector<int> rows;  // entry k-1: the sheet row of export row k
  int last = -1;          // the last row the template uses
};
TemplateRows PrepareTemplateRows(const std::vector<std::string>& columnA, int gridRowCount);
int TemplateRow(const TemplateRows& t, int k);

enum ExcelBorder : uint8_t { ebThin = 1, ebThick = 2 };
enum class ExcelHAlignment : uint8_t { General, Left, Center, Right };

struct ExcelStyle {
  std::string fontName;
  double fontSize = 10;
  bool bold = false, italic = false, underline = false, strikeOut = false;
  uint32_t fontColor = 0;  // 0xRRGGBB
  bool filled = false;
  uint32_t fill = 0xFFFFFF;
  ExcelHAlignment align = ExcelHAlignment::General;
  std::string numFormat;  // empty: none
  int rotation = 0;
  uint8_t top = ebThin, bottom = ebThin, left = ebThin, right = ebThin;
  std::string Key() const;
};

struct ExcelCell {
  enum Kind : uint8_t { Blank, Number, String } kind = Blank;
  int row = 0, col = 0;  // zero-based sheet coordinates
  double number = 0;
  std::string text;
  int style = 0;
};

struct ExcelPlan {
  std::string sheetName;
  std::vector<double> widths;  // per sheet column, in widths of "0"
  int freezeRow = 0, freezeCol = 0;
  bool autoFilter = false;
  int filterFirstRow = 0, filterLastRow = 0, filterLastCol = 0;
  std::vector<ExcelStyle> styles;
  std::vector<ExcelCell> cells;
};

// The sheet name of a title: "[]:*?/\" become "_", at most 31 characters, "Лист1" when empty.
std::string ExcelSheetName(const std::string& title);
// Builds the plan of the grid's visible rows; a column or cell that fails raises the export's message.
ExcelPlan BuildExcelPlan(TListGrid& grid);
// A readable dump of the plan, one line per style and cell.
std::string DumpExcelPlan(const ExcelPlan& plan);
// Writes the plan to a new workbook; "Ошибка экспорта в Excel: <file>: <reason>" on failure.
// shownName names the file in messages (the path itself when empty).
void WriteExcelPlan(const ExcelPlan& plan, const std::string& path, const std::string& shownName = {});

// The whole export: the plan, the file dialog, the file (through a temporary name), then the document
// opens. The template name is not used: no templates.
void GridToExcel(TListGrid& grid, const std::string& templateName);
// Installs GridToExcel as the page helper's export hook.
void RegisterExcelExport();

}  // namespace pel
