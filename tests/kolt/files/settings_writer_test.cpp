// The settings writer's thread: a snapshot waiting for a busy writer is replaced by a newer one, never
// queued behind it; a synchronous save drops what still waits; outcomes reach the scan.
#include "kolt/files/settings_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/names/kernel_registration.h"

namespace {

using namespace kolt;

// A write that holds the writer inside its first call until the test lets it go.
struct HeldWrite {
  static inline std::mutex m;
  static inline std::condition_variable cv;
  static inline bool inside = false, release = false;
  static inline std::vector<std::vector<uint8_t>> written;

  static void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::unique_lock<std::mutex> g(m);
    written.push_back(bytes);
    inside = true;
    cv.notify_all();
    cv.wait(g, [] { return release; });
    if (name == "broken") throw std::runtime_error("диск полон");
  }
  static void Reset() {
    std::lock_guard<std::mutex> g(m);
    inside = release = false;
    written.clear();
  }
  static void WaitInside() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [] { return inside; });
  }
  static void Release() {
    {
      std::lock_guard<std::mutex> g(m);
      release = true;
    }
    cv.notify_all();
  }
};

class SettingsWriter : public ::testing::Test {
protected:
  void SetUp() override {
    HeldWrite::Reset();
    SetSettingsWriteFunctionForTests(&HeldWrite::Write);
  }
  void TearDown() override {
    HeldWrite::Release();
    ResetKernelState();
  }
};

TEST_F(SettingsWriter, ANewerSnapshotReplacesTheOneThatWaits) {
  QueueSettingsImage("a", {1});
  HeldWrite::WaitInside();
  QueueSettingsImage("a", {2});
  QueueSettingsImage("b", {9});
  QueueSettingsImage("a", {3});
  HeldWrite::Release();
  FlushSettingsWrites();
  EXPECT_EQ(HeldWrite::written, (std::vector<std::vector<uint8_t>>{{1}, {3}, {9}}));
  uint64_t seen = 0;
  SettingsWriteOutcome out;
  ASSERT_TRUE(TakeSettingsWriteOutcome("a", seen, out));
  EXPECT_TRUE(out.Ok);
  EXPECT_FALSE(TakeSettingsWriteOutcome("a", seen, out));  // nothing new since
}

TEST_F(SettingsWriter, CancelDropsTheWaitingSnapshotAndWaitsForTheOneBeingWritten) {
  QueueSettingsImage("a", {1});
  HeldWrite::WaitInside();
  QueueSettingsImage("a", {2});
  // The cancel must have begun before the held write is let go, or the writer would take the waiting
  // snapshot first: a loaded machine can start the thread late.
  std::promise<void> started;
  auto cancelled = std::async(std::launch::async, [&started] {
    started.set_value();
    CancelSettingsWrites("a");
  });
  started.get_future().wait();
  EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "returned while the write was still under way";
  HeldWrite::Release();
  cancelled.get();
  FlushSettingsWrites();
  EXPECT_EQ(HeldWrite::written, (std::vector<std::vector<uint8_t>>{{1}}));
}

TEST_F(SettingsWriter, AFailedWriteIsAnOutcome) {
  HeldWrite::Release();
  QueueSettingsImage("broken", {1});
  FlushSettingsWrites();
  uint64_t seen = 0;
  SettingsWriteOutcome out;
  ASSERT_TRUE(TakeSettingsWriteOutcome("broken", seen, out));
  EXPECT_FALSE(out.Ok);
  EXPECT_EQ(out.Error, "диск полон");
}

}  // namespace
