// The monitor windows' tests on the offscreen platform: the one QApplication, and a monitor project whose
// windows keep their placement in a file of the test's folder and ask the fake screen.
// KEST_MONITOR_SHOTS=<folder> saves a picture of each window there.
#pragma once

#include <QString>
#include <string>

#include "blocks/monitor/monitor_fixture.h"
#include "ui/pel/fakes.h"
#include "vante/inistore.h"

class QApplication;
class QWidget;
namespace pel {
class ListGridView;
}

namespace blocks_test {

QApplication& MonitorUiApp();
std::string Utf(const QString& s);

class MonitorWindowTest : public MonitorTest {
protected:
  MonitorWindowTest();
  ~MonitorWindowTest() override;
  static void Shot(QWidget* w, const char* name);
  static std::string Cell(pel::ListGridView* v, int row, int col);
  peltest::FakeUi ui;
  vante::IniFile ini;
};

}  // namespace blocks_test
