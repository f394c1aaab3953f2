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
  constexpr int kCommands = 20;
  std::atomic<int> sent{0};
  std::thread window([&] {
    while (sent.load() < kCommands) {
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
  // Scans until the other thread's commands have all gone out and the point is served (however the
  // threads are scheduled), each scan under the lock.
  int debug = 0;
  size_t seen = 0;
  for (int k = 0; k < 1000000 && (debug < kCommands || !p->Ready); ++k) {
    {
      ProjectLockGuard lock;
      Step();
    }
    for (; seen < bus.Commands.size(); ++seen) debug += bus.Commands[seen] == "$01M";
    std::this_thread::yield();
  }
  window.join();
  ProjectRunning = 0;
  EXPECT_EQ(debug, kCommands) << "each command went out once";
  EXPECT_EQ(p->Ready, 1) << "the points are served between the debug commands";
}

}  // namespace
}  // namespace blocks_test
