/*
 * Loads project files into the current project in one of several modes. A load or reread replaces
 * the project, an append merges another project, adding a library loads a single aggregate into
 * the selected aggregate, and replacing takes the selected controller from another file.
 * LoadProjectFile reads and merges; a scope-exit block then attempts the restart, retakes the
 * saved image or recompiles, rebuilds the tree and calls ShowAfterLoad. ChooseOpenFile,
 * OpenCommand, OpenRecent and StartUp wrap it with the file dialog, the save prompt and the
 * command line. Errors go through Shown, so most failures do not stop the sequence.
 */
#include "apps/designer/core/loader.h"

#include <algorithm>
#include <filesystem>

#include "apps/designer/core/saver.h"
#include "apps/designer/core/windows.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace designer {

namespace {

namespace fs = std::filesystem;

// Runs fn; an exception is shown and the caller goes on. The silent abort stays silent.
template <class Fn>
bool Shown(pel::UiServices& ui, Fn fn) {
  // Returns true only when fn completes; EAbort yields false with no message, and any other
  // exception is shown and yields false.
  try {
    fn();
    return true;
  } catch (const vante::EAbort&) {
    return false;
  } catch (...) {
    ui.ShowCurrentException();
    return false;
  }
}

// The library's path as the aggregate stores it: relative to the project file's folder, with "/".
std::string LibraryPath(const std::string& libFile, const std::string& projectFile) {
  // The error_code overloads do not throw; on failure they give an empty path.
  std::error_code ec;
  const fs::path lib = fs::absolute(libFile, ec);
  const fs::path base =
      projectFile.empty() ? fs::current_path(ec) : fs::absolute(projectFile, ec).parent_path();
  // When no relative form exists, the result is empty and the absolute path is kept. Example:
  // library /p/lib/a.qvl with project /p/x.qvp gives lib/a.qvl.
  fs::path rel = lib.lexically_relative(base);
  if (rel.empty()) rel = lib;
  return rel.generic_string();
}

}  // namespace

TProjectLoader::TProjectLoader(pel::UiServices& ui, TProjectWindows& windows, WindowHost& host,
                               TProjectSaver& saver)
    : ui_(ui), windows_(windows), host_(host), saver_(saver) {}

void TProjectLoader::LoadProjectFile(const std::string& fileName, LoadMode mode, kolt::TFB* selected) {
  // Pages are hidden and any run stopped before the project is touched.
  host_.HideFBPages();
  windows_.StopRun(true);
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  kolt::TFB* shown = nullptr;
  bool aborted = false;
  bool readOk = true;
  {
    // Whatever happens from here on, the project is restarted and its tree rebuilt.
    auto finish = vante::ScopeExit([&] {
      Shown(ui_, [&] {
        // With no first controller after the load, a new empty project is made but keeps the file
        // name, and the name-change callback is called.
        if (!prj->Devices[1]) {
          const std::string keep = prj->FileName;
          windows_.NewProject();
          prj->FileName = keep;
          if (saver_.OnFileNameChanged) saver_.OnFileNameChanged();
        }
      });
      Shown(ui_, [&] { prj->StartProject(); });
      // Load and reread take the saved image; the merging modes recompile calculators instead.
      if (mode == lmLoad || mode == lmReread)
        Shown(ui_, [&] { windows_.TakeSavedImage(false); });
      else
        RecompileCalculators(*prj, ui_);
      if (mode == lmAddLibrary) RunLibraryDeclarers(*prj, 8, ui_);
      host_.RebuildTree();
      // shown is null after a load or reread, the selection after a merge, or the controller that
      // replaced the selection.
      if (ShowAfterLoad) ShowAfterLoad(shown);
    });

    if (mode == lmLoad || mode == lmReread) {
      saver_.DialogFileName.clear();
      if (mode == lmLoad) windows_.NewProject();
      // A failed read still leaves what was read in the project; readOk decides the file name
      // below.
      readOk = Shown(ui_, [&] { kolt::LoadProjectFile(*prj, fileName); });
      // Only the exact upper-case extension matches; opening PUMP.QVC names controller 1 PUMP.
      if (fs::path(fileName).extension().string() == ".QVC" && prj->Devices[1])
        prj->Devices[1]->Name = fs::path(fileName).stem().string();
      Shown(ui_, [&] { prj->ApplyExtenders(); });
    } else {
      shown = selected;
      // The merging modes read into a separate project, which the scope exit clears under its own
      // scope whether or not the merge succeeds.
      kolt::TProject other;
      auto freeOther = vante::ScopeExit([&] {
        kolt::ProjectScope scope(&other);
        other.Clear();
      });
      auto* agr = dynamic_cast<kolt::TAgr*>(selected);
      auto* dev = dynamic_cast<kolt::TDevice*>(selected);
      // The selection must be an aggregate for a library and a controller for a replacement;
      // otherwise an error is shown and no file is read.
      if (mode == lmAddLibrary && !(agr && kolt::IsAggregate(agr))) {
        kolt::ShowError("Добавлять из библиотеки можно только в агрегаты");
      } else if (mode == lmReplaceDevice && !dev) {
        kolt::ShowError("Заменять из файла можно только контроллеры");
      } else {
        {
          kolt::ProjectScope scope(&other);
          // The read runs with other as the current project; a failed read is shown, and the
          // checks below see whatever it holds.
          Shown(ui_, [&] { kolt::LoadProjectFile(other, fileName); });
        }
        if (mode == lmAddLibrary) {
          if (other.DeviceCount() != 1) {
            kolt::ShowError("В библиотечном проекте должен быть только один контроллер");
          } else if (other.Devices[1]->LastAgrIndex() != 1) {
            kolt::ShowError("В библиотечном проекте должен быть только один агрегат");
          } else {
            kolt::TAgr* libAgr = other.Devices[1]->Agrs[1];
            ZUL_ASSERT(libAgr != nullptr);
            // Without a name clash the library loads directly; with one, the user must answer Yes.
            // The library path is recorded at most once in the aggregate's list before the load.
            if (!agr->HasNameClash(libAgr) ||
                ui_.Ask(pel::MsgKind::Confirmation,
                        "В агрегате уже имеются ФБ, одноимённые библиотечным. \r\nЗАМЕНИТЬ их?",
                        pel::mbYes | pel::mbCancel) == pel::mbYes) {
              const std::string path = LibraryPath(fileName, prj->FileName);
              if (std::find(agr->Libraries.begin(), agr->Libraries.end(), path) == agr->Libraries.end())
                agr->Libraries.push_back(path);
              prj->LoadLibraryIntoAgr(other, agr);
            }
          }
        } else if (mode == lmReplaceDevice) {
          // The replacement is found by the selected controller's name; when it is missing,
          // aborted makes the call end with vante::Abort after the scope exit has run.
          kolt::TDevice* incoming = other.FindDeviceByName(dev->Name);
          if (!incoming) {
            kolt::ShowError(kolt::FormatText("В проекте %s нет контроллера %s",
                                             other.GetProjectName().c_str(), dev->Name.c_str()));
            aborted = true;
          } else {
            shown = prj->ReplaceDeviceFrom(other, dev, incoming);
          }
        } else {
          prj->AppendProject(other);
        }
      }
    }

    // Adding a library or replacing a controller neither records a recent file nor changes the
    // file name; an append records the file but keeps the name.
    if (mode == lmLoad || mode == lmAppend || mode == lmReread) {
      host_.AddRecentFile(fileName);
      if (mode != lmAppend) {
        if (readOk) {
          prj->FileName = fileName;
        } else {
          // What was read is no copy of the file: saving it goes through "Save As".
          prj->FileName.clear();
          host_.ProjectFileNameCleared();
        }
        if (saver_.OnFileNameChanged) saver_.OnFileNameChanged();
      }
    }
  }
  if (aborted) vante::Abort();
}

std::string TProjectLoader::ChooseOpenFile() {
  const std::vector<pel::FileFilter> filters = {{"Файлы проекта (*.qvp)", "*.qvp"},
                                                {"Файлы библиотеки (*.qvl)", "*.qvl"},
                                                {"Файлы НУ (*.qvc)", "*.qvc"},
                                                {"Все файлы (*.*)", "*"}};
  std::vector<pel::FileFilter> ordered;
  std::vector<int> index;
  // filters is indexed by the filter constant minus one, and an out-of-range FilterIndex falls
  // back to ofProject. The remembered filter goes first; index maps each dialog position back to
  // its constant.
  const int first = FilterIndex >= ofProject && FilterIndex <= ofAll ? FilterIndex : ofProject;
  ordered.push_back(filters[size_t(first - 1)]);
  index.push_back(first);
  for (int i = ofProject; i <= ofAll; ++i)
    if (i != first) {
      ordered.push_back(filters[size_t(i - 1)]);
      index.push_back(i);
    }
  const pel::FileChoice c =
      ui_.ChooseFile(pel::FileDialogKind::Open, "Открыть проект", ordered, "", OpenFolder);
  // Cancelling leaves FilterIndex and OpenFolder as they were.
  if (c.path.empty()) return {};
  // The choice is stored as a constant, not a dialog position, so the next dialog lists it first
  // again.
  FilterIndex =
      c.filterIndex >= 0 && c.filterIndex < int(index.size()) ? index[size_t(c.filterIndex)] : ofProject;
  OpenFolder = fs::path(c.path).parent_path().string();
  return c.path;
}

bool TProjectLoader::OpenProjectDialog() { return OpenCommand(lmLoad, nullptr); }

bool TProjectLoader::OpenCommand(LoadMode mode, kolt::TFB* selected) {
  // Adding a library skips the save prompt; every other mode asks and stops when the user
  // declines.
  if (mode != lmAddLibrary && !saver_.AskSaveProject()) return false;
  std::string file;
  if (mode == lmAddLibrary) {
    const int previous = FilterIndex;
    // The library filter comes first for this dialog only; the previous choice is restored
    // afterwards, even on an exception.
    FilterIndex = ofLibrary;
    auto restore = vante::ScopeExit([&] { FilterIndex = previous; });
    file = ChooseOpenFile();
  } else {
    file = ChooseOpenFile();
  }
  if (file.empty()) return false;
  LoadProjectFile(file, mode, selected);
  return true;
}

bool TProjectLoader::OpenRecent(const std::string& fileName) {
  if (!saver_.AskSaveProject()) return false;
  LoadProjectFile(fileName, lmLoad);
  return true;
}

void TProjectLoader::StartUp(const std::vector<std::string>& files, const std::string& mostRecent) {
  // With no files given, the most recent one is opened when known; otherwise only the saved image
  // is taken.
  if (files.empty()) {
    if (mostRecent.empty()) {
      windows_.TakeSavedImage(false);
      return;
    }
    OpenFolder = fs::path(mostRecent).parent_path().string();
    LoadProjectFile(mostRecent, lmLoad);
    return;
  }
  // The first file is loaded and each later one appended to it.
  for (size_t i = 0; i < files.size(); ++i) LoadProjectFile(files[i], i == 0 ? lmLoad : lmAppend);
}

}  // namespace designer
