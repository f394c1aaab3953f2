/*
 * Provides the shared setup for the monitor window tests: one process-wide QApplication on the
 * offscreen platform, a UTF-8 helper, and a fixture. The fixture's constructor points monitor
 * placement at an ini file in its folder and installs the fake UI hooks. Its destructor deletes
 * every open monitor form and resets the display and project-running globals for the next test.
 */
#include "monitor_ui_fixture.h"

#include <QApplication>
#include <cstdlib>

#include "kolt/base/qvbputil.h"
#include "ui/monitor/monitorform.h"
#include "ui/pel/view/listgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvgridenum.h"

namespace blocks_test {

QApplication& MonitorUiApp() {
  // Static because QApplication keeps the argc and argv it is given for its whole lifetime.
  static int argc = 1;
  static char name[] = "monitorui_tests";
  static char* argv[] = {name, nullptr};
  // Offscreen also when the binary is run by hand without ctest's environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Reuses an application that another fixture already made, so the process never holds two.
  static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return *app;
}

std::string Utf(const QString& s) { return s.toUtf8().toStdString(); }

MonitorWindowTest::MonitorWindowTest() : ini((dir / "placement.ini").string()) {
  MonitorUiApp();
  // The store points at the member ini, so the destructor must clear it before that member is
  // destroyed.
  monitorui::SetMonitorPlacementStore(&ini);
  monitorui::InstallMonitorWindowHooks(ui);
}

MonitorWindowTest::~MonitorWindowTest() {
  for (monitorui::TMonitorForm* w : monitorui::MonitorForms()) delete w;
  monitorui::SetMonitorPlacementStore(nullptr);
  props::HexDisplay = 0;
  props::IdentDisplay = 0;
  kolt::ProjectRunning = 0;
}

void MonitorWindowTest::Shot(QWidget* w, const char* name) {
  // Lets pending layout and paint events land before the window is grabbed.
  QApplication::processEvents();
  if (const char* folder = std::getenv("KEST_MONITOR_SHOTS"))
    w->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

std::string MonitorWindowTest::Cell(pel::ListGridView* v, int row, int col) {
  return Utf(v->Model()->data(v->Model()->index(row, col), Qt::DisplayRole).toString());
}

}  // namespace blocks_test
