// The module dispatcher on a scripted port with the simulated modules behind it.
#pragma once

#include <string>

#include "blocks/io/dcon_modules.h"
#include "blocks/io/io_fixture.h"
#include "blocks/io/qvio7188.h"
#include "blocks/ports/scripted_port.h"

namespace blocks_test {

class DconFixture : public IOFixture {
protected:
  DconFixture() {
    port = static_cast<TScriptedPort*>(h->AddBlock(kolt::catPort, TScriptedPort::kSub, "Line"));
    port->Speed = 9600;
    d = static_cast<blocks::TFBDisp7188*>(Disp(blocks::kDisp7188Sub));
    d->Ref(1) = ControlHarness::FieldRef(port, 0);
  }
  // A point of a module row at an address, its channels from the row.
  kolt::TFBIOBoard* Module(uint16_t sub, uint8_t row, uint8_t address, uint16_t prop1, uint16_t prop2 = 0,
                           int32_t speed = 9600) {
    kolt::TFBIOBoard* p = Point(d, sub, row, address, prop1, prop2);
    p->Speed = speed;
    p->UpdateChannels();
    return p;
  }
  // n scans, the modules answering after each.
  void Step(int n = 1) {
    for (int k = 0; k < n; ++k) {
      h->Scan();
      bus.Serve(*port);
    }
  }
  // The commands the port took, without their CR, joined by "|".
  std::string Sent(size_t from = 0) const {
    std::string s;
    for (size_t k = from; k < port->Writes.size(); ++k) {
      std::string w(port->Writes[k].begin(), port->Writes[k].end());
      if (!w.empty() && w.back() == '\r') w.pop_back();
      if (!s.empty()) s += "|";
      s += w;
    }
    return s;
  }

  TScriptedPort* port = nullptr;
  blocks::TFBDisp7188* d = nullptr;
  DconBus bus;
};

}  // namespace blocks_test
