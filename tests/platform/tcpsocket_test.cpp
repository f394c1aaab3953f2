// Stream sockets on loopback: two local addresses stand for two machines.
#include "platform/tcpsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/udpsocket.h"

namespace {

using platform::TcpConnection;
using platform::TcpListener;
using platform::WaitResult;
using platform::WakeEvent;

constexpr uint32_t kA = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kB = 0x7F000003;  // 127.0.0.3

// A listener on A, a connection from B, and the accepted end.
struct Pair {
  TcpListener listener;
  TcpConnection client, server;
  // Binds the listener on A with port 0 so the system picks a free port, connects to it from B as
  // the client's own address within 2000 ms, and accepts the waiting connection.
  Pair() {
    EXPECT_TRUE(listener.Listen(kA, 0));
    EXPECT_TRUE(client.Connect(kA, listener.LocalPort(), 2000, kB)) << client.LastError();
    EXPECT_EQ(listener.WaitAcceptable(2000), WaitResult::Ready);
    EXPECT_TRUE(listener.Accept(server));
  }
};

// Collects bytes until want have been read, a 2000 ms wait ends without data, or Receive gives 0
// or less; the result may be short, and the caller's comparison catches that.
std::string ReadSome(TcpConnection& c, size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want && c.WaitReadable(2000) == WaitResult::Ready) {
    const long n = c.Receive(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

TEST(TcpSocket, BoundClientIsSeenFromItsAddressAndBytesFlowBothWays) {
  Pair p;
  EXPECT_EQ(p.server.PeerAddress(), kB);
  uint32_t local = 0;
  uint16_t port = 0;
  ASSERT_TRUE(p.server.LocalAddress(local, port));
  EXPECT_EQ(local, kA);

  char buf[16];
  // Receive does not block: with no data waiting it returns -1.
  EXPECT_EQ(p.server.Receive(buf, sizeof buf), -1) << "nothing waiting yet";
  ASSERT_TRUE(p.client.SendAll("hello", 5, 1000));
  EXPECT_EQ(ReadSome(p.server, 5), "hello");
  ASSERT_TRUE(p.server.SendAll("back", 4, 1000));
  EXPECT_EQ(ReadSome(p.client, 4), "back");

  p.client.Close();
  ASSERT_EQ(p.server.WaitReadable(2000), WaitResult::Ready);
  EXPECT_EQ(p.server.Receive(buf, sizeof buf), 0) << "the peer's close reads as 0";
}

TEST(TcpSocket, WritingToAClosedPeerFailsWithoutKillingTheProcess) {
  Pair p;
  p.server.Close();
  const std::vector<char> block(64 * 1024, 'x');
  bool ok = true;
  // The first blocks may still fit into the buffers before the reset arrives, so up to 100 are
  // tried; the send must end in EPIPE or ECONNRESET, not in a signal.
  for (int i = 0; i < 100 && ok; ++i) ok = p.client.SendAll(block.data(), block.size(), 1000);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(p.client.LastError() == EPIPE || p.client.LastError() == ECONNRESET) << p.client.LastError();
}

TEST(TcpSocket, AWriteToAPeerThatNeverReadsEndsAtItsDeadline) {
  Pair p;
  const std::vector<char> block(1 << 20, 'x');
  bool ok = true;
  const int64_t start = platform::MonotonicNs();
  // Each SendAll gets 200 ms, and the server never reads, so a write must stop with ETIMEDOUT.
  for (int i = 0; i < 64 && ok; ++i) ok = p.client.SendAll(block.data(), block.size(), 200);
  EXPECT_FALSE(ok) << "64 MiB never fit the socket buffers";
  EXPECT_EQ(p.client.LastError(), ETIMEDOUT);
  EXPECT_LT(platform::MonotonicNs() - start, 20'000'000'000) << "the deadline bounds each write";
}

TEST(TcpSocket, RefusedConnectAndPortInUse) {
  TcpListener l;
  ASSERT_TRUE(l.Listen(kA, 0));
  const uint16_t port = l.LocalPort();
  TcpListener second;
  EXPECT_FALSE(second.Listen(kA, port)) << "a listening port is not shared";
  EXPECT_EQ(second.LastError(), EADDRINUSE);
  l.Close();
  TcpConnection c;
  // With the listener closed, the same port refuses, and a failed connect leaves the connection
  // closed.
  EXPECT_FALSE(c.Connect(kA, port, 1000));
  EXPECT_EQ(c.LastError(), ECONNREFUSED);
  EXPECT_FALSE(c.IsOpen());
}

TEST(TcpSocket, ARestartedListenerBindsAgainWhileOldConnectionsLinger) {
  uint16_t port = 0;
  {
    Pair p;
    port = p.listener.LocalPort();
    p.server.Close();  // the listening side closes first: its end lingers in TIME_WAIT
    char buf[8];
    ASSERT_EQ(p.client.WaitReadable(2000), WaitResult::Ready);
    // Reading 0 confirms that the close reached the client before both ends go out of scope.
    EXPECT_EQ(p.client.Receive(buf, sizeof buf), 0);
  }
  TcpListener again;
  // Binding the same port must succeed while the old connection still lingers.
  EXPECT_TRUE(again.Listen(kA, port)) << again.LastError();
}

TEST(TcpSocket, WaitsEndOnTheWakeEventAndOnShutdownFromAnotherThread) {
  Pair p;
  WakeEvent wake;
  // A timeout of 0 returns TimedOut at once when nothing is pending.
  EXPECT_EQ(p.server.WaitReadable(0, &wake), WaitResult::TimedOut);
  std::thread t([&] { wake.Signal(); });
  EXPECT_EQ(p.server.WaitReadable(5000, &wake), WaitResult::Woken);
  t.join();
  // The event stays signalled after the wait returns, until Reset clears it.
  EXPECT_TRUE(wake.Signalled());
  wake.Reset();
  EXPECT_FALSE(wake.Signalled());

  // Shutdown from another thread ends the wait as Ready, and the read then reports end of stream
  // with 0.
  std::thread s([&] { p.server.Shutdown(); });
  EXPECT_EQ(p.server.WaitReadable(5000, &wake), WaitResult::Ready);
  s.join();
  char buf[4];
  EXPECT_EQ(p.server.Receive(buf, sizeof buf), 0);
}

TEST(UdpSocket, WaitsForADatagramOrTheWakeEvent) {
  platform::UdpSocket rx, tx;
  ASSERT_TRUE(rx.Open() && rx.Bind(kA, 0));
  uint32_t addr = 0;
  uint16_t port = 0;
  ASSERT_TRUE(rx.LocalAddress(addr, port));
  WakeEvent wake;
  EXPECT_EQ(rx.WaitReadable(0, &wake), WaitResult::TimedOut);
  ASSERT_TRUE(tx.Open() && tx.Bind(kB, 0));
  ASSERT_EQ(tx.SendTo(kA, port, "x", 1), 1);
  EXPECT_EQ(rx.WaitReadable(2000, &wake), WaitResult::Ready);
  wake.Signal();
  // The datagram is still unread here, yet the signalled event is reported as Woken rather than
  // Ready.
  EXPECT_EQ(rx.WaitReadable(2000, &wake), WaitResult::Woken);
}

}  // namespace
