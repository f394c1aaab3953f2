// The server's read-only data grid over the list grid: column colours and the font beside the grid's
// own layout, kept in the grid store with AutoSave; the popup menu's commands (the settings dialog,
// search in the current column, the five exports through a save dialog).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/tablistgrid.h"
#include "ui/server/gridexport.h"
#include "ui/server/gridsettings.h"

namespace vante {
class IniStore;
}

namespace serverui {

// The default extension of an export command ("" for any other command).
std::string ExportExtension(int command);
// The grid's visible columns in grid order and its visible rows, as texts.
ExportTable TableOfGrid(const pel::TListGrid& grid, const std::string& title);

// What the settings dialog edits: a line per column, the frozen columns, the font.
struct TGridEditorModel {
  struct Line {
    std::string Title;
    int Color = 0;
    bool Checked = true;
  };
  std::vector<Line> Lines;
  bool LinesEnabled = true;  // the layout keeps visibility
  int FrozenMax = 0;
  int Frozen = 0;
  pel::TFontDesc Font;
  // "name,size" as the font field shows it.
  std::string FontText() const { return Font.name + "," + std::to_string(Font.size); }
};

class TRoDBGridEh {
public:
  TRoDBGridEh(pel::UiServices& ui, const std::string& ownerName, const std::string& name);
  TRoDBGridEh(const TRoDBGridEh&) = delete;
  TRoDBGridEh& operator=(const TRoDBGridEh&) = delete;

  pel::TTabListGrid& Grid() { return grid_; }
  const pel::TTabListGrid& Grid() const { return grid_; }
  const std::string& Name() const { return settings_.GridName; }
  TGridSettings& Settings() { return settings_; }

  // Column colours (0xRRGGBB), by column index; the window colour until set.
  int ColumnColor(int column) const;
  void SetColumnColor(int column, int color);
  // Called once the owner made the columns: every cell is painted in its column's colour.
  void ColumnsReady();

  GridState State() const;
  void ApplyState(const GridState& state);
  TGridEditorModel EditorModel() const;
  void ApplyEditorModel(const TGridEditorModel& model);

  // With AutoSave: the grid's layout and the values of its own, read after loading and written when
  // the window goes.
  void Restore(vante::IniStore& store);
  void Save(vante::IniStore& store);
  // The same through the grid store (the program's own unless replaced): once the window is made, and
  // when it goes. Nothing is opened with AutoSave off.
  std::function<std::unique_ptr<vante::IniStore>()> OpenStore;
  void Loaded();
  void WindowDestroyed();

  // The popup menu: the built-in one, or the items appended to the user's menu.
  bool PopupMenuInternal() const { return popupInternal_; }
  void SetPopupMenuInternal(bool on);
  void SetUserMenu(std::vector<MenuEntry>* menu);
  std::vector<MenuEntry> Menu() const;

  // The menu's commands. The settings dialog is the view's; without one the command does nothing.
  std::function<bool(TGridEditorModel&)> OnSettingsDialog;
  std::string ExportFolder;  // where the save dialog starts (the exports' title is the grid's sheet title)
  void Run(int command);
  bool Search();
  bool Export(int command);                             // asks for the file, then writes it
  void ExportTo(int command, const std::string& path);  // vante::EInOutError or the exporter's error

private:
  pel::UiServices& ui_;
  pel::TTabListGrid grid_;
  TGridSettings settings_;
  std::vector<int> colors_;
  bool popupInternal_ = true;
  std::vector<MenuEntry>* userMenu_ = nullptr;
};

}  // namespace serverui
