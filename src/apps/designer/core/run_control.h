// The designer's own run of its projects, on the window thread: initialise and start, start, step and
// stop of the active window (and of its imitation partner), the pass that a 10 ms timer drives over
// every running window, the smoothed interval between passes, and the run mode. The timer, the menus
// and the messages belong to the main window (RunHost); the clock is vante's time stamp source and
// the random source the kernel's, both of which tests replace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace designer {

class TProjectWindows;

class RunHost {
public:
  virtual ~RunHost() = default;
  // The value of the checked run-mode item (programmer 3, tuner 1, administrator 2, operator 0), 3
  // when none is checked.
  virtual int CheckedRunMode() = 0;
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
  // The Debug menu follows the run state (ProjectRunning, RunMode).
  virtual void UpdateRunMenu() = 0;
  // The run mode changed while running: what may be edited changed.
  virtual void RunModeChanged() {}
  virtual void HideFBPages() {}
  // The confirmation that a run stopped.
  virtual void ShowRunStopped(const std::string& text) = 0;
  // An exception while finishing a run, shown as the application shows one.
  virtual void ShowException(const std::string& text) = 0;
  // After each served project: the rest of the time slice goes to others.
  virtual void Yield() {}
};

// The name with the prefix toggled: removed when the name starts with it (letter case aside), added
// otherwise; an empty name stays empty.
std::string TogglePrefix(const std::string& name, const std::string& prefix);
// The current project's name (file name without folder and extension) with the prefix toggled.
std::string TogglePrefix(const std::string& prefix);

class TRunControl {
public:
  // randomStart: what the random source restarts from at every run unless RandomizeAtStart.
  TRunControl(TProjectWindows& windows, RunHost& host, uint64_t randomStart);
  TRunControl(const TRunControl&) = delete;
  TRunControl& operator=(const TRunControl&) = delete;

  bool RandomizeAtStart = false;

  // F9: stops the run with its message, prepares and starts the active window (and its partner)
  // afresh, then Start.
  void InitAndStart();
  // Ctrl+F9: links the calculators and sets the active window (and its partner) running. An exception
  // stops the run again without the stopped message and goes on to the caller.
  void Start();
  // F8: serves the active window once with its calculators linked; a stopped window stays stopped.
  void Step();
  // Stops the active window's run and its partner's; with report the stopped message follows. Asked
  // from inside a serve it only marks the stop: the pass finishes it.
  void Stop(bool report);
  // One pass over every running window, in window order, the active window current again afterwards.
  void Pass();
  // The timer: a pass while any window runs.
  void TimerTick();
  // RunMode and ProjectStopped from the run state and the menu, then the menu.
  void UpdateRunMenu();
  // A run-mode item was chosen: while running it takes effect at once.
  void ChooseRunMode(int mode);
  void LinkCalculators();
  void UnlinkCalculators();

  // The window of the active window's imitation partner while the pair runs, else -1.
  int PartnerWindow() const;
  bool WindowRunning(int window) const;
  bool AnyWindowRunning() const;
  bool TimerOn() const { return timerOn_; }

private:
  template <class F>
  void ForPartner(F&& work);
  void InitWindow(bool initTime);
  void StartWindow();
  void MarkRunStopped();
  void FinishRun();
  void ReportRunStopped();
  // Serves the windows of the list that run (all of them with force), one after another.
  void ServeWindows(const std::vector<int>& list, bool force);
  void TimerOff();

  TProjectWindows& windows_;
  RunHost& host_;
  uint64_t randomStart_;
  int64_t lastStamp_ = 0;
  bool report_ = false;
  bool timerOn_ = false;
  std::string stoppedName_;
};

}  // namespace designer
