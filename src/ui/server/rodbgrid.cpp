/*
 * Wraps a list grid as a read-only grid that adds per-column colours, a frozen-column count and a
 * font on top of the grid's own layout, and moves them through a GridState snapshot. State reads
 * that snapshot from the grid and ApplyState writes one back; the settings editor model and the
 * store restore and save all go through this pair. Restore and Save touch the store only with
 * AutoSave on, and Loaded and WindowDestroyed open the store (OpenStore if set, else the program's
 * grid store) and call them. Run sends menu commands to the settings dialog, to Search, or to
 * Export, which asks for a file and hands it to ExportTo for one of five formats. ColumnsReady
 * must run after the columns exist, so that each column's cell-attribute hook paints its colour.
 */
#include "ui/server/rodbgrid.h"

#include <algorithm>

#include "settings/server_config.h"
#include "ui/pel/toexcel.h"
#include "ui/pel/ui_services.h"
#include "vante/inistore.h"

namespace serverui {

namespace {

// Starting size of the grid font, set in the constructor; ApplyState replaces it from stored or
// edited state.
constexpr int kDefaultFontSize = 8;

// The layout parts of the list grid that the restore bits stand for.
int LayoutMask(uint32_t params) {
  int mask = 0;
  // Column order and column widths both map to the grid's width part, so either bit is enough.
  // With only rpSortMarkersEh set the result is gsSort alone; with no bits set it is 0, and
  // Restore then skips LoadSettings.
  if (params & (rpColIndexEh | rpColWidthsEh)) mask |= pel::gsWidths;
  if (params & rpSortMarkersEh) mask |= pel::gsSort;
  return mask;
}

}  // namespace

// The empty result also means "not an export command": Run and Export test for it before exporting
// anything.
std::string ExportExtension(int command) {
  switch (command) {
    case cmdExportExcel: return "xlsx";
    case cmdExportRtf: return "rtf";
    case cmdExportText: return "txt";
    case cmdExportCsv: return "csv";
    case cmdExportHtml: return "htm";
    default: return {};
  }
}

// Captions and widths follow ColumnOrder, and each row is read cell by cell in that same order, so
// every row has exactly as many entries as Captions.
ExportTable TableOfGrid(const pel::TListGrid& grid, const std::string& title) {
  ExportTable t;
  t.Title = title;
  const std::vector<int>& order = grid.ColumnOrder();
  for (const int c : order) {
    const pel::TColumnData& col = grid.Columns()[c];
    t.Captions.push_back(col.Caption);
    t.Widths.push_back(col.Width());
  }
  // Each entry of VisibleOrder is an object index, passed as is to GetCellText for every column.
  for (const int obj : grid.VisibleOrder()) {
    std::vector<std::string> row;
    row.reserve(order.size());
    for (const int c : order) row.push_back(grid.Columns()[c].GetCellText(obj));
    t.Rows.push_back(std::move(row));
  }
  return t;
}

// Section joins the owner and grid names; for example, owner "TEmployeeList" and name
// "grid_Employee" give "TEmployeeList.grid_Employee". Grids with the same name under different
// owners therefore keep separate store sections.
TRoDBGridEh::TRoDBGridEh(pel::UiServices& ui, const std::string& ownerName, const std::string& name)
    : ui_(ui) {
  settings_.GridName = name;
  settings_.Section = ownerName + "." + name;
  grid_.SetUi(&ui_);
  grid_.SetEditing(false);
  // No fixed columns at first; ApplyState later sets FixedCols to MarkCols plus the frozen count.
  grid_.SetFixedCols(0);
  grid_.Font.size = kDefaultFontSize;
}

int TRoDBGridEh::ColumnColor(int column) const {
  // A negative index, or one past the end of colors_, reads as the window colour, so this works
  // before ColumnsReady has sized the vector.
  return column >= 0 && size_t(column) < colors_.size() ? colors_[size_t(column)] : settings_.WindowColor;
}

void TRoDBGridEh::SetColumnColor(int column, int color) {
  // Indices outside the grid's columns are ignored. colors_ grows when a colour is set before
  // ColumnsReady, and any gap is filled with the window colour.
  if (column < 0 || column >= grid_.Columns().Count()) return;
  if (colors_.size() <= size_t(column)) colors_.resize(size_t(column) + 1, settings_.WindowColor);
  colors_[size_t(column)] = color;
  grid_.InvalidateColumn(column, false);
}

void TRoDBGridEh::ColumnsReady() {
  // New slots get the window colour; colours set earlier are kept.
  colors_.resize(size_t(grid_.Columns().Count()), settings_.WindowColor);
  for (int c = 0; c < grid_.Columns().Count(); ++c) {
    pel::TColumnData& col = grid_.Columns()[c];
    // The column's previous hook is captured and called after the colour is applied, so the
    // owner's own hook runs last and can still change the brush.
    auto owner = col.OnGetCellAttr;
    col.OnGetCellAttr = [this, c, owner](int obj, int state, pel::CellAttr& attr) {
      const int color = ColumnColor(c);
      // The current cell keeps the highlight.
      if (color != settings_.WindowColor && !(state & pel::gdSelected)) {
        // Only the low 24 bits become the brush; for example, 0x12FFEEDD paints 0xFFEEDD.
        attr.brushColor = uint32_t(color) & 0xFFFFFF;
        attr.brushSet = true;
      }
      if (owner) owner(obj, state, attr);
    };
  }
}

// Snapshots every column in index order, not display order, with its caption, colour and
// visibility.
GridState TRoDBGridEh::State() const {
  GridState s;
  for (int c = 0; c < grid_.Columns().Count(); ++c) {
    const pel::TColumnData& col = grid_.Columns()[c];
    s.Columns.push_back({col.Caption, ColumnColor(c), col.Visible()});
  }
  // The frozen count leaves out the grid's mark columns; for example, FixedCols 3 with MarkCols 1
  // gives 2.
  s.FrozenCols = grid_.FixedCols() - grid_.MarkCols();
  s.FontSize = grid_.Font.size;
  s.FontName = grid_.Font.name;
  return s;
}

void TRoDBGridEh::ApplyState(const GridState& state) {
  // Only the first min(grid columns, state columns) entries are applied, so a state with a
  // different column count leaves the other columns as they are.
  const int n = std::min(grid_.Columns().Count(), int(state.Columns.size()));
  grid_.Columns().BeginUpdate();
  for (int c = 0; c < n; ++c) grid_.Columns()[c].SetVisible(state.Columns[size_t(c)].Visible);
  grid_.Columns().EndUpdate();
  // Colours go through SetColumnColor, so each one is bounds-checked and its column repainted.
  for (int c = 0; c < n; ++c) SetColumnColor(c, state.Columns[size_t(c)].Color);
  // The mark columns are added back to the frozen count, the reverse of State.
  grid_.SetFixedCols(grid_.MarkCols() + state.FrozenCols);
  if (state.FontSize != grid_.Font.size || state.FontName != grid_.Font.name) {
    pel::TFontDesc f = grid_.Font;
    f.size = state.FontSize;
    // An empty stored name keeps the current face, so only the size changes.
    if (!state.FontName.empty()) f.name = state.FontName;
    grid_.SetFont(f);
  }
  grid_.InvalidateAll();
}

// Builds one dialog line per column from State, so a line's index is the column index that
// ApplyEditorModel writes it back to.
TGridEditorModel TRoDBGridEh::EditorModel() const {
  TGridEditorModel m;
  const GridState s = State();
  for (const GridColumnState& c : s.Columns) m.Lines.push_back({c.Title, c.Color, c.Visible});
  // The lines can be edited only when the restore bits include column visibility.
  m.LinesEnabled = (settings_.RestoreParams & rpColVisibleEh) != 0;
  // The frozen count can go up to the number of columns.
  m.FrozenMax = int(s.Columns.size());
  m.Frozen = s.FrozenCols;
  m.Font = grid_.Font;
  return m;
}

// Starts from the current State, so columns that have no matching line keep their values.
void TRoDBGridEh::ApplyEditorModel(const TGridEditorModel& model) {
  GridState s = State();
  for (size_t c = 0; c < s.Columns.size() && c < model.Lines.size(); ++c) {
    s.Columns[c].Visible = model.Lines[c].Checked;
    s.Columns[c].Color = model.Lines[c].Color;
  }
  // Out-of-range values are pulled back into range; for example, 7 with 5 columns gives 5, and -1
  // gives 0.
  s.FrozenCols = std::clamp(model.Frozen, 0, int(s.Columns.size()));
  pel::TFontDesc f = model.Font;
  // The styles are cleared and the font is set here. Because s then carries the same size and
  // name, ApplyState finds no font difference and does not set the font a second time.
  f.styles = 0;
  grid_.SetFont(f);
  s.FontSize = f.size;
  s.FontName = f.name;
  ApplyState(s);
}

// Reads nothing unless AutoSave is on and some restore bit is set. The work runs in three passes:
// visibility from the ColVisible text, the grid's own width and sort layout, then TGridSettings
// restores the rest over a fresh snapshot.
void TRoDBGridEh::Restore(vante::IniStore& store) {
  if (!settings_.AutoSave || settings_.RestoreParams == 0) return;
  GridState s = State();
  // Visibility first: the stored column order names visible columns only.
  const std::string prefix = settings_.GridName + ".";
  if (settings_.RestoreParams & rpColVisibleEh) {
    // ColVisible has one character per column, in index order, and any character but '0' means
    // visible. A shorter text leaves the remaining columns unchanged; for example, "101" with four
    // columns hides only column 1.
    const std::string shown = store.ReadString(settings_.Section, prefix + "ColVisible", "");
    for (size_t c = 0; c < s.Columns.size() && c < shown.size(); ++c) s.Columns[c].Visible = shown[c] != '0';
    // A stored text that hides every column is not used: the grid would show nothing to undo it with.
    if (std::none_of(s.Columns.begin(), s.Columns.end(), [](const GridColumnState& c) { return c.Visible; }))
      for (GridColumnState& c : s.Columns) c.Visible = true;
    ApplyState(s);
  }
  if (const int mask = LayoutMask(settings_.RestoreParams))
    grid_.LoadSettings(store, settings_.Section, mask);
  // Takes a new snapshot because LoadSettings can change the grid after the first one.
  s = State();
  settings_.Restore(store, s);
  ApplyState(s);
}

// Always writes widths and sort together with all visibility, whatever RestoreParams holds; only
// Restore decides what is read back.
void TRoDBGridEh::Save(vante::IniStore& store) {
  if (!settings_.AutoSave) return;
  grid_.SaveSettings(store, settings_.Section, pel::gsWidths | pel::gsSort);
  const GridState s = State();
  std::string shown;
  // One '1' or '0' per column in index order, the same format that Restore parses.
  for (const GridColumnState& c : s.Columns) shown.push_back(c.Visible ? '1' : '0');
  store.WriteString(settings_.Section, settings_.GridName + ".ColVisible", shown);
  settings_.Save(store, s);
}

// A null store from the opener skips restoring without any message.
void TRoDBGridEh::Loaded() {
  if (!settings_.AutoSave || settings_.RestoreParams == 0) return;
  const std::unique_ptr<vante::IniStore> store =
      OpenStore ? OpenStore() : OpenGridStore(settings::GetProgramName());
  if (store) Restore(*store);
}

// Flushes after Save so the written values reach the store before the unique_ptr releases it.
void TRoDBGridEh::WindowDestroyed() {
  if (!settings_.AutoSave) return;
  const std::unique_ptr<vante::IniStore> store =
      OpenStore ? OpenStore() : OpenGridStore(settings::GetProgramName());
  if (!store) return;
  Save(*store);
  store->Flush();
}

// Re-applies the user's menu with the new flag. With no user menu, only popupInternal_ changes,
// and Menu reads it later.
void TRoDBGridEh::SetPopupMenuInternal(bool on) {
  popupInternal_ = on;
  if (userMenu_) SetupGridMenu(*userMenu_, this, on);
}

// The old menu is set up again with false before the pointer moves; the new menu then gets the
// current flag.
void TRoDBGridEh::SetUserMenu(std::vector<MenuEntry>* menu) {
  if (userMenu_) SetupGridMenu(*userMenu_, this, false);
  userMenu_ = menu;
  if (userMenu_) SetupGridMenu(*userMenu_, this, popupInternal_);
}

// A user menu takes priority; with no user menu and the internal menu off, the popup is empty.
std::vector<MenuEntry> TRoDBGridEh::Menu() const {
  if (userMenu_) return *userMenu_;
  if (!popupInternal_) return {};
  std::vector<MenuEntry> items = BuiltInGridMenu(this);
  items.erase(items.begin());  // the separator only parts the built-in items from the user's
  return items;
}

// Commands other than settings and search reach Export only when ExportExtension knows them;
// anything else is ignored.
void TRoDBGridEh::Run(int command) {
  switch (command) {
    case cmdGridSettings: {
      if (!OnSettingsDialog) return;
      TGridEditorModel m = EditorModel();
      // The edited model is applied only when the dialog returns true, so cancelling leaves the
      // grid unchanged.
      if (OnSettingsDialog(m)) ApplyEditorModel(m);
      return;
    }
    case cmdGridSearch: Search(); return;
    default:
      if (!ExportExtension(command).empty()) Export(command);
  }
}

bool TRoDBGridEh::Search() {
  // Uses the column under the current grid column. When there is none, it falls back to the first
  // column in display order. It returns false only when no column exists; otherwise it returns the
  // search dialog's result.
  pel::TColumnData* column = grid_.ColumnAtGridCol(grid_.Col());
  if (!column) {
    const std::vector<int>& order = grid_.ColumnOrder();
    if (order.empty()) return false;
    column = &grid_.Columns()[order.front()];
  }
  return column->ShowSearchDialog("");
}

bool TRoDBGridEh::Export(int command) {
  const std::string ext = ExportExtension(command);
  if (ext.empty()) return false;
  std::string caption;
  // The filter caption comes from the sub-items of the last built-in menu entry, matched by
  // command; with no match it stays empty.
  const std::vector<MenuEntry> menu = BuiltInGridMenu(this);
  for (const MenuEntry& e : menu.back().Items)
    if (e.Command == command) caption = e.Caption;
  const pel::FileChoice choice =
      ui_.ChooseFile(pel::FileDialogKind::Save, "Экспорт в файл", {{caption, "*." + ext}}, ext, ExportFolder);
  // An empty path means no file was chosen: nothing is written and the result is false.
  if (choice.path.empty()) return false;
  ExportTo(command, choice.path);
  return true;
}

void TRoDBGridEh::ExportTo(int command, const std::string& path) {
  // Only the RTF and HTML branches use the title, through TableOfGrid. Excel builds its plan from
  // the grid itself, and text and CSV go through SaveVisibleRows.
  const std::string title = grid_.OnGetSheetTitle ? grid_.OnGetSheetTitle() : std::string();
  switch (command) {
    case cmdExportExcel: pel::WriteExcelPlan(pel::BuildExcelPlan(grid_), path); return;
    case cmdExportRtf: WriteExportFile(path, ExportRtf(TableOfGrid(grid_, title))); return;
    case cmdExportText: grid_.SaveVisibleRows(path, 1); return;
    case cmdExportCsv: grid_.SaveVisibleRows(path, 0); return;
    case cmdExportHtml: WriteExportFile(path, ExportHtml(TableOfGrid(grid_, title))); return;
    default: return;
  }
}

}  // namespace serverui
