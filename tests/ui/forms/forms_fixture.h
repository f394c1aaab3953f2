// The detail forms' project on the offscreen platform: a cell block "B1" (commented "Насос") and a
// reference block "R1", the fake screen as the default one, and the detail globals cleared after each test.
#pragma once

#include "ui/props/propsfixture.h"

namespace propstest {

class FormsFixture : public PropsProject {
protected:
  FormsFixture();
  void SetUp() override;
  void TearDown() override;
  // Makes `fb` of the first controller the block whose detail window opens.
  void Detail(TFB* fb);
  // Serves the posted events (and those they post in turn).
  static void Pump();
  TCellFB* cell = nullptr;
  TRefFB* ref = nullptr;
};

}  // namespace propstest
