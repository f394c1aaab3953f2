// The server grid's own settings beside the grid's layout: frozen columns, column colours and the font,
// stored as texts under "<grid name>.<value>" in the grid's section; and the built-in popup menu merged
// into a menu the user gave the grid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vante {
class IniStore;
}

namespace serverui {

// The layout parts restored; bit 7 is the column colours.
enum RestoreParam : uint32_t {
  rpColIndexEh = 1u << 0,
  rpColWidthsEh = 1u << 1,
  rpSortMarkersEh = 1u << 2,
  rpColVisibleEh = 1u << 3,
  rpRowHeightEh = 1u << 4,
  rpColColorEh = 1u << 7,
};
inline constexpr uint32_t kDefaultRestoreParams = 155;

struct GridColumnState {
  std::string Title;
  int Color = 0;
  bool Visible = true;
};

struct GridState {
  std::vector<GridColumnState> Columns;
  int FrozenCols = 0;
  int FontSize = 8;
  std::string FontName;
};

// Texts of a stored value -> the state's values, as the grid reads them.
int ParseFrozenCols(const std::string& text, int current, int columns);
// One colour per column: each number in turn; a column past the last number keeps taking the last part;
// a part that is not a number gives the window colour.
std::vector<int> ParseColColors(const std::string& text, int columns, int windowColor);
int ParseFontSize(const std::string& text);  // 8 when not a number

// The grid's own values in `section` (the owner form's name, ".", the grid's name), named after the grid.
// With AutoSave off nothing is read or written.
class TGridSettings {
public:
  std::string GridName;
  std::string Section;
  bool AutoSave = false;
  uint32_t RestoreParams = kDefaultRestoreParams;
  int WindowColor = 0xFFFFFF;

  void Restore(vante::IniStore& store, GridState& state) const;
  void Save(vante::IniStore& store, const GridState& state) const;
};

// The store of the server's grids: "SoftWare\Harnit\" + the program name in the current-user hive.
std::unique_ptr<vante::IniStore> OpenGridStore(const std::string& programName);

// A menu as the grid sees it: items carry the grid that made them, so that they can be found again.
struct MenuEntry {
  std::string Caption;  // "-" for a separator
  const void* Owner = nullptr;
  int Command = 0;
  std::vector<MenuEntry> Items;
};

enum GridCommand : int {
  cmdGridSettings = 1,
  cmdGridSearch,
  cmdGridExport,
  cmdExportExcel,
  cmdExportRtf,
  cmdExportText,
  cmdExportCsv,
  cmdExportHtml,
};

// The built-in items, made by (and tagged with) the grid.
std::vector<MenuEntry> BuiltInGridMenu(const void* grid);
// Appends the built-in items to a user menu (after removing those appended before), or with `internal`
// off only removes them; the user's own items stay as they are.
void SetupGridMenu(std::vector<MenuEntry>& menu, const void* grid, bool internal);

}  // namespace serverui
