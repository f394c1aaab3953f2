// The Debug menu's run commands of the main window: the run control over its 10 ms timer, its menu
// items and its messages.
#pragma once

#include <memory>
#include <string>

#include "apps/designer/core/run_control.h"

namespace pel {
class UiServices;
}

namespace designer {

class TPrjForm;

class TRunCommands : public RunHost {
public:
  // Connects the Debug menu's run items and the tool bar's start and stop to the run control.
  TRunCommands(TPrjForm& form, pel::UiServices& ui);
  ~TRunCommands() override;

  TRunControl& Control() { return *control_; }
  // F9, with the randomize option as the menu shows it.
  void InitAndStart();

  int CheckedRunMode() override;
  void StartTimer() override;
  void StopTimer() override;
  void UpdateRunMenu() override;
  // Start, Step and the items that change only while stopped follow the active window's run state.
  void UpdateRunItems();
  void RunModeChanged() override;
  void HideFBPages() override;
  void ShowRunStopped(const std::string& text) override;
  void ShowException(const std::string& text) override;
  void Yield() override;

private:
  // A command's exception is shown once, as every slot's is.
  template <class F>
  void Guarded(F&& fn);

  TPrjForm& form_;
  pel::UiServices& ui_;
  std::unique_ptr<TRunControl> control_;
};

}  // namespace designer
