/*
 * Builds the detail forms' project. The constructor makes sure the application object exists
 * before any widget. SetUp adds blocks B1 and R1 and makes the fixture's ui the default UI
 * services. TearDown clears the detail globals and those services before the base teardown.
 */
#include "forms_fixture.h"

#include <QApplication>

#include "kolt/project/qvproject.h"
#include "ui/pel/qtfixture.h"

namespace propstest {

FormsFixture::FormsFixture() { peltest::App(); }

void FormsFixture::SetUp() {
  PropsProject::SetUp();
  pel::SetDefaultUiServices(&ui);
  cell = AddBlock(1, "B1");
  cell->Comment = "Насос";
  ref = AddBlock<TRefFB>(2, "R1");
  cell->InitAllFieldStates();
  ref->InitAllFieldStates();
}

void FormsFixture::TearDown() {
  kolt::DetailFB = nullptr;
  kolt::DetailDevice = nullptr;
  kolt::DetailWorkCopy = nullptr;
  pel::SetDefaultUiServices(nullptr);
  PropsProject::TearDown();
}

void FormsFixture::Detail(TFB* fb) {
  kolt::DetailFB = fb;
  kolt::DetailDevice = prj.Devices[1];
}

void FormsFixture::Pump() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace propstest
