/*
 * Implements the UDP port block. Open works out the address text (IPAddr, the simulation address
 * or an automatic choice) and splits it into a partner address and an own address. Numeric
 * addresses open the sockets at once; a host name goes to a detached lookup thread, and
 * ContinueConnecting later picks up its result through the shared Lookup record. OpenSockets finds
 * the own address with a probe socket, binds the working socket to it, and for a broadcast partner
 * also sets the accepted network mask and a second receiving socket. Read filters datagrams by
 * source, and Write sends each buffer to Partner.
 */
#include "kolt/ports/qvfbudp.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/priority.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kolt {

namespace {

// UTF-8 literal; IPAddr holds CP1251 bytes, so AutoAddressText converts it before it is stored or
// compared there.
const char* const kAuto = "<Автомат>";

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Foreign sources are remembered for the log up to this many; a flood of forged ones stays bounded.
constexpr size_t kMaxReportedSources = 32;

}  // namespace

// A host-name lookup under way on its own thread; the port abandons it when it closes.
struct TFBUDPPort::Lookup {
  // Guards every field below: the lookup thread writes them once, and ContinueConnecting reads
  // them under the same lock.
  std::mutex m;
  // Set last by the lookup thread; until then the other fields are not to be read.
  bool done = false;
  bool ok = false;
  TSockAddr partner, own;
  std::string error;
};

std::string AutoAddressText() { return vante::Utf8ToCp1251(kAuto); }

TFBUDPPort::TFBUDPPort(uint8_t agr, uint16_t pos) : TFBIPPort(agr, pos) {
  SubType = kUdpPortSubType;
  StrSet(IPAddr, AutoAddressText());
}

// Close may throw through the sockets; a destructor must not let that escape.
TFBUDPPort::~TFBUDPPort() {
  try {
    TFBUDPPort::Close();
  } catch (...) {}
}

void TFBUDPPort::Close() {
  // Only drops the port's reference: a lookup thread still running keeps its own shared_ptr and
  // writes into a record nobody reads any more.
  lookup_.reset();
  if (sock_.IsOpen()) sock_.ShutdownSend();
  sock_.Close();
  bcast_.Close();
  // Every path through Close ends in psClosed, so an Open that fails later still starts from a
  // known state.
  Connected = psClosed;
}

std::string TFBUDPPort::AddressSetting() {
  // An explicit address in IPAddr wins over everything else.
  std::string text = Trim(vante::Cp1251ToUtf8(StrView(IPAddr)));
  if (!text.empty() && text != kAuto) return text;
  TDevice* dev = MyDevice();
  const std::string imit = Trim(ImitIP());
  // The simulation address is used only with external imitation on, when the device, if any,
  // allows imitation, and when it is neither empty nor the automatic text.
  if (ExternalImitation && (!dev || dev->CanImit) && !imit.empty() && imit != kAuto) return imit;
  TProject* prj = CurrentProject();
  // The imitation side is a simulator project or a device whose name starts with '_';
  // ChooseLocalAddress gives that side the other end of the address pair.
  const bool imitationSide =
      (prj && prj->IsSimulatorProject()) || (dev && !dev->Name.empty() && dev->Name[0] == '_');
  text = ChooseLocalAddress(imitationSide, ImitAddrOption != 0);
  if (text.empty()) {
    ShowError("Автоматический адрес не найден, настройте IP-сеть для внешней имитации вручную");
    // Keeps the port usable on a machine with no private address, after telling the user.
    text = "127.0.0.1";
  }
  return text;
}

void TFBUDPPort::Open() {
  InitWinSock();
  // Unchanged settings leave an open or connecting port alone.
  if (!SettingsChanged()) return;
  ApplySettings();
  Close();
  try {
    const std::string text = AddressSetting();
    Connected = psConnecting;
    const size_t blank = text.find(' ');
    const std::string partnerText = Trim(text.substr(0, blank));
    const std::string ownText = blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1));
    TSockAddr partner, own;
    // Both halves must be numeric (or empty) to open without a lookup; a single host name sends
    // both to the thread.
    if (ParseAddress(partnerText, COMPort, partner) && ParseAddress(ownText, COMPort, own)) {
      OpenSockets(partner, own);
      return;
    }
    // A host name: looked up off the scan thread; EnsureConnected finishes the opening.
    auto lookup = std::make_shared<Lookup>();
    const uint16_t port = COMPort;
    // The lambda captures copies and the shared record only, so it needs nothing of the port once
    // Open returns.
    std::thread([lookup, partnerText, ownText, port] {
      platform::RunAtNormalPriority();
      TSockAddr p, o;
      bool ok = false;
      std::string error;
      try {
        p = ResolveAddress(partnerText, port);
        o = ResolveAddress(ownText, port);
        ok = true;
      } catch (const std::exception& e) {
        error = e.what();
      }
      // The result is published in one locked step, so ContinueConnecting sees either all of it or
      // done still false.
      std::lock_guard<std::mutex> g(lookup->m);
      lookup->partner = p;
      lookup->own = o;
      lookup->ok = ok;
      lookup->error = error;
      lookup->done = true;
    }).detach();
    lookup_ = std::move(lookup);
  } catch (...) {
    // Fail reads the exception in flight, so it must be called from this catch block.
    Fail();
  }
}

void TFBUDPPort::ContinueConnecting() {
  // Called while not waiting for a lookup: nothing can finish the opening.
  if (!lookup_) {
    Connected = psFailed;
    return;
  }
  TSockAddr partner, own;
  {
    std::lock_guard<std::mutex> g(lookup_->m);
    // Not answered yet: the port stays connecting and the next call checks again.
    if (!lookup_->done) return;
    if (!lookup_->ok) {
      vante::Log("UDP порт " + Name + ": " + lookup_->error, 3);
      Connected = psFailed;
    }
    partner = lookup_->partner;
    own = lookup_->own;
  }
  // The record is released before the sockets open, so a failure in OpenSockets does not leave a
  // stale lookup behind.
  lookup_.reset();
  if (Connected == psFailed) return;
  try {
    OpenSockets(partner, own);
  } catch (...) {
    Fail();
  }
}

// Inside a catch block: the opening failed with the exception in flight.
void TFBUDPPort::Fail() {
  std::string what = "неизвестная ошибка";
  try {
    // Rethrows the exception being handled to read its message; called with no exception in
    // flight, this would end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {}
  vante::Log("UDP порт " + Name + ": " + what, 3);
  sock_.Close();
  bcast_.Close();
  Connected = psFailed;
}

void TFBUDPPort::OpenSockets(TSockAddr partner, TSockAddr own) {
  const bool broadcast = (partner.Addr & 0xFF) == 0xFF;
  auto create = [&](platform::UdpSocket& s) {
    ZUL_ASSERT_MSG(s.Open(), "Не удалось создать UDP сокет");
    ZUL_ASSERT(s.SetReuseAddress(true));
    ZUL_ASSERT(s.SetBroadcast(broadcast));
  };
  // Connecting a first socket lets the system choose the own address of the route to the partner; the
  // socket that stays is bound to that address, so that the port's own broadcasts can be told apart.
  platform::UdpSocket probe;
  create(probe);
  // Connect on an unbound or any-bound UDP socket makes the system pick the local address of the
  // route, which LocalAddress then reads back into own.Addr; the port number read back is
  // discarded.
  if (!probe.Bind(own.Addr, own.Port) || !probe.Connect(partner.Addr, partner.Port)) {
    Connected = psFailed;
    return;
  }
  uint16_t ownPort = 0;
  ZUL_ASSERT_MSG(probe.LocalAddress(own.Addr, ownPort), "Не удалось прочитать свой адрес UDP сокета");
  probe.Close();
  create(sock_);
  // own.Port is the configured port, so the working socket receives on the port number it was
  // given, at the address the probe found.
  if (!sock_.Bind(own.Addr, own.Port)) {
    sock_.Close();
    Connected = psFailed;
    return;
  }
  ZUL_ASSERT(sock_.SetNonBlocking());
  Partner = partner;
  Own = own;
  // Which sources Read accepts: the partner, or the network a broadcast partner addresses.
  partnerMask_ = 0xFFFFFFFF;
  if (broadcast) {
    const uint32_t base = partner.Addr == 0xFFFFFFFF ? own.Addr : partner.Addr;
    partnerMask_ = ClassfulNetmask(base);
    // An interface's real netmask replaces the classful guess when the interface matches: the own
    // address for a limited broadcast, otherwise the interface whose broadcast address, or address
    // with all host bits set, equals the partner.
    for (const TLocalAddress& a : LocalAddresses()) {
      const bool match =
          partner.Addr == 0xFFFFFFFF
              ? a.Addr == own.Addr
              : a.Broadcast == partner.Addr || (a.Netmask != 0 && (a.Addr | ~a.Netmask) == partner.Addr);
      if (match && a.Netmask != 0) {
        partnerMask_ = a.Netmask;
        break;
      }
    }
    // A socket bound to a unicast address misses the subnet's broadcasts: a second one receives them.
    const bool bound = bcast_.Open() && bcast_.SetReuseAddress(true) && bcast_.SetNonBlocking() &&
                       (bcast_.Bind(partner.Addr, partner.Port) || bcast_.Bind(0, partner.Port));
    if (!bound) {
      vante::Log("UDP порт " + Name + ": широковещательные пакеты партнёра не будут приниматься", 3);
      bcast_.Close();
    }
  }
  Connected = psConnected;
}

bool TFBUDPPort::AcceptedSource(uint32_t from) const {
  // A unicast partner accepts only its exact address.
  if ((Partner.Addr & 0xFF) != 0xFF) return from == Partner.Addr;
  const uint32_t base = Partner.Addr == 0xFFFFFFFF ? Own.Addr : Partner.Addr;
  return (from & partnerMask_) == (base & partnerMask_);
}

void TFBUDPPort::ReportForeign(uint32_t from) {
  // At most kMaxReportedSources distinct sources are logged, each only once; beyond that, drops go
  // unlogged.
  if (reported_.size() >= kMaxReportedSources ||
      std::find(reported_.begin(), reported_.end(), from) != reported_.end())
    return;
  reported_.push_back(from);
  vante::Log("UDP порт " + Name + ": отброшен пакет от постороннего адреса " + AddressText(from), 3);
}

uint16_t TFBUDPPort::Read(void* buf, uint16_t cap) {
  ZUL_ASSERT_MSG(sock_.IsOpen(), "UDP порт не открыт");
  int dropped = 0;
  // The working socket is drained before the broadcast socket; the drop limit counts over both
  // together.
  for (platform::UdpSocket* s : {&sock_, &bcast_}) {
    while (s->IsOpen() && dropped < kMaxDroppedPerRead) {
      uint32_t from = 0;
      uint16_t fromPort = 0;
      // Each dropped datagram overwrites buf; only the accepted one is returned with its length.
      const int n = s->Receive(buf, cap, from, fromPort);
      // A negative result means nothing is waiting on this socket (non-blocking), so the next
      // socket is tried.
      if (n < 0) break;
      if (from == Own.Addr) {  // our own broadcast coming back
        ++dropped;
        continue;
      }
      if (!AcceptedSource(from)) {
        ReportForeign(from);
        ++dropped;
        continue;
      }
      return uint16_t(n);
    }
  }
  // Nothing accepted was waiting, or the drop limit was reached.
  return 0;
}

uint16_t TFBUDPPort::Write(const void* buf, uint16_t len) {
  ZUL_ASSERT_MSG(sock_.IsOpen(), "UDP порт не открыт");
  const int n = sock_.SendTo(Partner.Addr, Partner.Port, buf, len);
  // A failed send is reported as 0 bytes written.
  return n < 0 ? 0 : uint16_t(n);
}

void RegisterUDPPort() {
  // Static storage keeps one record alive for the whole run.
  static TFbClassRec rec{&CreateFbOf<TFBUDPPort>, catPort, kUdpPortSubType, 0, 0, nullptr};
  RegisterFbClass(rec);
}

}  // namespace kolt
