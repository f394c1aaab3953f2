// Unhandled exceptions of the event loop: the program's QApplication subclass catches them in notify
// (no exception crosses Qt's loop) and hands them to a chain of handlers.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace pel {

class UiServices;

class TPelApplicationEvents {
public:
  explicit TPelApplicationEvents(UiServices* ui = nullptr);  // joins the chain
  ~TPelApplicationEvents();
  TPelApplicationEvents(const TPelApplicationEvents&) = delete;
  TPelApplicationEvents& operator=(const TPelApplicationEvents&) = delete;

  // With OnException set it is called and the chain goes on; without it the exception is shown the
  // standard way (the abort exception silently) and the chain stops.
  std::function<void(const std::exception& e)> OnException;

  // Runs the chain for the exception being handled; true when some handler took it.
  static bool Dispatch(const std::exception& e);

private:
  UiServices* ui_;
};

// The application object the programs use.
class PelApplication : public QApplication {
public:
  PelApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// The start-up switch of system fonts to the Russian character set has nothing to do here.
inline void FixCyrillicFonts() {}

}  // namespace pel
