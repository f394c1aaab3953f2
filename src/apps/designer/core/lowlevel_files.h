// Lower-level controller files (".QVC") beside the project file: their names, the snapshot list of
// which controllers had which name and settings checksum at the last load or save, and the questions
// that keep the files in step on save, on "&Сохранить для НУ" and when a controller is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kolt {
class TProject;
class TDevice;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace designer {

// One entry of the snapshot list: the first 8 characters of the controller's name (empty: no
// controller) and its settings checksum (nothing: no controller, or one flagged only on the middle
// level).
struct TLowLevelEntry {
  std::string Text;
  std::optional<uint32_t> Value;
  bool operator==(const TLowLevelEntry&) const = default;
};

// Entry n (1-15) belongs to controller number n; entry 0 carries nothing. Entries beyond 15 may exist
// after deletes and inserts and are never read.
class TLowLevelSnapshot {
public:
  // 16 empty entries (0 and one per controller number).
  TLowLevelSnapshot();

  std::vector<TLowLevelEntry> Entries;

  int Count() const { return int(Entries.size()); }
  // Entry n, or an empty one when the list is shorter.
  TLowLevelEntry At(int n) const;
  // Grows the list to hold entry n.
  TLowLevelEntry& Ensure(int n);
  // A controller n removed: its entry goes and an empty one is appended, so later entries move down.
  void RemoveEntry(int n);
  // A controller inserted at n: an empty entry goes in at n, so later entries move up.
  void InsertEntry(int n);
};

// The first 8 characters (not bytes) of a controller's name.
std::string LowLevelNamePart(const std::string& deviceName);

// The lower-level file of a name part or controller name: its first 8 characters, each "/", "\" and
// control character made "_", upper case, ".QVC", in the folder of the project file (the current
// folder without one). Never outside that folder.
std::string LowLevelFileName(const std::string& projectFileName, const std::string& deviceName);

// Snapshot of controller n (1-15) of the project into the list; a failure is shown and empties the
// entry's text.
void SnapshotLowLevelDevice(kolt::TProject& prj, TLowLevelSnapshot& list, int n);
// Snapshot of every controller number 1-15.
void SnapshotLowLevelDevices(kolt::TProject& prj, TLowLevelSnapshot& list);

// The other controller (not flagged only on the middle level) whose lower-level file is the same as
// dev's, or nil.
kolt::TDevice* LowLevelFileSharer(kolt::TProject& prj, kolt::TDevice* dev);

// The questions of every save, against the baseline of the last load or save: delete files that no
// longer fit (renamed, removed or flagged only on the middle level), write those of changed
// controllers (kind 1, through ".TMP" and ".BAK"). A controller whose file another controller shares
// gets the warning and nothing is written for it. The caller replaces the baseline after the save.
void SaveChangedLowLevelDevices(kolt::TProject& prj, const TLowLevelSnapshot& baseline, pel::UiServices& ui);

// "&Сохранить для НУ" on controller dev (nil: beep). Refuses a controller flagged only on the middle
// level, or one whose file another controller shares, with their warnings; otherwise runs `prepare`
// (the project's preparation before save; may be empty), writes the file and snapshots the controller's
// baseline entry again. True when the file was written.
bool SaveLowLevelDevice(kolt::TProject& prj, kolt::TDevice* dev, TLowLevelSnapshot& baseline,
                        pel::UiServices& ui, const std::function<void()>& prepare = {});

// Deleting controller dev: offers to delete its lower-level file (when the baseline names one that
// exists), removes and frees the controller (kolt::TProject::RemoveDevice; later controllers move down)
// and removes its baseline entry.
void DeleteDevice(kolt::TProject& prj, kolt::TDevice* dev, TLowLevelSnapshot& baseline, pel::UiServices& ui);

}  // namespace designer
