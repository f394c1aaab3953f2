// The frame exchange over real loopback sockets of the test's own net: this server on A, its partner on B,
// workstations elsewhere; limits on a hand-driven clock.
#include "kest/exchange/tcp_exchange.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "kest/net_fixture.h"
#include "kest/server_fixture.h"
#include "kolt/block/fbtypes.h"
#include "vante/scope_exit.h"

namespace kest_test {
namespace {

using kest::TServerThread;
using kest::TTCPExchange;

// Command codes as the MASTER handler below treats them: a ping is echoed, a readiness frame
// carries one byte of peer kind, and a snapshot request is answered with an image.
constexpr int32_t kPing = 3, kReadiness = 5, kCut = 6;

// Every exchange made here reads time only from the fixture's clock, so each limit is reached by
// clock.Advance and not by waiting.
class Exchange : public ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // One free port per test. Exchanges on A and B can both listen on it, each at its own address.
    port = FreeTcpPort();
  }
  // An exchange on the address with the partner and AllowedPeers given.
  std::unique_ptr<TTCPExchange> Make(uint32_t self, const std::string& partner,
                                     const std::string& allowed = "") {
    kest::ExchangeOptions o;
    o.Clock = clock.Fn();
    o.BindAddress = self;
    // Partner and AllowedPeers are parsed exactly as the profile's values would be.
    o.Admission = kest::PeerAdmission::FromProfile(partner, allowed);
    auto x = std::make_unique<TTCPExchange>(o);
    x->SetPort(port);
    return x;
  }
  // A MASTER on A whose peers are answered as the data cache would for this layer's commands: a
  // readiness announcement (5, one byte of kind) marks the peer ready and is answered, a ping and a
  // snapshot request are answered.
  std::unique_ptr<TTCPExchange> Master(const std::string& allowed = "") {
    // The partner is B, given as a dotted address, so the exchange resolves no name.
    auto x = Make(HostA(), Ip(HostB()), allowed);
    // The handler runs off the test thread. It records each code under seenLock, and Seen() reads
    // the list under the same lock.
    x->OnServerCommand = [this](TTCPExchange&, TServerThread& peer, const kest::TFrameHeader& h,
                                const uint8_t* p) {
      {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(h.Command);
      }
      if (h.Command == kReadiness) {
        // A readiness frame without exactly one byte, or with a kind SetPeerKind rejects, gets no
        // answer and leaves the peer not ready. The tests below see such a peer's connection
        // close.
        if (h.Size != 1 || !peer.SetPeerKind(p[0])) return;
        peer.SetReady(true);
        peer.SendCommand(kReadiness, nullptr, 0);
      } else if (h.Command == kPing) {
        peer.SendCommand(kPing, nullptr, 0);
      } else if (h.Command == kCut) {
        // The peer switches to ping mode before the image goes out. This gives it the long silence
        // limit that the silence test measures at 180 s.
        peer.SetPingMode(true);
        const uint8_t image[8] = {};
        peer.SendCommand(kCut, image, 8);
      }
    };
    x->OnPeerDisconnect = [this](TServerThread&) { ++peerDisconnects; };
    // Mode 3 makes the exchange a listening server; the first test sees ProgramKind 2 after it.
    x->SetDispatcherMode(3);
    EXPECT_EQ(x->GetDispatcherMode(), 3);
    return x;
  }
  // Returns a copy, so callers compare without holding the lock.
  std::vector<int32_t> Seen() {
    std::lock_guard<std::mutex> g(seenLock);
    return seen;
  }
  size_t PeerCount(TTCPExchange& x) { return x.Peers().size(); }

  ManualClock clock;
  uint16_t port = 0;
  std::mutex seenLock;
  std::vector<int32_t> seen;
  // Atomic because the exchange's threads increment it while the test thread reads it.
  std::atomic<int> peerDisconnects{0};
};

// The master admits its partner B and C through AllowedPeers. D is neither.
TEST_F(Exchange, OnlyThePartnerAndAllowedPeersConnect) {
  auto master = Master(Ip(HostC()));
  EXPECT_EQ(kolt::ProgramKind.load(), 2);
  ScriptedPeer partner, workstation, stranger, again;
  ASSERT_TRUE(partner.Connect(HostB(), HostA(), port));
  ASSERT_TRUE(workstation.Connect(HostC(), HostA(), port));
  ASSERT_TRUE(stranger.Connect(HostD(), HostA(), port));
  // D is refused at accept and closed before it sends any frame.
  EXPECT_TRUE(stranger.WaitClosed()) << "closed at once";
  ASSERT_TRUE(again.Connect(HostD(), HostA(), port));
  EXPECT_TRUE(again.WaitClosed());
  // Two refusals of D within one minute give a single log line, and that line names AllowedPeers.
  EXPECT_EQ(CountLines(3, Ip(HostD())), 1) << "one line per address and minute:\n" << LogText();
  EXPECT_EQ(CountLines(3, "AllowedPeers"), 1);

  // Refused connections never become peers, so only the partner and the workstation remain.
  ASSERT_TRUE(WaitFor([&] { return PeerCount(*master) == 2; }));
  for (ScriptedPeer* p : {&partner, &workstation}) {
    ASSERT_TRUE(p->SendFrame(kPing));
    auto answer = p->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.Command, kPing);
  }
  // One peer is the partner and one is only admitted, so the set of flags holds both values.
  std::set<bool> partnerFlags;
  for (const auto& peer : master->Peers()) partnerFlags.insert(peer->IsPartner());
  EXPECT_EQ(partnerFlags, (std::set<bool>{false, true}));
}

TEST_F(Exchange, OnlyThePartnerMayPresentItselfAsSlave) {
  auto master = Master(Ip(HostC()));
  ScriptedPeer workstation, partner;
  ASSERT_TRUE(workstation.Connect(HostC(), HostA(), port));
  // C is admitted but isn't the partner. Announcing itself as SLAVE closes its connection and logs
  // a line.
  ASSERT_TRUE(workstation.SendFrame(kReadiness, {kest::kPeerSlave}));
  EXPECT_TRUE(workstation.WaitClosed());
  EXPECT_EQ(CountLines(3, "не является партнером"), 1) << LogText();

  ASSERT_TRUE(partner.Connect(HostB(), HostA(), port));
  // The same announcement from the partner B is answered.
  ASSERT_TRUE(partner.SendFrame(kReadiness, {kest::kPeerSlave}));
  auto answer = partner.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.Command, kReadiness);
  ScriptedPeer odd;
  ASSERT_TRUE(odd.Connect(HostC(), HostA(), port));
  ASSERT_TRUE(odd.SendFrame(kReadiness, {4}));
  EXPECT_TRUE(odd.WaitClosed()) << "kinds above 3 are refused";
}

TEST_F(Exchange, ABadFrameClosesOnlyItsConnection) {
  auto master = Master(Ip(HostC()));
  struct Case {
    const char* what;
    Bytes bytes;
    const char* line;
  };
  // A ping frame with one bit of its third byte flipped no longer passes the format check.
  Bytes flipped = Frame(kPing);
  flipped[2] ^= 0x01;
  const Case cases[] = {
      {"one bit flipped", flipped, "Неверный формат команды."},
      {"code 12", Frame(12), "Неверный код команды (12)."},
  };
  ScriptedPeer bystander;
  // The partner stays connected through both bad frames, to show the server and other connections
  // go on.
  ASSERT_TRUE(bystander.Connect(HostB(), HostA(), port));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer p;
    ASSERT_TRUE(p.Connect(HostC(), HostA(), port));
    ASSERT_TRUE(p.Send(c.bytes));
    EXPECT_TRUE(p.WaitClosed());
    // The log line may come after the close, hence WaitFor.
    EXPECT_TRUE(WaitFor([&] { return CountLines(4, c.line) == 1; })) << LogText();
  }
  // Neither bad frame reached the command handler.
  EXPECT_TRUE(Seen().empty());
  ASSERT_TRUE(bystander.SendFrame(kPing));
  EXPECT_TRUE(bystander.Read()) << "the server and other connections go on";
}

// All four connect at clock time 0. Every limit below counts from that moment or from a peer's
// last complete frame.
TEST_F(Exchange, SilenceLimitsOnHandDrivenTime) {
  auto master = Master(Ip(HostC()));
  ScriptedPeer silent, pinged, halfFrame, waiting;
  ASSERT_TRUE(silent.Connect(HostC(), HostA(), port));
  ASSERT_TRUE(pinged.Connect(HostB(), HostA(), port));
  ASSERT_TRUE(halfFrame.Connect(HostC(), HostA(), port));
  ASSERT_TRUE(waiting.Connect(HostB(), HostA(), port));
  ASSERT_TRUE(WaitFor([&] { return PeerCount(*master) == 4; }));
  ASSERT_TRUE(pinged.SendFrame(kPing));
  ASSERT_TRUE(pinged.Read());
  // A command-1 frame with 100 payload bytes, of which only the first 60 bytes are sent.
  const Bytes whole = Frame(1, Bytes(100, 7));
  ASSERT_TRUE(halfFrame.Send(Bytes(whole.begin(), whole.begin() + 60)));
  ASSERT_TRUE(waiting.SendFrame(kCut));  // the long limit while it takes its snapshot
  ASSERT_TRUE(waiting.Read());

  // At 9999 ms neither the pinged peer nor the silent one has passed the 10 s limit.
  clock.Advance(9999);
  EXPECT_FALSE(pinged.WaitClosed(100)) << "the ping limit is 10 s after a frame";
  EXPECT_FALSE(silent.WaitClosed(100));
  clock.Advance(1);
  EXPECT_TRUE(pinged.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed()) << "no frame within 10 s of the connection";
  // The partial frame didn't restart the limit, so the half-frame connection goes at 10 s too.
  EXPECT_TRUE(halfFrame.WaitClosed()) << "a frame that never completes is no frame";
  // C lost two connections (silent and halfFrame) but gets one line, because lines are kept to one
  // per address and minute.
  EXPECT_TRUE(WaitFor([&] {
    return CountLines(3, "Истек тайм-аут ожидания пинга от клиента (IP: " + Ip(HostB()) + ").") == 1 &&
           CountLines(3, "Истек тайм-аут ожидания пинга от клиента (IP: " + Ip(HostC()) + ").") == 1;
  })) << "one line a minute per address:\n"
      << LogText();

  // The clock is at 10000, so this brings it to 179999, one ms short of the snapshot-waiting
  // peer's 180 s limit.
  clock.Advance(180000 - 10000 - 1);
  EXPECT_FALSE(waiting.WaitClosed(100)) << "a peer waiting for a long answer may stay silent 180 s";
  clock.Advance(1);
  EXPECT_TRUE(waiting.WaitClosed());
  // All four disconnections reach OnPeerDisconnect, and no peers remain.
  EXPECT_TRUE(WaitFor([&] { return peerDisconnects == 4 && PeerCount(*master) == 0; }));
}

TEST_F(Exchange, BroadcastReachesReadyPeersOfTheSetAndSurvivesAKilledOne) {
  // AllowedPeers is a /24 around the test net's first loopback host.
  auto master = Master(Ip(LoopbackHost(0)) + "/24");
  ScriptedPeer slave, ws2, ws3, notReady;
  ASSERT_TRUE(slave.Connect(HostB(), HostA(), port));
  ASSERT_TRUE(ws2.Connect(HostC(), HostA(), port));
  ASSERT_TRUE(ws3.Connect(HostD(), HostA(), port));
  // notReady connects from C but never announces itself.
  ASSERT_TRUE(notReady.Connect(HostC(), HostA(), port));
  const std::pair<ScriptedPeer*, uint8_t> ready[] = {{&slave, 1}, {&ws2, 2}, {&ws3, 3}};
  for (auto [p, kind] : ready) {
    ASSERT_TRUE(p->SendFrame(kReadiness, {kind}));
    ASSERT_TRUE(p->Read());
  }

  // A peer in a process of its own, announced ready, that is then killed in the middle of broadcasts.
  const Bytes hello = Frame(kReadiness, {3});
  // Addresses are computed before the fork, so the child doesn't use the test framework's lookup.
  const uint32_t a = HostA(), c = HostC();  // the test framework's lookup stays in this process
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes every inherited descriptor from 3 up, so the test's sockets have no second
    // owner in the child.
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // the test's sockets stay the test's
    platform::TcpConnection conn;
    // The child connects from C to A and sends a readiness frame of kind 3, exiting with 1 if
    // either step fails.
    if (!conn.Connect(a, port, 3000, c) || !conn.SendAll(hello.data(), hello.size(), 3000)) _exit(1);
    // The child never reads, so large broadcasts to it fill its socket buffers.
    for (;;) pause();  // reads nothing: its buffers fill
  }
  vante::ScopeExit reap([child] {
    // Once the child has been reaped, kill fails and waitpid is skipped.
    if (kill(child, SIGKILL) == 0) waitpid(child, nullptr, 0);
  });
  // Four ready peers: slave, ws2, ws3 and the child.
  ASSERT_TRUE(WaitFor([&] {
    int readyPeers = 0;
    for (const auto& p : master->Peers()) readyPeers += p->Ready();
    return readyPeers == 4;
  }));

  const Bytes image(1000, 0xAB);
  // The mask has one bit per kind. 1<<1 | 1<<2 selects kinds 1 and 2, and Broadcast returns how
  // many peers it sent to: slave and ws2, so 2.
  EXPECT_EQ(master->Broadcast(4, image.data(), int32_t(image.size()), 1u << 1 | 1u << 2), 2);
  for (ScriptedPeer* p : {&slave, &ws2}) {
    auto f = p->Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.Command, 4);
    EXPECT_EQ(f->payload, image);
  }
  EXPECT_FALSE(ws3.Read(100)) << "kind 3 is not in the set";
  EXPECT_FALSE(notReady.Read(100)) << "a peer that did not announce itself gets nothing";

  // With ws3 closed, the peers are slave, ws2, notReady and the child.
  ws3.conn.Close();  // the killed peer is the only one of kind 3 now
  ASSERT_TRUE(WaitFor([&] { return PeerCount(*master) == 4; })) << PeerCount(*master);
  // Forty 256 KiB frames go to the unread child. The killer thread kills the child about 50 ms in,
  // while broadcasts are still being pushed, and the loop must still return.
  const Bytes big(256 * 1024, 0xCD);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGKILL);
  });
  for (int i = 0; i < 40; ++i) master->Broadcast(7, big.data(), int32_t(big.size()), 1u << 3);
  killer.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Only the child's connection goes; slave, ws2 and notReady remain.
  EXPECT_TRUE(WaitFor([&] { return PeerCount(*master) == 3; })) << "the killed peer's connection is gone";
  // Kind 2 now reaches only ws2.
  EXPECT_EQ(master->Broadcast(7, image.data(), int32_t(image.size()), 1u << 2), 1);
  ASSERT_TRUE(slave.SendFrame(kPing));
  bool answered = false;
  // Reads until the ping's answer, skipping any other frame, for at most 50 frames.
  for (int i = 0; i < 50 && !answered; ++i) {
    auto f = slave.Read();
    ASSERT_TRUE(f);
    answered = f->header.Command == kPing;
  }
  EXPECT_TRUE(answered) << "the server goes on";
}

TEST_F(Exchange, FramesOfTwoThreadsNeverInterleave) {
  auto master = Master();
  ScriptedPeer partner;
  ASSERT_TRUE(partner.Connect(HostB(), HostA(), port));
  ASSERT_TRUE(WaitFor([&] { return PeerCount(*master) == 1; }));
  std::shared_ptr<TServerThread> peer = master->Peers().front();
  constexpr int kEach = 200;
  // Each thread sends 200 frames of 20000 bytes through the same peer, all filled with its own
  // byte.
  auto sender = [&](uint8_t fill) {
    const Bytes payload(20000, fill);
    for (int i = 0; i < kEach; ++i)
      ASSERT_TRUE(peer->SendCommand(4, payload.data(), int32_t(payload.size())));
  };
  std::thread a(sender, uint8_t(0x11)), b(sender, uint8_t(0x22));
  int counts[2] = {0, 0};
  for (int i = 0; i < 2 * kEach; ++i) {
    auto f = partner.Read();
    ASSERT_TRUE(f) << "frame " << i;
    ASSERT_EQ(f->payload.size(), 20000u);
    const uint8_t fill = f->payload[0];
    ASSERT_TRUE(fill == 0x11 || fill == 0x22);
    // Every byte of each frame matches its first byte, so no frame holds bytes of the other
    // thread.
    for (uint8_t byte : f->payload) ASSERT_EQ(byte, fill);
    // counts[0] counts the 0x11 frames and counts[1] the 0x22 frames.
    ++counts[fill == 0x22];
  }
  a.join();
  b.join();
  EXPECT_EQ(counts[0], kEach);
  EXPECT_EQ(counts[1], kEach);
}

TEST_F(Exchange, ASlaveClientPingsAsksForSnapshotsAndLeavesASilentMaster) {
  // This exchange on B connects as SLAVE to a scripted MASTER on A.
  platform::TcpListener masterSocket;
  ASSERT_TRUE(masterSocket.Listen(HostA(), port));
  auto x = Make(HostB(), Ip(HostA()));
  x->SetHost(Ip(HostA()));
  std::atomic<int> disconnects{0};
  std::vector<int32_t> received;
  std::mutex receivedLock;
  x->OnClientCommand = [&](TTCPExchange&, const kest::TFrameHeader& h, const uint8_t*) {
    std::lock_guard<std::mutex> g(receivedLock);
    received.push_back(h.Command);
  };
  x->OnClientDisconnect = [&] { ++disconnects; };
  // A SLAVE's ping period and silence limit; a snapshot period below the limit, so that the clock can
  // reach it while the MASTER is still heard from.
  x->Client().SetTiming(kest::kPeerSlave, 2000, 5000, 4000);
  // Mode 2 connects as SLAVE client, and ProgramKind becomes 3.
  x->SetDispatcherMode(2);
  ASSERT_EQ(x->GetDispatcherMode(), 2);
  EXPECT_EQ(kolt::ProgramKind.load(), 3);
  EXPECT_EQ(x->Client().MasterIP(), Ip(HostA()));
  ASSERT_EQ(masterSocket.WaitAcceptable(3000), platform::WaitResult::Ready);
  ScriptedPeer master;
  ASSERT_TRUE(masterSocket.Accept(master.conn));
  // The client binds to B, so the MASTER sees the partner's address.
  EXPECT_EQ(master.conn.PeerAddress(), HostB()) << "the client binds to its own address";

  // Before the readiness is answered, SendRegularPackage sends nothing and returns false.
  EXPECT_FALSE(x->Client().SendRegularPackage()) << "nothing before the readiness is answered";
  // The answer comes from another thread because the waiting SendCommand below blocks until it
  // arrives. The answer carries the date-time 45001.25.
  std::thread answer([&] {
    auto f = master.Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.Command, kReadiness);
    EXPECT_EQ(f->payload, Bytes{1});
    master.Send(Frame(kReadiness, {}, 45001.25));
  });
  const uint8_t kind = kest::kPeerSlave;
  // Waits up to 3000 ms for the answer to the one-byte readiness frame of kind SLAVE.
  EXPECT_TRUE(x->Client().SendCommand(kReadiness, &kind, 3000, true, 1));
  answer.join();
  EXPECT_TRUE(x->Client().Ready());
  EXPECT_EQ(kolt::ScanDateTime, 45001.25) << "the client takes the MASTER's date-time";

  // 4001 ms passes the 4000 snapshot period, so the first regular package is a snapshot request.
  clock.Advance(4001);
  EXPECT_TRUE(x->Client().SendRegularPackage());
  auto f = master.Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->header.Command, kCut) << "a SLAVE asks for a snapshot first";
  EXPECT_FALSE(x->Client().SendRegularPackage()) << "within the ping period nothing is due";
  ASSERT_TRUE(master.SendFrame(kPing));
  // Waiting for the handler makes sure the MASTER's ping has arrived before the clock moves on.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(receivedLock);
    return received.size() == 2;
  }));
  // More than the 2000 ms ping period has now passed since the snapshot request, so a ping is due.
  clock.Advance(2001);
  EXPECT_TRUE(x->Client().SendRegularPackage());
  f = master.Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->header.Command, kPing);

  // This passes the 5000 ms silence limit, so the client closes the connection.
  clock.Advance(5001);  // nothing from the MASTER since its ping
  EXPECT_TRUE(master.WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return disconnects == 1; }));
  // Losing the MASTER resets both the mode and ProgramKind to 0, and OnClientDisconnect runs once.
  EXPECT_EQ(x->GetDispatcherMode(), 0);
  EXPECT_EQ(kolt::ProgramKind.load(), 0);
  EXPECT_FALSE(x->Client().Ready());
  EXPECT_EQ(CountLines(4, "Истек тайм-аут ожидания пинга от MASTER-сервера. Клиент разорвал соединение."), 1);
}

TEST_F(Exchange, AWaitingSendEndsAtOnceOnADropAndAtItsTimeOutOtherwise) {
  platform::TcpListener masterSocket;
  ASSERT_TRUE(masterSocket.Listen(HostA(), port));
  auto x = Make(HostB(), Ip(HostA()));
  x->SetHost(Ip(HostA()));
  // Mode 1 is a client with ProgramKind 4; no readiness is exchanged here.
  x->SetDispatcherMode(1);
  ASSERT_EQ(x->GetDispatcherMode(), 1);
  EXPECT_EQ(kolt::ProgramKind.load(), 4);
  ASSERT_EQ(masterSocket.WaitAcceptable(3000), platform::WaitResult::Ready);
  ScriptedPeer master;
  ASSERT_TRUE(masterSocket.Accept(master.conn));

  std::atomic<bool> done{false};
  bool result = true;
  std::thread waiter([&] {
    // The scripted MASTER reads the command but never answers it.
    result = x->Client().SendCommand(7, "x", 3000, true, 1);
    done = true;
  });
  ASSERT_TRUE(master.Read());
  // At 2999 ms the send still waits; one more ms ends it with false and a log line naming the
  // timeout and the command.
  clock.Advance(2999);
  EXPECT_FALSE(WaitFor([&] { return done.load(); }, 100));
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(CountLines(3, "Истек тайм-аут ожидания ответа на команду (TimeOut = 3000; Command = 7)."), 1);

  done = false;
  result = true;
  std::thread dropped([&] {
    result = x->Client().SendCommand(1, "k", 30000, true, 1);
    done = true;
  });
  ASSERT_TRUE(master.Read());
  // The 30000 ms limit is far off, so only the drop can end this send. The mode then falls back to
  // 0.
  master.conn.Close();  // the MASTER goes away; no time passes on the clock
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  dropped.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(WaitFor([&] { return x->GetDispatcherMode() == 0; }));
}

TEST_F(Exchange, AHandlerOnTheClientThreadMayNotWaitForAnAnswer) {
  platform::TcpListener masterSocket;
  ASSERT_TRUE(masterSocket.Listen(HostA(), port));
  auto x = Make(HostB(), Ip(HostA()));
  x->SetHost(Ip(HostA()));
  std::atomic<int> results{-1};
  x->OnClientCommand = [&](TTCPExchange& self, const kest::TFrameHeader&, const uint8_t*) {
    // A waiting send from inside the client handler is refused and logged, while the plain send
    // goes out.
    const bool waited = self.Client().SendCommand(kPing, nullptr, 1000, true, 0);
    const bool sent = self.Client().SendCommand(kPing, nullptr, 0, false, 0);
    // Encodes the two results: 1 means the waiting send failed and the plain one succeeded.
    results = int(waited) * 2 + int(sent);
  };
  x->SetDispatcherMode(1);
  ASSERT_EQ(masterSocket.WaitAcceptable(3000), platform::WaitResult::Ready);
  ScriptedPeer master;
  ASSERT_TRUE(masterSocket.Accept(master.conn));
  // Any frame from the MASTER runs the handler.
  ASSERT_TRUE(master.SendFrame(4, {1}));
  ASSERT_TRUE(WaitFor([&] { return results >= 0; }));
  EXPECT_EQ(results.load(), 1) << "the waiting send is refused, the plain one goes";
  EXPECT_EQ(CountLines(4, "TClientThread.SendCommand"), 1);
  auto f = master.Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->header.Command, kPing);
}

TEST_F(Exchange, TwoServersOnOnePortTakeTheirRoles) {
  auto a = Master();
  auto b = Make(HostB(), Ip(HostA()));
  // B's handler ignores every command.
  b->OnServerCommand = [](TTCPExchange&, TServerThread&, const kest::TFrameHeader&, const uint8_t*) {};
  b->SetDispatcherMode(3);
  ASSERT_EQ(b->GetDispatcherMode(), 3) << "each listens on its own address, same port";

  // A MASTER that becomes SLAVE drops its listener and connects to the other.
  b->SetHost(Ip(HostA()));
  b->Client().SetTiming(kest::kPeerSlave, 2000, 5000, 4000);
  b->SetDispatcherMode(2);
  ASSERT_EQ(b->GetDispatcherMode(), 2);
  ScriptedPeer probe;
  EXPECT_FALSE(probe.Connect(HostC(), HostB(), port)) << "B no longer listens";
  const uint8_t kind = kest::kPeerSlave;
  // A accepts B's SLAVE announcement because B is A's partner.
  ASSERT_TRUE(b->Client().SendCommand(kReadiness, &kind, 3000, true, 1)) << LogText();
  ASSERT_TRUE(
      WaitFor([&] { return PeerCount(*a) == 1 && a->Peers().front()->PeerKind() == kest::kPeerSlave; }));
  EXPECT_TRUE(a->Peers().front()->IsPartner());

  // After the snapshot period, B's request reaches A, so A has seen readiness and then the
  // snapshot request.
  clock.Advance(4001);
  EXPECT_TRUE(b->Client().SendRegularPackage());
  ASSERT_TRUE(WaitFor([&] { return Seen() == std::vector<int32_t>{kReadiness, kCut}; }));

  // Becoming MASTER drops the client first.
  std::atomic<int> drops{0};
  b->OnClientDisconnect = [&] { ++drops; };
  // Going back to MASTER closes B's client before listening. A loses the peer, but
  // OnClientDisconnect isn't called.
  b->SetDispatcherMode(3);
  EXPECT_EQ(b->GetDispatcherMode(), 3);
  EXPECT_EQ(kolt::ProgramKind.load(), 2);
  EXPECT_FALSE(b->Client().Connected());
  EXPECT_TRUE(WaitFor([&] { return PeerCount(*a) == 0; }));
  EXPECT_EQ(drops.load(), 0) << "a mode change is no lost connection";
}

TEST_F(Exchange, AFailedConnectionLeavesTheModeAndTheProgramKind) {
  auto x = Make(HostB(), Ip(HostA()));
  x->SetHost(Ip(HostA()));  // nobody listens
  const size_t before = Lines().size();
  // With nobody listening, the mode stays 0, ProgramKind stays 0 and nothing is logged; the caller
  // learns of the failure only from GetDispatcherMode.
  x->SetDispatcherMode(2);
  EXPECT_EQ(x->GetDispatcherMode(), 0);
  EXPECT_EQ(kolt::ProgramKind.load(), 0);
  EXPECT_EQ(Lines().size(), before) << "without a message: the caller looks at the mode";
  // An unknown mode is logged under the method's name.
  x->SetDispatcherMode(9);
  EXPECT_EQ(CountLines(4, "TTCPExchange.SetDispatcherMode: "), 1);
}

}  // namespace
}  // namespace kest_test
