// The applet protocol between the host program and an applet library: one exported entry point,
// CPlApplet, called with a message number and two parameters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace configapp {

enum AppletMessage : unsigned {
  kCplInit = 1,      // -> non-zero when the library is ready
  kCplGetCount = 2,  // -> the number of applets
  kCplInquire = 3,   // lParam1 applet, lParam2 AppletInfo* to fill -> 0
  kCplDblClk = 5,    // lParam1 applet, lParam2 its data: open it -> 0 when it ran
  kCplStop = 6,      // lParam1 applet, lParam2 its data
  kCplExit = 7,      // before the library is unloaded
};

struct AppletInfo {
  char name[64] = {};                   // UTF-8
  char info[128] = {};                  // UTF-8
  const unsigned char* icon = nullptr;  // PNG bytes, owned by the library
  size_t iconSize = 0;
  intptr_t data = 0;  // given back with the applet's messages
};

using CPlAppletFn = long (*)(void* window, unsigned message, intptr_t lParam1, intptr_t lParam2);
inline constexpr const char* kAppletEntry = "CPlApplet";

}  // namespace configapp
