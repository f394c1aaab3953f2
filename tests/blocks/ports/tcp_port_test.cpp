// The TCP port blocks on loopback with real sockets: the client, the virtual COM port against a fake
// serial-to-TCP service, and the server with several peers.
#include "blocks/ports/qvfbtcp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blocks/harness.h"
#include "blocks/ports/qvfbecho.h"
#include "blocks/ports/qvfbetst.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/fbstring.h"
#include "platform/clock.h"
#include "platform/hostlookup.h"
#include "vante/log.h"
#include "vante/registry_section.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;
namespace fs = std::filesystem;
using platform::TcpConnection;
using platform::TcpListener;

// The loopback address as a 32-bit number, for the listener and connection calls that take numeric
// addresses.
constexpr uint32_t kLoop = 0x7F000001;

// Waits in real time (the port's threads work in it) for a condition, at most 5 s.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  // One check per millisecond, so ms is roughly the wait in milliseconds; the last cond() after
  // the loop gives the condition one more chance.
  for (int k = 0; k < ms; ++k) {
    if (cond()) return true;
    platform::SleepNs(1000000);
  }
  return cond();
}

class TcpTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A directory per process id, exported as KEST_REGISTRY_DIR before the harness is built and
    // removed in TearDown.
    dir = fs::temp_directory_path() / ("kest_tcp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    RegisterPortTestTypes();
    h = std::make_unique<ControlHarness>();
    // The lock guards logs against the hook adding a line while Logged counts them.
    vante::SetLogHook([this](std::string_view text, int) {
      std::lock_guard<std::mutex> hold(logLock);
      logs.emplace_back(text);
    });
  }
  void TearDown() override {
    // The harness goes first, before the hook is cleared and the directory removed, so any logging
    // while its blocks shut down still reaches a live fixture.
    h.reset();
    vante::SetLogHook(nullptr);
    ::unsetenv("KEST_REGISTRY_DIR");
    fs::remove_all(dir);
  }
  int Logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(logLock);
    int n = 0;
    for (const std::string& l : logs) n += l.find(part) != std::string::npos;
    return n;
  }
  template <class T>
  T* AddIp(uint16_t sub, const char* name, const std::string& addr, uint16_t port) {
    auto* p = h->Add<T>(sub, name, catPort);
    // COMPort is the TCP port number; for the virtual COM port it is the line number (3 or 10 in
    // its tests).
    p->SetIPAddr(addr);
    p->COMPort = port;
    return p;
  }
  // EnsureConnected until the port is connected or has failed.
  static uint8_t Settle(TFBPort* p) {
    WaitFor([&] {
      EnsureConnected(p);
      return p->Connected != psConnecting;
    });
    return p->Connected;
  }
  fs::path dir;
  std::unique_ptr<ControlHarness> h;
  std::mutex logLock;
  std::vector<std::string> logs;
};

TEST_F(TcpTest, ClientConnectsReadsWritesAndSeesThePeerLeave) {
  TcpListener l;
  ASSERT_TRUE(l.Listen(kLoop, 0));
  // Two words in the address: the peer sees the second as its source, so the first is the
  // destination.
  auto* p = AddIp<TFBTCPPort>(kTCPPortSub, "Tcp", "127.0.0.1 127.0.0.2", l.LocalPort());
  h->Start();
  // The first EnsureConnected only starts the connect; Open during it must not start a second
  // attempt.
  EnsureConnected(p);
  EXPECT_EQ(p->Connected, psConnecting);
  EXPECT_TRUE(p->Connecting());
  p->Open();  // while connecting: nothing
  EXPECT_TRUE(p->Connecting());
  ASSERT_EQ(Settle(p), psConnected);
  TcpConnection peer;
  ASSERT_TRUE(WaitFor([&] { return l.Accept(peer); }));
  EXPECT_EQ(platform::FormatIPv4(peer.PeerAddress()), "127.0.0.2") << "the second word is the source";

  ASSERT_TRUE(peer.SendAll("hello", 5, 1000));
  uint8_t buf[64];
  uint16_t n = 0;
  // Read returns 0 until bytes arrive, so it is polled rather than called once.
  ASSERT_TRUE(WaitFor([&] { return (n = p->Read(buf, sizeof buf)) != 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hello");
  EXPECT_EQ(p->Write("back", 4), 4);
  long got = -1;
  ASSERT_TRUE(WaitFor([&] { return (got = peer.Receive(buf, sizeof buf)) > 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(got)), "back");

  peer.Close();
  // Read is what notices the peer leaving, so it is called on every poll until the state becomes
  // psClosed; after that Read returns 0.
  ASSERT_TRUE(WaitFor([&] {
    p->Read(buf, sizeof buf);
    return p->Connected == psClosed;
  }));
  EXPECT_EQ(p->Read(buf, sizeof buf), 0);
}

TEST_F(TcpTest, ARefusedConnectFailsOnceInTheLog) {
  // A port that was listening and was released when l went out of scope, so the connect is
  // refused.
  uint16_t free = 0;
  {
    TcpListener l;
    ASSERT_TRUE(l.Listen(kLoop, 0));
    free = l.LocalPort();
  }
  auto* p = AddIp<TFBTCPPort>(kTCPPortSub, "Tcp", "127.0.0.1", free);
  h->Start();
  EXPECT_EQ(Settle(p), psFailed);
  EXPECT_EQ(Logged("ошибка соединения"), 1);
  // Scan(1100) moves past ConPause so EnsureConnected tries again; the second, identical failure
  // must not add a log line.
  h->Scan(1100);  // past ConPause: the consumer tries again
  EXPECT_EQ(Settle(p), psFailed);
  EXPECT_EQ(Logged("ошибка соединения"), 1) << "the same failure is logged once";
}

TEST_F(TcpTest, CloseCancelsAHangingConnect) {
  // A listener that never accepts, its backlog full: further connects hang in the handshake.
  TcpListener l;
  // Backlog 0 plus four clients that are never accepted fill the queue, so the port's connect
  // stays pending until Close.
  ASSERT_TRUE(l.Listen(kLoop, 0, 0));
  std::vector<TcpConnection> fill(4);
  for (auto& c : fill) c.Connect(kLoop, l.LocalPort(), 200);
  auto* p = AddIp<TFBTCPPort>(kTCPPortSub, "Tcp", "127.0.0.1", l.LocalPort());
  h->Start();
  EnsureConnected(p);
  // 100 ms for the port's connect attempt to start before the state is checked.
  platform::SleepNs(100000000);
  ASSERT_EQ(p->Connected, psConnecting) << "the connect must hang for this test";
  const int64_t t0 = platform::MonotonicNs();
  p->Close();
  EXPECT_LT(platform::MonotonicNs() - t0, int64_t(2'000'000'000)) << "not the 10 s time-out";
  EXPECT_EQ(p->Connected, psClosed);
  EXPECT_FALSE(p->Connecting());
}

// ---- virtual COM

// A fake serial-to-TCP service: answers each command line with the next scripted reply.
class FakeService {
public:
  // Tries up to 50 ports the system picks for control until control port + 3 is free too; 3 is the
  // line number the vcom tests give. If no pair is found the listeners stay unopened and the tests
  // fail to connect.
  explicit FakeService(std::vector<std::string> replies) : replies_(std::move(replies)) {
    // The data port is the control port plus the line number: find a pair that is free.
    for (int k = 0; k < 50; ++k) {
      if (!control.Listen(kLoop, 0)) continue;
      if (data.Listen(kLoop, uint16_t(control.LocalPort() + 3))) break;
      control.Close();
    }
    thread_ = std::thread([this] { Serve(); });
  }
  // Signalling stop_ wakes the server thread out of its 5 s waits, so join returns at once.
  ~FakeService() {
    stop_.Signal();
    thread_.join();
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }
  TcpListener control, data;

private:
  void Serve() {
    TcpConnection c;
    // Serves one control connection only, waiting up to 5 s or until stop is signalled.
    if (control.WaitAcceptable(5000, &stop_) != platform::WaitResult::Ready || !control.Accept(c)) return;
    std::string cmd;
    size_t next = 0;
    // Reads one byte at a time; a command ends at CR, is recorded, and gets the next reply, and
    // once the replies run out commands are recorded with no answer.
    while (c.WaitReadable(5000, &stop_) == platform::WaitResult::Ready) {
      char b;
      const long n = c.Receive(&b, 1);
      // A result of -1 is treated as nothing to read yet and the wait is repeated; 0 or any other
      // negative value ends the service.
      if (n == -1) continue;
      if (n <= 0) return;
      cmd.push_back(b);
      if (b != '\r') continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(cmd);
      }
      cmd.clear();
      if (next < replies_.size()) c.SendAll(replies_[next].data(), replies_[next].size(), 1000);
      ++next;
    }
  }
  std::vector<std::string> replies_;
  platform::WakeEvent stop_;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> commands_;
};

TEST_F(TcpTest, VcomSetsTheLineThenConnectsToItsDataPort) {
  // LF, CR and CR LF all end a reply line; a CR LF split over two reads is one line end.
  for (const auto& replies : std::vector<std::vector<std::string>>{
           {"OK\n", "OK\n"}, {"OK\r", "OK\r"}, {"OK\r\n", "OK\r\n"}, {"OK\r", "\nOK\r"}}) {
    // A new service, control port and harness for each reply set; the harness is rebuilt at the
    // end of the loop so the next port is added to a fresh one.
    FakeService svc(replies);
    SetVcomControlPort(svc.control.LocalPort());
    auto* p = AddIp<TTCP7188Port>(kVcomPortSub, "Vcom", "127.0.0.1", 3);
    p->Speed = 19200;
    StrSet(p->Format, "8N1");
    h->Start();
    ASSERT_EQ(Settle(p), psConnected) << replies[0];
    // One speed command, then one format command, each answered by one reply, in the forms checked
    // in the VcomLine test.
    EXPECT_EQ(svc.Commands(), (std::vector<std::string>{"06319200\r", "0738N1\r"}));
    TcpConnection d;
    // Accept on the data listener succeeds only because the port connected to control port + 3
    // once both replies were accepted.
    EXPECT_TRUE(WaitFor([&] { return svc.data.Accept(d); })) << "data port = control port + 3";
    p->Close();
    h.reset();
    h = std::make_unique<ControlHarness>();
  }
}

TEST_F(TcpTest, VcomFailures) {
  {
    FakeService svc({"ERR\r"});
    SetVcomControlPort(svc.control.LocalPort());
    auto* p = AddIp<TTCP7188Port>(kVcomPortSub, "Vcom", "127.0.0.1", 3);
    h->Start();
    // The ERR reply to the first command stops the sequence: one command sent, the data port
    // untouched, and the reply quoted once in the log.
    EXPECT_EQ(Settle(p), psFailed);
    EXPECT_EQ(svc.Commands().size(), 1u);
    TcpConnection d;
    EXPECT_FALSE(svc.data.Accept(d)) << "the data port is never touched";
    EXPECT_EQ(Logged("\"ERR\""), 1);
  }
  {
    FakeService svc({"OK"});  // no line end: the 2 s limit
    SetVcomControlPort(svc.control.LocalPort());
    auto* p = AddIp<TTCP7188Port>(kVcomPortSub, "Vcom2", "127.0.0.1", 3);
    const int64_t t0 = platform::MonotonicNs();
    EnsureConnected(p);
    EXPECT_EQ(Settle(p), psFailed);
    // At least 1.9 s must pass, the 2 s limit less some timer slack.
    EXPECT_GE(platform::MonotonicNs() - t0, int64_t(1'900'000'000));
    EXPECT_EQ(Logged("нет конца строки"), 1);
  }
  {
    FakeService svc({std::string(300, 'O') + "\r"});  // longer than 256 bytes
    SetVcomControlPort(svc.control.LocalPort());
    auto* p = AddIp<TTCP7188Port>(kVcomPortSub, "Vcom3", "127.0.0.1", 3);
    EXPECT_EQ(Settle(p), psFailed);
    EXPECT_EQ(Logged("длиннее 256"), 1);
  }
  auto* p = AddIp<TTCP7188Port>(kVcomPortSub, "Vcom4", "127.0.0.1", 10);
  EXPECT_EQ(Settle(p), psFailed) << "port 10 does not fit one digit";
  EXPECT_FALSE(p->Connecting());
}

TEST(VcomLine, ReaderEndsAtCrLfOrCrLfAndBoundsTheLength) {
  TVcomLineReader r;
  size_t used = 0;
  const std::string a = "OK 1\r\nOK 2\n";
  // "OK 1\r\n" is 6 bytes and all are used, so CR LF is one line end; the line excludes it, and
  // "OK 2\n" is left for the next Feed.
  EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(a.data()), a.size(), used), TVcomLineReader::Done);
  EXPECT_EQ(r.Line(), "OK 1");
  EXPECT_EQ(used, 6u);
  r.Reset();
  const std::string longer(kVcomLineMax + 1, 'x');
  // kVcomLineMax + 1 bytes with no line end give TooLong rather than waiting for more.
  EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), used),
            TVcomLineReader::TooLong);
  EXPECT_EQ(VcomSpeedCommand(3, 115200), "063115200\r");
  EXPECT_EQ(VcomFormatCommand(0, "7E2"), "0707E2\r");
}

// ---- server

TEST_F(TcpTest, ServerServesItsPeersAsOneChannel) {
  // Port 0: the listening port is picked when the server opens and read back with ListeningPort.
  auto* s = AddIp<TTCPServerPort>(kTCPServerPortSub, "Srv", "127.0.0.1", 0);
  h->Start();
  // EnsureConnected returns false while the server listens without a peer, hence the alternative.
  ASSERT_TRUE(EnsureConnected(s) || s->Connected == psConnecting);
  EXPECT_EQ(s->Connected, psConnecting) << "listening, no peer yet";
  EXPECT_EQ(Logged("допускается любой партнёр"), 1);
  std::vector<TcpConnection> c(3);
  for (size_t i = 0; i < c.size(); ++i) {
    ASSERT_TRUE(c[i].Connect(kLoop, s->ListeningPort(), 1000));
    // Waiting for each peer before the next connect makes the server's list order the connect
    // order.
    ASSERT_TRUE(WaitFor([&] { return s->PeerCount() == i + 1; }));  // list order = connect order
  }
  EXPECT_EQ(s->Connected, psConnected);

  // Two peers sending: each Read drains the first that has bytes, in list order.
  ASSERT_TRUE(c[2].SendAll("third", 5, 1000));
  ASSERT_TRUE(c[1].SendAll("second", 6, 1000));
  // 50 ms for both blocks to reach the server before reading.
  platform::SleepNs(50000000);
  uint8_t buf[64];
  uint16_t n = s->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "second");
  n = s->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "third");
  EXPECT_EQ(s->Read(buf, sizeof buf), 0);

  // Every peer gets every block.
  EXPECT_EQ(s->Write("all", 3), 3);
  for (auto& conn : c) {
    long got = -1;
    ASSERT_TRUE(WaitFor([&] { return (got = conn.Receive(buf, sizeof buf)) > 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(got)), "all");
  }

  // A peer leaves: state 1, the others still work.
  c[0].Close();
  ASSERT_TRUE(WaitFor([&] {
    s->Read(buf, sizeof buf);
    return s->PeerCount() == 2;
  }));
  // With fewer peers than before the state drops to psConnecting, yet writes still reach the
  // remaining peers.
  EXPECT_EQ(s->Connected, psConnecting);
  EXPECT_EQ(s->Write("on", 2), 2);
  EXPECT_TRUE(EnsureConnected(s)) << "peers remain: consumers keep serving them";
  long got = -1;
  ASSERT_TRUE(WaitFor([&] { return (got = c[1].Receive(buf, sizeof buf)) > 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(got)), "on");
}

// One peer never reads; the server writes 1450-byte blocks while the other peer is drained, until
// the stuck peer's buffers fill and it is dropped; 200000 rounds bound the loop.
TEST_F(TcpTest, ServerDropsAPeerThatStopsReading) {
  auto* s = AddIp<TTCPServerPort>(kTCPServerPortSub, "Srv", "0.0.0.0", 0);
  h->Start();
  EnsureConnected(s);
  TcpConnection stuck, reader;
  ASSERT_TRUE(stuck.Connect(kLoop, s->ListeningPort(), 1000));
  ASSERT_TRUE(WaitFor([&] { return s->PeerCount() == 1; }));
  ASSERT_TRUE(reader.Connect(kLoop, s->ListeningPort(), 1000));
  ASSERT_TRUE(WaitFor([&] { return s->PeerCount() == 2; }));
  std::string block(1450, 'z');
  std::vector<uint8_t> sink(65536);
  size_t received = 0, written = 0;
  for (int k = 0; k < 200000 && s->PeerCount() == 2; ++k) {
    ASSERT_EQ(s->Write(block.data(), uint16_t(block.size())), block.size());
    written += block.size();
    for (long n; (n = reader.Receive(sink.data(), sink.size())) > 0;) received += size_t(n);
  }
  EXPECT_EQ(s->PeerCount(), 1u) << "the peer that stopped reading is dropped";
  EXPECT_EQ(Logged("не принял блок"), 1);
  EXPECT_EQ(s->Write(block.data(), uint16_t(block.size())), block.size());
  written += block.size();
  // received equals written only if dropping the stuck peer lost no byte for the peer that kept
  // reading.
  EXPECT_TRUE(WaitFor([&] {
    for (long n; (n = reader.Receive(sink.data(), sink.size())) > 0;) received += size_t(n);
    return received == written;
  })) << "the reader has every byte";
}

TEST_F(TcpTest, ServerBindFailureAndAdmission) {
  TcpListener taken;
  ASSERT_TRUE(taken.Listen(kLoop, 0));
  // A server on a port another listener holds must fail to bind and log it once.
  auto* busy = AddIp<TTCPServerPort>(kTCPServerPortSub, "Busy", "127.0.0.1", taken.LocalPort());
  auto* s = AddIp<TTCPServerPort>(kTCPServerPortSub, "Srv", "", 0);
  // With a TCPServerPeers list written before Start, the server with an empty address does not log
  // that any peer is allowed.
  vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2)
      ->WriteString("", "TCPServerPeers", "127.0.0.2");
  h->Start();
  EXPECT_FALSE(EnsureConnected(busy));
  EXPECT_EQ(busy->Connected, psFailed);
  EXPECT_EQ(Logged("Ошибка Bind"), 1);

  EnsureConnected(s);
  EXPECT_EQ(Logged("допускается любой"), 0);
  TcpConnection bad, good;
  // The source is bound to 0x7F000003, which is not on the list: the server closes the connection
  // at once, counts no peer and logs that address.
  ASSERT_TRUE(bad.Connect(kLoop, s->ListeningPort(), 1000, 0x7F000003));
  uint8_t b[4];
  EXPECT_TRUE(WaitFor([&] { return bad.Receive(b, sizeof b) == 0; })) << "closed at once";
  EXPECT_EQ(s->PeerCount(), 0u);
  EXPECT_EQ(Logged("127.0.0.3 не допущен"), 1);
  ASSERT_TRUE(good.Connect(kLoop, s->ListeningPort(), 1000, 0x7F000002));
  EXPECT_TRUE(WaitFor([&] { return s->PeerCount() == 1; }));
}

// The echo test of the line test blocks through a TCP client and a TCP server that echoes.
TEST_F(TcpTest, EchoTestRunsThroughAClientAndAServer) {
  // A free port, found by listening briefly; the server and the client both use it.
  uint16_t port = 0;
  {
    TcpListener l;
    ASSERT_TRUE(l.Listen(kLoop, 0));
    port = l.LocalPort();
  }
  auto* srv = AddIp<TTCPServerPort>(kTCPServerPortSub, "Srv", "127.0.0.1", port);
  auto* echo = h->Add<TFBEcho>(kEchoSub, "Echo", catMiddleLevel);
  echo->Ref(1) = ControlHarness::FieldRef(srv, 0);
  auto* cli = AddIp<TFBTCPPort>(kTCPPortSub, "Cli", "127.0.0.1", port);
  auto* test = h->Add<TFBEchoTest>(kEchoTestSub, "Test", catMiddleLevel);
  test->Ref(1) = ControlHarness::FieldRef(cli, 0);
  h->Start();
  // Real time for the sockets, ticks for the blocks.
  ASSERT_TRUE(WaitFor(
      [&] {
        h->Scan();
        return test->Synchronised();
      },
      20000));
  const uint32_t before = echo->Echoed();
  // 300 scans with 0.2 ms sleeps: the echo count must grow and the test must see no errors.
  for (int k = 0; k < 300; ++k) {
    h->Scan();
    platform::SleepNs(200000);
  }
  EXPECT_GT(echo->Echoed(), before);
  EXPECT_EQ(test->ErrorsAll, 0);
}

}  // namespace
}  // namespace blocks_test
