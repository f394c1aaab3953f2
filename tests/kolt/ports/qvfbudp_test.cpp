// The UDP port on real loopback sockets. Linux answers on all of 127/8, so two ports of one process
// talk from 127.0.0.1 and 127.0.0.2 on one port number; each test takes a port number free now.
#include "kolt/ports/qvfbudp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "platform/hostlookup.h"
#include "platform/netif.h"
#include "platform/udpsocket.h"
#include "vante/codepage.h"

namespace {

using namespace kolt;
using kolt_rec::ManualTime;

uint16_t FreeUdpPort() {
  platform::UdpSocket s;
  uint32_t a = 0;
  uint16_t p = 0;
  EXPECT_TRUE(s.Open() && s.Bind(0x7F000001, 0) && s.LocalAddress(a, p));
  return p;
}

uint32_t A(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(platform::ParseIPv4(text, a)) << text;
  return a;
}

// What arrives within a second on a real socket; "" when nothing does. Reads that answer 0 (dropped
// datagrams) are skipped.
std::string Receive(TFBUDPPort& p) {
  char buf[1500];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    if (const uint16_t n = p.Read(buf, sizeof buf)) return std::string(buf, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

void Send(TFBUDPPort& p, const std::string& text) {
  EXPECT_EQ(p.Write(text.data(), uint16_t(text.size())), text.size());
}

class UdpPort : public ::testing::Test {
protected:
  void SetUp() override {
    ManualTime::Install(45000.0);
    port = FreeUdpPort();
  }
  void TearDown() override {
    a.reset();
    b.reset();
    kolt::ResetKernelState();
  }
  std::unique_ptr<TFBUDPPort> Make(const char* address) {
    std::unique_ptr<TFBUDPPort> p(new TFBUDPPort(0, 0));
    p->COMPort = port;
    p->SetIPAddr(address);
    return p;
  }
  uint16_t port = 0;
  std::unique_ptr<TFBUDPPort> a, b;
};

TEST_F(UdpPort, ADatagramEachWay) {
  a = Make("127.0.0.2 127.0.0.1");
  b = Make("127.0.0.1  127.0.0.2");
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  EXPECT_EQ(a->Own, (TSockAddr{A("127.0.0.1"), port}));
  EXPECT_EQ(a->Partner, (TSockAddr{A("127.0.0.2"), port}));
  Send(*a, "ping");
  EXPECT_EQ(Receive(*b), "ping");
  Send(*b, "pong");
  EXPECT_EQ(Receive(*a), "pong");
  // A datagram longer than the capacity arrives cut.
  Send(*a, "0123456789");
  char buf[4];
  uint16_t n = 0;
  for (int k = 0; k < 1000 && n == 0; ++k) n = b->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "0123");
}

TEST_F(UdpPort, WithoutAnOwnAddressTheRouteChoosesIt) {
  a = Make("127.0.0.1");
  ASSERT_TRUE(EnsureConnected(a.get()));
  EXPECT_EQ(a->Own, (TSockAddr{A("127.0.0.1"), port}));
}

TEST_F(UdpPort, ABroadcastIsDroppedByItsSenderAndSeenByThePartner) {
  a = Make("127.255.255.255 127.0.0.1");
  b = Make("127.255.255.255 127.0.0.2");
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  Send(*a, "from a");
  EXPECT_EQ(Receive(*b), "from a");
  // a's own datagram waits in front of b's answer: a must drop it and hand out only the answer.
  Send(*b, "from b");
  EXPECT_EQ(Receive(*a), "from b");
}

TEST_F(UdpPort, AForeignSourceIsDropped) {
  a = Make("127.0.0.2 127.0.0.1");
  b = Make("127.0.0.1 127.0.0.2");
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  platform::UdpSocket stranger;
  ASSERT_TRUE(stranger.Open() && stranger.Bind(A("127.0.0.3"), 0));
  ASSERT_EQ(stranger.SendTo(A("127.0.0.1"), port, "evil", 4), 4);
  Send(*b, "good");
  EXPECT_EQ(Receive(*a), "good");
}

TEST_F(UdpPort, AnAddressChangeReopensOnTheNextOpen) {
  a = Make("127.0.0.2 127.0.0.1");
  ASSERT_TRUE(EnsureConnected(a.get()));
  a->SetIPAddr("127.0.0.3 127.0.0.1");
  EXPECT_TRUE(EnsureConnected(a.get()));  // a connected port is left alone
  EXPECT_EQ(a->Partner.Addr, A("127.0.0.2"));
  ManualTime::Advance(a->ConPause);
  a->Open();
  EXPECT_EQ(a->Connected, psConnected);
  EXPECT_EQ(a->Partner.Addr, A("127.0.0.3"));
}

TEST_F(UdpPort, AFailedBindRetriesOnlyAfterTheReconnectPause) {
  a = Make("127.0.0.2 192.0.2.1");  // not an address of this machine
  EXPECT_FALSE(EnsureConnected(a.get()));
  EXPECT_EQ(a->Connected, psFailed);
  EXPECT_FALSE(a->SocketOpen());
  a->SetIPAddr("127.0.0.2 127.0.0.1");
  EXPECT_FALSE(EnsureConnected(a.get()));
  ManualTime::Advance(a->ConPause - 1);
  EXPECT_FALSE(EnsureConnected(a.get()));
  EXPECT_EQ(a->Connected, psClosed);
  ManualTime::Advance(1);
  EXPECT_TRUE(EnsureConnected(a.get()));
}

TEST_F(UdpPort, AHostNameIsLookedUpOffTheScanThread) {
  std::promise<void> answer;
  std::shared_future<void> ready = answer.get_future().share();
  platform::SetHostResolver({[ready](const std::string& n) {
                               ready.wait();
                               return n == "partner" ? std::vector<uint32_t>{0x7F000002}
                                                     : std::vector<uint32_t>{};
                             },
                             {}});
  a = Make("partner 127.0.0.1");
  b = Make("nowhere 127.0.0.1");
  EXPECT_FALSE(EnsureConnected(a.get()));
  EXPECT_FALSE(EnsureConnected(b.get()));
  EXPECT_EQ(a->Connected, psConnecting);
  EXPECT_FALSE(EnsureConnected(a.get()));  // still waiting, and not opened again
  answer.set_value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((a->Connected == psConnecting || b->Connected == psConnecting) &&
         std::chrono::steady_clock::now() < until) {
    // A failed port is left alone: a further call would close it to wait out its reconnect pause.
    if (a->Connected == psConnecting) EnsureConnected(a.get());
    if (b->Connected == psConnecting) EnsureConnected(b.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  platform::SetHostResolver({});
  EXPECT_EQ(a->Connected, psConnected);
  EXPECT_EQ(a->Partner.Addr, 0x7F000002u);
  EXPECT_EQ(b->Connected, psFailed);
}

TEST_F(UdpPort, TheAutomaticAddress) {
  std::unique_ptr<TFBUDPPort> fresh(new TFBUDPPort(0, 0));
  EXPECT_EQ(vante::Cp1251ToUtf8(StrView(fresh->IPAddr)), "<Автомат>");
  EXPECT_EQ(fresh->COMPort, 21090);
  EXPECT_EQ(fresh->ConPause, 1000);
  a = Make("");
  // The external-simulation address when one is set...
  ExternalImitation = 1;
  SetImitIP("127.0.0.2 127.0.0.1");
  ASSERT_TRUE(EnsureConnected(a.get()));
  EXPECT_EQ(a->Partner.Addr, A("127.0.0.2"));
  // ...otherwise this machine's private network, and the loopback when it has none.
  ExternalImitation = 0;
  SetImitIP("");
  std::string shown;
  Hooks().OnShowError = [&](const std::string& t) { shown = t; };
  platform::SetInterfaceSource([] {
    return std::vector<platform::InterfaceAddress>{{0x7F000001, 0xFF000000, 0, true}};
  });
  b = Make("");
  b->SetIPAddr(AutoAddressText());
  EXPECT_TRUE(EnsureConnected(b.get()));
  platform::SetInterfaceSource({});
  Hooks().OnShowError = nullptr;
  EXPECT_EQ(shown, "Автоматический адрес не найден, настройте IP-сеть для внешней имитации вручную");
  EXPECT_EQ(b->Partner.Addr, 0x7F000001u);
}

}  // namespace
