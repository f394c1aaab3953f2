// The IPX port on the loopback interface, in a user and network namespace of its own: there the test
// holds CAP_NET_RAW without root, brings lo up itself and sees no other test's frames. Where the
// system refuses the namespace, every test fails saying so.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbipx.h"
#include "blocks/ports/qvsvport.h"
#include "blocks/ports/scripted_port.h"
#include "platform/packetsocket.h"
#include "vante/log.h"
#include "vante/registry_section.h"

namespace {

// Empty while the namespace and lo are ready; otherwise it holds the reason, which SetUp turns
// into a failure of every test rather than letting tests run against the host's interfaces.
std::string gNamespaceError;

// unshare -Urn, then lo up. Runs first in main, while the process has one thread.
void EnterNamespace() {
  // A user namespace can only be entered by a single-threaded process, which is why this runs
  // before gtest starts anything; the new user namespace is what grants CAP_NET_RAW inside the new
  // network namespace.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    gNamespaceError = std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET) refused: ") + std::strerror(errno);
    return;
  }
  // Any socket serves as a handle for the interface ioctls; lo starts down in a fresh network
  // namespace.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  // Short-circuit order matters: the flags are set and written back only after SIOCGIFFLAGS has
  // filled r, and errno then belongs to whichever call failed, socket included.
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &r) != 0 ||
      (r.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) != 0))
    gNamespaceError = std::string("bringing lo up in the namespace failed: ") + std::strerror(errno);
  // The socket is closed on every path that opened it, the failing ones included.
  if (s >= 0) ::close(s);
}

}  // namespace

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;
namespace fs = std::filesystem;

class IpxTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(gNamespaceError.empty()) << gNamespaceError;
    // One directory per process, so concurrently running test binaries do not share registry
    // files; TearDown removes it.
    dir = fs::temp_directory_path() / ("kest_ipx_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    // Settings are written before the harness and its ports exist; tests likewise set IPXFrame
    // before Add and Start.
    Setting("IPXInterface", "lo");
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    // The hook captures this, so TearDown clears it; it is cleared only after h.reset, so log
    // lines from tearing the harness down still land in logs.
    vante::SetLogHook([this](std::string_view text, int) { logs.emplace_back(text); });
  }
  void TearDown() override {
    h.reset();
    vante::SetLogHook(nullptr);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  static void Setting(const char* name, const std::string& value) {
    vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2)->WriteString("", name, value);
  }
  TFBIPXPort* Add(const char* name, const std::string& addr) {
    auto* p = h->Add<TFBIPXPort>(kIPXPortSub, name, catPort);
    p->SetIPXAddr(addr);
    return p;
  }
  // Counts log lines that contain part, each line at most once.
  int Logged(const std::string& part) const {
    int n = 0;
    for (const std::string& l : logs) n += l.find(part) != std::string::npos;
    return n;
  }
  fs::path dir;
  std::unique_ptr<ControlHarness> h;
  std::vector<std::string> logs;
};

TEST_F(IpxTest, TwoPortsExchangeDatagramsInEachFramingAndDropTheirOwn) {
  // The harness is rebuilt at the end of each pass, so a, b and own are valid only within one
  // framing's pass.
  for (const char* framing : {"ethernet_ii", "802.3", "802.2", "snap"}) {
    Setting("IPXFrame", framing);
    auto* a = Add("A", "0:0/4001,0:0/4002");  // node 0: lo's address; partner node 0: broadcast
    auto* b = Add("B", "0:0/4002,0:0/4001");
    auto* own = Add("Self", "0:0/4003,0:0/4003");  // writes to its own socket
    h->Start();
    ASSERT_TRUE(EnsureConnected(a)) << framing;
    ASSERT_TRUE(EnsureConnected(b));
    ASSERT_TRUE(EnsureConnected(own));
    uint8_t buf[2000];
    EXPECT_EQ(a->Write("from a", 6), 6);
    EXPECT_EQ(b->Read(buf, sizeof buf), 6) << framing;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "from a");
    EXPECT_EQ(b->Read(buf, sizeof buf), 0) << "one datagram, once";
    EXPECT_EQ(a->Read(buf, sizeof buf), 0) << "its own frame heard back";
    EXPECT_EQ(b->Write("from b", 6), 6);
    EXPECT_EQ(a->Read(buf, sizeof buf), 6);
    EXPECT_EQ(own->Write("me", 2), 2);
    EXPECT_EQ(own->Read(buf, sizeof buf), 0) << "its own socket, its own node: dropped";
    // A datagram longer than the reader's room is dropped.
    const std::string big(1400, 'q');
    // The writer accepts 1400 bytes; the reader offering only 100 bytes of room loses the whole
    // datagram, and the following full-size read shows that nothing was kept for later.
    EXPECT_EQ(a->Write(big.data(), uint16_t(big.size())), big.size());
    EXPECT_EQ(b->Read(buf, 100), 0);
    EXPECT_EQ(b->Read(buf, sizeof buf), 0) << "gone, not kept";
    // Above the framing's room: refused.
    const std::string huge(1471, 'h');
    // A 1471-byte write returns 0 yet leaves the port connected, so an oversized write is a
    // refusal, not a fault.
    EXPECT_EQ(a->Write(huge.data(), uint16_t(huge.size())), 0);
    EXPECT_EQ(a->Connected, psConnected);
    // The old harness goes before the new one is built, so the next framing's ports are created
    // afresh with the new IPXFrame setting.
    h.reset();
    h = std::make_unique<ControlHarness>();
  }
}

TEST_F(IpxTest, ForeignFramesAreDroppedBeforeAByteIsTaken) {
  Setting("IPXFrame", "ethernet_ii");
  auto* b = Add("B", "0:0/4002,0:0/4001");
  h->Start();
  ASSERT_TRUE(EnsureConnected(b));
  int lo = 0;
  // lo stays 0 if no listed interface is named lo.
  for (const auto& li : platform::LinkInterfaces())
    if (li.name == "lo") lo = li.index;
  platform::PacketSocket raw;
  ASSERT_TRUE(raw.Open(lo));
  IpxAddress to, from;
  std::string why;
  // from takes the first address and to the second, so to is the broadcast node on socket 4002,
  // b's own socket.
  ASSERT_TRUE(ParseIpxAddresses("0:0/4002,0:FFFFFFFFFFFF/4002", 0x8001, from, to, why));
  // A zero source node with a changed source socket keeps the frame from looking like b's own
  // datagram, which b would drop.
  std::memset(from.node, 0, 6);
  from.socket[1] = 0x09;  // not b's own socket
  const uint8_t mac[6] = {};
  const std::string data = "ok";
  std::vector<uint8_t> f =
      BuildIpxFrame(IpxFraming::EthernetII, mac, to, from, reinterpret_cast<const uint8_t*>(data.data()), 2);
  // The offsets below count past the 14-byte Ethernet II header into the IPX header: byte 3 is the
  // length's low byte, byte 9 the destination network's last byte, byte 17 the destination
  // socket's low byte; 40 bytes cut the frame inside the IPX header.
  std::vector<uint8_t> shortFrame(f.begin(), f.begin() + 40);
  std::vector<uint8_t> lying = f;
  lying[14 + 3] = 200;  // IPX length past the frame
  std::vector<uint8_t> otherSocket = f;
  otherSocket[14 + 17] = 0x03;
  std::vector<uint8_t> otherNet = f;
  otherNet[14 + 9] = 0x07;
  // All four bad frames go out first; had any of them been taken, b's first read below would not
  // return exactly the good frame's 2 bytes.
  for (const auto* bad : {&shortFrame, &lying, &otherSocket, &otherNet})
    ASSERT_TRUE(raw.Send(bad->data(), bad->size()));
  ASSERT_TRUE(raw.Send(f.data(), f.size()));
  uint8_t buf[100];
  EXPECT_EQ(b->Read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ok");
  EXPECT_EQ(b->Read(buf, sizeof buf), 0);
}

TEST_F(IpxTest, AnOwnNodeNoInterfaceHasFailsTheBind) {
  // Own node 5 is not a node of lo, so the bind fails, the port ends in psFailed and the failure
  // is logged exactly once.
  auto* p = Add("P", "0:5/8001,0:6/8001");
  // The trailing X makes the address unparseable, and the log line quotes the text as it was
  // given.
  auto* bad = Add("Bad", "0:5/8001X");
  h->Start();
  EXPECT_FALSE(EnsureConnected(p));
  EXPECT_EQ(p->Connected, psFailed);
  EXPECT_EQ(Logged("Ошибка Bind 99"), 1);
  EXPECT_FALSE(EnsureConnected(bad));
  EXPECT_EQ(Logged("IPXAddr \"0:5/8001X\""), 1);
}

// A consumer that writes what the channel's send ring has room for and reads what came.
struct Pump {
  TSavePort* ch;
  Bytes out;
  size_t sent = 0;
  Bytes in;
  void Step() {
    // Room keeps the pending data plus 2 bytes below BufSize; with BufSize 1024 and 1000 bytes
    // pending, at most 22 bytes go out this step.
    const int room = int(ch->BufSize) - 2 - ch->PendingSend();
    if (sent < out.size() && room > 0)
      sent += ch->Write(out.data() + sent, uint16_t(std::min<size_t>(out.size() - sent, size_t(room))));
    uint8_t buf[4096];
    // Drains the channel until a read returns 0.
    for (uint16_t n; (n = ch->Read(buf, sizeof buf)) != 0;) in.insert(in.end(), buf, buf + n);
  }
};

TEST_F(IpxTest, ATransportChannelCarriesAMegabyteIntact) {
  Setting("IPXFrame", "ethernet_ii");
  auto* a = Add("A", "0:0/4001,0:0/4002");
  auto* b = Add("B", "0:0/4002,0:0/4001");
  // C1's first reference is A and C2's is B, so bytes written to C1 travel from A to B and arrive
  // at C2.
  auto* c1 = h->Add<TSavePort>(kSavePortSub, "C1", catPort);
  auto* c2 = h->Add<TSavePort>(kSavePortSub, "C2", catPort);
  c1->Ref(1) = ControlHarness::FieldRef(a, 0);
  c2->Ref(1) = ControlHarness::FieldRef(b, 0);
  h->Start();
  EnsureConnected(c1);
  EnsureConnected(c2);
  Bytes data(1 << 20);
  // The i/251 term shifts the pattern every 251 bytes so it does not repeat every 256: byte 251 is
  // uint8(1757+1)=222, not 221.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  Pump p1{c1, data, 0, {}}, p2{c2, {}, 0, {}};
  // Both pumps run inside each scan, so the channels are driven only at the controller's pace.
  h->plant.push_back([&] {
    p1.Step();
    p2.Step();
  });
  // Allows up to 200000 scans; on failure the message shows how many bytes arrived.
  ASSERT_TRUE(h->ScanUntil([&] { return p2.in.size() >= data.size(); }, 200000)) << p2.in.size();
  EXPECT_TRUE(p2.in == data);
  // Beyond byte equality, the receiving channel counted no checksum or sequence errors.
  EXPECT_EQ(c2->NCheckSum, 0);
  EXPECT_EQ(c2->NRecvSeqErr, 0);
}

}  // namespace
}  // namespace blocks_test

int main(int argc, char** argv) {
  // Before InitGoogleTest, while no other thread exists.
  EnterNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
