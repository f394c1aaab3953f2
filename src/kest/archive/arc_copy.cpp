/*
 * Copies the MASTER server's hourly archive files into this server's own archive. CopyHourArchive
 * first stages a copy of one hour's file next to the destination. It then either renames the copy
 * into place, merges it with an existing own file, or hands it to the writer that has the file
 * open. MergeArchive and CopyFinishedHour choose which hours to copy, and gLastCopiedHour records
 * the last hour handed over. TArcCopier runs these copies as jobs, one at a time, on a worker
 * thread. Each job runs on its own thread, which the worker abandons when it stops making
 * progress, so a hung share cannot block the worker.
 */
#include "kest/archive/arc_copy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kest/archive/arc_fields.h"
#include "kest/archive/arc_file.h"
#include "kest/archive/arc_utils.h"
#include "kest/archive/arc_writer.h"
#include "kest/exchange/ms_clock.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "settings/server_config.h"
#include "vante/log.h"
#include "vante/misc.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Staging copies the file in 1 MiB chunks.
constexpr size_t kCopyChunk = 1 << 20;
// HourlyStep queues no new hourly job within this many milliseconds of the last one.
constexpr int64_t kHourlyRetryMs = 5000;
// How long a job may keep running after Stop before the worker leaves it behind.
constexpr int kStopWaitMs = 5000;

// The start of the last hour handed to copying; it is read and written on several threads.
std::atomic<double> gLastCopiedHour{0};

// Allows only letters, digits, '-', '_' and '.', so a host name taken from the share path cannot
// put separators or other characters into the mount path.
bool HostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The start of the hour before the one that starts at t (or contains it).
double PreviousHour(double t) { return vante::GetHourFromTime(vante::GetHourFromTime(t) - 0.5 / 24); }

// Empty when either the folder or the name cannot be made; callers treat empty as "no file".
std::string HourPath(const std::string& root, bool create, double time) {
  const std::string folder = GetArcPath(root, create, time);
  const std::string name = GetArcName(time);
  return folder.empty() || name.empty() ? std::string() : folder + name;
}

// Without a progress callback, copying always goes on.
bool Going(const ArcCopyPlaces& places) { return !places.Progress || places.Progress(); }

// The source copied to the staging name, chunk by chunk, telling its progress. A source that is not a
// folder is read whatever it is: a share that hangs shows as a read that never returns. False (logged)
// on failure.
bool Stage(const ArcCopyPlaces& places, const std::string& source, const std::string& staged) {
  std::string why;
  platform::File in = platform::File::Open(source, platform::kFileRead | platform::kFileSequential);
  if (!in.IsOpen()) {
    why = platform::ErrorText(in.LastError());
  } else {
    platform::File out = platform::File::Open(
        staged, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate, 0644);
    if (!out.IsOpen()) {
      why = platform::ErrorText(out.LastError());
    } else {
      std::vector<uint8_t> chunk(kCopyChunk);
      while (why.empty()) {
        // Checked before each read, so an abandoned job stops at the next chunk.
        if (!Going(places)) {
          why = "копирование прервано";
          break;
        }
        const int64_t n = in.Read(chunk.data(), chunk.size());
        if (n < 0) why = platform::ErrorText(in.LastError());
        // A read of 0 bytes means end of file; a negative read records the error and stops.
        if (n <= 0) break;
        if (!out.Write(chunk.data(), size_t(n))) why = platform::ErrorText(out.LastError());
      }
      // The staged data is flushed before it is reported good, ahead of any rename or merge.
      if (why.empty() && !out.Sync()) why = platform::ErrorText(out.LastError());
    }
  }
  if (why.empty()) return true;
  std::error_code ec;
  // A failed stage deletes its partial file.
  fs::remove(staged, ec);
  vante::LogFmt(4, "Ошибка (%s) при копировании часового архива (%s).", why.c_str(), source.c_str());
  return false;
}

}  // namespace

std::string MapSharePath(std::string_view sharePath, std::string_view mountRoot) {
  // Only paths of the form "\\host\..." map. For example, "\\srv1\arc" with mount root
  // "/mnt/%HOST%" gives host "srv1" and the path "/mnt/srv1/".
  if (mountRoot.empty() || !sharePath.starts_with("\\\\")) return {};
  std::string_view host = sharePath.substr(2);
  host = host.substr(0, host.find('\\'));
  // "." and ".." are rejected, so the host cannot step up the mount tree.
  if (host.empty() || host == "." || host == "..") return {};
  for (char c : host)
    if (!HostChar(c)) return {};
  std::string out;
  for (size_t at = 0; at < mountRoot.size();) {
    if (mountRoot.substr(at).starts_with("%HOST%")) {
      out += host;
      at += 6;
    } else {
      out += mountRoot[at++];
    }
  }
  if (out.back() != '/') out += '/';
  return out;
}

bool CopyHourArchive(const ArcCopyPlaces& places, bool forced, double time) {
  if (places.MasterRoot.empty() || !Going(places)) return false;
  const std::string source = HourPath(places.MasterRoot, false, time);
  std::error_code ec;
  // A missing source, or a folder in its place, leaves nothing to copy.
  if (source.empty() || !fs::exists(source, ec) || fs::is_directory(source, ec)) return false;
  const std::string dest = HourPath(places.OwnRoot, true, time);
  if (dest.empty()) return false;
  // Unless forced, a destination at least as new as the source is skipped. If either time cannot
  // be read, ec stays set and the copy goes ahead.
  if (!forced && fs::exists(dest, ec)) {
    const auto destTime = fs::last_write_time(dest, ec);
    const auto sourceTime = ec ? fs::file_time_type::min() : fs::last_write_time(source, ec);
    if (!ec && destTime >= sourceTime) return false;
  }
  if (!Going(places)) return false;
  // Staging under a side name keeps the destination whole if the copy is cut off.
  const std::string staged = dest + ".copy";
  if (!Stage(places, source, staged)) return false;
  // The own file is merged under the lock, so that the own writer does not open it meanwhile; the one
  // it has open is handed to it.
  std::lock_guard<std::mutex> g(HourFilesLock());
  if (HourFileOpenLocked(dest)) {
    OfferHourMergeLocked(dest, staged);
    vante::LogFmt(2, "Скопирован часовой архив (%s); он будет объединён с записываемым.", source.c_str());
    return true;
  }
  // With no own file yet, the staged file simply becomes it.
  if (!fs::exists(dest, ec)) {
    fs::rename(staged, dest, ec);
    if (ec) {
      vante::LogFmt(4, "Ошибка (%s) при копировании часового архива (%s).", ec.message().c_str(),
                    source.c_str());
      fs::remove(staged, ec);
      return false;
    }
    vante::LogFmt(2, "Скопирован часовой архив (%s).", source.c_str());
    return true;
  }
  HourMergeResult r;
  std::string error;
  const std::string merged = dest + ".merge";
  bool done = false;
  // Merges the own and staged files into a third file. That file replaces the own file only when
  // records were added or the own file was unreadable; otherwise the own file is kept and the
  // result is false, with nothing logged.
  if (MergeHourFiles(dest, staged, merged, r, &error, [&] { return Going(places); })) {
    if (r.Added > 0 || !r.OwnReadable) {
      fs::rename(merged, dest, ec);
      if (ec) error = ec.message();
      done = !ec;
    }
  }
  // The temporary files are removed in every case; after a successful rename the merged name no
  // longer exists.
  std::error_code ignored;
  fs::remove(merged, ignored);
  fs::remove(staged, ignored);
  if (!error.empty()) {
    vante::LogFmt(4, "Ошибка (%s) при копировании часового архива (%s).", error.c_str(), source.c_str());
    return false;
  }
  if (done)
    vante::LogFmt(2, "Скопирован часовой архив (%s): добавлено %llu записей.", source.c_str(),
                  static_cast<unsigned long long>(r.Added));
  return done;
}

double LastCopiedHour() { return gLastCopiedHour.load(); }
void SetLastCopiedHour(double hourStart) { gLastCopiedHour.store(hourStart); }

void MergeArchive(const ArcCopyPlaces& places, int hours, double now) {
  try {
    const double current = vante::GetHourFromTime(now);
    // Recorded before copying, so HourlyStep waits for the next hour even if this copy fails.
    SetLastCopiedHour(current);
    // Now's hour first: it is the one the MASTER was writing, and the one this server writes on.
    CopyHourArchive(places, true, current);
    // Older hours are copied unforced, newest first. For example, at 10:20 with hours 3, the
    // copies cover 10:00 (forced), then 9:00, 8:00 and 7:00. A failure on one older hour does not
    // stop the rest.
    double t = PreviousHour(current);
    for (int i = 0; i < hours && Going(places); ++i, t = PreviousHour(t)) {
      try {
        CopyHourArchive(places, false, t);
      } catch (const std::exception&) {}
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("MergeArchive: ") + e.what(), 4);
  }
}

bool NewHourReady(const ArcCopyPlaces& places, double now, double lastCopiedHour) {
  // Ready only once the clock is in a later hour than the last one copied, and now's hour exists
  // on the master and as a regular own file.
  if (places.MasterRoot.empty() || vante::GetHourFromTime(now) <= vante::GetHourFromTime(lastCopiedHour))
    return false;
  std::error_code ec;
  const std::string master = HourPath(places.MasterRoot, false, now);
  const std::string own = HourPath(places.OwnRoot, false, now);
  return !master.empty() && !own.empty() && fs::exists(master, ec) && fs::is_regular_file(own, ec);
}

bool CopyFinishedHour(const ArcCopyPlaces& places, double now) {
  const double last = LastCopiedHour();
  if (!NewHourReady(places, now, last)) return false;
  // Copies the recorded hour, which has now finished, and then records now's hour whether or not
  // the copy worked.
  const bool copied = CopyHourArchive(places, true, last);
  SetLastCopiedHour(vante::GetHourFromTime(now));
  return copied;
}

ArcCopyPlaces CurrentCopyPlaces(std::string_view sharePath) {
  ArcCopyPlaces p;
  const auto settings = settings::CurrentServerSettings();
  if (settings) p.MasterRoot = MapSharePath(sharePath, settings->ShareMountRoot);
  // The own root is the archive writer's root, or the program folder when there is no write data
  // list.
  if (TArcWriteDataList* list = ArcWriteDataList())
    p.OwnRoot = list->Writer().Root();
  else
    p.OwnRoot = platform::ProgramFolder() + "/";
  return p;
}

bool TakeOverMasterArchive(std::string_view sharePath, double now, int hours,
                           const std::function<bool()>& progress) {
  ArcCopyPlaces places = CurrentCopyPlaces(sharePath);
  places.Progress = progress;
  return TakeOverMasterArchive(places, now, hours);
}

bool TakeOverMasterArchive(const ArcCopyPlaces& places, double now, int hours) {
  if (places.MasterRoot.empty()) {
    vante::Log("Копирование часовых архивов MASTER-сервера выключено (ShareMountRoot не задан).", 3);
    return false;
  }
  std::error_code ec;
  // The master root must be a reachable folder before any hour is tried.
  if (!fs::is_directory(places.MasterRoot, ec)) {
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    vante::LogFmt(4, "Не найден ресурс %s на MASTER-сервере (%s).", places.MasterRoot.c_str(), why.c_str());
    return false;
  }
  MergeArchive(places, hours, now);
  return true;
}

// ---- the worker

namespace {

// What a job's thread shares with the worker; kept alive by both, so that a thread left in a hung read
// touches nothing freed when it comes back.
struct CopyJob {
  std::function<void(const std::function<bool()>&)> Run;
  std::string Share;
  bool Hourly = false;
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::atomic<int64_t> Progress{0};
  std::atomic<bool> Abandoned{false};
};

}  // namespace

// Shared by the caller threads and the worker; every field below it is guarded by Lock.
struct TArcCopier::State {
  int TimeoutMs;
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::shared_ptr<CopyJob>> Queue;
  std::shared_ptr<CopyJob> Running;
  // Jobs given up while their thread is still held in a read of the share: no new job goes to that
  // share until they come back, so a share that hangs for hours holds one thread, not one an hour.
  std::vector<std::shared_ptr<CopyJob>> Stuck;
  bool HourlyQueued = false;
  int64_t HourlyMark = 0;
  bool Stopping = false;
  std::thread Worker;

  void Enqueue(std::shared_ptr<CopyJob> job) {
    {
      std::lock_guard<std::mutex> g(Lock);
      if (Stopping) return;
      Queue.push_back(std::move(job));
      // The worker is started on the first job, and again after a Stop; jobs that arrive while
      // Stop is running are dropped.
      if (!Worker.joinable()) Worker = std::thread([this] { Loop(); });
    }
    Wake.notify_all();
  }

  void Loop() {
    while (true) {
      std::shared_ptr<CopyJob> job;
      {
        std::unique_lock<std::mutex> g(Lock);
        Wake.wait(g, [this] { return Stopping || !Queue.empty(); });
        if (Stopping) return;
        job = Queue.front();
        Queue.pop_front();
        Running = job;
      }
      // A job for a share that a stuck job still holds is dropped without running. A job that is
      // given up is kept in Stuck until its thread returns.
      if (!StillStuck(job->Share) && !RunWatched(job)) {
        std::lock_guard<std::mutex> g(Lock);
        Stuck.push_back(job);
      }
      {
        std::lock_guard<std::mutex> g(Lock);
        Running.reset();
        // Clearing the flag lets the next HourlyStep queue again.
        if (job->Hourly) HourlyQueued = false;
      }
      Wake.notify_all();
    }
  }

  bool StillStuck(const std::string& share) {
    std::lock_guard<std::mutex> g(Lock);
    // Stuck jobs whose threads have finished are dropped first.
    std::erase_if(Stuck, [](const std::shared_ptr<CopyJob>& j) {
      std::lock_guard<std::mutex> jg(j->Lock);
      return j->Finished;
    });
    for (const auto& j : Stuck)
      if (j->Share == share) return true;
    return false;
  }

  // False when the job was given up.
  bool RunWatched(const std::shared_ptr<CopyJob>& job) {
    // The stamp starts now, so the timeout counts from the start of the job. Each progress call
    // refreshes it and returns false once the job is abandoned, so copying stops at its next
    // check.
    job->Progress = MonotonicMs();
    std::thread t([job] {
      try {
        job->Run([job] {
          job->Progress = MonotonicMs();
          return !job->Abandoned.load();
        });
      } catch (const std::exception& e) {
        vante::Log(std::string("TArcCopier: ") + e.what(), 4);
      }
      {
        std::lock_guard<std::mutex> g(job->Lock);
        job->Finished = true;
      }
      job->Done.notify_all();
    });
    std::unique_lock<std::mutex> g(job->Lock);
    while (!job->Finished) {
      // Wakes every 100 ms to check for Stop and for the age of the last progress call.
      job->Done.wait_for(g, std::chrono::milliseconds(100));
      if (job->Finished) break;
      bool stopping;
      {
        std::lock_guard<std::mutex> s(Lock);
        stopping = Stopping;
      }
      if (stopping) {
        job->Abandoned = true;
        job->Done.wait_for(g, std::chrono::milliseconds(kStopWaitMs), [&] { return job->Finished; });
        break;
      }
      // For example, with TimeoutMs 60000, a job with no progress call for over a minute is
      // abandoned, and the log says 60 s.
      if (MonotonicMs() - job->Progress.load() > TimeoutMs) {
        job->Abandoned = true;
        vante::LogFmt(4, "Ресурс %s MASTER-сервера не отвечает %d с; копирование часовых архивов прервано.",
                      job->Share.c_str(), TimeoutMs / 1000);
        break;
      }
    }
    const bool finished = job->Finished;
    g.unlock();
    // A finished thread is joined. An unfinished one is detached, and its shared_ptr capture keeps
    // the job alive until it returns.
    if (finished)
      t.join();
    else
      t.detach();
    return finished;
  }
};

TArcCopier::TArcCopier(int timeoutMs) : state_(new State) { state_->TimeoutMs = timeoutMs; }

TArcCopier::~TArcCopier() {
  Stop();
  delete state_;
}

void TArcCopier::TakeOver(std::string sharePath, double now, int hours) {
  auto job = std::make_shared<CopyJob>();
  job->Share = std::move(sharePath);
  // The places are resolved here, on the caller's thread; the job adds only the progress callback.
  job->Run = [places = CurrentCopyPlaces(job->Share), now, hours](const std::function<bool()>& progress) {
    ArcCopyPlaces p = places;
    p.Progress = progress;
    TakeOverMasterArchive(p, now, hours);
  };
  state_->Enqueue(std::move(job));
}

void TArcCopier::HourlyStep(std::string sharePath, double now) {
  State& s = *state_;
  // Does nothing until the clock has entered an hour after the last one copied.
  if (vante::GetHourFromTime(now) <= vante::GetHourFromTime(LastCopiedHour())) return;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    const int64_t mark = MonotonicMs();
    // Allows at most one hourly job queued or running, and none within kHourlyRetryMs of the last
    // one queued.
    if (s.HourlyQueued || mark - s.HourlyMark < kHourlyRetryMs) return;
    s.HourlyQueued = true;
    s.HourlyMark = mark;
  }
  auto job = std::make_shared<CopyJob>();
  job->Share = std::move(sharePath);
  job->Hourly = true;
  job->Run = [places = CurrentCopyPlaces(job->Share), now](const std::function<bool()>& progress) {
    ArcCopyPlaces p = places;
    p.Progress = progress;
    CopyFinishedHour(p, now);
  };
  s.Enqueue(std::move(job));
}

bool TArcCopier::Idle() {
  std::lock_guard<std::mutex> g(state_->Lock);
  return state_->Queue.empty() && !state_->Running;
}

bool TArcCopier::WaitIdle(int ms) {
  std::unique_lock<std::mutex> g(state_->Lock);
  return state_->Wake.wait_for(g, std::chrono::milliseconds(ms),
                               [this] { return state_->Queue.empty() && !state_->Running; });
}

void TArcCopier::Stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Stopping = true;
    s.Queue.clear();
    s.HourlyQueued = false;
  }
  s.Wake.notify_all();
  // Join returns once the running job has finished or been given up, since the loop checks
  // Stopping only between jobs.
  if (s.Worker.joinable()) s.Worker.join();
  std::lock_guard<std::mutex> g(s.Lock);
  // Cleared so that later jobs start a new worker.
  s.Stopping = false;
}

TArcCopier& ArchiveCopier() {
  // Never freed, so no destructor runs at exit.
  static TArcCopier* copier = new TArcCopier;
  return *copier;
}

}  // namespace kest
