/*
 * Converts the grid's own stored values (frozen columns, column colours, font) between texts in an
 * IniStore and a GridState. Each Parse function falls back to a given value instead of failing. It
 * also builds the grid's built-in popup items and merges them into a user menu. Restore and Save
 * use the same "<GridName>.<value>" names in Section, so whatever Save writes is what Restore
 * reads back.
 */
#include "ui/server/gridsettings.h"

#include <algorithm>

#include "vante/inistore.h"

namespace serverui {

namespace {

bool ParseInt(const std::string& text, int& out) {
  try {
    size_t used = 0;
    // std::stol skips leading blanks and throws on empty or non-numeric text and on overflow; the
    // catch turns all of these into false. The whole text must be used, so "12abc" is refused.
    const long v = std::stol(text, &used);
    if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int ParseFrozenCols(const std::string& text, int current, int columns) {
  int n = current;
  if (!ParseInt(text, n)) n = current;
  // The result is clamped to 0..columns. "7" with 5 columns gives 5, "-2" gives 0, and a negative
  // column count gives 0.
  return std::clamp(n, 0, std::max(columns, 0));
}

std::vector<int> ParseColColors(const std::string& text, int columns, int windowColor) {
  std::vector<int> colors;
  std::string rest = text;
  // Exactly one colour per column. With "1,2" and 4 columns: the first part is "1"; then rest is
  // "2" and has no comma, so it is never cut again and the last three columns all get 2.
  for (int c = 0; c < columns; ++c) {
    const size_t comma = rest.find(',');
    const std::string part = rest.substr(0, comma);
    int color = windowColor;
    if (!ParseInt(part, color)) color = windowColor;
    colors.push_back(color);
    if (comma != std::string::npos) rest.erase(0, comma + 1);
  }
  return colors;
}

int ParseFontSize(const std::string& text) {
  int size = 8;
  return ParseInt(text, size) ? size : 8;
}

void TGridSettings::Restore(vante::IniStore& store, GridState& state) const {
  // Nothing is read when no restore bit is set. Otherwise the frozen columns are always read, and
  // a missing value keeps the current count.
  if (!AutoSave || RestoreParams == 0) return;
  const std::string p = GridName + ".";
  state.FrozenCols = ParseFrozenCols(store.ReadString(Section, p + "FrozenCols", ""), state.FrozenCols,
                                     int(state.Columns.size()));
  if (RestoreParams & rpColColorEh) {
    const std::string colors = store.ReadString(Section, p + "ColColors", "");
    if (!colors.empty()) {
      // ParseColColors returns exactly Columns.size() entries, so indexing Columns with parsed's
      // indexes stays in range.
      const std::vector<int> parsed = ParseColColors(colors, int(state.Columns.size()), WindowColor);
      for (size_t i = 0; i < parsed.size(); ++i) state.Columns[i].Color = parsed[i];
    }
  }
  if (const std::string size = store.ReadString(Section, p + "FontSize", ""); !size.empty())
    state.FontSize = ParseFontSize(size);
  if (const std::string name = store.ReadString(Section, p + "FontName", ""); !name.empty())
    state.FontName = name;
}

void TGridSettings::Save(vante::IniStore& store, const GridState& state) const {
  // Save writes all four values whatever RestoreParams says. With no columns, the colour list is
  // written as an empty text, and Restore then skips it.
  if (!AutoSave) return;
  const std::string p = GridName + ".";
  std::string colors;
  for (size_t i = 0; i < state.Columns.size(); ++i)
    colors += (i ? "," : "") + std::to_string(state.Columns[i].Color);
  store.WriteString(Section, p + "FrozenCols", std::to_string(state.FrozenCols));
  store.WriteString(Section, p + "ColColors", colors);
  store.WriteString(Section, p + "FontSize", std::to_string(state.FontSize));
  store.WriteString(Section, p + "FontName", state.FontName);
}

std::unique_ptr<vante::IniStore> OpenGridStore(const std::string& programName) {
  // Opens the current user's store under a fixed key followed by the program name.
  return vante::OpenUserRegistryStore("SoftWare\\Harnit\\" + programName);
}

std::vector<MenuEntry> BuiltInGridMenu(const void* grid) {
  // Each item, the separator and the export submenu all carry the grid as Owner, so that
  // SetupGridMenu can find them and remove them again.
  MenuEntry exportItem{"Экспорт в файл...", grid, cmdGridExport, {}};
  exportItem.Items = {{"Электронная таблица MS Excel", grid, cmdExportExcel, {}},
                      {"Текст в формате RTF", grid, cmdExportRtf, {}},
                      {"Текст", grid, cmdExportText, {}},
                      {"Форматированный текст", grid, cmdExportCsv, {}},
                      {"Web-страница", grid, cmdExportHtml, {}}};
  return {{"-", grid, 0, {}},
          {"&Настройка таблицы...", grid, cmdGridSettings, {}},
          {"&Поиск в таблице...", grid, cmdGridSearch, {}},
          std::move(exportItem)};
}

void SetupGridMenu(std::vector<MenuEntry>& menu, const void* grid, bool internal) {
  // Only top-level entries are compared. The export submenu goes along with its parent. Removing
  // before appending means repeated calls never duplicate the items.
  menu.erase(std::remove_if(menu.begin(), menu.end(), [grid](const MenuEntry& e) { return e.Owner == grid; }),
             menu.end());
  if (!internal) return;
  for (MenuEntry& e : BuiltInGridMenu(grid)) menu.push_back(std::move(e));
}

}  // namespace serverui
