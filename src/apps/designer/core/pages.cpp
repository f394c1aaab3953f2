/*
 * Derives the main window's sheet set and captions from a block. It also snapshots a block's
 * edited fields between entering and leaving its pages. Take and Commit pair on one block: Take
 * records the setpoint and direct-write streams and the block, and Commit compares them and
 * releases the block. Both point the kernel's current block at fb only for their own duration.
 */
#include "apps/designer/core/pages.h"

#include "kest_version.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace designer {

SheetVisibility SheetsFor(kolt::TFB* fb) {
  SheetVisibility v;
  if (!fb) return v;
  v.categories = fb->BaseType == kolt::catAggregate;
  v.references = kolt::GetFBTypeRefMode(fb) != 0 || fb->RefCount() != 0;
  v.properties = fb->NFields > 0;
  return v;
}

std::string VersionText() { return KEST_VERSION_TEXT; }

std::string WindowCaption(const std::string& fileName, kolt::TFB* shown) {
  std::string c = "Проектировщик " + VersionText();
  if (!fileName.empty()) c += " (" + fileName + ")";
  if (shown) {
    kolt::TProject* prj = kolt::CurrentProject();
    // Without a current project, only the block's own name is shown.
    c += " - " + (prj ? prj->GetFullFBName(shown) : shown->Name);
  }
  return c;
}

SheetCaptions SheetCaptionsFor(kolt::TFB* shown, bool fbSheetVisible) {
  SheetCaptions c;
  if (!shown) {
    c.nameSheet = "Описание";
    return c;
  }
  kolt::TProject* prj = kolt::CurrentProject();
  const std::string t = kolt::FBTypeNameOf(shown) + " " + (prj ? prj->GetFullFBName(shown) : shown->Name);
  if (fbSheetVisible) {
    c.fbSheet = t;
    c.nameSheet = "Описание";
  } else {
    c.nameSheet = t;
  }
  return c;
}

namespace {
// The kernel's snapshot routines work on its current block.
class CurrentFBScope {
public:
  explicit CurrentFBScope(kolt::TFB* fb) : saved_(kolt::CurrentFB) { kolt::CurrentFB = fb; }
  ~CurrentFBScope() { kolt::CurrentFB = saved_; }
  CurrentFBScope(const CurrentFBScope&) = delete;
  CurrentFBScope& operator=(const CurrentFBScope&) = delete;

private:
  kolt::TFB* saved_;
};
}  // namespace

void TFBSnapshot::Take(kolt::TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  // A second Take without a Commit is allowed only for the same block.
  ZUL_ASSERT(fb_ == nullptr || fb_ == fb);
  struct Mark {
    TFBSnapshot& s;
    kolt::TFB* fb;
    // The block is recorded on every exit, also when a snapshot throws, so Commit's check still
    // matches.
    ~Mark() { s.fb_ = fb; }
  } mark{*this, fb};
  CurrentFBScope scope(fb);
  kolt::SnapshotEditedFB(setpoints_, kolt::akSetpointChannel);
  kolt::SnapshotEditedFB(directs_, kolt::akDirectiveValueChannel);
  if (kolt::TProject* prj = kolt::CurrentProject()) {
    kolt::TDevice* dev = prj->GetDevice(fb);
    dev->StructCrc = kolt::DeviceStructureChecksum(dev);
  }
}

void TFBSnapshot::Commit(kolt::TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  ZUL_ASSERT(fb == fb_);
  struct Mark {
    TFBSnapshot& s;
    // Cleared on every exit, so a failing Commit does not leave the block taken.
    ~Mark() { s.fb_ = nullptr; }
  } mark{*this};
  CurrentFBScope scope(fb);
  kolt::TQVMemStream now;
  kolt::SnapshotEditedFB(now, kolt::akSetpointChannel);
  // Only the setpoints are compared here; the directly written fields go to ApplyEditedFBChanges
  // together with the stream Take recorded.
  if (!now.SameContent(&setpoints_)) fb->Flags = uint16_t(fb->Flags | kolt::fbSetpointsChanged);
  kolt::TQVMemStream again;
  kolt::ApplyEditedFBChanges(again, directs_);
}

}  // namespace designer
