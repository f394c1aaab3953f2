/*
 * Builds the monitor set editor's model. TFieldsTable shows one TItemsCollection of project fields
 * in a pel grid, with a column per field property, marks, an archive filter, and column masks
 * saved in the user registry. TTablesList owns named sets, each its own TFieldsTable, plus the
 * index of the active one (-1 when there are none). It pushes the shared column masks to every set
 * and loads and saves the sets through TMonitorSets. TCollectionEditor's commands check for marks
 * and sets, then copy the marked fields of upper_ into the active set.
 */
#include "ui/server/monitoreditor.h"

#include <algorithm>
#include <sstream>

#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "platform/registry.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"

namespace serverui {

namespace {

constexpr int kLayoutParts = pel::gsWidths | pel::gsSort | pel::gsFilters;
// Entry 0 is the default row height; entries 1 onward are the column widths in column order.
const int kWidths[kFieldsColumnCount + 1] = {18, 88, 70, 55, 85, 95, 94, 82, 64, 69, 77, 64, 64};

// Gives the default name of the nth set by position, for example "Набор №3".
std::string NumberedName(int n) { return "Набор №" + std::to_string(n); }

}  // namespace

void MonitorEditorBox(pel::UiServices& ui, const std::string& title, const std::string& text) {
  pel::AskOptions options;
  options.title = title;
  ui.Ask(pel::MsgKind::Information, text, pel::mbOk, options);
}

// ---- the table of fields ----

TFieldsTable::TFieldsTable(kolt::TProject& prj, pel::UiServices& ui) : prj_(prj) {
  grid_.SetUi(&ui);
  grid_.Options = pel::goFixedVertLine | pel::goFixedHorzLine | pel::goVertLine | pel::goHorzLine |
                  pel::goDrawFocusSelected | pel::goColSizing | pel::goColMoving;
  grid_.SetOptionsEx(pel::goMarking | pel::goMarkColumn | pel::goCacheMarkData);
  grid_.SetEditing(false);
  auto& cols = grid_.Columns();
  cols.SetCount(kFieldsColumnCount);
  struct Def {
    const char* ident;
    const char* caption;
    pel::TCellDataType type;
  };
  // Laid out by column index. The col* constants used below index the same columns, so the two
  // orders must stay in step.
  static const Def defs[kFieldsColumnCount] = {
      {"colDevice", "Контроллер", pel::cdtLongString},
      {"colAgr", "Агрегат", pel::cdtLongString},
      {"colFb", "Блок", pel::cdtLongString},
      {"colFullName", "Полное имя", pel::cdtLongString},
      {"colShortName", "Короткое имя", pel::cdtLongString},
      {"colComment", "Комментарий", pel::cdtLongString},
      {"colDataType", "Тип данных", pel::cdtEnum},
      {"colFieldType", "Тип поля", pel::cdtEnum},
      {"colValue", "Значение", pel::cdtOwner},
      {"colGlobalId", "Индекс ФБ", pel::cdtInt},
      {"colFieldIndex", "Индекс поля", pel::cdtInt},
      {"colArchive", "Архивация", pel::cdtEnum},
  };
  for (int c = 0; c < kFieldsColumnCount; ++c) {
    pel::TColumnData& col = cols[c];
    col.Ident = defs[c].ident;
    col.Caption = defs[c].caption;
    col.DataType = defs[c].type;
    col.SetWidth(kWidths[c + 1]);
  }
  cols[colDataType].EnumValues.assign(std::begin(kolt::kDataTypeNames), std::end(kolt::kDataTypeNames));
  cols[colFieldType].EnumValues.assign(kolt::kAccessKindNames,
                                       kolt::kAccessKindNames + kolt::kAccessKindCount);
  cols[colArchive].EnumValues = {"Нет", "Да"};
  cols[colGlobalId].Options |= pel::coKeyColumn;
  cols[colFieldIndex].Options |= pel::coKeyColumn;
  // Makes a cell getter for one string member of the item at index obj in items_.
  auto text = [this](std::string TFieldItem::*member) {
    return [this, member](int obj, pel::TCellData& d) {
      d = pel::TCellData::Str(items_.Items(obj).*member, pel::cdtLongString);
    };
  };
  cols[colDevice].OnGetCellData = text(&TFieldItem::DeviceText);
  cols[colAgr].OnGetCellData = text(&TFieldItem::AgrText);
  cols[colFb].OnGetCellData = text(&TFieldItem::BlockText);
  cols[colFullName].OnGetCellData = text(&TFieldItem::FullName);
  cols[colShortName].OnGetCellData = text(&TFieldItem::FieldName);
  cols[colComment].OnGetCellData = text(&TFieldItem::FieldComment);
  // Enum columns hand the grid an index into that column's EnumValues. For archive, 0 and 1 map to
  // "Нет" and "Да".
  cols[colDataType].OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(items_.Items(obj).DataType, pel::cdtEnum);
  };
  cols[colFieldType].OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(items_.Items(obj).AccessKind, pel::cdtEnum);
  };
  cols[colGlobalId].OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(items_.Items(obj).GlobalId);
  };
  cols[colFieldIndex].OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(items_.Items(obj).Field);
  };
  cols[colArchive].OnGetCellData = [this](int obj, pel::TCellData& d) {
    d = pel::TCellData::Int(items_.Items(obj).ArchiveFlag ? 1 : 0, pel::cdtEnum);
  };
  // With archiveOnly_ set, only items with a non-zero ArchiveFlag are shown.
  grid_.OnFilterRecord = [this](int obj, bool& show) {
    show = !archiveOnly_ || items_.Items(obj).ArchiveFlag != 0;
  };
  grid_.SetFixedRows(1);
  grid_.Loaded();
  grid_.SetDefaultRowHeight(kWidths[0]);
  grid_.SetFixedCols(grid_.MarkCols());  // the mark column is the only fixed one
  // Applies the masks as they stand, so columns outside available_ & visible_ start hidden.
  ApplyColumns();
}

void TFieldsTable::Refresh() {
  // The grid holds only a count; it reads each cell from items_ through the getters.
  grid_.SetItemCount(items_.Count());
  grid_.Reload(true);
}

void TFieldsTable::ShowBlocks(const std::vector<uint16_t>* blocks) {
  // A null list clears both the marks and the items.
  if (!blocks) {
    grid_.ClearMarks();
    items_.Clear();
    Refresh();
    return;
  }
  // The marks are saved before the items are rebuilt. They are loaded back only after Refresh has
  // given the grid the new rows. seekg rewinds the stream that was just written.
  std::stringstream marks;
  const bool hadMarks = grid_.HasMarks();
  if (hadMarks) grid_.SaveMarksToStream(marks);
  grid_.ClearMarks();
  items_.Clear();
  for (const uint16_t id : *blocks) items_.AddFieldsOf(prj_, id);
  Refresh();
  if (hadMarks) {
    marks.seekg(0);
    grid_.LoadMarksFromStream(marks);
  }
}

// The grid is not refreshed here; callers such as AddItems refresh once after adding everything.
void TFieldsTable::AddField(uint16_t globalId, uint8_t field) { items_.AddField(prj_, globalId, field); }

int TFieldsTable::MarkCount() const { return grid_.GetMarkCount(); }

const TFieldItem* TFieldsTable::MarkedItem(int i) const {
  if (i < 0 || i >= grid_.GetMarkCount()) return nullptr;
  // Marks() is not const, so the const_cast is needed. An object index outside items_ gives null
  // rather than an item.
  const int obj = const_cast<pel::TTabListGrid&>(grid_).Marks().Obj(i);
  return obj >= 0 && obj < items_.Count() ? &items_.Items(obj) : nullptr;
}

void TFieldsTable::DeleteMarked() {
  std::vector<int> objs;
  for (int i = 0; i < grid_.GetMarkCount(); ++i) objs.push_back(grid_.Marks().Obj(i));
  // The object indexes are sorted highest first and duplicates removed, so each deletion leaves
  // the lower indexes still valid. For example, {2,5,2} becomes {5,2}. The marks are cleared first
  // because they refer to the old indexes.
  std::sort(objs.begin(), objs.end(), std::greater<>());
  objs.erase(std::unique(objs.begin(), objs.end()), objs.end());
  grid_.ClearMarks();
  for (const int obj : objs)
    if (obj >= 0 && obj < items_.Count()) items_.Delete(obj);
  Refresh();
}

void TFieldsTable::Clear() {
  grid_.ClearMarks();
  grid_.SetItemCount(0);
  items_.Clear();
  grid_.Reload(false);
}

void TFieldsTable::ApplyColumns() {
  // Bit c stands for column c, and a column shows only if it is both available and visible. For
  // example, available 0b101 and visible 0b110 leave only column 2.
  const uint16_t shown = available_ & visible_;
  auto& cols = grid_.Columns();
  cols.BeginUpdate();
  for (int c = 0; c < kFieldsColumnCount; ++c) cols[c].SetVisible((shown >> c) & 1);
  cols.EndUpdate();
}

void TFieldsTable::SetAvailableColumns(uint16_t mask) {
  available_ = mask;
  ApplyColumns();
}

void TFieldsTable::SetVisibleColumns(uint16_t mask) {
  visible_ = mask;
  ApplyColumns();
}

void TFieldsTable::SetArchiveOnly(bool on) {
  archiveOnly_ = on;
  grid_.Reload(true);
}

std::vector<ColumnMenuItem> TFieldsTable::ColumnMenu() const {
  std::vector<ColumnMenuItem> items;
  for (int c = 0; c < kFieldsColumnCount; ++c)
    items.push_back({grid_.Columns()[c].Caption, ((available_ >> c) & 1) != 0, ((visible_ >> c) & 1) != 0});
  return items;
}

void TFieldsTable::ToggleColumn(int bit) {
  // Only available columns can be toggled, and the toggle flips just that bit of visible_.
  ZUL_ASSERT(bit >= 0 && bit < kFieldsColumnCount && ((available_ >> bit) & 1));
  SetVisibleColumns(uint16_t(visible_ ^ (1u << bit)));
}

void TFieldsTable::LoadSettings(const std::string& key) {
  auto store = vante::OpenUserRegistryStore(key);
  grid_.LoadSettings(*store, "Grid", kLayoutParts);
  uint16_t mask = kAllFieldsColumns;
  bool read = false;
  if (auto k = platform::RegistryKey::Open(platform::Hive::CurrentUser, key + "\\Grid")) {
    uint8_t bytes[2];
    if (k->ReadBinary("ColumnVisible", bytes, sizeof bytes) == sizeof bytes) {
      // The mask is stored as two little-endian bytes: {0xFF, 0x0F} gives 0x0FFF. A missing value,
      // or one of another size, shows all columns.
      mask = uint16_t(bytes[0] | (bytes[1] << 8));
      read = true;
    }
  }
  visible_ = read ? mask : kAllFieldsColumns;
  ApplyColumns();
  // Reloads the grid so the archive filter applies to the restored layout.
  SetArchiveOnly(archiveOnly_);
}

void TFieldsTable::SaveSettings(const std::string& key) {
  auto store = vante::OpenUserRegistryStore(key);
  grid_.SaveSettings(*store, "Grid", kLayoutParts);
  // The layout store is flushed before the same "Grid" key is opened directly for ColumnVisible.
  store->Flush();
  if (auto k = platform::RegistryKey::Open(platform::Hive::CurrentUser, key + "\\Grid",
                                           platform::Access::ReadWrite)) {
    const uint8_t bytes[2] = {uint8_t(visible_ & 0xFF), uint8_t(visible_ >> 8)};
    k->WriteBinary("ColumnVisible", bytes, sizeof bytes);
  }
}

// ---- the list of sets ----

TTablesList::TTablesList(kolt::TProject& prj, pel::UiServices& ui, NameAsker ask)
    : prj_(prj), ui_(ui), ask_(std::move(ask)) {}

void TTablesList::SetActive(int i) {
  // -1 means no set is active. Changed fires only on a real change.
  ZUL_ASSERT(i >= -1 && i < Count());
  if (active_ == i) return;
  active_ = i;
  Changed();
}

std::string TTablesList::Caption(int i) const {
  const std::string& name = tables_.at(size_t(i))->Items().Name;
  // An unnamed set is labelled by its position: index 0 reads "Набор №1".
  return name.empty() ? NumberedName(i + 1) : name;
}

int TTablesList::AddSet(const std::string& name) {
  std::string chosen = name;
  // With no name given, the next number is offered. A cancelled question, or no asker at all, adds
  // nothing and returns -1.
  if (chosen.empty()) {
    chosen = NumberedName(Count() + 1);
    if (!ask_ || !ask_("Редактор имени набора", " Имя набора: ", chosen)) return -1;
  }
  // A new set takes the list's current column masks and becomes the active set.
  auto table = std::make_unique<TFieldsTable>(prj_, ui_);
  table->SetAvailableColumns(available_);
  table->SetVisibleColumns(visible_);
  table->Items().Name = chosen;
  tables_.push_back(std::move(table));
  active_ = Count() - 1;
  Changed();
  return active_;
}

void TTablesList::DeleteActiveSet() {
  if (active_ < 0) return;
  // OnRemoving runs while the set is still in the list.
  if (OnRemoving) OnRemoving(active_);
  tables_.erase(tables_.begin() + active_);
  // The next set slides into the same position. Deleting index 2 of 3 leaves index 1 active, and
  // deleting the only set leaves -1.
  active_ = std::min(active_, Count() - 1);
  Changed();
}

bool TTablesList::RenameActiveSet() {
  if (active_ < 0) return false;
  std::string name = tables_[size_t(active_)]->Items().Name;
  if (!ask_ || !ask_("Редактор имени набора", " Имя набора: ", name)) return false;
  // A blank answer gives the set its numbered name.
  if (name.empty()) name = NumberedName(active_ + 1);
  tables_[size_t(active_)]->Items().Name = name;
  Changed();
  return true;
}

void TTablesList::AddToActiveSet(uint16_t globalId, uint8_t field) {
  if (active_ >= 0) tables_[size_t(active_)]->AddField(globalId, field);
}

void TTablesList::DeleteMarkedOfActiveSet(bool warn) {
  if (active_ < 0) return;
  TFieldsTable& t = *tables_[size_t(active_)];
  if (t.MarkCount() > 0)
    t.DeleteMarked();
  else if (warn)
    MonitorEditorBox(ui_, Title, "В наборе '" + t.Items().Name + "' отсутствуют маркированные элементы.");
}

void TTablesList::ClearActiveSet() {
  if (active_ >= 0) tables_[size_t(active_)]->Clear();
}

void TTablesList::RefreshActiveSet() {
  if (active_ >= 0) tables_[size_t(active_)]->Refresh();
}

// The masks are also kept by the list, so sets added later get them too.
void TTablesList::SetAvailableColumns(uint16_t mask) {
  available_ = mask;
  for (auto& t : tables_) t->SetAvailableColumns(mask);
}

void TTablesList::SetVisibleColumns(uint16_t mask) {
  visible_ = mask;
  for (auto& t : tables_) t->SetVisibleColumns(mask);
}

void TTablesList::ToggleColumn(int bit) {
  if (active_ < 0) return;
  TFieldsTable& t = *tables_[size_t(active_)];
  t.ToggleColumn(bit);
  // The active set's new visible mask is copied to every set, so all sets show the same columns.
  SetVisibleColumns(t.VisibleColumns());
}

void TTablesList::LoadFromRegistry(const std::string& root) {
  TMonitorSets sets;
  sets.LoadFromRegistry(prj_, root);
  // Every existing set is announced as removed, highest index first, before the list is rebuilt
  // from the registry.
  for (int i = Count() - 1; i >= 0; --i)
    if (OnRemoving) OnRemoving(i);
  tables_.clear();
  for (TItemsCollection& set : sets.Sets) {
    auto table = std::make_unique<TFieldsTable>(prj_, ui_);
    table->SetAvailableColumns(available_);
    table->SetVisibleColumns(visible_);
    table->Items() = std::move(set);
    table->Refresh();
    tables_.push_back(std::move(table));
  }
  // After loading, the first set is active, or none when nothing was stored.
  active_ = tables_.empty() ? -1 : 0;
  Changed();
}

bool TTablesList::SaveToRegistry(const std::string& root, SetsWriter& writer) const {
  TMonitorSets sets;
  // Copies each set's items into a TMonitorSets, which does the actual writing.
  for (const auto& t : tables_) sets.Sets.push_back(t->Items());
  return sets.SaveToRegistry(root, writer);
}

bool TTablesList::SaveToRegistry(const std::string& root) const {
  SetsWriter writer;
  return SaveToRegistry(root, writer);
}

// ---- the commands ----

void TCollectionEditor::DelCollection() {
  if (sets_.Count() == 0) {
    MonitorEditorBox(ui_, title_, "Список наборов пуст.");
    return;
  }
  sets_.DeleteActiveSet();
}

void TCollectionEditor::AddItems() {
  // Marks are checked before sets, so with neither present the missing marks are reported.
  if (upper_.MarkCount() == 0) {
    MonitorEditorBox(ui_, title_, "Отсутствуют маркированные элементы для добавления в набор.");
    return;
  }
  if (sets_.Count() == 0) {
    MonitorEditorBox(ui_, title_, "Перед тем как добавлять элементы, необходимо создать хотя бы один набор.");
    return;
  }
  for (int i = 0; i < upper_.MarkCount(); ++i) {
    const TFieldItem* item = upper_.MarkedItem(i);
    ZUL_ASSERT(item != nullptr);
    // Each marked item is added by its global id and field. The active set is refreshed once,
    // after the loop.
    sets_.AddToActiveSet(item->GlobalId, item->Field);
  }
  sets_.RefreshActiveSet();
}

}  // namespace serverui
