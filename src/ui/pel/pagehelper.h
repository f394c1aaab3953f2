// The action helper of a page that shows one grid: binds the grid's commands to the shared actions,
// keeps the page's settings, filter files and mark files, asks which objects an operation applies to,
// and lets the page serve as a lookup list for a column of another grid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/pel/actions.h"
#include "ui/pel/export_hook.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/menus.h"

namespace vante {
class IniStore;
}

namespace pel {

class TPelFontDialog;
class TPageHelper;
class TTabListGrid;

using PageData = std::vector<intptr_t>;

// The page control a helper's form is a page of.
class TPageHost {
public:
  virtual ~TPageHost() = default;
  virtual void ClosePage(TPageHelper& page) = 0;
  virtual void ClonePage(TPageHelper& page) = 0;
  virtual bool IsActivePage(const TPageHelper& page) const = 0;
};

// Shows the registered form of a class as a lookup list: prepare makes its helper ready (false: the
// form refuses), accept takes the choice after OK. Set by the program's toolkit layer.
enum class LookupResult { Refused, Cancelled, Accepted };
using LookupRunner =
    std::function<LookupResult(const std::string& formClass, const std::function<bool(TPageHelper&)>& prepare,
                               const std::function<void(TPageHelper&)>& accept)>;
LookupRunner& RunLookupForm();

class TPageHelper : public TActionHelper {
public:
  TPageHelper();
  ~TPageHelper() override;

  // Properties.
  TListGrid* Grid() const { return grid_; }
  virtual void SetGrid(TListGrid* grid);
  TPelFontDialog* FontHolder() const { return fontHolder_; }
  void SetFontHolder(TPelFontDialog* holder);
  std::string MarkSaveSubdir;
  std::string IniSection;
  std::string FormClass;    // the form's class name as the program knows it ("TBlockListForm")
  std::string StorageName;  // INI file, or registry key with StorageUsesRegistry
  bool StorageUsesRegistry = false;
  bool KeepTopPos = false;
  std::string ProgramFolder;  // the program's folder (set at creation)
  TPageHost* PageHost = nullptr;
  bool Closable() const { return closable_; }
  void SetClosable(bool on) { closable_ = on; }

  // Events.
  std::function<void(TTopPos& top)> OnGetTopPos;
  std::function<void(const TTopPos& top)> OnSetTopPos;
  std::function<void(const PageData& data, intptr_t userData)> OnSetData;
  std::function<void(PageData& data, intptr_t& userData)> OnGetData;
  std::function<void(TColumnData& column, int& curValue, std::vector<int>* marked, bool& canShow)>
      OnSetLookup;
  std::function<void()> OnApplyFont;
  std::function<void()> OnResize;
  std::function<void(int kind, bool& refreshVisible)> OnInvalidate;
  std::function<void()> OnCommonDataChanged;
  std::function<void()> OnEnter;
  std::function<void()> OnExit;
  std::function<void(vante::IniStore& ini, const std::string& section)> OnSaveSettings;
  std::function<void(vante::IniStore& ini, const std::string& section)> OnLoadSettings;
  std::function<void(std::string& subdir)> OnGetMarkSaveSubdir;
  std::function<void(std::vector<TGridData>& list)> OnQueryMarkList;
  // Lookup mode: closes the lookup form with OK (true) or Cancel (the toolkit layer sets it).
  std::function<void(bool ok)> OnCloseLookup;

  // Virtual operations.
  virtual bool SetLookup(TColumnData& column, int& curValue, std::vector<int>* marked);
  virtual void GetTopPos(TTopPos& top);
  virtual void SetTopPos(const TTopPos& top);
  virtual void SelectionChanged();
  virtual void SetData(const PageData& data, intptr_t userData);
  virtual void GetData(PageData& data, intptr_t& userData);
  virtual void ApplyFont(const TFontDesc* font);
  virtual void Resize();
  virtual void Invalidate(int kind, bool& refreshVisible);
  virtual void RefreshVisible();
  void BindActions() override;
  void SetDynamicAction() override;

  // Settings.
  std::string SettingsSection() const;
  bool HasStorage() const;
  std::unique_ptr<vante::IniStore> OpenStorage() const;
  void LoadSettings();
  void SaveSettings();
  void ClearSettings();
  bool SettingsExist();

  // Filter and mark files.
  std::string PrepareFolder();  // the folder of the file dialogs, created; "" for none
  void SaveFilters();
  void LoadFilters();
  void LoadFiltersFrom(const std::string& path);
  void SaveMarks();
  void LoadMarks();
  void LoadMarksFrom(const std::string& path);
  std::vector<FileListEntry> MarkFiles() { return ListFiles(PrepareFolder(), "mrk"); }
  std::vector<FileListEntry> FilterFiles() { return ListFiles(PrepareFolder(), "flt"); }
  bool BindsMarkFiles() const { return bindsMarkFiles_; }
  bool BindsFilterFiles() const { return bindsFilterFiles_; }
  std::string FilterPrefix() const;

  // Which objects an operation applies to: false when the user cancelled.
  bool QueryMarkList(std::vector<TGridData>& list);
  // The object indexes of the marks (each once), or the current object.
  void SelectedObjects(std::vector<int>& list);

  // The grid's lookup request, and the history store it asks for.
  void ShowLookupForm(TColumnData& column, TCellData& cur, std::vector<int>* marked);
  void HistoryIni(TColumnData* column, std::unique_ptr<vante::IniStore>& ini, std::string& section);

  // Page life.
  int CommonData() const { return commonData_; }
  void SetCommonData(int value);
  void DoEnter();
  void DoExit();
  void Activate();  // the grid got the focus: its chain becomes current
  int DataState() const { return dataState_; }

private:
  void Attach();
  void Detach();
  TTabListGrid* TabGrid() const;
  TListGrid* grid_ = nullptr;
  TPelFontDialog* fontHolder_ = nullptr;
  bool closable_ = true;
  int commonData_ = 0;
  int dataState_ = 0;
  ObjClass lastKind_ = nullptr;
  bool lastKindKnown_ = false;
  int settingsExist_ = -1;  // -1 unknown
  bool bindsMarkFiles_ = false, bindsFilterFiles_ = false;
  // Grid events the helper replaced, to chain to and give back.
  std::function<void()> prevSelection_;
  bool ownLookup_ = false, ownHistory_ = false, lookupHooks_ = false;
  std::function<void(int obj, int col, int line)> prevDblClick_;
};

// The file commands of the shared actions: the grid dialogs, then the file.
void SaveGridToFile(TListGrid& grid);
void PasteGridFromFile(TListGrid& grid);

}  // namespace pel
