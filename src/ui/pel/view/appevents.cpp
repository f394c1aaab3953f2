/*
 * Keeps one process-wide list of exception handlers in creation order. PelApplication::notify
 * catches what escapes event delivery, offers std::exception to Dispatch, and logs whatever no
 * handler takes.
 */
#include "ui/pel/view/appevents.h"

#include <QMessageBox>
#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace pel {

namespace {
std::vector<TPelApplicationEvents*>& Chain() {
  static std::vector<TPelApplicationEvents*> chain;
  return chain;
}
}  // namespace

TPelApplicationEvents::TPelApplicationEvents(UiServices* ui) : ui_(ui) { Chain().push_back(this); }

TPelApplicationEvents::~TPelApplicationEvents() { std::erase(Chain(), this); }

bool TPelApplicationEvents::Dispatch(const std::exception& e) {
  // Iterates over a copy, so handlers created or destroyed during dispatch do not disturb the
  // loop.
  const std::vector<TPelApplicationEvents*> chain = Chain();
  // For example, with [A with OnException, B without], A is called, then B shows the exception and
  // dispatch ends with true.
  for (TPelApplicationEvents* h : chain) {
    if (h->OnException) {
      try {
        h->OnException(e);
      } catch (...) {}
      continue;
    }
    UiServices* ui = h->ui_ ? h->ui_ : DefaultUiServices();
    if (ui)
      ui->ShowException(e);
    else if (!dynamic_cast<const vante::EAbort*>(&e))
      QMessageBox::critical(nullptr, QString(), QString::fromUtf8(e.what()));
    return true;
  }
  // Reached only when every handler has OnException: true if there was any handler, false for an
  // empty chain.
  return !chain.empty();
}

bool PelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    if (!TPelApplicationEvents::Dispatch(e) && !dynamic_cast<const vante::EAbort*>(&e))
      vante::Log(std::string("Необработанное исключение: ") + e.what(), 4);
  } catch (...) {
    vante::Log("Необработанное исключение", 4);
  }
  // After an exception the event counts as unhandled.
  return false;
}

}  // namespace pel
