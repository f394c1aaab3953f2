/*
 * Ties a page's grid to the shared actions of TActionModule and serves the page's settings, its
 * filter and mark files, the choice of objects for an operation, and lookup lists. SetGrid
 * detaches the old grid, giving back the events the helper replaced, then attaches the new one:
 * its own selection handler is chained before the grid's, and lookup and history handlers are
 * installed only where the grid has none. BindActions then binds update and execute functions that
 * capture the current grid. Settings go to an INI file or the user registry under SettingsSection,
 * and settingsExist_ caches whether that section exists until it is reset to -1. A lookup runs
 * through RunLookupForm, which hands another helper to SetLookup and takes its chosen object back.
 */
#include "ui/pel/pagehelper.h"

#include <algorithm>

#include "platform/userdirs.h"
#include "ui/pel/fontholder.h"
#include "ui/pel/tablistgrid.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"

namespace pel {

namespace {

std::vector<FileFilter> MarkFilters() {
  return {{"Файлы маркировки (*.mrk)", "*.mrk"}, {"Все файлы (*.*)", "*"}};
}
std::vector<FileFilter> FilterFilters() {
  return {{"Условия фильтрации (*.flt)", "*.flt"}, {"Все файлы (*.*)", "*"}};
}

// Decides in QueryMarkList whether data 0 is dropped.
bool HasOwnerObjects(const TListGrid& g) { return g.OnItemObj || g.OnRecordObj; }

}  // namespace

LookupRunner& RunLookupForm() {
  // One runner for the whole program, empty until assigned; ShowLookupForm does nothing while it
  // is empty.
  static LookupRunner runner;
  return runner;
}

TPageHelper::TPageHelper() : ProgramFolder(platform::ProgramFolder()) {}

TPageHelper::~TPageHelper() {
  try {
    Detach();
  } catch (...) {  // the grid may be half gone; nothing to undo then
  }
  // The font holder is left after the grid, whether or not Detach threw.
  if (fontHolder_) fontHolder_->RemoveClient(this);
}

TTabListGrid* TPageHelper::TabGrid() const { return dynamic_cast<TTabListGrid*>(grid_); }

// ---- the grid ----

void TPageHelper::SetGrid(TListGrid* grid) {
  // Setting the same grid again keeps its chained handlers as they are.
  if (grid == grid_) return;
  Detach();
  grid_ = grid;
  if (grid_) Attach();
}

void TPageHelper::Detach() {
  if (!grid_) return;
  // The selection handler is always given back, but the lookup, history and double-click handlers
  // only where the helper installed them, as the flags record.
  grid_->OnSelectionChanged = prevSelection_;
  prevSelection_ = nullptr;
  if (ownLookup_) grid_->OnShowLookupForm = nullptr;
  if (ownHistory_) grid_->OnGetHistoryIni = nullptr;
  if (lookupHooks_) grid_->OnItemDblClick = prevDblClick_;
  ownLookup_ = ownHistory_ = lookupHooks_ = false;
  if (TActionModule* m = TActionModule::Instance()) m->GridDetached(this);
  grid_ = nullptr;
}

void TPageHelper::Attach() {
  if (fontHolder_) grid_->SetFont(fontHolder_->Font);
  prevSelection_ = grid_->OnSelectionChanged;
  // The helper reacts first, then the handler the grid had before.
  grid_->OnSelectionChanged = [this] {
    SelectionChanged();
    if (prevSelection_) prevSelection_();
  };
  // A handler the grid already has is left alone, and ownLookup_ and ownHistory_ tell Detach which
  // ones to clear.
  if (!grid_->OnShowLookupForm) {
    ownLookup_ = true;
    grid_->OnShowLookupForm = [this](TColumnData& c, TCellData& cur, std::vector<int>* marked) {
      ShowLookupForm(c, cur, marked);
    };
  }
  if (!grid_->OnGetHistoryIni) {
    ownHistory_ = true;
    grid_->OnGetHistoryIni = [this](TColumnData* c, std::unique_ptr<vante::IniStore>& ini,
                                    std::string& section) { HistoryIni(c, ini, section); };
  }
  if (TActionModule* m = TActionModule::Instance()) m->GridAttached(this);
}

void TPageHelper::SetFontHolder(TPelFontDialog* holder) {
  if (fontHolder_) fontHolder_->RemoveClient(this);
  fontHolder_ = holder;
  // Each font change of the holder reaches ApplyFont with the new font.
  if (fontHolder_)
    fontHolder_->AddClient(this, [this](TPelFontDialog&, const TFontDesc& f) { ApplyFont(&f); });
}

void TPageHelper::Activate() {
  // With a page host, only the active page makes the module switch to its helpers.
  if (PageHost && !PageHost->IsActivePage(*this)) return;
  if (TActionModule* m = TActionModule::Instance()) m->ActivateHelpers(this);
}

// ---- binding ----

void TPageHelper::BindActions() {
  // Reset first, so a return for lack of a grid or module leaves both false.
  bindsMarkFiles_ = bindsFilterFiles_ = false;
  TActionModule* m = TActionModule::Instance();
  if (!grid_ || !m) return;
  TListGrid& g = *grid_;
  TTabListGrid* tab = TabGrid();
  const bool marking = (g.OptionsEx & goMarking) != 0;
  // Every action gets an update function, which sets its visibility and enabled state, and an
  // execute function; the captures refer to the grid bound now.
  const auto bind = [&](int id, UpdateFn update, ExecuteFn execute) {
    m->SetDynamicAction(m->Action(id), std::move(update), std::move(execute));
  };
  const auto markingVisible = [&g](TAction& a) { a.SetVisible((g.OptionsEx & goMarking) != 0); };
  const auto withMarks = [&g](TAction& a) {
    a.SetVisible((g.OptionsEx & goMarking) != 0);
    a.SetEnabled(g.HasMarks());
  };
  if (tab && marking) {
    bind(ActMarkVisible, markingVisible, [tab] { tab->MarkVisible(); });
    bind(ActInvertMarked, markingVisible, [tab] { tab->InvertMarks(); });
    bind(ActUnmarkVisible, withMarks, [tab] { tab->UnmarkVisible(); });
  }
  if (marking) {
    bind(ActShowMarked, withMarks, [&g] { g.ShowOnlyMarked(); });
    bind(ActHideMarked, withMarks, [&g] { g.HideMarked(); });
    bind(ActClearMarks, withMarks, [&g] { g.ClearMarks(); });
    bind(ActGotoNextMark, withMarks, [&g] { g.GoToNextMark(); });
    bind(
        ActCancelMarkFilter,
        [&g](TAction& a) {
          a.SetVisible((g.OptionsEx & goMarking) != 0);
          a.SetEnabled(g.ShowingOnlyMarked() || g.HidingMarked());
        },
        [&g] { g.ShowAllRows(); });
    // Bound without an update function, unlike saving.
    bind(ActLoadMarked, nullptr, [this] { LoadMarks(); });
    bindsMarkFiles_ = true;
    bool keys = false;
    // Saving marks is offered only when some column is a key column.
    for (int i = 0; i < g.Columns().Count(); ++i) keys = keys || (g.Columns()[i].Options & coKeyColumn);
    if (keys) bind(ActSaveMarked, withMarks, [this] { SaveMarks(); });
  }
  bind(
      ActCancelFilters, [&g](TAction& a) { a.SetEnabled(g.IsFiltered()); }, [&g] { g.ClearAllFilters(); });
  bool sortable = false;
  // The sort action appears when at least one column can be sorted.
  for (int i = 0; i < g.Columns().Count(); ++i)
    sortable = sortable || !(g.Columns()[i].Options & coDisableSort);
  if (sortable) {
    m->Action(ActCancelSort)
        .SetCaption(g.InitialSortColumn() ? "Сортировка по умолчанию" : "Отменить сортировку");
    bind(
        ActCancelSort,
        [&g](TAction& a) {
          a.SetVisible(true);
          TColumnData* init = g.InitialSortColumn();
          bool differs = g.SortColumn() != init;
          // With the sort on the initial column, the action is enabled only when that column runs
          // against its default direction: descending flag clear and Ascending() false gives false
          // == false, so differs is true.
          if (!differs && init) differs = init->Ascending() == ((init->Options & coSortDescending) != 0);
          a.SetEnabled(differs);
        },
        [&g] {
          // Returns to the initial column in its default direction, or drops sorting with a reload
          // when there is none.
          if (TColumnData* init = g.InitialSortColumn())
            g.SetSort(init->Index(), !(init->Options & coSortDescending));
          else
            g.CancelSort(true);
        });
  }
  // The settings and filter-file actions need a storage name or an INI section.
  if (!StorageName.empty() || !IniSection.empty()) {
    settingsExist_ = -1;  // checked once at the first update after binding
    const auto exists = [this](TAction& a) { a.SetEnabled(SettingsExist()); };
    bind(ActSaveSettings, nullptr, [this] { SaveSettings(); });
    bind(ActLoadSettings, exists, [this] { LoadSettings(); });
    bind(ActClearSettings, exists, [this] { ClearSettings(); });
    bind(ActLoadFilters, nullptr, [this] { LoadFilters(); });
    bind(
        ActSaveFilters, [&g](TAction& a) { a.SetEnabled(g.IsFiltered()); }, [this] { SaveFilters(); });
    bindsFilterFiles_ = true;
  }
  if (tab) {
    bind(ActCopyVisibleRows, nullptr, [tab] {
      // The grid is invalidated before copying.
      tab->InvalidateAll();
      HourglassGuard wait(tab->Ui());
      tab->CopyVisibleRows();
    });
    bind(ActCopyVisibleRowsToFile, nullptr, [tab] { SaveGridToFile(*tab); });
    if (ExportGridToExcel())
      bind(ActCopyVisibleRowsToExcel, nullptr, [tab] { ExportGridToExcel()(*tab, "*"); });
    bind(
        ActUndo, [tab](TAction& a) { a.SetEnabled(tab->Undo().CanUndo()); }, [tab] { tab->Undo().Undo(); });
    bind(
        ActRedo, [tab](TAction& a) { a.SetEnabled(tab->Undo().CanRedo()); }, [tab] { tab->Undo().Redo(); });
    bool keys = false;
    for (int i = 0; i < g.Columns().Count(); ++i) keys = keys || (g.Columns()[i].Options & coKeyColumn);
    // Pasting is offered only with a key column or when rows may be added.
    if (keys || (g.OptionsEx & goRowAdding)) {
      const auto editing = [tab](TAction& a) { a.SetEnabled(tab->Editing()); };
      bind(ActPasteAllCells, editing, [tab] {
        HourglassGuard wait(tab->Ui());
        tab->BeginKeepPosition();
        // EndKeepPosition runs after Reload, and also when pasting or reloading throws.
        vante::ScopeExit end([tab] { tab->EndKeepPosition(); });
        tab->PasteRows();
        tab->Reload(false);
      });
      bind(ActPasteFromFile, editing, [tab] { PasteGridFromFile(*tab); });
    }
  }
  if (PageHost) {
    bind(ActClosePage, nullptr, [this] { PageHost->ClosePage(*this); });
    bind(ActClonePage, nullptr, [this] { PageHost->ClonePage(*this); });
  }
}

void TPageHelper::SetDynamicAction() {
  TActionHelper::SetDynamicAction();
  // The base class sets the dynamic actions first; the page's own close state then decides
  // ActClosePage.
  if (TActionModule* m = TActionModule::Instance(); m && PageHost)
    m->Action(ActClosePage).SetEnabled(closable_);
}

void TPageHelper::SelectionChanged() {
  if (!grid_) return;
  const ObjClass kind = grid_->GetMarkedClass();
  // Changed() fires on the first call and whenever the class of the marked objects differs from
  // the last one; the dynamic actions are refreshed every time.
  if (!lastKindKnown_ || kind != lastKind_) {
    lastKind_ = kind;
    lastKindKnown_ = true;
    Changed();
  }
  SetDynamicAction();
}

// ---- settings ----

std::string TPageHelper::SettingsSection() const {
  if (!IniSection.empty()) return IniSection;
  // Without IniSection a leading T or t is dropped: "TBlockListForm" gives "BlockListForm".
  if (!FormClass.empty() && (FormClass[0] == 'T' || FormClass[0] == 't')) return FormClass.substr(1);
  return FormClass;
}

bool TPageHelper::HasStorage() const { return grid_ && !StorageName.empty(); }

std::unique_ptr<vante::IniStore> TPageHelper::OpenStorage() const {
  if (StorageUsesRegistry) return vante::OpenUserRegistryStore(StorageName);
  return std::make_unique<vante::IniFile>(StorageName);
}

void TPageHelper::LoadSettings() {
  if (!HasStorage()) return;
  TActionModule* m = TActionModule::Instance();
  const auto ini = OpenStorage();
  const std::string section = SettingsSection();
  // Mask 1 is used when there is no action module.
  grid_->LoadSettings(*ini, section, m ? m->SettingsMask : 1);
  // Moves to the first row after the fixed rows, in the current column, when such a row exists.
  if (grid_->RowCount() > grid_->FixedRows()) grid_->MoveToCell(grid_->Col(), grid_->FixedRows());
  if (OnLoadSettings) OnLoadSettings(*ini, section);
}

void TPageHelper::SaveSettings() {
  ZUL_ASSERT(HasStorage());
  TActionModule* m = TActionModule::Instance();
  ZUL_ASSERT(m != nullptr);
  const auto ini = OpenStorage();
  const std::string section = SettingsSection();
  grid_->SaveSettings(*ini, section, m->SettingsMask);
  ini->Flush();
  if (OnSaveSettings) OnSaveSettings(*ini, section);
  // Makes SettingsExist look at the storage again.
  settingsExist_ = -1;
}

void TPageHelper::ClearSettings() {
  ZUL_ASSERT(HasStorage());
  ZUL_ASSERT(TActionModule::Instance() != nullptr);
  const auto ini = OpenStorage();
  const std::string section = SettingsSection();
  ini->EraseSection(section);
  ini->Flush();
  // The page reloads its own values from the now empty section.
  if (OnLoadSettings) OnLoadSettings(*ini, section);
  settingsExist_ = -1;
}

bool TPageHelper::SettingsExist() {
  if (settingsExist_ < 0) {
    settingsExist_ = 0;
    if (HasStorage()) {
      try {
        // A storage error counts as no settings and is cached like a real answer until
        // settingsExist_ is reset to -1.
        settingsExist_ = OpenStorage()->SectionExists(SettingsSection()) ? 1 : 0;
      } catch (const std::exception&) {}
    }
  }
  return settingsExist_ == 1;
}

void TPageHelper::HistoryIni(TColumnData* column, std::unique_ptr<vante::IniStore>& ini,
                             std::string& section) {
  TActionModule* m = TActionModule::Instance();
  // History mode 0, no storage, no module or no column leaves ini and section unchanged.
  if (!HasStorage() || !m || !column || m->HistoryMode == 0) return;
  const std::string name = section;  // "Filters", "Searchs", "GroupValue"
  // In mode 1, "Filters" for column Name under section "BlockListForm" becomes
  // "BlockListForm\Filters\Name"; in other modes it becomes "Filters\Name".
  section = (m->HistoryMode == 1 ? SettingsSection() + "\\" : std::string()) + name + "\\" + column->Ident;
  ini = OpenStorage();
}

// ---- files ----

std::string TPageHelper::PrepareFolder() {
  std::string sub = MarkSaveSubdir;
  if (OnGetMarkSaveSubdir) OnGetMarkSaveSubdir(sub);
  // No subfolder from the property or the event gives "".
  if (sub.empty()) return {};
  std::replace(sub.begin(), sub.end(), '\\', '/');
  std::string folder;
  // "C:\Marks" gives "/Marks"; "./marks" gives the program folder plus "/marks"; "/x" is used as
  // it is.
  if (sub.size() >= 2 && sub[1] == ':' && std::isalpha(static_cast<unsigned char>(sub[0]))) {
    folder = sub.substr(2);  // a drive has no meaning here: the rest is from the root
    if (folder.empty() || folder[0] != '/') folder = "/" + folder;
  } else if (sub[0] == '/') {
    folder = sub;
  } else {
    while (sub.rfind("./", 0) == 0) sub.erase(0, 2);
    folder = ProgramFolder;
    if (!folder.empty() && folder.back() != '/') folder += "/";
    folder += sub;
  }
  // A folder that cannot be created also gives "".
  if (!platform::MakeDirs(folder, 0755)) return {};
  return folder;
}

std::string TPageHelper::FilterPrefix() const {
  TActionModule* m = TActionModule::Instance();
  // History mode 2 stores filters under an empty section name, the same for every page.
  return m && m->HistoryMode == 2 ? std::string() : SettingsSection();
}

void TPageHelper::SaveFilters() {
  ZUL_ASSERT(HasStorage() && TActionModule::Instance());
  const FileChoice c = grid_->Ui().ChooseFile(FileDialogKind::Save, "Сохранить условия фильтрации",
                                              FilterFilters(), "flt", PrepareFolder());
  if (c.path.empty()) return;
  vante::IniFile ini(c.path);
  // Only the filter part of the settings (gsFilters) goes into the file.
  grid_->SaveSettings(ini, FilterPrefix(), gsFilters);
  ini.Flush();
}

void TPageHelper::LoadFilters() {
  ZUL_ASSERT(HasStorage() && TActionModule::Instance());
  const FileChoice c = grid_->Ui().ChooseFile(FileDialogKind::Open, "Загрузить условия фильтрации",
                                              FilterFilters(), "flt", PrepareFolder());
  if (!c.path.empty()) LoadFiltersFrom(c.path);
}

void TPageHelper::LoadFiltersFrom(const std::string& path) {
  ZUL_ASSERT(grid_ != nullptr);
  vante::IniFile ini(path);
  grid_->LoadSettings(ini, FilterPrefix(), gsFilters);
}

void TPageHelper::SaveMarks() {
  ZUL_ASSERT(grid_ != nullptr);
  const FileChoice c = grid_->Ui().ChooseFile(FileDialogKind::Save, "Сохранить список маркированных",
                                              MarkFilters(), "mrk", PrepareFolder());
  if (!c.path.empty()) grid_->SaveMarksToFile(c.path);
}

void TPageHelper::LoadMarks() {
  ZUL_ASSERT(grid_ != nullptr);
  const FileChoice c = grid_->Ui().ChooseFile(FileDialogKind::Open, "Прочитать список маркированных",
                                              MarkFilters(), "mrk", PrepareFolder());
  if (!c.path.empty()) LoadMarksFrom(c.path);
}

void TPageHelper::LoadMarksFrom(const std::string& path) {
  ZUL_ASSERT(grid_ != nullptr);
  grid_->LoadMarksFromFile(path);
  TActionModule* m = TActionModule::Instance();
  // MarkView 1 shows only the marked rows and 2 hides them, and only after some marks were loaded.
  if (!m || !grid_->HasMarks()) return;
  if (m->MarkView == 1) grid_->ShowOnlyMarked();
  if (m->MarkView == 2) grid_->HideMarked();
}

// ---- objects of an operation ----

bool TPageHelper::QueryMarkList(std::vector<TGridData>& list) {
  list.clear();
  // A page handler replaces the whole choice and cannot cancel.
  if (OnQueryMarkList) {
    OnQueryMarkList(list);
    return true;
  }
  ZUL_ASSERT(grid_ != nullptr);
  TListGrid& g = *grid_;
  // Without owner events the data is the object index itself, so 0 is an object, not nil.
  const bool dropNil = HasOwnerObjects(g);
  const auto current = [&] {
    int c, l;
    const int obj = g.GetCurrentObj(c, l);
    // No current object adds nothing.
    if (obj < 0) return;
    const TGridData d = g.GetItemData(obj, c, l);
    if (d != 0 || !dropNil) list.push_back(d);
  };
  const auto marked = [&] {
    for (const TGridData d : g.GetMarkDatas())
      if (d != 0 || !dropNil) list.push_back(d);
  };
  if (!g.HasMarks()) {
    current();
    return true;
  }
  // When CurrentMatchesMarks holds, the marks are used without asking.
  if (g.CurrentMatchesMarks()) {
    marked();
    return true;
  }
  AskOptions o;
  o.title = "Подтверждение";
  o.captions = {{mbYes, "Для маркированных"}, {mbNo, "Для текущей"}, {mbCancel, "Отмена"}};
  o.defaultButton = mbYes;
  // Without a current object the answer for the current cell is disabled.
  if (g.GetCurrentObjIndex() < 0) o.disabled = mbNo;
  const int answer = g.Ui().Ask(
      MsgKind::Confirmation,
      "Текущая ячейка не маркирована. Выполнить операцию \r\nдля маркированных ячеек или для текущей?",
      mbYes | mbNo | mbCancel, o);
  switch (answer) {
    case mbYes: marked(); return true;
    case mbNo: current(); return true;
    case mbCancel: return false;
    default: vante::AssertFailed("unexpected answer to the mark question", __FILE__, __LINE__);
  }
}

void TPageHelper::SelectedObjects(std::vector<int>& list) {
  list.clear();
  ZUL_ASSERT(grid_ != nullptr);
  if (!grid_->HasMarks()) {
    const int cur = grid_->GetCurrentObjIndex();
    if (cur >= 0) list.push_back(cur);
    return;
  }
  // Each marked object once, in mark order.
  for (int i = 0; i < grid_->GetMarkCount(); ++i) {
    int c, l;
    const int obj = grid_->GetMark(i, c, l);
    // Marks on object 4 in two cells and on object 7 give [4, 7].
    if (std::find(list.begin(), list.end(), obj) == list.end()) list.push_back(obj);
  }
}

// ---- lookup ----

void TPageHelper::ShowLookupForm(TColumnData& column, TCellData& cur, std::vector<int>* marked) {
  const std::string formClass = column.LookupFormClass;
  // Without a runner no lookup form is shown and cur stays as it was.
  if (!RunLookupForm()) return;
  const LookupResult r = RunLookupForm()(
      formClass,
      [&](TPageHelper& lookup) {
        lookup.SetCommonData(commonData_);
        // A null current value is passed as 0.
        int value = cur.IsNull ? 0 : static_cast<int>(cur.Value);
        return lookup.SetLookup(column, value, marked);
      },
      [&](TPageHelper& lookup) {
        ZUL_ASSERT(lookup.Grid() != nullptr);
        cur.IsNull = false;
        // OK stores the index of the lookup grid's current object, and its selected objects when a
        // list was passed.
        cur.Value = static_cast<uint32_t>(lookup.Grid()->GetCurrentObjIndex());
        if (marked) lookup.SelectedObjects(*marked);
      });
  // Asked after every run, whatever the result.
  if (TActionModule* m = TActionModule::Instance()) m->RequestRebind();
  // A form whose helper refused is reported by name.
  if (r == LookupResult::Refused)
    throw vante::EZul(Fmt("Форма %s не может быть использована в качестве справочника", formClass));
}

bool TPageHelper::SetLookup(TColumnData& column, int& curValue, std::vector<int>* marked) {
  // A page without OnSetLookup refuses to serve as a lookup.
  if (!OnSetLookup) return false;
  // dataState_ 3 marks a lookup with several choices, 2 a single one.
  dataState_ = marked ? 3 : 2;
  bool canShow = true;
  OnSetLookup(column, curValue, marked, canShow);
  // The handler may refuse through canShow; without a grid its answer is all that is done.
  if (!canShow || !grid_) return canShow;
  // The double-click hook is installed once; a double click on an object closes the lookup with
  // OK, and Detach gives back prevDblClick_.
  if (!lookupHooks_) {
    lookupHooks_ = true;
    prevDblClick_ = grid_->OnItemDblClick;
    grid_->OnItemDblClick = [this](int obj, int, int) {
      if (obj >= 0 && OnCloseLookup) OnCloseLookup(true);
    };
  }
  if (TTabListGrid* tab = TabGrid()) tab->SetEditing(false);
  // The values already chosen are marked, skipping any outside the item range.
  if (marked)
    for (int v : *marked)
      if (v >= 0 && v < grid_->ItemCount()) grid_->MarkItem(v, 0, 0);
  LoadSettings();
  // nullptr changes no font and only lets the page run OnApplyFont.
  ApplyFont(nullptr);
  // The cursor goes to the row nearest the current value when that value is a valid item.
  if (curValue >= 0 && curValue < grid_->ItemCount()) {
    const int row = grid_->NearestRow(curValue);
    if (row >= 0) grid_->MoveToCell(grid_->Col(), row);
  }
  return true;
}

// ---- data, position, font ----

void TPageHelper::SetData(const PageData& data, intptr_t userData) {
  // 1 marks a page filled by SetData.
  dataState_ = 1;
  if (OnSetData) OnSetData(data, userData);
}

void TPageHelper::GetData(PageData& data, intptr_t& userData) {
  if (OnGetData) OnGetData(data, userData);
}

void TPageHelper::GetTopPos(TTopPos& top) {
  // formClass is set before the handler or grid fills in the rest, so SetTopPos can tell which
  // form a position came from.
  top = TTopPos{};
  top.formClass = FormClass;
  if (OnGetTopPos)
    OnGetTopPos(top);
  else if (grid_)
    grid_->GetTopPos(top);
}

// The grid restores a position only with KeepTopPos and for the same form class.
void TPageHelper::SetTopPos(const TTopPos& top) {
  if (OnSetTopPos)
    OnSetTopPos(top);
  else if (KeepTopPos && grid_ && top.formClass == FormClass)
    grid_->SetTopPos(top);
  SetDynamicAction();
}

void TPageHelper::ApplyFont(const TFontDesc* font) {
  if (font && grid_) {
    int c, l;
    const int obj = grid_->GetCurrentObj(c, l);
    // Whether the current object was on screen is taken before the font change, so that it can be
    // scrolled back into view after the rows are refitted.
    const bool onScreen = obj >= 0 && grid_->IsObjOnScreen(obj, l, false);
    grid_->SetFont(*font);
    if (TTabListGrid* tab = TabGrid()) {
      tab->FitRowHeightsToFont();
      if (onScreen) tab->ShowObj(obj, c, l);
    }
  }
  if (OnApplyFont) OnApplyFont();
}

void TPageHelper::Resize() {
  if (OnResize) OnResize();
}

void TPageHelper::Invalidate(int kind, bool& refreshVisible) {
  // Refresh is the default; the handler may turn it off.
  refreshVisible = true;
  if (OnInvalidate) OnInvalidate(kind, refreshVisible);
}

void TPageHelper::RefreshVisible() {
  if (grid_) grid_->RefreshVisible();
  SetDynamicAction();
}

void TPageHelper::SetCommonData(int value) {
  commonData_ = value;
  if (OnCommonDataChanged) OnCommonDataChanged();
}

void TPageHelper::DoEnter() {
  if (OnEnter) OnEnter();
}

void TPageHelper::DoExit() {
  if (OnExit) OnExit();
}

// ---- grid files ----

void SaveGridToFile(TListGrid& grid) {
  auto* tab = dynamic_cast<TTabListGrid*>(&grid);
  // Only a TTabListGrid with an action module present can be saved.
  if (!TActionModule::Instance() || !tab) return;
  const FileChoice c = grid.Ui().ChooseFile(FileDialogKind::Save, "Сохранить видимые строки в файл",
                                            GridFileFilters(), "csv", {});
  if (c.path.empty()) return;
  HourglassGuard wait(grid.Ui());
  // Visible cells are invalidated before they are written.
  tab->InvalidateAll();
  tab->SaveVisibleRows(c.path, c.filterIndex);
}

void PasteGridFromFile(TListGrid& grid) {
  auto* tab = dynamic_cast<TTabListGrid*>(&grid);
  if (!TActionModule::Instance() || !tab) return;
  const FileChoice c =
      grid.Ui().ChooseFile(FileDialogKind::Open, "Вставить из файла", GridFileFilters(), "csv", {});
  if (c.path.empty()) return;
  HourglassGuard wait(grid.Ui());
  tab->BeginKeepPosition();
  // The position is kept across the paste and the reload, and is also ended when either throws.
  vante::ScopeExit end([tab] { tab->EndKeepPosition(); });
  tab->PasteFromFile(c.path, c.filterIndex);
  tab->Reload(false);
}

}  // namespace pel
