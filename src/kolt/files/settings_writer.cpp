/*
 * Hands settings images to one background thread that writes them, so callers return at once.
 * Queue adds or replaces a file's waiting image and starts the thread on first use. Run writes
 * images in queue order with the lock released and records a numbered outcome per file. Flush and
 * Cancel wait for Run's idle signal after each write, and Take reports each outcome once.
 */
#include "kolt/files/settings_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "kolt/files/qvfile.h"
#include "platform/priority.h"

namespace kolt {

namespace {

void SafeSave(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  SaveBytesToFileSafe(fileName, bytes.data(), bytes.size());
}

std::atomic<SettingsWriteFn> gWrite{&SafeSave};

struct Outcome {
  uint64_t Seq = 0;
  SettingsWriteOutcome Result;
};

// One thread, started with the first image, ended with the program.
class Writer {
public:
  // Run returns only when the queue is empty, so every image still waiting is written before the
  // join finishes.
  ~Writer() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Queue(const std::string& name, std::vector<uint8_t> bytes) {
    {
      std::lock_guard<std::mutex> g(lock_);
      bool replaced = false;
      // Replacing in place keeps the file's position in the queue, and only its newest bytes get
      // written.
      for (auto& [file, image] : waiting_)
        if (file == name) {
          image = std::move(bytes);
          replaced = true;
          break;
        }
      if (!replaced) waiting_.emplace_back(name, std::move(bytes));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  void Flush() {
    std::unique_lock<std::mutex> g(lock_);
    idle_.wait(g, [this] { return waiting_.empty() && writing_.empty(); });
  }

  void Cancel(const std::string& name) {
    std::unique_lock<std::mutex> g(lock_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
      if (it->first == name) {
        waiting_.erase(it);
        break;
      }
    // An image Run has already taken cannot be withdrawn, so this waits until writing_ no longer
    // names the file.
    idle_.wait(g, [this, &name] { return writing_ != name; });
  }

  bool Take(const std::string& name, uint64_t& seen, SettingsWriteOutcome& out) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = outcomes_.find(name);
    // Seq comes from one counter shared by all files. E.g. seen 4 and Seq 5 reports once and moves
    // seen to 5, and the next call returns false.
    if (it == outcomes_.end() || it->second.Seq <= seen) return false;
    seen = it->second.Seq;
    out = it->second.Result;
    return true;
  }

private:
  void Run() {
    platform::RunAtNormalPriority();  // started by whichever thread saved first, the scan's too
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping with nothing left
      auto [name, bytes] = std::move(waiting_.front());
      waiting_.pop_front();
      writing_ = name;
      // The write runs unlocked, so Queue, Cancel and Take never wait on the disk.
      g.unlock();
      SettingsWriteOutcome result;
      try {
        gWrite.load()(name, bytes);
      } catch (const std::exception& e) {
        result.Ok = false;
        result.Error = e.what();
      }
      g.lock();
      outcomes_[name] = Outcome{++seq_, std::move(result)};
      writing_.clear();
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<std::pair<std::string, std::vector<uint8_t>>> waiting_;  // one entry per file
  std::string writing_;
  std::map<std::string, Outcome> outcomes_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Writer& W() {
  static Writer w;
  return w;
}

}  // namespace

void QueueSettingsImage(const std::string& fileName, std::vector<uint8_t> bytes) {
  W().Queue(fileName, std::move(bytes));
}
void FlushSettingsWrites() { W().Flush(); }
void CancelSettingsWrites(const std::string& fileName) { W().Cancel(fileName); }
bool TakeSettingsWriteOutcome(const std::string& fileName, uint64_t& seen, SettingsWriteOutcome& out) {
  return W().Take(fileName, seen, out);
}
void SetSettingsWriteFunctionForTests(SettingsWriteFn fn) { gWrite.store(fn ? fn : &SafeSave); }

}  // namespace kolt
