/*
 * Helpers of the input/output test fixture: the test types registered once per binary, points made
 * with unique names and tied to a dispatcher, and choice lists turned into text the tests compare.
 */
#include "blocks/io/io_fixture.h"

#include <mutex>

#include "blocks/io/io_registration.h"
#include "blocks/ports/scripted_port.h"

namespace blocks_test {

using namespace kolt;

void RegisterIOTestTypes() {
  static std::once_flag once;
  // call_once lets every fixture constructor call this while registering once; the port types go
  // in before the input/output blocks.
  std::call_once(once, [] {
    RegisterPortTestTypes();
    blocks::RegisterIOBlocks();
  });
}

TFBIOBoard* IOFixture::Point(TFB* disp, uint16_t sub, uint8_t unitType, uint8_t unitNo, uint16_t prop1,
                             uint16_t prop2) {
  // Names P1, P2, ... count per fixture, so each point in a test has a distinct name.
  const std::string name = "P" + std::to_string(++points_);
  auto* p = static_cast<TFBIOBoard*>(h->AddBlock(catIoBoard, sub, name.c_str()));
  p->UnitType = unitType;
  p->UnitNo = unitNo;
  p->Prop1 = prop1;
  p->Prop2 = prop2;
  // Only an input/output dispatcher gets the point: its first reference is set to the dispatcher's
  // field 0 and it is appended to the dispatcher's list; any other block, or null, leaves the
  // point unattached.
  if (auto* d = dynamic_cast<TFBIODisp*>(disp)) {
    p->Ref(1) = ControlHarness::FieldRef(d, 0);
    d->AddBoard(p);
  }
  return p;
}

std::string IOFixture::ListText(const TChoiceList& list) {
  std::string s;
  for (const TChoice& c : list) {
    // The separator goes only between entries; an empty list gives an empty string.
    if (!s.empty()) s += "|";
    s += c.Text + "=" + std::to_string(c.Value);
  }
  return s;
}

}  // namespace blocks_test
