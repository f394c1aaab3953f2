// Which addresses the exchange and the command channel admit, from the profile's partner and
// AllowedPeers, and the options the server's settings give them.
#include "kest/exchange/peer_admission.h"

#include <gtest/gtest.h>

#include "kest/exchange/command_channel.h"
#include "kest/exchange/tcp_exchange.h"
#include "kest/net_fixture.h"
#include "kest/server_fixture.h"
#include "platform/registry.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace kest_test {
namespace {

using kest::PeerAdmission;

// Addresses only parsed and compared here, never bound.
constexpr uint32_t kHostA = 0x7F000002, kHostB = 0x7F000003, kHostC = 0x7F000004, kHostD = 0x7F000005;

// Adds nothing to ServerFixture: its tests use the fixture's forward name table, its settings
// section and its captured log lines.
class Admission : public ServerFixture {};

TEST_F(Admission, PartnerAndAllowedPeers) {
  // Names resolve through this table in these tests. "srv-b" has two addresses, and a partner
  // named by it stands for both of them.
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
    // Labels each failure with the case's partner and AllowedPeers value.
    SCOPED_TRACE(std::string(c.partner) + " / " + c.allowed);
    const PeerAdmission a = PeerAdmission::FromProfile(c.partner, c.allowed);
    for (uint32_t addr : c.admitted) EXPECT_TRUE(a.Admits(addr)) << std::hex << addr;
    for (uint32_t addr : c.refused) EXPECT_FALSE(a.Admits(addr)) << std::hex << addr;
    // An empty partnerAddrs means the case leaves partner addresses unchecked, not that there are
    // none.
    if (!c.partnerAddrs.empty()) {
      EXPECT_EQ(a.PartnerAddresses(), c.partnerAddrs);
      // PartnerAddress is the first of PartnerAddresses, in the order the name resolved to them.
      EXPECT_EQ(a.PartnerAddress(), c.partnerAddrs.front());
      for (uint32_t addr : c.partnerAddrs) EXPECT_TRUE(a.IsPartner(addr));
    }
  }
  // Admission through AllowedPeers doesn't make an address a partner.
  EXPECT_FALSE(PeerAdmission::FromProfile("srv-b", "ws-1").IsPartner(0x0A000050))
      << "admitted is not partner";
  // Each skipped entry is logged once over all cases, since only one case holds it.
  EXPECT_EQ(CountLines(3, "AllowedPeers: неверная запись 'bad/33' пропущена."), 1) << LogText();
  EXPECT_EQ(CountLines(3, "AllowedPeers: неверная запись 'x.y/8' пропущена."), 1);
  EXPECT_EQ(CountLines(3, "AllowedPeers: узел 'no-such-host' не найден и пропущен."), 1);
  // Two lines, because two cases name the unknown partner; the substring matches both.
  EXPECT_EQ(CountLines(3, "Адрес партнера 'no-such-partner' не найден"), 2);
  EXPECT_EQ(CountLines(3, "AllowedPeers = '*'"), 1);
}

// The first note of an address and kind is written at once. Repeats within that minute are counted
// and summed up by the first Flush after the minute.
TEST_F(Admission, PeerLinesComeOnceAMinutePerAddressAndKindWithTheirCount) {
  ManualClock clock;
  // The second argument bounds the per-source entries. The flood below ends with four source
  // entries plus one shared entry.
  kest::ThrottledLog lines(clock.Fn(), 4);
  // A burst of two kinds from one address, one line of another address: one line each at once.
  for (int i = 0; i < 5; ++i) lines.Note("10.0.0.1", "refused", "отказ " + std::to_string(i), 3);
  for (int i = 0; i < 3; ++i) lines.Note("10.0.0.1", "frame", "кадр", 4);
  lines.Note("10.0.0.2", "refused", "второй", 3);
  EXPECT_EQ(CountLines(3, "отказ 0"), 1) << LogText();
  // Only "отказ 0" of the five refusals was written; the substring matches just that line.
  EXPECT_EQ(CountLines(3, "отказ"), 1);
  EXPECT_EQ(CountLines(4, "кадр"), 1);
  EXPECT_EQ(CountLines(3, "второй"), 1);
  // At 59999 ms the minute isn't over, so Flush writes nothing.
  clock.Advance(59999);
  lines.Flush();
  EXPECT_EQ(CountLines(3, "отказ"), 1) << "nothing before the minute is over";
  // The minute over: the last line of each burst with what it stands for; another minute begins.
  clock.Advance(1);
  lines.Flush();
  // The summary carries the burst's last text and the count of the rest. Five refusals give "отказ
  // 4" plus 4 more, and three frame notes give 2 more.
  EXPECT_EQ(CountLines(3, "отказ 4 За минуту ещё 4 таких же."), 1) << LogText();
  EXPECT_EQ(CountLines(4, "кадр За минуту ещё 2 таких же."), 1);
  EXPECT_EQ(CountLines(3, "второй"), 1) << "a line that stood alone says nothing more";
  // The two bursts start another minute. The lone "второй" entry ends.
  EXPECT_EQ(lines.Entries(), 2u);
  // This note falls inside the entry's new minute, so it is counted, not written, and shows up at
  // the next Flush as 1 more.
  lines.Note("10.0.0.1", "refused", "отказ 5", 3);
  clock.Advance(60000);
  lines.Flush();
  EXPECT_EQ(CountLines(3, "отказ 5 За минуту ещё 1 таких же."), 1) << LogText();
  clock.Advance(60000);
  lines.Flush();
  // The frame entry ended at the previous flush and the refusal entry at this one, each after a
  // minute with no notes.
  EXPECT_EQ(lines.Entries(), 0u) << "an entry ends with the minute that brought nothing";

  // A flood from spoofed sources: the entries stay bounded, further sources are counted together.
  for (uint32_t a = 1; a <= 10000; ++a) lines.Note(Ip(0x0A010000 + a), "refused", "поток", 3);
  // The first four sources get entries of their own; every later source shares the fifth.
  EXPECT_EQ(lines.Entries(), 5u) << "four sources and the one of all others";
  EXPECT_EQ(CountLines(3, "поток"), 5);
  clock.Advance(60000);
  lines.Flush();
  // 10000 notes minus the 5 written lines (four sources and the shared entry's first) leaves 9995
  // counted in the shared entry.
  EXPECT_EQ(CountLines(3, "поток За минуту ещё 9995 таких же, в том числе с других адресов."), 1)
      << LogText();
  // Only the shared entry had repeats, so only it goes on into the next minute.
  EXPECT_EQ(lines.Entries(), 1u);
  clock.Advance(60000);
  lines.Flush();
  EXPECT_EQ(lines.Entries(), 0u);
  // The address is written dotted. The third argument, true, gives the wording for a message only
  // a partner may send.
  EXPECT_EQ(kest::RefusedPeerLine("Обмен TCP", 0x7F000005),
            "Обмен TCP: отклонен узел 127.0.0.5 (не партнер и не указан в значении профиля AllowedPeers).");
  EXPECT_EQ(
      kest::RefusedPeerLine("Командный канал", 0x7F000004, true),
      "Командный канал: отклонен узел 127.0.0.4 (не партнер; это сообщение принимается только от партнера).");
}

// Settings are written to the section, read back, and turned into exchange and command-channel
// options.
TEST_F(Admission, TheProfileGivesTheExchangeAndTheChannelTheirPeersAndAddress) {
  forward["plant-b"] = {0x7F000003};
  settings::WritePartnerAddres(section, "plant-b");
  settings::WriteAllowedPeers(section, "127.0.0.4");
  settings::WriteBindAddress(section, "127.0.0.2");
  settings::WritePartnerPort(section, 19100);
  // The written values take effect only after this read, which is why the second half reads again.
  ASSERT_TRUE(settings::ReadServerSettings());
  const auto s = settings::CurrentServerSettings();
  const kest::ExchangeOptions x = kest::ExchangeOptionsFromSettings(*s);
  EXPECT_EQ(x.BindAddress, kHostA);
  EXPECT_TRUE(x.Admission.IsPartner(kHostB));
  EXPECT_TRUE(x.Admission.Admits(kHostC));
  EXPECT_FALSE(x.Admission.Admits(kHostD));
  const kest::CommandOptions c = kest::CommandOptionsFromSettings();
  // The partner port becomes the command channel's base port.
  EXPECT_EQ(c.BasePort, 19100);
  EXPECT_EQ(c.BindAddress, kHostA);
  EXPECT_EQ(c.Admission.PartnerAddress(), kHostB);
  EXPECT_EQ(c.ProjectName, "Цех1");

  // These are the values when nothing sets them: 8 connections per address and TwoServers off.
  EXPECT_EQ(x.MaxConnectionsPerAddress, 8);
  EXPECT_FALSE(c.TwoServers);

  // A bind value that isn't an IP address, such as an interface name, gives 0 and a log line. " 3
  // " with spaces still reads as 3.
  settings::WriteBindAddress(section, "eth0");
  settings::WriteTwoServers(section, true);
  const platform::RegistryKey key = platform::RegistryKey::Create(platform::Hive::LocalMachine, section);
  key.WriteString(kest::kConnectionsPerAddressValue, " 3 ");
  ASSERT_TRUE(settings::ReadServerSettings());
  const kest::ExchangeOptions y = kest::ExchangeOptionsFromSettings(*settings::CurrentServerSettings());
  EXPECT_EQ(y.BindAddress, 0u);
  EXPECT_EQ(CountLines(4, "BindAddress 'eth0' не является IP-адресом"), 1);
  EXPECT_EQ(y.MaxConnectionsPerAddress, 3);
  EXPECT_TRUE(kest::CommandOptionsFromSettings().TwoServers);
  // Zero, a non-number and a negative value each fall back to 8 and log one line, hence three
  // lines.
  for (const char* bad : {"0", "много", "-2"}) {
    key.WriteString(kest::kConnectionsPerAddressValue, bad);
    EXPECT_EQ(kest::ReadConnectionsPerAddress(), 8) << bad;
  }
  EXPECT_EQ(CountLines(3, "MaxConnectionsPerAddress '"), 3) << LogText();
}

}  // namespace
}  // namespace kest_test
