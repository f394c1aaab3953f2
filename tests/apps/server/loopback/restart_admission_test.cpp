// The priority server restarted after its kill: it comes back as SLAVE, copies the MASTER's hours
// through its ShareMountRoot, and takes control back by priority. And peers the servers must refuse:
// an address outside AllowedPeers, and the workstation posing as the partner server.
#include <optional>

#include "apps/server/loopback/two_servers.h"
#include "kest/archive/arc_utils.h"
#include "kest/exchange/command_channel.h"
#include "kest/exchange/frame.h"
#include "vante/datetime.h"

namespace {

using namespace loopback;

constexpr const char* kHandOver = "Обнаружен приоритетный SLAVE-сервер, передаем ему управление.";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TwoServers, TheRestartedPriorityServerCopiesTheHoursAndTakesControlBack) {
  auto a = Start("A");
  ASSERT_TRUE(a->WaitFor(kMaster)) << a->Output();
  auto b = Start("B");
  ASSERT_TRUE(b->WaitFor(kSlave)) << b->Output();
  a->Kill();
  ASSERT_TRUE(b->WaitFor(kMaster, 1, 90000)) << b->Output();

  // A finished hour of B's, three hours back: the restarted SLAVE must copy it.
  const double finished = vante::Now() - 3.0 / 24;
  const std::string name = kest::GetArcName(finished);
  const fs::path bHour = fs::path(kest::GetArcPath((root / "B").string() + "/", true, finished)) / name;
  ASSERT_FALSE(name.empty());
  std::ofstream(bHour, std::ios::binary) << "hour of B " << name;

  a = Start("A");
  // B, not priority, hands over as soon as A connects as its SLAVE, often while A is still copying
  // hours: both are watched at once, so that the hand-over's time is taken when it is written and the
  // restart delay below is not shortened by a late look.
  std::optional<std::chrono::steady_clock::time_point> handedOver;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       (!handedOver || a->Count(kSlave) < 1) && std::chrono::steady_clock::now() < until;) {
    a->WaitFor(kSlave, 1, 20);
    if (!handedOver && b->WaitFor(kHandOver, 1, 20)) handedOver = std::chrono::steady_clock::now();
  }
  ASSERT_GE(a->Count(kSlave), 1) << a->Output() << b->Output();
  EXPECT_EQ(a->Count("MASTER-сервер НЕ обнаружен"), 0) << a->Output();
  // The copies run beside the SLAVE's start, not before it.
  const std::string copied = "Скопирован часовой архив (" + (root / "share" / "HOSTB").string() + "/Archive/";
  EXPECT_TRUE(a->WaitFor(name + ").", 1, 60000)) << a->Output();
  EXPECT_NE(a->Output().find(copied), std::string::npos) << a->Output();
  const fs::path aHour = fs::path(kest::GetArcPath((root / "A").string() + "/", false, finished)) / name;
  EXPECT_EQ(ReadAll(aHour), ReadAll(bHour)) << a->Output();

  // B, not priority, has handed over to the priority SLAVE and starts again after its delay: then A is
  // MASTER and B its SLAVE.
  ASSERT_TRUE(handedOver) << b->Output();
  ASSERT_TRUE(a->WaitFor(kMaster, 1, 90000)) << a->Output() << b->Output();
  ASSERT_TRUE(b->WaitFor(kSlave, 2, 90000)) << b->Output() << a->Output();
  const auto restartMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *handedOver)
          .count();
  EXPECT_GE(restartMs, 6000 - 300) << b->Output();
  EXPECT_EQ(b->Count(kHandOver), 1) << b->Output();
  EXPECT_EQ(b->Count(kMaster), 1) << b->Output();
  EXPECT_GT(b->Output().rfind(kSlave), b->Output().find(kHandOver));

  // The workstation finds its MASTER at A again.
  {
    auto ws = Workstation(2);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << a->Output();
    WriteAll(*ws, Round(3));
  }
  EXPECT_EQ(a->Terminate(), 0) << a->Output();
  EXPECT_EQ(b->Terminate(), 0) << b->Output();
}

// The peer's address as the test binds it.
uint32_t Ip(const std::string& text) {
  uint32_t a = 0;
  EXPECT_TRUE(platform::ParseIPv4(text, a)) << text;
  return a;
}

// Until the server closes the connection (true) or 10 s pass.
bool ClosedByServer(platform::TcpConnection& c) {
  char buf[256];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (c.WaitReadable(200) != platform::WaitResult::Ready) continue;
    const long n = c.Receive(buf, sizeof buf);
    if (n == 0 || n == -2) return true;
  }
  return false;
}

TEST_F(TwoServers, PeersThatAreNotAdmittedGetNoServiceAndCannotPoseAsThePartner) {
  // B alone: not priority, it becomes MASTER after its failed searches.
  auto b = Start("B");
  ASSERT_TRUE(b->WaitFor(kMaster, 1, 120000)) << b->Output();
  const uint32_t bAddr = Ip(Address(net, 3)), ws = Ip(Address(net, 4)), stranger = Ip(Address(net, 5));

  // 127.0.N.5 is neither the partner nor in AllowedPeers: no answer to its search, no exchange.
  {
    kest_test::PeerProcess peer({"ws2", Address(net, 5), Address(net, 3), std::to_string(port), "-"},
                                (root / "ws-registry-5").string());
    EXPECT_FALSE(peer.WaitLine("role", 8000)) << peer.Output();
    platform::TcpConnection c;
    ASSERT_TRUE(c.Connect(bAddr, port, 5000, stranger));
    EXPECT_TRUE(ClosedByServer(c));
  }
  for (const char* channel : {"Командный канал", "Обмен TCP"})
    EXPECT_TRUE(b->WaitFor(std::string(channel) + ": отклонен узел " + Address(net, 5) +
                               " (не партнер и не указан в значении профиля AllowedPeers).",
                           1, 10000))
        << b->Output();

  // The workstation announces itself as a MASTER of the same project: a partner's announcement would
  // make B, not priority, hand over.
  kest::TServerRecord record;
  record.Port = port;
  record.Host = "WS";
  record.Kind = kest::kCmdKindMaster;
  record.Priority = 1;
  record.Project = vante::Utf8ToCp1251("Цех1");
  const auto datagram = kest::EncodeDatagram(kest::kCmdAnnounce, false, record);
  platform::UdpSocket udp;
  ASSERT_TRUE(udp.Open() && udp.Bind(ws, 0));
  ASSERT_EQ(udp.SendTo(bAddr, uint16_t(port + 1), datagram.data(), datagram.size()), int(datagram.size()));
  // Admitted by AllowedPeers, but an announcement is taken from the partner alone.
  EXPECT_TRUE(b->WaitFor("Командный канал: отклонен узел " + Address(net, 4) +
                             " (не партнер; это сообщение принимается только от партнера).",
                         1, 10000))
      << b->Output();

  // The workstation asks for the project as kind 1, the SLAVE server's.
  platform::TcpConnection c;
  ASSERT_TRUE(c.Connect(bAddr, port, 5000, ws));
  uint8_t frame[kest::kFrameHeaderSize + 1];
  kest::EncodeFrameHeader(1, 1, vante::Now(), frame);
  frame[kest::kFrameHeaderSize] = 1;
  ASSERT_TRUE(c.SendAll(frame, sizeof frame, 5000));
  EXPECT_TRUE(ClosedByServer(c));
  EXPECT_TRUE(b->WaitFor("Узел " + Address(net, 4) +
                             " не является партнером и не может подключиться как SLAVE-сервер: соединение "
                             "разорвано.",
                         1, 10000))
      << b->Output();

  // B does not restart: it still serves the workstation, as MASTER, and never handed over.
  {
    auto station = Workstation(3);
    ASSERT_TRUE(station->WaitLine("role 1", 30000)) << station->Output() << b->Output();
    WriteAll(*station, Round(4));
  }
  EXPECT_EQ(b->Count("ередаем"), 0) << b->Output();
  EXPECT_EQ(b->Count(kMaster), 1) << b->Output();
  EXPECT_EQ(b->Count(kSlave), 0) << b->Output();
  EXPECT_EQ(b->Terminate(), 0) << b->Output();
}

}  // namespace
