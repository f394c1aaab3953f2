// The harness of the input/output dispatcher tests: the dispatcher family registered once beside the
// harness and port test types, and a controller whose dispatchers and points the tests add.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "blocks/harness.h"
#include "kolt/io/qvfbio.h"

namespace blocks_test {

// The harness and port test types and the dispatcher family, once per binary.
void RegisterIOTestTypes();

class IOFixture : public ::testing::Test {
protected:
  explicit IOFixture(bool middleLevel = true) {
    RegisterIOTestTypes();
    h = std::make_unique<ControlHarness>(100000, middleLevel);
  }

  kolt::TFB* Disp(uint16_t sub, const char* name = "Disp") {
    return h->AddBlock(kolt::catIoDispatcher, sub, name);
  }
  // A point of the subtype on the dispatcher (referenced and already in its list).
  kolt::TFBIOBoard* Point(kolt::TFB* disp, uint16_t sub, uint8_t unitType, uint8_t unitNo, uint16_t prop1 = 0,
                          uint16_t prop2 = 0);
  // The names of a choice list joined as "text=value|...".
  static std::string ListText(const kolt::TChoiceList& list);

  std::unique_ptr<ControlHarness> h;
  int points_ = 0;
};

}  // namespace blocks_test
