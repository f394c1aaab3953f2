/*
 * Keeps the program's UiServices pointer in an atomic and shows exceptions: the abort exception
 * stays silent, and any other shows its text.
 */
#include "ui/pel/ui.h"

#include <atomic>

#include "vante/exceptions.h"

namespace pel {

namespace {
std::atomic<UiServices*> gUi{nullptr};
}

void SetDefaultUiServices(UiServices* ui) { gUi = ui; }
UiServices* DefaultUiServices() { return gUi; }

void UiServices::ShowException(const std::exception& e) {
  if (dynamic_cast<const vante::EAbort*>(&e)) return;
  ShowExceptionText(e.what());
}

// Must run inside a catch handler, because it rethrows the current exception to sort it by type.
void UiServices::ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowExceptionText("Unknown exception");
  }
}

}  // namespace pel
