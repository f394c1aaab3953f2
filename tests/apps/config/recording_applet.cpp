// A test applet: appends each message number it gets to $KEST_APPLET_RECORD, one per line; its init
// fails when $KEST_APPLET_FAIL_INIT is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "apps/config/applet_protocol.h"

extern "C" __attribute__((visibility("default"))) long CPlApplet(void*, unsigned message, intptr_t,
                                                                 intptr_t lParam2) {
  if (const char* file = std::getenv("KEST_APPLET_RECORD")) {
    std::ofstream out(file, std::ios::app);
    out << message;
    // The applet's data comes back with the double click and the stop.
    if (message == configapp::kCplDblClk || message == configapp::kCplStop) out << ' ' << lParam2;
    out << '\n';
  }
  switch (message) {
    case configapp::kCplInit: return std::getenv("KEST_APPLET_FAIL_INIT") ? 0 : 1;
    case configapp::kCplGetCount: return 1;
    case configapp::kCplInquire: {
      auto* info = reinterpret_cast<configapp::AppletInfo*>(lParam2);
      std::strcpy(info->name, "test");
      info->data = 42;
      return 0;
    }
    default: return 0;
  }
}
