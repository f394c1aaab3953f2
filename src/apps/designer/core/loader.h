// Filling the designer's current project from files: load, append, reread, a library into an aggregate
// and a controller replaced from a file; the commands and dialogs that start them, the recent files and
// the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kolt {
class TFB;
}
namespace pel {
class UiServices;
}

namespace designer {

class TProjectSaver;
class TProjectWindows;
class WindowHost;

enum LoadMode { lmLoad = 0, lmAppend = 1, lmReread = 2, lmAddLibrary = 3, lmReplaceDevice = 4 };

// The open dialog's filters in their order.
enum OpenFilter { ofProject = 1, ofLibrary = 2, ofLowLevel = 3, ofAll = 4 };

class TProjectLoader {
public:
  TProjectLoader(pel::UiServices& ui, TProjectWindows& windows, WindowHost& host, TProjectSaver& saver);

  // Loads the file in the mode; `selected` is the block of the selected tree node (nil: none). However
  // it ends, the project is started, its tree rebuilt and ShowAfterLoad told what to show. A file that
  // cannot be read is shown; the project keeps what was read but, loaded or reread, takes no file name,
  // so that a save cannot write the cut project over the file. An append keeps the project's file name.
  void LoadProjectFile(const std::string& fileName, LoadMode mode, kolt::TFB* selected = nullptr);

  // "&Загрузить...": the save question, the open dialog, then lmLoad; false when cancelled.
  bool OpenProjectDialog();
  // The other opening commands: the save question (not for a library), the open dialog (the library
  // filter first for a library), then the mode. False when cancelled.
  bool OpenCommand(LoadMode mode, kolt::TFB* selected);
  // A recent file: the save question, then lmLoad. False when cancelled.
  bool OpenRecent(const std::string& fileName);
  // The start-up: the command line's first file loaded and every further one appended; without files
  // the most recent file (none: the empty project becomes the baseline).
  void StartUp(const std::vector<std::string>& files, const std::string& mostRecent);

  // The open dialog's folder and the filter chosen last (OpenFilter).
  std::string OpenFolder = ".";
  int FilterIndex = ofProject;
  // After every load: the block to select and show (nil: the first node).
  std::function<void(kolt::TFB*)> ShowAfterLoad;

private:
  // The open dialog; "" when cancelled.
  std::string ChooseOpenFile();

  pel::UiServices& ui_;
  TProjectWindows& windows_;
  WindowHost& host_;
  TProjectSaver& saver_;
};

}  // namespace designer
