// A SLAVE's copies of the MASTER's hour files. The MASTER announces its program folder as a share,
// "\\HOST\Kest\"; the administrator mounts it locally, and the profile value ShareMountRoot says where
// ("%HOST%" in it stands for the MASTER's host). An empty ShareMountRoot turns copying off.
//
// A copy never replaces an hour file with one that covers less: the MASTER's file is first copied to a
// staging name beside this server's own, then merged into it by record time (each record once) and
// renamed over it; an own file that lacks nothing is left as it was. The hour file this server's own
// writer has open is merged by that writer (see HourFilesLock). The copies run on a worker thread,
// never on the scan thread: a read of the share that makes no progress for a time-out is given up with
// one log line, and the copy is tried again at the next occasion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kest {

// The local folder of a share path under the mount root, with a trailing "/"; "" when the root is
// empty or the share path names no plain host ("\\HOST\..." with letters, digits, "-", "_", ".").
std::string MapSharePath(std::string_view sharePath, std::string_view mountRoot);

struct ArcCopyPlaces {
  std::string MasterRoot;  // the MASTER's program folder as mounted here, with a trailing "/"
  std::string OwnRoot;     // this server's archive root (its program folder), with a trailing "/"
  // Tells the copy that its share still answers, and whether to go on (false: stop).
  std::function<bool()> Progress;
};

// Merges the MASTER's hour file of the time into this server's own (a missing own file: the copy).
// Unless forced, an own file modified no earlier than the source is kept as it is. False when nothing
// was merged (no source, skipped, nothing new, failed: failures are logged).
bool CopyHourArchive(const ArcCopyPlaces& places, bool forced, double time);

// The process-wide last copied hour: 0 until MergeArchive sets it.
double LastCopiedHour();
void SetLastCopiedHour(double hourStart);

// Merges now's hour (forced) and then the given number of hours before it (not forced, newest first),
// and sets the last copied hour to now's hour.
void MergeArchive(const ArcCopyPlaces& places, int hours, double now);

// True when now lies in an hour after the last copied one and both the MASTER's and this server's
// files of now's hour exist: the MASTER's previous hour is then finished.
bool NewHourReady(const ArcCopyPlaces& places, double now, double lastCopiedHour);
// The hourly step on a SLAVE: when NewHourReady, the last copied hour is merged (forced) and the
// last copied hour becomes now's hour. True when it merged.
bool CopyFinishedHour(const ArcCopyPlaces& places, double now);

// The places of the running server: the MASTER from the share path and the profile's
// ShareMountRoot, its own archive root from the running archive (the program folder when none runs).
// MasterRoot is "" when copying off.
ArcCopyPlaces CurrentCopyPlaces(std::string_view sharePath);

// The SLAVE's take-over of the MASTER's archive: with copying on, checks that the MASTER's folder is
// there ("Не найден ресурс %s на MASTER-сервере (%s)." at level 4 when not, and no copy), then
// MergeArchive of the last 24 hours. With copying off, one level-3 line. True when it merged.
bool TakeOverMasterArchive(std::string_view sharePath, double now, int hours = 24,
                           const std::function<bool()>& progress = {});
bool TakeOverMasterArchive(const ArcCopyPlaces& places, double now, int hours);

// The worker that runs the copies off the scan thread, one job at a time, each on a thread of its own
// that it watches: a job whose share makes no progress for the time-out is given up (its thread left to
// its blocked read, touching nothing more) with one log line.
class TArcCopier {
public:
  explicit TArcCopier(int timeoutMs = 30000);
  ~TArcCopier();
  TArcCopier(const TArcCopier&) = delete;
  TArcCopier& operator=(const TArcCopier&) = delete;

  // The take-over (TakeOverMasterArchive); returns at once.
  void TakeOver(std::string sharePath, double now, int hours = 24);
  // On each SLAVE pass: once now lies in an hour after the last copied one, the hourly step
  // (CopyFinishedHour) is queued, at most every few seconds while the MASTER has not begun the hour.
  // Only arithmetic on the calling thread.
  void HourlyStep(std::string sharePath, double now);
  // No job running or queued.
  bool Idle();
  // Tests: waits until idle or the time is up.
  bool WaitIdle(int ms);
  // Drops queued jobs and ends the worker; a running job is asked to stop and waited for briefly.
  void Stop();

private:
  struct State;
  State* state_;
};

// The process's copier (made at first use, never destroyed: a job left in a hung read may outlive main).
TArcCopier& ArchiveCopier();

}  // namespace kest
