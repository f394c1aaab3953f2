/*
 * Binds the main window's Debug menu actions and its run timer to a TRunControl, and serves as
 * that control's RunHost, so the control reaches the window's timer, menu and messages through the
 * overrides here. Every slot runs its command through Guarded. The form's RunStopper points into
 * this object while it lives and is cleared in the destructor, so nothing calls a destroyed
 * control through it.
 */
#include "apps/designer/view/run_commands.h"

#include <QAction>
#include <QActionGroup>
#include <QTimer>
#include <chrono>
#include <thread>

#include "apps/designer/view/qvprjform.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/time/random_source.h"
#include "platform/clock.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace designer {

TRunCommands::TRunCommands(TPrjForm& form, pel::UiServices& ui) : form_(form), ui_(ui) {
  // Every run without "Randomize при старте" restarts the random source from the value taken when the window
  // was made.
  const uint64_t randomStart = platform::MonotonicNs();
  // The control is made before any connection below, since the stopper, the timer slot and every
  // menu slot reach it through control_.
  control_ = std::make_unique<TRunControl>(form.Windows(), *this, randomStart);
  form.Windows().RunStopper = [this](bool report) { control_->Stop(report); };
  // PreciseTimer asks Qt to keep millisecond accuracy, so the ticks hold the run's period instead
  // of Qt's coarser default.
  form.RunTimer().setTimerType(Qt::PreciseTimer);
  QObject::connect(&form.RunTimer(), &QTimer::timeout, &form,
                   [this] { Guarded([this] { control_->TimerTick(); }); });
  // Each action connected by this helper is enabled here; fn is copied into the slot, so the
  // lambdas passed in may be temporaries.
  auto connect = [&](const char* name, auto&& fn) {
    QAction* a = form.Item(name);
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &form, [this, fn] { Guarded(fn); });
  };
  connect("InitItem", [this] { InitAndStart(); });
  connect("InitStartAction", [this] { InitAndStart(); });
  // Start reads the randomize option at the moment of the click, as InitAndStart does.
  connect("StartItem", [this] {
    control_->RandomizeAtStart = form_.Item("RandomizeItem")->isChecked();
    control_->Start();
  });
  connect("StepItem", [this] { control_->Step(); });
  // The mode items are connected without being enabled here; each slot reads the mode number from
  // the action's "tag" property when triggered.
  for (const char* name : {"SimModeItem", "AdminModeItem", "TuneModeItem", "OperModeItem"}) {
    QAction* a = form.Item(name);
    QObject::connect(a, &QAction::triggered, &form, [this, a] {
      Guarded([this, a] { control_->ChooseRunMode(a->property("tag").toInt()); });
    });
  }
}

TRunCommands::~TRunCommands() { form_.Windows().RunStopper = nullptr; }

void TRunCommands::InitAndStart() {
  control_->RandomizeAtStart = form_.Item("RandomizeItem")->isChecked();
  control_->InitAndStart();
}

// vante::EAbort ends the command silently; any other std::exception is shown once through the UI
// services and stops there, so no exception leaves a Qt slot.
template <class F>
void TRunCommands::Guarded(F&& fn) {
  try {
    fn();
  } catch (const vante::EAbort&) {
  } catch (const std::exception& e) {
    ui_.ShowException(e);
  }
}

// The order here differs from the constructor's loop: tuner is checked before administrator.
int TRunCommands::CheckedRunMode() {
  // Programmer, tuner, administrator, operator: the first checked wins.
  for (const char* name : {"SimModeItem", "TuneModeItem", "AdminModeItem", "OperModeItem"})
    if (QAction* a = form_.Item(name); a->isChecked()) return a->property("tag").toInt();
  // With none checked, mode 3 is answered.
  return 3;
}

void TRunCommands::StartTimer() { form_.RunTimer().start(); }
void TRunCommands::StopTimer() { form_.RunTimer().stop(); }

void TRunCommands::UpdateRunMenu() { form_.UpdateDebugMenu(); }

void TRunCommands::UpdateRunItems() {
  // The whole state comes from kolt::ProjectRunning; Start is made checkable so that it shows as
  // pressed while running.
  const bool running = kolt::ProjectRunning.load() != 0;
  QAction* start = form_.Item("StartItem");
  start->setCheckable(true);
  start->setEnabled(!running);
  start->setChecked(running);
  form_.Item("StepItem")->setEnabled(!running);
  form_.Item("WithoutLowItem")->setEnabled(!running);
  form_.Item("UseVeltaItem")->setEnabled(!running);
}

void TRunCommands::RunModeChanged() { form_.RunModeChanged(); }
void TRunCommands::HideFBPages() { form_.HideFBPages(); }

void TRunCommands::ShowRunStopped(const std::string& text) {
  // Shown as a confirmation box with only an OK button.
  ui_.Ask(pel::MsgKind::Confirmation, text, pel::mbOk);
}

void TRunCommands::ShowException(const std::string& text) { ui_.ShowExceptionText(text); }

// Gives up the rest of this thread's time slice.
void TRunCommands::Yield() { std::this_thread::yield(); }

}  // namespace designer
