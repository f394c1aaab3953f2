/*
 * Tests IPv4 text parsing and formatting and the replaceable host resolver.
 */
#include "platform/hostlookup.h"

#include <gtest/gtest.h>

namespace {

TEST(HostLookup, ParsesTheClassicDottedForms) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t addr;
  };
  // Short forms fill the last part into the remaining low bits: "10.1" gives 0x0A000001. Hex parts
  // are accepted, and a last part over 255 in a four-part form fails.
  const Row rows[] = {
      {"10.1.2.3", true, 0x0A010203},
      {"10.1", true, 0x0A000001},
      {"127.1", true, 0x7F000001},
      {"0x7f.0.0.1", true, 0x7F000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"1.2.3.256", false, 0},
      {"host", false, 0},
      {"", false, 0},
  };
  for (const Row& r : rows) {
    uint32_t a = 0;
    EXPECT_EQ(platform::ParseIPv4(r.text, a), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(a, r.addr) << r.text;
    }
  }
  EXPECT_EQ(platform::FormatIPv4(0xC0A80001), "192.168.0.1");
}

TEST(HostLookup, AResolverReplacedByATestAnswersUntilRestored) {
  // The first function resolves names to addresses, the second maps an address back to a name.
  platform::SetHostResolver(
      {[](const std::string& n) {
         return n == "peer" ? std::vector<uint32_t>{0x7F000002} : std::vector<uint32_t>{};
       },
       [](uint32_t a) { return a == 0x7F000002 ? std::string("peer") : std::string(); }});
  EXPECT_EQ(platform::ResolveHostIPv4("peer"), std::vector<uint32_t>{0x7F000002});
  EXPECT_TRUE(platform::ResolveHostIPv4("other").empty());
  EXPECT_EQ(platform::ReverseLookupIPv4(0x7F000002), "peer");
  // An empty resolver restores the system one, which should answer localhost with a 127.x address.
  platform::SetHostResolver({});
  // The system's resolver knows the loopback name of every machine.
  const auto local = platform::ResolveHostIPv4("localhost");
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local.front() >> 24, 127u);
}

}  // namespace
