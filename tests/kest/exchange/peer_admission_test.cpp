// Which addresses the exchange and the command channel admit, from the profile's partner and
// AllowedPeers, and the options the server's settings give them.
#include "kest/exchange/peer_admission.h"

#include <gtest/gtest.h>

#include "kest/exchange/command_channel.h"
#include "kest/exchange/tcp_exchange.h"
#include "kest/net_fixture.h"
#include "kest/server_fixture.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace kest_test {
namespace {

using kest::PeerAdmission;

// Addresses only parsed and compared here, never bound.
constexpr uint32_t kHostA = 0x7F000002, kHostB = 0x7F000003, kHostC = 0x7F000004, kHostD = 0x7F000005;

class Admission : public ServerFixture {};

TEST_F(Admission, PartnerAndAllowedPeers) {
  forward["LocalHost"] = {0x7F000001};
  forward["srv-b"] = {0x0A000002, 0x0A000102};
  forward["ws-1"] = {0x0A000050};
  struct Case {
    const char* partner;
    const char* allowed;
    std::vector<uint32_t> admitted, refused;
    std::vector<uint32_t> partnerAddrs;
  };
  const Case cases[] = {
      {"LocalHost", "", {0x7F000001}, {0x7F000002, 0x0A000002}, {0x7F000001}},
      {" 10.0.0.2 ", "", {0x0A000002}, {0x0A000003}, {0x0A000002}},
      {"srv-b", "", {0x0A000002, 0x0A000102}, {0x0A000050}, {0x0A000002, 0x0A000102}},
      {"srv-b",
       "ws-1; 192.168.5.0/24 ;10.9.9.9",
       {0x0A000050, 0xC0A805FE, 0x0A090909},
       {0xC0A806FE, 0x0A000051},
       {}},
      {"srv-b", "10.1.0.0/16;bad/33;x.y/8;no-such-host", {0x0A01FFFF}, {0x0A020000}, {}},
      {"no-such-partner", "", {}, {0x7F000001}, {}},
      {"no-such-partner", "*", {0x01020304, 0x7F000001}, {}, {}},
      {"srv-b", "0.0.0.0/0", {0x01020304}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.partner) + " / " + c.allowed);
    const PeerAdmission a = PeerAdmission::FromProfile(c.partner, c.allowed);
    for (uint32_t addr : c.admitted) EXPECT_TRUE(a.Admits(addr)) << std::hex << addr;
    for (uint32_t addr : c.refused) EXPECT_FALSE(a.Admits(addr)) << std::hex << addr;
    if (!c.partnerAddrs.empty()) {
      EXPECT_EQ(a.PartnerAddresses(), c.partnerAddrs);
      EXPECT_EQ(a.PartnerAddress(), c.partnerAddrs.front());
      for (uint32_t addr : c.partnerAddrs) EXPECT_TRUE(a.IsPartner(addr));
    }
  }
  EXPECT_FALSE(PeerAdmission::FromProfile("srv-b", "ws-1").IsPartner(0x0A000050))
      << "admitted is not partner";
  EXPECT_EQ(CountLines(3, "AllowedPeers: неверная запись 'bad/33' пропущена."), 1) << LogText();
  EXPECT_EQ(CountLines(3, "AllowedPeers: неверная запись 'x.y/8' пропущена."), 1);
  EXPECT_EQ(CountLines(3, "AllowedPeers: узел 'no-such-host' не найден и пропущен."), 1);
  EXPECT_EQ(CountLines(3, "Адрес партнера 'no-such-partner' не найден"), 2);
  EXPECT_EQ(CountLines(3, "AllowedPeers = '*'"), 1);
}

TEST_F(Admission, RefusalLinesComeOnceAMinutePerAddress) {
  ManualClock clock;
  kest::RefusalLog refusals(clock.Fn());
  refusals.Refused(1, "первый", 3);
  refusals.Refused(1, "первый", 3);
  refusals.Refused(2, "второй", 3);
  clock.Advance(59999);
  refusals.Refused(1, "первый", 3);
  clock.Advance(1);
  refusals.Refused(1, "первый", 3);
  EXPECT_EQ(CountLines(3, "первый"), 2);
  EXPECT_EQ(CountLines(3, "второй"), 1);
  EXPECT_EQ(kest::RefusedPeerLine("Обмен TCP", 0x7F000005),
            "Обмен TCP: отклонен узел 127.0.0.5 (не партнер и не указан в значении профиля AllowedPeers).");
  EXPECT_EQ(
      kest::RefusedPeerLine("Командный канал", 0x7F000004, true),
      "Командный канал: отклонен узел 127.0.0.4 (не партнер; это сообщение принимается только от партнера).");
}

TEST_F(Admission, TheProfileGivesTheExchangeAndTheChannelTheirPeersAndAddress) {
  forward["plant-b"] = {0x7F000003};
  settings::WritePartnerAddres(section, "plant-b");
  settings::WriteAllowedPeers(section, "127.0.0.4");
  settings::WriteBindAddress(section, "127.0.0.2");
  settings::WritePartnerPort(section, 19100);
  ASSERT_TRUE(settings::ReadServerSettings());
  const auto s = settings::CurrentServerSettings();
  const kest::ExchangeOptions x = kest::ExchangeOptionsFromSettings(*s);
  EXPECT_EQ(x.BindAddress, kHostA);
  EXPECT_TRUE(x.Admission.IsPartner(kHostB));
  EXPECT_TRUE(x.Admission.Admits(kHostC));
  EXPECT_FALSE(x.Admission.Admits(kHostD));
  const kest::CommandOptions c = kest::CommandOptionsFromSettings();
  EXPECT_EQ(c.BasePort, 19100);
  EXPECT_EQ(c.BindAddress, kHostA);
  EXPECT_EQ(c.Admission.PartnerAddress(), kHostB);
  EXPECT_EQ(c.ProjectName, "Цех1");

  settings::WriteBindAddress(section, "eth0");
  ASSERT_TRUE(settings::ReadServerSettings());
  EXPECT_EQ(kest::ExchangeOptionsFromSettings(*settings::CurrentServerSettings()).BindAddress, 0u);
  EXPECT_EQ(CountLines(4, "BindAddress 'eth0' не является IP-адресом"), 1);
}

}  // namespace
}  // namespace kest_test
