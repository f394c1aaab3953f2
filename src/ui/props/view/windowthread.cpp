/*
 * Routes vante's posted calls into Qt's event loop, and stops the windows' active timers while
 * handing back a call that restarts them.
 */
#include "ui/props/view/windowthread.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace props {

void InstallWindowPostHook() {
  ZUL_ASSERT(qApp != nullptr);
  vante::MarkWindowThread();
  vante::SetPostHook([](std::function<void()> call) {
    // The queued connection makes the call run later from qApp's event loop rather than at once on
    // the posting thread.
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
  });
}

std::function<void()> PauseWindowTimers() {
  // QPointer turns null when its timer is destroyed, which the restart call checks.
  auto paused = std::make_shared<std::vector<QPointer<QTimer>>>();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QTimer* t : w->findChildren<QTimer*>()) {
      if (!t->isActive()) continue;
      t->stop();
      paused->emplace_back(t);
    }
  }
  return [paused] {
    for (const QPointer<QTimer>& t : *paused)
      if (t) t->start();
  };
}

}  // namespace props
