// The server's callbacks flat out on its own thread while the scan transfers: no deadlock, no race,
// and the last value of every item is taken over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "blocks/opc/opc_fixture.h"

namespace opc_test {
namespace {

using namespace blocks::opc;

TEST(OpcStress, CallbacksFlatOutWhileTheScanTransfers) {
  constexpr int kItems = 50;
  std::string space;
  for (int k = 0; k < kItems; ++k) space += "S" + std::to_string(k) + " I4 R 0 192\n";
  OpcLayer L(space);
  auto* g = L.Group("G", gkRead);
  g->ReadTimeout = 0;
  int32_t f[kItems] = {};
  for (int k = 0; k < kItems; ++k) g->AddTag("S" + std::to_string(k), &f[k], ttRead, kolt::dtInteger);
  L.client->Start();
  L.sim->Flood = true;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> last{0};
  std::thread device([&] {
    for (int32_t n = 1; !stop; ++n) {
      for (int k = 0; k < kItems; ++k) L.sim->SetValue("S" + std::to_string(k), Variant::I4(n * 100 + k));
      last = n;
    }
  });
  const uint64_t callbacksBefore = L.sim->Callbacks();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int passes = 0;
  while (std::chrono::steady_clock::now() < until) {
    L.Step(1, false);
    ++passes;
  }
  stop = true;
  device.join();
  const int32_t n = last;
  bool all = false;
  for (int k = 0; k < 1000 && !all; ++k) {
    L.Step(1);  // waits for the server's thread
    all = true;
    for (int i = 0; i < kItems; ++i) all = all && f[i] == n * 100 + i;
  }
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(f[i], n * 100 + i) << "S" << i;
  EXPECT_GT(L.sim->Callbacks() - callbacksBefore, 100u);
  EXPECT_GT(passes, 100);
  EXPECT_EQ(g->State, gsAllGood);
  L.sim->Flood = false;
}

}  // namespace
}  // namespace opc_test
