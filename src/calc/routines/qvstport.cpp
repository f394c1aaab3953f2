// The port library: closing a port or a lower-to-middle link (11), opening, connecting, writing and
// reading a port from calculator text (63-66).
#include <cstdint>
#include <string_view>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace calc::routines {

namespace {

const char* const kModule = "QVSTPort";
// The group subtype that the Disconnect parameter is declared with.
constexpr uint16_t kPortsAndLinksGroup = 10;
constexpr uint16_t kReadCap = 255;  // a calculator string takes at most this much per call

// The base type is checked before the dynamic_cast. A block that fails either test throws, so
// callers never get null.
kolt::TFBPort* PortArg(int n) {
  kolt::TFB* fb = BlockArg(n);
  auto* port = fb->BaseType == kolt::catPort ? dynamic_cast<kolt::TFBPort*>(fb) : nullptr;
  if (!port) throw vante::EZul("параметром должен быть порт, а не " + kolt::DescribeFB(fb));
  return port;
}

// Accepts any block that casts to TClosablePort, which is wider than PortArg: a lower-level link
// as well as a port.
void Disconnect(platform::Cpu&) {
  kolt::TFB* fb = BlockArg(1);
  auto* closable = dynamic_cast<kolt::TClosablePort*>(fb);
  if (!closable) throw vante::EZul("Disconnect: " + kolt::DescribeFB(fb) + " не порт и не связь с НУ");
  closable->ClosePort();
}

void Connect(platform::Cpu&) { PortArg(1)->Open(); }

// The result is 1 when EnsureConnected reports a connection and 0 otherwise.
void Connecting(platform::Cpu&) { CurrentRoutineCall().SetResult(kolt::EnsureConnected(PortArg(1)) ? 1 : 0); }

// An empty string returns 0 without calling Write. Longer strings are cut to 0xFFFF bytes because
// Write takes a 16-bit length. The result is whatever Write returns.
void SendPort(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  kolt::TFBPort* port = PortArg(1);
  const std::string_view bytes = kolt::StrView(c.Str(2));
  if (bytes.empty()) {
    c.SetResult(0);
    return;
  }
  const uint16_t len = bytes.size() > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(bytes.size());
  c.SetResult(port->Write(bytes.data(), len));
}

// Reads at most kReadCap bytes. The count is clamped again before it is used, so a larger figure
// from Read can never run past buf. The bytes go into the string variable whose address is
// argument 2, and the result is that same count.
void RecvPort(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  kolt::TFBPort* port = PortArg(1);
  char buf[kReadCap];
  const uint16_t got = port->Read(buf, kReadCap);
  const uint16_t n = got > kReadCap ? kReadCap : got;
  kolt::StrSet(*static_cast<uint32_t*>(c.Ptr(2)), std::string_view(buf, n));
  c.SetResult(n);
}

const kolt::TRefInfo kDisconnect{0, "Disconnect", "Выполнить Disconnect", 0, 0, 0, nullptr};
const kolt::TRefInfo kAPort{1, "APort", "Порт или связь с НУ", kolt::catGroup, kPortsAndLinksGroup,
                            0, nullptr};
const kolt::TRefInfo kPort{1, "Port", "Порт", kolt::catPort, 0, 0, nullptr};
const kolt::TRefInfo kConnect{0, "Connect", "Стартовать выполнение Connect", 0, 0, 0, nullptr};
const kolt::TRefInfo kConnecting{6, "Connecting", "Соединить. Если соединено, то TRUE", 0, 0, 0, nullptr};
const kolt::TRefInfo kSendPort{9, "SendPort", "Стартовать посылку данных в порт", 0, 0, 0, nullptr};
const kolt::TRefInfo kSendStr{12, "Str", "Данные", 0, 0, 1, nullptr};
const kolt::TRefInfo kRecvPort{9, "RecvPort", "Принять данные из порта", 0, 0, 0, nullptr};
const kolt::TRefInfo kRecvStr{12, "Str", "Данные", 0, 0, 0, nullptr};

}  // namespace

void RegisterPortRoutines() {
  kolt::RegisterSTProc(Disconnect, 11);
  kolt::RegisterSTProc(Connect, 63);
  kolt::RegisterSTProc(Connecting, 64);
  kolt::RegisterSTProc(SendPort, 65);
  kolt::RegisterSTProc(RecvPort, 66);
  kolt::RegisterSTFunction(Disconnect, kModule, {&kDisconnect, &kAPort});
  kolt::RegisterSTFunction(Connect, kModule, {&kConnect, &kPort});
  kolt::RegisterSTFunction(Connecting, kModule, {&kConnecting, &kPort});
  kolt::RegisterSTFunction(SendPort, kModule, {&kSendPort, &kPort, &kSendStr});
  kolt::RegisterSTFunction(RecvPort, kModule, {&kRecvPort, &kPort, &kRecvStr});
}

}  // namespace calc::routines
