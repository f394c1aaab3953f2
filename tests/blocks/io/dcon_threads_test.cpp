// Debug commands sent from a second thread (as the window thread does) while the scans run on the
// first, both under the project lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "blocks/io/dcon_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/project/project_lock.h"

namespace blocks_test {
namespace {

using namespace kolt;
using namespace blocks;

class DconThreads : public DconFixture {};

TEST_F(DconThreads, DebugCommandsFromAnotherThreadWhileScansRun) {
  DconModule m;
  m.Address = 1;
  m.Values = {5};
  bus.Add(m);
  TFBIOBoard* p = Module(ioAnalogIn, 5, 1, 1, 8);
  h->Start();
  ProjectRunning = 1;
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread window([&] {
    while (!done.load()) {
      {
        ProjectLockGuard lock;
        if (StrView(d->SendDebugStr).empty()) {
          StrSet(d->SendDebugStr, "$01M");
          d->UnpackCommand(20);
          ++sent;
        }
      }
      std::this_thread::yield();
    }
  });
  for (int k = 0; k < 3000; ++k) {
    ProjectLockGuard lock;
    Step();
  }
  done = true;
  window.join();
  ProjectRunning = 0;
  int debug = 0;
  for (const std::string& c : bus.Commands) debug += c == "$01M";
  EXPECT_GT(sent.load(), 0);
  EXPECT_GT(debug, 0);
  EXPECT_LE(debug, sent.load());
  EXPECT_EQ(p->Ready, 1) << "the points are served between the debug commands";
}

}  // namespace
}  // namespace blocks_test
