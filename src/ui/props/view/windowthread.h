// The window thread's side of the error display and of calls posted to it: the posting hook over Qt's
// queued calls, and the pause of every running timer of the program's windows while the error dialog is
// open.
#pragma once

#include <functional>

namespace props {

// Installs vante's posting hook as a queued call into the application's event loop (program start, on
// the window thread, which it marks as such).
void InstallWindowPostHook();

// Switches off every running timer that a top-level window owns at any depth and answers the call that
// switches on again those still alive; a timer that was off stays off, one destroyed meanwhile is not
// touched. A timer that drives a run (the designer's run step) must therefore be a window's child.
std::function<void()> PauseWindowTimers();

}  // namespace props
