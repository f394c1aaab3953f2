// The designer's project windows without widgets: one record per window (window 0 holds the kernel's
// main project, the others projects made on demand), the ring that Next and Previous walk, the Windows
// menu's entries, and creating, switching and closing windows. The kernel's run globals always hold the
// active window's values; a record is up to date only after Save. What needs widgets (the pages, the
// tree, the menus) the main window does through WindowHost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/designer/core/history.h"
#include "apps/designer/core/lowlevel_files.h"
#include "kolt/files/qvfile.h"

namespace kolt {
class TFB;
class TProject;
}  // namespace kolt

namespace designer {

struct TWindowState {
  std::unique_ptr<kolt::TQVMemStream> Baseline = std::make_unique<kolt::TQVMemStream>();
  TLowLevelSnapshot LowSnapshots;
  TShowHistory History;
  uint16_t DetailFB = 0;  // GlobalId of the shown block, 0 = none
  uint8_t AllOnSU = 0;
  uint8_t Running = 0;
  uint8_t ClosePorts = 0;
  uint8_t ExtImitation = 0;
  std::string ImitIP;
  uint8_t StopOnError = 0;
  uint8_t Stopped = 0;
  uint8_t RunMode = 4;
  uint8_t InternalImitation = 0;
  uint8_t CalcLinked = 0;
};

// What the windows ask of the main window.
class WindowHost {
public:
  virtual ~WindowHost() = default;
  virtual void HideFBPages() = 0;
  virtual bool PagesShown() const = 0;
  virtual void RebuildTree() = 0;
  // Empties the tree (the caller rebuilds it).
  virtual void ClearTree() = 0;
  // Selects the block's node (there must be one) and shows the block.
  virtual void SelectAndShow(kolt::TFB* fb) = 0;
  virtual void UpdateDebugMenu() = 0;
  virtual void UpdateMonitorForms() = 0;
  virtual void AddRecentFile(const std::string& name) = 0;
  // The save dialog forgets its file name; the Save action follows the project's file name.
  virtual void ProjectFileNameCleared() = 0;
  // The run has stopped: timer off. With report, the stopped message is due.
  virtual void RunFinished(bool report) = 0;
  // Run before the baseline is taken unless told to skip it.
  virtual void PrepareProjectForSave() {}
};

struct WindowMenuEntry {
  std::string caption;
  int window = 0;  // 0 window 0, n list entry n-1
  bool checked = false;
  bool enabled = true;
};
struct WindowMenuState {
  bool deleteEnabled = false, nextEnabled = false, previousEnabled = false;
  std::vector<WindowMenuEntry> entries;
};

class TProjectWindows {
public:
  // Window 0 over the kernel's main project, its record a copy of the current globals, made active.
  explicit TProjectWindows(WindowHost& host);
  ~TProjectWindows();
  TProjectWindows(const TProjectWindows&) = delete;
  TProjectWindows& operator=(const TProjectWindows&) = delete;

  int Count() const { return int(records_.size()); }
  int Active() const { return active_; }
  kolt::TProject* ProjectAt(int window) const;
  int IndexOf(const kolt::TProject* prj) const;  // asserts a window of its own
  TWindowState& Record(int window);

  // The active window's options that are not kernel globals.
  uint8_t ClosePortsOption = 0;
  uint8_t CalcLinked = 0;
  // The active window's baseline, lower-level snapshots and history (owned by its record).
  kolt::TQVMemStream& Baseline() { return *Record(active_).Baseline; }
  TLowLevelSnapshot& LowSnapshots() { return Record(active_).LowSnapshots; }
  TShowHistory& History() { return Record(active_).History; }

  void Save(int window);
  // Makes the window's project current and loads the globals from its record; -1: no project.
  void Restore(int window);

  // The commands (each refused with a silent abort while a scan pass is serving).
  void Activate(int window);
  void Create();
  void DeleteCurrent();
  void Next() { Activate(NextIndex()); }
  void Previous() { Activate(PreviousIndex()); }
  WindowMenuState Menu();
  // Stops and frees a window (window 0 is only cleared, and only at the end).
  void Close(int window);
  // Every additional window from the last, then window 0.
  void CloseAll();

  int NextIndex() const;
  int PreviousIndex() const;

  // Clears the current window to an empty project: controller 1 "NewDevice1".
  void NewProject();
  // The project's image becomes the baseline (after the preparation unless skip) and the lower-level
  // snapshot list is taken again.
  void TakeSavedImage(bool skip);
  // Stops the active window's run (nothing when it does not run): through the run control once the
  // main window has set it.
  void StopRun(bool report);
  std::function<void(bool report)> RunStopper;

private:
  void AddRecord();
  WindowHost& host_;
  std::vector<std::unique_ptr<kolt::TProject>> extra_;
  std::vector<std::unique_ptr<TWindowState>> records_;
  int active_ = -1;
};

// The imitation pair is running and the current project is one of its two.
bool IsImitationPairRunning();

}  // namespace designer
