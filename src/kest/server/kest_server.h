// The server object: one per program. It loads the configured project, keeps the redundancy state
// machine (initialization, controller search, SLAVE, MASTER, restart) and runs it on a scan thread
// paced at 10 ms; as MASTER it serves the project, as SLAVE only its own monitor blocks while the
// MASTER replicates the rest. Every public operation logs an exception at level 4 and goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kest/server/server_parts.h"

namespace kest {

enum KestState : uint8_t {
  kStateInit = 0,
  kStateSearch = 1,
  kStateReserve = 2,
  kStateMaster = 3,
  kStateRestart = 4
};
// "Инициализация", "Поиск контроллеров", "Резервный", "Основной", "Рестарт".
const char* KestStateName(uint8_t state);

// The scan statistics in milliseconds, read by any thread.
extern std::atomic<int32_t> LastScanMs, MinScanMs, MaxScanMs, AvgScanMs;

// The running average and the long-pass rule of the scan loop.
class ScanStatistics {
public:
  // Before the first pass: the accumulator at 1000 (10 ms), last, min and max at 0.
  void Reset();
  // The wait on the timer is skipped after a late pass.
  bool ShouldWait() const;
  // Counts a pass of lastMs that began in stateBefore and ended in stateAfter; true when it is long.
  bool Count(int32_t lastMs, uint8_t stateBefore, uint8_t stateAfter);
  // A pass that takes a non-serving state to another state (becoming MASTER or SLAVE, a restart's
  // Initialize) is start-up work, never reported as long: its length is one-off work (connecting,
  // taking the snapshot, loading the project, opening the archive and the database).
  static bool StartUpPass(uint8_t stateBefore, uint8_t stateAfter);
  int32_t Accumulator() const { return accumulator_; }

private:
  int32_t accumulator_ = 1000;
};

class TKest;
// Installed by a program with a window; without one they stay empty and are skipped.
// The text of a failed project check (text, send, message-box flags); calls from the scan thread
// always post.
extern std::function<void(const std::string& text, bool send, unsigned flags)> ServerTextHook;
// The MASTER's project differs from this one: the program stops.
extern std::function<void(TKest*)> ServerStopHook;
constexpr unsigned kBoxSystemModal = 0x1000, kBoxIconError = 0x10;

class TKest {
public:
  explicit TKest(KestParts parts);
  ~TKest();
  TKest(const TKest&) = delete;
  TKest& operator=(const TKest&) = delete;

  // Initialize and start the scan thread; false when started already or Initialize failed.
  bool Start();
  // Ends the scan thread and finalizes.
  void Stop();
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  bool IsMaster();
  bool Started() const { return started_.load(); }
  uint8_t State() const { return state_.load(); }
  uint32_t RestartDelay() const { return restartDelay_; }
  // Fired by every state change, on the thread that changes it.
  std::function<void(TKest*)> OnStateChange;

  // One step of the state machine; the scan thread's (tests call it directly).
  void MainLoop();
  bool Initialize();
  void Finalize();

private:
  void SetState(uint8_t state);
  void InitPhase();
  void SearchControllersPhase();
  void ReservePhase();
  void MasterPhase();
  void RestartPhase();
  bool CheckProjectFile(const ServerModes& modes);
  uint32_t GetRestartDelay(const ServerModes& modes);
  void HandOver(const ServerModes& modes, const char* text);
  void ServeProject();
  void SaveProjectNeeded();
  void ServeFBList();
  void InitArchive();
  void InitSQL(const ServerModes& modes);
  void FinalizeSQL();
  void ScanLoop();
  bool Elapsed(int64_t since, int64_t ms) const { return parts_.Clock() - since > ms; }

  KestParts parts_;
  std::recursive_mutex lock_;
  std::atomic<uint8_t> state_{kStateInit};
  std::unique_ptr<ServerCache> cache_;
  int controllerCount_ = 0;
  bool initialized_ = false;
  bool linkGivenUp_ = false;
  bool linkFlag_ = false;
  bool sqlStarted_ = false;
  bool sameHostLogged_ = false;
  bool masterInitFailed_ = false;  // the last attempt to become MASTER failed
  int64_t announceStamp_ = 0, restartStamp_ = 0, linkStamp_ = 0, saveStamp_ = 0;
  uint32_t restartDelay_ = 0;
  int tryCount_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminate_{false};
  std::thread thread_;
};

// The process's server object, for the scan thread's and the window's callers.
extern std::atomic<TKest*> KestServer;

}  // namespace kest
