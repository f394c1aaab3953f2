// Writing the designer's current project: the preparation before every save, the baseline image and
// the test whether the project changed since it was last loaded or saved, the question to save, Save,
// Save As (project, library or text listing) and an aggregate saved as a library. Recompiling the
// calculators and running the library declarers, which saving and loading need, live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kolt {
class TFB;
class TProject;
}  // namespace kolt
namespace pel {
class UiServices;
}

namespace designer {

class TProjectWindows;
class WindowHost;

// Compiles every calculator text and SFC step of the project again (nothing for a ".QVC" file name,
// compared exactly). A block that took more than 100 ms and a project that took more than 1500 ms are
// reported; the first exception is shown and ends the run.
void RecompileCalculators(kolt::TProject& prj, pel::UiServices& ui);

// Runs each library declarer's calculator once with every controller in the given state (8: a
// library was attached); the states are put back whatever happens. Nothing for a ".QVC" file name.
void RunLibraryDeclarers(kolt::TProject& prj, uint8_t state, pel::UiServices& ui);

// The save dialog's filters in their order: project, library, text.
enum SaveFilter { sfProject = 1, sfLibrary = 2, sfText = 3 };

class TProjectSaver {
public:
  TProjectSaver(pel::UiServices& ui, TProjectWindows& windows, WindowHost& host);

  // Pages hidden, run stopped, checksums, trimmed names, calculators compiled again.
  void PrepareProjectForSave();
  // Prepares and compares the whole image with the baseline; an exception is shown and counts as a
  // change.
  bool IsProjectModified();
  // False only when the user cancels the question.
  bool AskSaveProject();

  // "&Сохранить": `prepared` when the caller has just prepared the project.
  void Save(bool prepared = false);
  // "cохранить &Как...".
  void SaveAs(bool prepared = false);
  // "Сохранить как библиотеку..." on the aggregate: the window then holds only that aggregate, as
  // aggregate 1 of controller 1, saved under the chosen name.
  void SaveAggregateAsLibrary(kolt::TFB* aggregate);

  // The save dialog's last file name and filter (SaveFilter).
  std::string DialogFileName;
  int FilterIndex = sfProject;
  // The project's file name changed (the Save action follows it).
  std::function<void()> OnFileNameChanged;

private:
  // The save dialog; "" when cancelled. The chosen filter becomes FilterIndex. Without a previous name
  // the project's is offered, with the project filter unless keepIndex.
  std::string ChooseSaveFile(bool keepIndex = false);

  pel::UiServices& ui_;
  TProjectWindows& windows_;
  WindowHost& host_;
};

}  // namespace designer
