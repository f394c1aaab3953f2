/*
 * Checks the network helpers. These pick a local address and broadcast from a list of interface
 * addresses, give the classful broadcast text for one address, list local addresses from an
 * injected interface source, and turn host text into a socket address through an injected
 * resolver. Results that name a network are one string holding two dotted addresses separated by a
 * space. Tests that inject a source or resolver clear it again with an empty value before they
 * end.
 */
#include "kolt/ports/wsinit.h"

#include <gtest/gtest.h>

#include "platform/hostlookup.h"
#include "platform/netif.h"
#include "vante/exceptions.h"

namespace {

using namespace kolt;

// Parses dotted text into a 32-bit address. A text that fails to parse fails the test and yields
// 0.
uint32_t A(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(platform::ParseIPv4(text, a)) << text;
  return a;
}

// Each row gives the interface list, the imitation and pair flags, and the expected text. An empty
// expected text means no usable private address was found.
TEST(NetworkServices, ChooseLocalAddressOverAddressLists) {
  struct Row {
    std::vector<TLocalAddress> list;
    bool imitation, pair;
    const char* expected;
  };
  const TLocalAddress a10{A("10.0.0.5")}, a192_7{A("192.168.1.7")}, a192_9{A("192.168.1.9")};
  const TLocalAddress pub{A("8.8.4.4")}, lo{A("127.0.0.1")};
  // The same network as seen by an interface that knows its netmask: 10.1.2.0/24.
  const TLocalAddress sub5{A("10.1.2.5"), A("10.1.2.255"), A("255.255.255.0")};
  const TLocalAddress sub9{A("10.1.2.9"), A("10.1.2.255"), A("255.255.255.0")};
  const Row rows[] = {
      {{a10, a192_7}, true, false, "10.255.255.255 10.0.0.5"},
      {{a192_7, a10}, false, true, "10.0.0.5 10.0.0.5"},
      {{a192_7, a192_9}, true, true, "192.168.1.7 192.168.1.9"},
      {{a192_7, a192_9}, false, true, "192.168.1.9 192.168.1.7"},
      {{a192_7, a192_9}, true, false, "192.168.1.255 192.168.1.9"},
      {{a192_7, a192_9}, false, false, "192.168.1.255 192.168.1.7"},
      // 172.31 comes first of all networks, then 172.16, then 10, then 192.168.x.
      {{a10, {A("172.16.0.1")}, {A("172.31.0.1")}}, true, false, "172.31.255.255 172.31.0.1"},
      // The largest network wins over the preferred one.
      {{a10, a192_7, a192_9}, true, false, "192.168.1.255 192.168.1.9"},
      {{pub, lo}, true, false, ""},
      {{}, false, true, ""},
      // A subnetted network broadcasts on its own broadcast address, not the class's.
      {{sub5, sub9}, false, false, "10.1.2.255 10.1.2.5"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(ChooseLocalAddress(r.list, r.imitation, r.pair), r.expected);
  }
}

TEST(NetworkServices, ClassfulBroadcastTexts) {
  EXPECT_EQ(BroadcastAndAddressText(A("172.20.3.4")), "172.20.255.255 172.20.3.4");
  EXPECT_EQ(BroadcastAndAddressText(A("127.0.0.1")), "127.0.255.255 127.0.0.1");
  EXPECT_EQ(BroadcastAndAddressText(A("10.1.2.3")), "10.255.255.255 10.1.2.3");
  EXPECT_EQ(BroadcastAndAddressText(A("200.1.2.3")), "200.1.2.255 200.1.2.3");
  EXPECT_EQ(BroadcastAndAddressText(A("224.0.0.1")), "224.0.0.1 224.0.0.1");
  EXPECT_EQ(BroadcastAndAddressText(A("0.1.2.3")), "0.1.2.3 0.1.2.3");
  EXPECT_TRUE(IsPrivateAddress(A("172.31.255.1")));
  EXPECT_FALSE(IsPrivateAddress(A("172.32.0.1")));
  EXPECT_FALSE(IsPrivateAddress(A("192.169.0.1")));
}

// The loopback entry, the entry starting with 0 and the 239.x entry are dropped. An interface that
// gives its own broadcast keeps it, and one that gives none gets the classful text. The list is
// replaced, not appended to, so "stale" disappears.
TEST(NetworkServices, ListLocalAddressesLeavesOutLoopbackAndSpecialAddresses) {
  platform::SetInterfaceSource([] {
    return std::vector<platform::InterfaceAddress>{
        {A("127.0.0.1"), A("255.0.0.0"), 0, true},
        {A("10.1.2.5"), A("255.255.255.0"), A("10.1.2.255"), false},
        {A("172.20.3.4"), 0, 0, false},
        {A("0.0.0.7"), 0, 0, false},
        {A("239.1.1.1"), 0, 0, false},
    };
  });
  std::vector<std::string> list{"stale"};
  ListLocalAddresses(list);
  platform::SetInterfaceSource({});
  EXPECT_EQ(list, (std::vector<std::string>{"10.1.2.255 10.1.2.5", "172.20.255.255 172.20.3.4"}));
}

// Empty text gives address 0 with the port, and literal text is trimmed of spaces. A name that
// resolves to several addresses takes the first, and a name that resolves to none asserts.
TEST(NetworkServices, ResolveAddress) {
  EXPECT_EQ(ResolveAddress("", 21090), (TSockAddr{0, 21090}));
  EXPECT_EQ(ResolveAddress("  192.168.0.1 ", 5), (TSockAddr{A("192.168.0.1"), 5}));
  platform::SetHostResolver(
      {[](const std::string& n) {
         return n == "peer" ? std::vector<uint32_t>{A("10.9.8.7"), A("10.9.8.8")} : std::vector<uint32_t>{};
       },
       {}});
  EXPECT_EQ(ResolveAddress("peer", 7), (TSockAddr{A("10.9.8.7"), 7}));
  EXPECT_THROW(ResolveAddress("nowhere", 7), vante::EAssertionFailed);
  TSockAddr out;
  EXPECT_FALSE(ParseAddress("peer", 7, out));  // never looks a name up
  platform::SetHostResolver({});
}

}  // namespace
