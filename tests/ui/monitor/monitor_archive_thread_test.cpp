// The archive window read while a real scan thread fills its store past the memory budget, so that the
// store drops its oldest chunk again and again under the window's reads (under the project lock, as the
// server scans). Run under the address sanitizer, a read of a dropped chunk is a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blocks/monitor/archive_store.h"
#include "blocks/monitor/monitors.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "monitor_ui_fixture.h"
#include "ui/monitor/monitorform.h"
#include "ui/monitor/monitorforms.h"
#include "ui/pel/view/listgridview.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/winsys.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace monitorui;

TEST_F(MonitorWindowTest, TheArchiveWindowReadsTheStoreWhileTheScanThreadDropsItsOldestChunks) {
  SwitchScope designer(1);
  const size_t budget = MonitorArchiveBudget();
  SetMonitorArchiveBudget(1);  // one chunk: every new chunk drops the oldest
  auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", {6, 5});
  Begin();
  h.Scan();
  RunPosted();
  auto* w = dynamic_cast<TArchMonitorForm*>(FindMonitorForm(m->Window));
  ASSERT_NE(w, nullptr);
  // From here the scan thread posts: the window thread (this one) takes the calls as they come.
  std::mutex postLock;
  std::vector<std::function<void()>> queue;
  vante::SetPostHook([&](std::function<void()> f) {
    std::lock_guard<std::mutex> g(postLock);
    queue.push_back(std::move(f));
  });
  auto runQueue = [&] {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> g(postLock);
      calls.swap(queue);
    }
    for (auto& c : calls) c();
  };
  constexpr int kScans = 3 * int(TMonitorArchive::kChunkRecords) + 500;
  std::atomic<bool> done{false};
  std::thread scan([&] {
    kolt::ProjectScope scope(&h.prj);
    for (int k = 0; k < kScans; ++k) {
      const kolt::ProjectLockGuard lock;
      pump->Total = k + 1;
      pump->Count = uint16_t(k);
      h.Scan();
    }
    done = true;
  });
  pel::ListGridView* v = w->View();
  int reads = 0;
  while (!done) {
    runQueue();
    const int rows = v->Model()->rowCount();
    // The oldest records (the chunk that goes next) and the newest.
    for (int row : {0, 1, rows / 2, rows - 2, rows - 1}) {
      if (row < 0 || row >= rows) continue;
      for (int col = 0; col < 3; ++col) Cell(v, row, col);
      ++reads;
    }
  }
  scan.join();
  runQueue();
  EXPECT_GT(reads, 0);
  // The store kept one chunk; the window shows what it holds, the newest record last.
  const int rows = v->Model()->rowCount();
  ASSERT_GT(rows, 0);
  ASSERT_LE(rows, int(TMonitorArchive::kChunkRecords));
  EXPECT_EQ(Cell(v, rows - 1, 1), std::to_string(kScans));

  // A read while a scan holds the project lock waits for the scan: it never meets the store midway.
  std::atomic<bool> held{false}, reading{false}, released{false};
  std::thread holder([&] {
    kolt::ProjectScope scope(&h.prj);
    {
      const kolt::ProjectLockGuard lock;
      held = true;
      while (!reading) std::this_thread::yield();
      // Long enough for the read to reach the store, were it not waiting.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      released = true;
    }
  });
  while (!held) std::this_thread::yield();
  reading = true;
  Cell(v, 0, 0);
  EXPECT_TRUE(released) << "the time column read the store under a running scan";
  holder.join();
  vante::SetPostHook([this](std::function<void()> f) { posted.push_back(std::move(f)); });
  SetMonitorArchiveBudget(budget);
}

}  // namespace
}  // namespace blocks_test
