// A SLAVE's copies of the MASTER's hour files. The MASTER announces its program folder as a share,
// "\\HOST\Kest\"; the administrator mounts it locally, and the profile value ShareMountRoot says where
// ("%HOST%" in it stands for the MASTER's host). An empty ShareMountRoot turns copying off.
//
// Copies are made to a temporary name in the destination folder and renamed over the hour file, so
// a reader never sees half a file. The hour this server's own writer is writing is never replaced.
#pragma once

#include <string>
#include <string_view>

namespace kest {

// The local folder of a share path under the mount root, with a trailing "/"; "" when the root is
// empty or the share path names no plain host ("\\HOST\..." with letters, digits, "-", "_", ".").
std::string MapSharePath(std::string_view sharePath, std::string_view mountRoot);

struct ArcCopyPlaces {
  std::string MasterRoot;  // the MASTER's program folder as mounted here, with a trailing "/"
  std::string OwnRoot;     // this server's archive root (its program folder), with a trailing "/"
  std::string Writing;     // the hour file this server's writer is writing, "" when none
};

// Copies the MASTER's hour file of the time over this server's own. Unless forced, a destination
// modified no earlier than the source is kept. False when nothing was copied (no source, skipped,
// failed: failures are logged).
bool CopyHourArchive(const ArcCopyPlaces& places, bool forced, double time);

// The process-wide last copied hour: 0 until MergeArchive sets it.
double LastCopiedHour();
void SetLastCopiedHour(double hourStart);

// Copies the MASTER's files of the given number of hours before now's (not forced) and now's hour
// (forced), and sets the last copied hour to now's hour.
void MergeArchive(const ArcCopyPlaces& places, int hours, double now);

// True when now lies in an hour after the last copied one and both the MASTER's and this server's
// files of now's hour exist: the MASTER's previous hour is then finished.
bool NewHourReady(const ArcCopyPlaces& places, double now, double lastCopiedHour);
// The hourly step on a SLAVE: when NewHourReady, the last copied hour is copied (forced) and the
// last copied hour becomes now's hour. True when it copied.
bool CopyFinishedHour(const ArcCopyPlaces& places, double now);

// The places of the running server: the MASTER from the share path and the profile's
// ShareMountRoot, its own archive root and current file from the running archive (the program
// folder when none runs). MasterRoot is "" when copying is off.
ArcCopyPlaces CurrentCopyPlaces(std::string_view sharePath);

// The SLAVE's take-over of the MASTER's archive: with copying on, checks that the MASTER's folder is
// there ("Не найден ресурс %s на MASTER-сервере (%s)." at level 4 when not, and no copy), then
// MergeArchive of the last 24 hours. With copying off, one level-3 line. True when it merged.
bool TakeOverMasterArchive(std::string_view sharePath, double now, int hours = 24);

}  // namespace kest
