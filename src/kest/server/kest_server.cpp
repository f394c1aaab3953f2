/*
 * Runs the server's redundancy state machine on a scan thread. Start calls Initialize (settings,
 * project file check, project load, a new data cache) and spawns ScanLoop, which paces MainLoop on
 * a periodic timer and times each pass. MainLoop dispatches on state_ to one phase. Init tries to
 * become SLAVE. Search brings up the low level and becomes MASTER. Reserve serves the SLAVE's
 * block list. Master serves the project and hands over control. Restart finalizes, then
 * reinitializes after a delay. Start, Stop, Initialize and Finalize share the recursive lock_;
 * state_ and the scan figures are atomics that other threads read. A null cache_ marks a finalized
 * server.
 */
#include "kest/server/kest_server.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "kolt/base/qvbputil.h"
#include "kolt/project/qvproject.h"
#include "platform/periodictimer.h"
#include "platform/priority.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace kest {

// Written only by ScanStatistics on the scan thread.
std::atomic<int32_t> LastScanMs{0}, MinScanMs{0}, MaxScanMs{0}, AvgScanMs{0};
std::function<void(const std::string&, bool, unsigned)> ServerTextHook;
std::function<void(TKest*)> ServerStopHook;
std::atomic<TKest*> KestServer{nullptr};

namespace {

// Indexed by KestState; KestStateName returns an empty string for an index of 5 or more.
const char* const kStateNames[5] = {"Инициализация", "Поиск контроллеров", "Резервный", "Основной",
                                    "Рестарт"};

// Only SLAVE and MASTER count as serving; Init, Search and Restart do not.
bool Serving(uint8_t s) { return s == kStateReserve || s == kStateMaster; }

// Logs what escaped an operation as "<prefix><message>" at level 4.
void LogFailure(const char* prefix) {
  // Must be called inside a catch block: a bare rethrow with no current exception calls
  // std::terminate.
  try {
    throw;
  } catch (const std::exception& e) {
    vante::Log(std::string(prefix) + e.what(), 4);
  } catch (...) {
    vante::Log(std::string(prefix) + "неизвестная ошибка", 4);
  }
}

// A refused priority is worth one warning, not one per state change.
void SetScanPriority(int priority) {
  // Static, so one warning covers every thread and every call; exchange lets only the first
  // refusal log.
  static std::atomic<bool> warned{false};
  if (!platform::SetThreadPriority(platform::CurrentThreadId(), priority) && !warned.exchange(true))
    vante::LogFmt(3, "Приоритет потока сканирования (%d) не установлен.", priority);
}

constexpr int kPeriodMs = 10, kMaxWaitMs = 50;
constexpr int64_t kLinkWaitMs = 3000, kAnnounceMs = 3000, kSaveCheckMs = 3000, kPriorityAnnounceMs = 5000;

}  // namespace

const char* KestStateName(uint8_t state) { return state < 5 ? kStateNames[state] : ""; }

// --- statistics ---

void ScanStatistics::Reset() {
  // The accumulator holds 100 times the average in ms, so 1000 stands for 10 ms.
  accumulator_ = 1000;
  LastScanMs = 0;
  MinScanMs = 0;
  MaxScanMs = 0;
}

bool ScanStatistics::ShouldWait() const {
  const int32_t last = LastScanMs.load();
  // A pass of 14 ms or less waits on the timer; one of 15 ms waits only while the average is above
  // 10 ms; from 16 ms on, the next pass starts at once.
  return last <= 14 || (last <= 15 && accumulator_ > 1000);
}

bool ScanStatistics::Count(int32_t lastMs, uint8_t stateBefore, uint8_t stateAfter) {
  LastScanMs = lastMs;
  bool isLong = lastMs >= 500;
  if (Serving(stateBefore)) {
    // A MinScanMs of 0 means no minimum has been taken yet.
    if (lastMs < MinScanMs.load() || MinScanMs.load() == 0) MinScanMs = lastMs;
    if (lastMs > MaxScanMs.load()) MaxScanMs = lastMs;
    // Moving average with weight 1/100: with accumulator 1000, AvgScanMs 10 and lastMs 110, the
    // accumulator becomes 1100 and the average (1100+50)/100 = 11.
    accumulator_ = accumulator_ - AvgScanMs.load() + lastMs;
    AvgScanMs = (accumulator_ + 50) / 100;
    kolt::AvgScanInterval = static_cast<float>(AvgScanMs.load());
    isLong = lastMs >= 30;
  }
  // Entering or leaving the serving states starts the shown average afresh.
  if (Serving(stateBefore) != Serving(stateAfter)) kolt::AvgScanInterval = 0;
  return isLong;
}

bool ScanStatistics::StartUpPass(uint8_t stateBefore, uint8_t stateAfter) {
  return !Serving(stateBefore) && stateAfter != stateBefore;
}

// --- life ---

TKest::TKest(KestParts parts) : parts_(std::move(parts)) {
  // Missing clock or long-scan reporter fall back to the monotonic clock and the plain error box.
  if (!parts_.Clock) parts_.Clock = MonotonicMs;
  if (!parts_.ReportLongScan) parts_.ReportLongScan = kolt::ShowErrorPlain;
  vante::Log(parts_.Project->AppLine("Запуск"), 3);
  // The first save check therefore comes kSaveCheckMs after construction.
  saveStamp_ = parts_.Clock();
}

TKest::~TKest() {
  try {
    Stop();
    vante::Log(parts_.Project->AppLine("Останов"), 3);
  } catch (...) {
    LogFailure("TKest.Destroy: ");
  }
  TKest* self = this;
  // Clears the global only if it still points at this object.
  KestServer.compare_exchange_strong(self, nullptr);
}

bool TKest::Start() {
  std::lock_guard guard(lock_);
  if (started_) return false;
  try {
    if (!Initialize()) return false;
    // Reset before the thread starts, so a thread started after an earlier Stop does not exit on
    // its first check.
    terminate_ = false;
    kolt::ProjectRunning = 1;
    thread_ = std::thread([this] { ScanLoop(); });
    kolt::StopOnEachError = 0;
    started_ = true;
    return true;
  } catch (...) {
    LogFailure("TKest.Start: ");
    // Joins the thread if it was created and finalizes whatever Initialize had made.
    Stop();
    return false;
  }
}

void TKest::Stop() {
  std::lock_guard guard(lock_);
  try {
    // Stop also finalizes when no thread was ever started.
    if (thread_.joinable()) {
      terminate_ = true;
      thread_.join();
    }
  } catch (...) {
    LogFailure("TKest.Stop: ");
  }
  started_ = false;
  kolt::ProjectRunning = 0;
  Finalize();
}

bool TKest::IsMaster() {
  std::lock_guard guard(lock_);
  // Taken under the lock because Finalize resets cache_.
  return cache_ && cache_->Role() == kRoleMaster;
}

void TKest::SetState(uint8_t state) {
  state_ = state;
  // Runs on the calling thread, which for the phases is the scan thread.
  if (OnStateChange) OnStateChange(this);
}

// --- the scan thread ---

void TKest::ScanLoop() {
  kolt::SelectMainProject();
  SetScanPriority(2);
  platform::PeriodicTimer timer;
  // A failed timer is only logged; the loop still runs.
  if (!timer.Start(kPeriodMs)) vante::Log("TKestThread.Execute: таймер сканирования не создан", 4);
  ScanStatistics stats;
  stats.Reset();
  // There is no apartment to enter here; the blocks' OPC client is only stopped at the end.
  int64_t t = parts_.Clock();
  while (!terminate_) {
    try {
      // Read before the wait and the pass, so a state change made by MainLoop shows as before !=
      // after.
      const uint8_t before = state_;
      if (stats.ShouldWait()) timer.Wait(kMaxWaitMs);
      MainLoop();
      const int64_t now = parts_.Clock();
      // Timed from the end of the previous pass, so the timer wait is included: a steady 10 ms
      // period gives lastMs near 10.
      const auto lastMs = static_cast<int32_t>(now - t);
      t = now;
      const uint8_t after = state_;
      if (Serving(before) != Serving(after)) SetScanPriority(Serving(after) ? 15 : 0);
      if (parts_.OnScanPass) parts_.OnScanPass(lastMs);
      // Only long passes that are not start-up work reach the reporter.
      if (stats.Count(lastMs, before, after) && !ScanStatistics::StartUpPass(before, after)) {
        char text[160];
        std::snprintf(text, sizeof text, "В %s cкан длился %d мсек CurrentState=%s",
                      vante::FixedFormat::DateTime(vante::Now()).c_str(), lastMs, KestStateName(before));
        parts_.ReportLongScan(text);
      }
    } catch (...) {
      // A failed pass is logged and the loop goes on with the next one.
      LogFailure("TKestThread.Execute: ");
    }
  }
  try {
    // Runs once after terminate_ ends the loop.
    if (kolt::Hooks().OnFinalizeOPC) kolt::Hooks().OnFinalizeOPC();
  } catch (...) {
    LogFailure("TKestThread.Execute: ");
  }
  timer.Stop();
}

void TKest::MainLoop() {
  try {
    kolt::SelectMainProject();
    // The watchdog is cleared on every pass; between Finalize and Initialize in Restart there is
    // no cache to clear.
    if (cache_) cache_->ClearHangMainLoop();
    switch (state_.load()) {
      case kStateInit: InitPhase(); break;
      case kStateSearch: SearchControllersPhase(); break;
      case kStateReserve: ReservePhase(); break;
      case kStateMaster: MasterPhase(); break;
      case kStateRestart: RestartPhase(); break;
      // Caught below; the state is unchanged, so the error is logged on every pass.
      default: throw std::logic_error("недопустимое состояние сервера");
    }
  } catch (...) {
    LogFailure("TKest.MainLoop: ");
  }
}

// --- phases ---

void TKest::InitPhase() {
  const ServerModes modes = parts_.Project->Modes();
  // A single server never tries to be a SLAVE.
  if (!modes.TwoServers) {
    SetState(kStateSearch);
    linkFlag_ = false;
    return;
  }
  if (cache_->InitializeSlaveServer()) {
    parts_.Project->AttachTags();
    tryCount_ = 0;
    controllerCount_ = parts_.Project->DeviceCount();
    parts_.Project->BuildServedFBList();
    InitArchive();
    parts_.Project->InitTimeFlags();
    restartStamp_ = 0;
    SetState(kStateReserve);
    vante::Log("SLAVE-сервер успешно инициализирован.", 2);
    return;
  }
  // The SLAVE start failed because the MASTER's project was not accepted; the state stays Init, so
  // the hook runs again on later passes.
  if (!cache_->ProjectAccepted()) {
    if (ServerStopHook) ServerStopHook(this);
    return;
  }
  // A priority server gives up looking for a MASTER after 3 failed SLAVE starts, any other after
  // 10.
  if (++tryCount_ >= (modes.Priority ? 3 : 10)) {
    // After a failed start as MASTER the cache says why once a minute; this line would come every cycle.
    if (!masterInitFailed_) vante::Log("MASTER-сервер НЕ обнаружен, становимся MASTER-сервером.", 2);
    SetState(kStateSearch);
    linkFlag_ = false;
    tryCount_ = 0;
  }
}

void TKest::SearchControllersPhase() {
  ServerProject& prj = *parts_.Project;
  // First Search pass: opens the devices and starts the 3000 ms link timer.
  if (!linkFlag_) {
    if (!prj.ProjectLoaded()) throw std::logic_error("проект не загружен");
    controllerCount_ = prj.DeviceCount();
    linkFlag_ = true;
    linkStamp_ = parts_.Clock();
    prj.ClosePorts();
    prj.ServeDevices(controllerCount_);
    return;
  }
  const ServerModes modes = prj.Modes();
  // linkGivenUp_ lets a single server become MASTER without the low level once the wait has run
  // out.
  if (prj.IsLowLevelConnected() || linkGivenUp_) {
    // linkFlag_ stays set when the link was given up or the project runs without it, so
    // MasterPhase reports the link when it appears.
    if (!linkGivenUp_ && !prj.RunsWithoutLowLevel()) {
      if (!masterInitFailed_) vante::Log("Установлено соединение с нижним уровнем.", 2);
      linkFlag_ = false;
    }
    // A failure suppresses the repeated "MASTER not found" and link lines on later attempts.
    masterInitFailed_ = !cache_->InitializeMasterServer();
    if (!masterInitFailed_) {
      prj.AttachTags();
      prj.InitTimeFlags();
      InitArchive();
      InitSQL(modes);
      SetState(kStateMaster);
      announceStamp_ = linkStamp_ = parts_.Clock();
      vante::Log("MASTER-сервер успешно инициализирован.", 2);
    } else {
      // Back to Init: a two-server setup tries SLAVE again, a single server goes straight back to
      // Search.
      SetState(kStateInit);
      controllerCount_ = 0;
    }
    return;
  }
  // Elapsed is strict: devices are served until more than 3000 ms have passed.
  if (!Elapsed(linkStamp_, kLinkWaitMs)) {
    prj.ServeDevices(controllerCount_);
    return;
  }
  if (!modes.TwoServers) {
    vante::Log("Не удалось установить соединение с нижним уровнем.", 4);
    linkGivenUp_ = true;
    return;
  }
  vante::Log(
      "Не удалось установить соединение с нижним уровнем, MASTER-сервер не может быть инициализирован.", 4);
  controllerCount_ = 0;
  linkFlag_ = false;
  SetState(kStateInit);
  // In two-server mode the server returns to Init to look for a MASTER again.
  cache_->FinalizeMasterServer();
}

void TKest::ReservePhase() {
  // Losing the MASTER drops the SLAVE side and starts over from Init.
  if (!cache_->MasterConnected()) {
    cache_->FinalizeSlaveServer();
    SetState(kStateInit);
    return;
  }
  ServeFBList();
  if (parts_.Archive) parts_.Archive->CopyNewHour(parts_.Project->CycleDateTime());
  const ServerModes modes = parts_.Project->Modes();
  // A priority SLAVE that has not heard from a priority partner announces itself every 5000 ms;
  // restartStamp_ serves as that timer here.
  if (!parts_.Channel->ReceivedFromPriority() && modes.Priority &&
      Elapsed(restartStamp_, kPriorityAnnounceMs)) {
    parts_.Channel->Announce();
    restartStamp_ = parts_.Clock();
  }
  cache_->SendRegularPackage();
}

void TKest::HandOver(const ServerModes& modes, const char* text) {
  SetState(kStateRestart);
  // Computed while the cache still exists; RestartPhase finalizes it on the next pass.
  restartDelay_ = GetRestartDelay(modes);
  vante::Log(text, 3);
}

void TKest::MasterPhase() {
  ServerProject& prj = *parts_.Project;
  prj.ProfileStart();
  const ServerModes modes = prj.Modes();
  // The link is checked at most once per 3000 ms.
  if (!prj.RunsWithoutLowLevel() && Elapsed(linkStamp_, kLinkWaitMs)) {
    if (prj.IsLowLevelConnected()) {
      if (linkFlag_) {
        linkFlag_ = false;
        if (linkGivenUp_) {
          linkGivenUp_ = false;
          vante::Log("Установлено соединение с нижним уровнем.", 2);
        } else {
          vante::Log("Восстановлено соединение с нижним уровнем.", 2);
        }
      }
    } else {
      prj.ClosePorts();
      // A handover needs two failed checks in a row: the first logs the loss and sets linkFlag_,
      // the next, 3 s later, hands over if a SLAVE is connected.
      if (linkFlag_ && modes.TwoServers && cache_->SlaveConnected()) {
        HandOver(modes, "Передаем управление SLAVE-серверу.");
        return;
      }
      if (!linkFlag_) {
        vante::Log("Потеряно соединение с нижним уровнем.", 4);
        linkFlag_ = true;
      }
    }
    linkStamp_ = parts_.Clock();
    prj.ProfileBook(-10);
  }
  if (modes.TwoServers) {
    if (cache_->SlaveConnected()) {
      // Only a non-priority MASTER yields to a connected SLAVE.
      if (!modes.Priority) {
        // Two servers of one name cannot tell each other apart: handing over would go on for ever.
        if (parts_.Channel->PartnerIsOtherHost()) {
          HandOver(modes, "Обнаружен приоритетный SLAVE-сервер, передаем ему управление.");
          return;
        }
        if (!sameHostLogged_) {
          sameHostLogged_ = true;
          vante::LogFmt(4, "Серверы имеют одинаковое имя (%s), передача управления невозможна.",
                        parts_.Channel->OwnHost().c_str());
        }
      }
    } else if (parts_.Channel->AnotherMasterSeen() && !modes.Priority) {
      HandOver(modes, "Обнаружено два MASTER-сервера. Рестартуем этот сервер, поскольку он НЕ ПРИОРИТЕТНЫЙ.");
      return;
    } else {
      // No SLAVE and no rival MASTER: announce every 3000 ms.
      parts_.Channel->ClearAnotherMasterSeen();
      if (Elapsed(announceStamp_, kAnnounceMs)) {
        parts_.Channel->Announce();
        announceStamp_ = parts_.Clock();
      }
    }
    prj.ProfileBook(-11);
  }
  ServeProject();
}

void TKest::RestartPhase() {
  try {
    // The first Restart pass finalizes and stamps the time. Later passes wait out restartDelay_,
    // then Initialize, which sets Init. If Initialize fails, the state stays Restart and it is
    // retried, after another Finalize when a cache was already made.
    if (cache_) {
      Finalize();
      restartStamp_ = parts_.Clock();
    } else if (parts_.Clock() - restartStamp_ > restartDelay_) {
      Initialize();
    }
  } catch (...) {
    LogFailure("TKest.RestartPhase: ");
  }
}

uint32_t TKest::GetRestartDelay(const ServerModes& modes) {
  if (!cache_) throw std::logic_error("нет кэша данных");
  // A connected SLAVE makes a priority MASTER wait 20000 ms and a non-priority one 6000 ms;
  // otherwise the restart is immediate.
  if (modes.TwoServers && cache_->SlaveConnected()) return modes.Priority ? 20000 : 6000;
  return 0;
}

// --- scans ---

void TKest::ServeProject() {
  ServerProject& prj = *parts_.Project;
  // The project is unlocked on both paths before the exception goes on; the save check runs
  // outside the lock.
  prj.LockProject();
  try {
    prj.ServeProject();
    if (parts_.Archive) parts_.Archive->Collect();
    prj.ProfileBook(-9);
  } catch (...) {
    prj.UnlockProject();
    throw;
  }
  prj.UnlockProject();
  SaveProjectNeeded();
}

void TKest::SaveProjectNeeded() {
  try {
    // Checked at most once per kSaveCheckMs.
    if (parts_.Clock() - saveStamp_ >= kSaveCheckMs) {
      saveStamp_ = parts_.Clock();
      parts_.Project->SaveProjectIfRequested();
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TKest.SaveProjectNeeded: Ошибка сохранения проекта (") + e.what() + ").", 4);
  }
}

void TKest::ServeFBList() {
  ServerProject& prj = *parts_.Project;
  // Model time is updated before the project is locked.
  prj.UpdateModelTime();
  prj.LockProject();
  try {
    prj.ServeFBList();
    if (parts_.Archive) parts_.Archive->Collect();
  } catch (...) {
    prj.UnlockProject();
    // Cycle flags are cleared after the unlock on both paths.
    prj.ClearCycleFlags();
    throw;
  }
  prj.UnlockProject();
  prj.ClearCycleFlags();
}

// --- initialization ---

bool TKest::CheckProjectFile(const ServerModes& modes) {
  std::string text;
  if (modes.PrjFileName.empty()) {
    text = "Не задан файл проекта. Сервер не может быть инициализирован.";
  } else if (!parts_.Project->FileExists(modes.PrjFileName)) {
    text = "Файл проекта (" + modes.PrjFileName +
           ") не обнаружен на диске. Сервер не может быть инициализирован.";
  } else {
    return true;
  }
  // Posted, never sent: the scan thread must not wait on a box.
  if (ServerTextHook) ServerTextHook(text, false, kBoxSystemModal | kBoxIconError);
  vante::Log(text, 5);
  return false;
}

bool TKest::Initialize() {
  std::lock_guard guard(lock_);
  try {
    // A second Initialize without Finalize is logged and returns false.
    if (initialized_) throw std::logic_error("сервер уже инициализирован");
    ServerProject& prj = *parts_.Project;
    vante::Log("Инициализация сервера.", 2);
    if (!prj.ReadSettings()) return false;
    prj.ResetCycleDateTime();
    if (!CheckProjectFile(prj.Modes())) return false;
    if (!prj.LoadProject()) return false;
    prj.GuardStructure(true);
    cache_ = parts_.MakeCache();
    // Set before the SLAVE start, which InitPhase then checks through ProjectAccepted.
    cache_->SetProjectAccepted(true);
    if (!cache_->BuildTagTree()) return false;
    linkStamp_ = parts_.Clock();
    linkFlag_ = true;
    restartDelay_ = 0;
    SetState(kStateInit);
    initialized_ = true;
    return true;
  } catch (...) {
    LogFailure("TKest.Initialize: ");
    return false;
  }
}

void TKest::Finalize() {
  std::lock_guard guard(lock_);
  try {
    // Also runs when nothing was initialized, from Stop or the destructor.
    restartStamp_ = 0;
    initialized_ = false;
    linkFlag_ = false;
    FinalizeSQL();
    if (parts_.Archive) parts_.Archive->Close();
  } catch (...) {
    LogFailure("TKest.Finalize: ");
  }
  try {
    parts_.Project->GuardStructure(false);
  } catch (...) {
    LogFailure("TKest.Finalize: ");
  }
  // Reset last and outside the try, so a failed step above still leaves cache_ null for
  // RestartPhase.
  cache_.reset();
}

void TKest::InitArchive() {
  // A failed archive is only logged; the server still enters its state.
  if (parts_.Archive && !parts_.Archive->Create(controllerCount_))
    vante::Log("Ошибка инициализации архивной подсистемы.", 4);
}

void TKest::InitSQL(const ServerModes& modes) {
  try {
    if (parts_.Sql) {
      // Set before Start, so a Start that throws is still stopped through FinalizeSQL.
      sqlStarted_ = true;
      parts_.Sql->Start(modes.SQLInitStr, modes.ReserveSQLDB);
    }
    // With no SQL connection string the project's TEP base is reset.
    if (modes.SQLInitStr.empty()) parts_.Project->ResetTepBase();
  } catch (const std::exception& e) {
    vante::Log(std::string("Ошибка инициализации SQL: ") + e.what(), 4);
    FinalizeSQL();
  }
}

void TKest::FinalizeSQL() {
  try {
    if (sqlStarted_ && parts_.Sql) parts_.Sql->Stop();
  } catch (...) {
    LogFailure("TKest.FinalizeSQL: ");
  }
  sqlStarted_ = false;
}

}  // namespace kest
