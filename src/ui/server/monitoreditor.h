// The monitor-set editor's tables: the table of the fields of chosen blocks (a list grid over a set of
// elements, with its columns shown by two masks and its layout kept under "<key>\Grid"), and the list of
// the sets, one table each, with the commands of the editor's tool bar and their boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/tablistgrid.h"
#include "ui/server/monitorsets.h"

namespace kolt {
class TProject;
}

namespace serverui {

enum FieldsColumn : int {
  colDevice,
  colAgr,
  colFb,
  colFullName,
  colShortName,
  colComment,
  colDataType,
  colFieldType,
  colValue,
  colGlobalId,
  colFieldIndex,
  colArchive,
  kFieldsColumnCount
};
inline constexpr uint16_t kAllFieldsColumns = 4095;

// One item of a column menu: a column in bit order.
struct ColumnMenuItem {
  std::string Caption;
  bool Visible = false;  // the column is available
  bool Checked = false;  // the column is shown
};

class TFieldsTable {
public:
  TFieldsTable(kolt::TProject& prj, pel::UiServices& ui);
  TFieldsTable(const TFieldsTable&) = delete;
  TFieldsTable& operator=(const TFieldsTable&) = delete;

  pel::TTabListGrid& Grid() { return grid_; }
  TItemsCollection& Items() { return items_; }
  const TItemsCollection& Items() const { return items_; }

  // The fields of the blocks in list order; null shows nothing. Marks stay on the fields still shown.
  void ShowBlocks(const std::vector<uint16_t>* blocks);
  void AddField(uint16_t globalId, uint8_t field);
  void DeleteMarked();
  void Clear();
  // The row count follows the elements.
  void Refresh();
  int MarkCount() const;
  const TFieldItem* MarkedItem(int i) const;

  uint16_t AvailableColumns() const { return available_; }
  uint16_t VisibleColumns() const { return visible_; }
  void SetAvailableColumns(uint16_t mask);
  void SetVisibleColumns(uint16_t mask);
  bool ArchiveOnly() const { return archiveOnly_; }
  void SetArchiveOnly(bool on);

  std::vector<ColumnMenuItem> ColumnMenu() const;
  // Turns a column of the menu on or off; an unavailable column is refused (an assertion failure).
  void ToggleColumn(int bit);

  // The layout and "ColumnVisible" (2 bytes) under "<key>\Grid" in the current-user hive.
  void LoadSettings(const std::string& key);
  void SaveSettings(const std::string& key);

private:
  void ApplyColumns();
  kolt::TProject& prj_;
  pel::TTabListGrid grid_;
  TItemsCollection items_;
  uint16_t available_ = kAllFieldsColumns;
  uint16_t visible_ = kAllFieldsColumns;
  bool archiveOnly_ = false;
};

// Asks a name: caption, group caption, in/out text; false (and the text cleared) unless OK.
using NameAsker =
    std::function<bool(const std::string& caption, const std::string& group, std::string& text)>;

// The sets, one table each, in tab order, and the active one.
class TTablesList {
public:
  TTablesList(kolt::TProject& prj, pel::UiServices& ui, NameAsker ask);

  int Count() const { return int(tables_.size()); }
  TFieldsTable& Table(int i) { return *tables_.at(size_t(i)); }
  int Active() const { return active_; }
  void SetActive(int i);
  // The tab caption of a set: its name, or "Набор №<n>" when the name is empty.
  std::string Caption(int i) const;

  // Without a name the user is asked (proposing "Набор №<n+1>"); -1 when that is not OK.
  int AddSet(const std::string& name = {});
  void DeleteActiveSet();
  bool RenameActiveSet();
  void AddToActiveSet(uint16_t globalId, uint8_t field);
  void DeleteMarkedOfActiveSet(bool warn);
  void ClearActiveSet();
  void RefreshActiveSet();

  uint16_t AvailableColumns() const { return available_; }
  uint16_t VisibleColumns() const { return visible_; }
  void SetAvailableColumns(uint16_t mask);
  void SetVisibleColumns(uint16_t mask);
  // A column toggled in the shared menu: the active table's new mask goes to every table.
  void ToggleColumn(int bit);

  void LoadFromRegistry(const std::string& root);
  bool SaveToRegistry(const std::string& root) const;
  bool SaveToRegistry(const std::string& root, SetsWriter& writer) const;

  // Called after the list of sets or the active set changed (the view follows).
  std::function<void()> OnChanged;
  // Called before the table of a set is freed (a view over it must go first).
  std::function<void(int index)> OnRemoving;
  std::string Title;  // the caption of its boxes

private:
  void Changed() {
    if (OnChanged) OnChanged();
  }
  kolt::TProject& prj_;
  pel::UiServices& ui_;
  NameAsker ask_;
  std::vector<std::unique_ptr<TFieldsTable>> tables_;
  int active_ = -1;
  uint16_t available_ = kAllFieldsColumns;
  uint16_t visible_ = kAllFieldsColumns;
};

// The tool bar's commands with their boxes (information boxes titled with the main window's caption).
class TCollectionEditor {
public:
  TCollectionEditor(TFieldsTable& upper, TTablesList& sets, pel::UiServices& ui, std::string title)
      : upper_(upper), sets_(sets), ui_(ui), title_(std::move(title)) {}
  void AddCollection() { sets_.AddSet(); }
  void DelCollection();
  void RenameCollection() { sets_.RenameActiveSet(); }
  void AddItems();
  void DelItems() { sets_.DeleteMarkedOfActiveSet(true); }
  void ClearItems() { sets_.ClearActiveSet(); }

private:
  TFieldsTable& upper_;
  TTablesList& sets_;
  pel::UiServices& ui_;
  std::string title_;
};

// The editor's boxes: information, titled with the main window's caption.
void MonitorEditorBox(pel::UiServices& ui, const std::string& title, const std::string& text);

}  // namespace serverui
