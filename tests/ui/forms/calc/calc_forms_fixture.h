// The calculator forms' tests: the data blocks' project in the designer, not running, on the offscreen
// platform, with a user interface whose questions are scripted or, for compile errors, only recorded.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "calc/data_project.h"
#include "kolt/block/fbtypes.h"
#include "ui/pel/qtfixture.h"

namespace calc::testing {

// Scripted questions; error boxes (compile errors) are recorded without a script.
class CalcFormsUi : public peltest::FakeUi {
public:
  using FakeUi::Ask;
  std::vector<std::string> errorBoxes;
  int Ask(pel::MsgKind kind, const std::string& text, int buttons) override {
    if (kind == pel::MsgKind::Error && script.empty()) {
      errorBoxes.push_back(text);
      return pel::mbOk;
    }
    return FakeUi::Ask(kind, text, buttons);
  }
};

class CalcForms : public DataProject {
protected:
  CalcForms() { peltest::App(); }
  void SetUp() override {
    DataProject::SetUp();
    kolt::ProgramKind = 1;
    kolt::AccessLevel = 4;
  }
  void TearDown() override {
    kolt::DetailFB = nullptr;
    kolt::DetailDevice = nullptr;
    kolt::AccessLevel = 0;
    kolt::ProgramKind = 0;
    DataProject::TearDown();
  }
  void Detail(kolt::TFB* fb) {
    kolt::DetailFB = fb;
    kolt::DetailDevice = fb->MyDevice();
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  CalcFormsUi ui;
};

}  // namespace calc::testing
