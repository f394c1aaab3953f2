/*
 * Checks the interface list as the system reports it, where the loopback entry must carry its flag
 * and an 8-bit mask and no address may appear twice, and after SetInterfaceSource swaps in a fixed
 * list, which an empty function turns back to the system's.
 */
#include "platform/netif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

TEST(NetInterfaces, TheSystemListHoldsTheLoopbackOnceEach) {
  const auto list = platform::LocalInterfaceAddresses();
  const auto lo = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.addr == 0x7F000001; });
  ASSERT_NE(lo, list.end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_EQ(lo->netmask, 0xFF000000u);
  std::set<uint32_t> seen;
  // set::insert returns false for an address already seen, and the failure message prints that
  // address.
  for (const auto& a : list) EXPECT_TRUE(seen.insert(a.addr).second) << a.addr;
}

TEST(NetInterfaces, AReplacedSourceAnswersUntilRestored) {
  platform::SetInterfaceSource([] {
    return std::vector<platform::InterfaceAddress>{{0x0A000005, 0xFFFFFF00, 0x0A0000FF, false}};
  });
  const auto list = platform::LocalInterfaceAddresses();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].broadcast, 0x0A0000FFu);
  platform::SetInterfaceSource({});
  EXPECT_GT(platform::LocalInterfaceAddresses().size(), 0u);
}

}  // namespace
