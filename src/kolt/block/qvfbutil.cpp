/*
 * Keeps the registry of block types as a singly linked list headed by gHead, to which each
 * registration adds at the front, and creates blocks through it. RegisterFbClass builds and
 * destroys one test block before linking; CreateFbByType looks up the type triple, calls its
 * create procedure and then sets the block's execution flags. Both create calls run inside a
 * CreationContext, and CallCreate destroys any block that a failed create procedure had already
 * announced. The file also builds the texts that name types and blocks, keeps block groups in a
 * shared static vector, and decides where a block executes from its own flags, its aggregate's
 * flags and its controller's flags in the current project.
 */
#include "kolt/block/qvfbutil.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace kolt {

namespace {
// Every LinkFbClass puts its record here, so the list runs from the newest registration to the
// oldest.
TFbClassRec* gHead = nullptr;

// One membership: blocks of class cls and subtype type belong to group; in FBInGroup a type of 0
// matches any subtype.
struct GroupEntry {
  uint16_t cls, type, group;
};
// The vector is built on the first call, so entries can be added from any register function
// whatever order static objects are initialised in.
std::vector<GroupEntry>& Groups() {
  static std::vector<GroupEntry> g;
  return g;
}

// Sets the creation context for one create call and puts the controller back afterwards (one set by a
// LoadingDeviceScope around the call stays).
struct CreationContext {
  // The previous creating device is saved first so the destructor can restore it. Clearing the
  // creating block means CallCreate only sees a block that this create call announced.
  CreationContext(TDevice* dev) : saved(CreatingDevice()) {
    SetCreatingDevice(dev);
    SetCreatingFB(nullptr);
  }
  // This also runs while an exception from the create procedure unwinds, so the saved device comes
  // back either way.
  ~CreationContext() {
    SetCreatingDevice(saved);
    SetCreatingFB(nullptr);
  }
  TDevice* saved;
};

// Calls a create procedure; when it raised after its block was made known, destroys that block.
TFB* CallCreate(TFbCreateProc proc, int32_t packed) {
  // This runs only when proc raises. The block is unhooked from CreatingFB before it is deleted,
  // so nothing later finds a deleted block there.
  vante::ScopeExit dropHalfMade([] {
    if (TFB* half = CreatingFB()) {
      SetCreatingFB(nullptr);
      delete half;
    }
  });
  TFB* fb = proc(packed);
  // On success the guard is disarmed, so the finished block goes to the caller and is not deleted.
  dropHalfMade.Release();
  return fb;
}
}  // namespace

FbUtilHooks& FbUtilHooksRef() {
  static FbUtilHooks h;
  return h;
}

const char* const kTrustModeBoolNames[4] = {"Вход", "Имитация", "Всегда Off", "Всегда On"};
const char* const kTrustModeNumNames[3] = {"Вход", "Имитация", "Всегда 0"};
const char* const kUserLevelNames[5] = {"оператор", "наладчик", "администратор", "симулятор",
                                        "проектировщик"};
const char* const kUserLevelKeys[5] = {"Oper", "Tuning", "Admin", "Simulate", "Editor"};
const char* const kPassNames[2] = {"первом", "втором"};

// The test block is made with packed 0 and no creating device. It is deleted before the assertion,
// so it is freed whether or not the triple check passes.
void RegisterFbClass(TFbClassRec& rec) {
  ZUL_ASSERT(rec.CreateProc != nullptr);
  {
    CreationContext ctx(nullptr);
    TFB* fb = CallCreate(rec.CreateProc, 0);
    ZUL_ASSERT(fb != nullptr);
    const bool same =
        fb->BaseType == rec.BaseType && fb->SubType == rec.SubType && fb->Modifier == rec.Modifier;
    delete fb;
    ZUL_ASSERT_MSG(same, ("Тип ФБ " + FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier) +
                          " создаёт блок другого типа")
                             .c_str());
  }
  LinkFbClass(rec);
}

// Duplicates are judged by the triple alone. A second record with a triple already listed shows
// the error and ends the process with code 5, so the list never holds the same triple twice.
void LinkFbClass(TFbClassRec& rec) {
  if (FindFbClass(rec.BaseType, rec.SubType, rec.Modifier)) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "ФБ %d.%d.%d пытается зарегистрироваться второй раз", rec.BaseType,
                  rec.SubType, rec.Modifier);
    // Registration runs at start-up before any window: a duplicate is a build error of the program.
    ShowError(buf);
    std::exit(5);
  }
  rec.Next = gHead;
  gHead = &rec;
}

// This is a linear search from the newest record; the first match is returned, and the answer is
// null when nothing matches.
const TFbClassRec* FindFbClass(uint16_t baseType, uint16_t subType, uint16_t modifier) {
  for (const TFbClassRec* r = gHead; r; r = r->Next)
    if (r->BaseType == baseType && r->SubType == subType && r->Modifier == modifier) return r;
  return nullptr;
}

const TFbClassRec* FindFbClassOf(const TFB* fb) {
  return fb ? FindFbClass(fb->BaseType, fb->SubType, fb->Modifier) : nullptr;
}

void ForEachFbClass(const std::function<void(const TFbClassRec&)>& fn) {
  for (const TFbClassRec* r = gHead; r; r = r->Next) fn(*r);
}

// Each record's Next is cleared so the record can be linked again. The records are only unlinked,
// not freed: their owners keep them.
void ResetFbRegistryForTests() {
  while (gHead) {
    TFbClassRec* r = gHead;
    gHead = r->Next;
    r->Next = nullptr;
  }
}

// Walking a pointer to each link lets the head and inner records be unlinked the same way. A
// record that is not in the list is left alone.
void UnlinkFbClassForTests(TFbClassRec& rec) {
  for (TFbClassRec** at = &gHead; *at; at = &(*at)->Next)
    if (*at == &rec) {
      *at = rec.Next;
      rec.Next = nullptr;
      return;
    }
}

TFB* CreateFbByType(TDevice* dev, uint32_t packed, uint16_t baseType, uint16_t subType, uint16_t modifier) {
  const TFbClassRec* rec = FindFbClass(baseType, subType, modifier);
  // An unregistered triple fails with a text that shows the type and the packed reference split
  // into aggregate, position and field.
  if (!rec) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Незарегистрированный тип %s Ref=%d,%d,%d",
                  FBTypeToText(baseType, subType, modifier).c_str(), RefAgr(packed), RefPos(packed),
                  RefField(packed));
    vante::AssertFailed(buf, __FILE__, __LINE__);
  }
  TFB* fb;
  {
    // A controller is created with no creating device; every other block gets dev.
    CreationContext ctx(baseType == catController ? nullptr : dev);
    fb = CallCreate(rec->CreateProc, int32_t(packed));
  }
  ZUL_ASSERT(fb != nullptr);
  // Records with NoCheck set are aliases whose blocks may report another triple, so the comparison
  // is skipped for them.
  if (!rec->NoCheck && !(fb->BaseType == baseType && fb->SubType == subType && fb->Modifier == modifier)) {
    delete fb;
    vante::AssertFailed("CreateFbByType: тип созданного ФБ не совпадает с заказанным", __FILE__, __LINE__);
  }
  auto& hooks = FbUtilHooksRef();
  // When the installed hook answers false, the block is restricted to the upper level.
  if (hooks.OnMayRunOnNU && !hooks.OnMayRunOnNU(fb)) fb->Flags |= fbOnlySU;
  // Blocks with the efficient link execute on the lower level unless placed otherwise.
  if ((fb->Flags & fbComplex) && !(fb->Flags & (fbOnlySU | fbOnlyNU)) && fb->BaseType != catController &&
      !IsOutputBoard(fb))
    fb->Flags |= fbOnlyNU;
  return fb;
}

// For example, (5, 0, 0) gives "5.*", while (5, 3, 2) gives "5.3.2". A subtype of 0 prints as a
// digit only for interlocks and controllers, and a modifier of 0 is left out.
std::string FBTypeToText(uint16_t baseType, uint16_t subType, uint16_t modifier) {
  std::string s = std::to_string(baseType) + ".";
  if (subType == 0 && baseType != catInterlock && baseType != catController)
    s += "*";
  else
    s += std::to_string(subType);
  if (modifier != 0) s += "." + std::to_string(modifier);
  return s;
}

// When the hook is set, its text is used as is, even when empty; otherwise a generic text is built
// from the triple.
std::string FBTypeName(uint16_t baseType, uint16_t subType, uint16_t modifier) {
  auto& hooks = FbUtilHooksRef();
  if (hooks.OnFBTypeName) {
    std::string t;
    hooks.OnFBTypeName(baseType, subType, modifier, t);
    return t;
  }
  return "ФБ типа " + FBTypeToText(baseType, subType, modifier);
}

std::string FBTypeNameOf(const TFB* fb) { return FBTypeName(fb->BaseType, fb->SubType, fb->Modifier); }

std::string PackedRefToText(uint32_t packed) {
  return std::to_string(RefAgr(packed)) + "." + std::to_string(RefPos(packed)) + "." +
         std::to_string(RefField(packed));
}

std::string FBRefText(const TFB* fb) {
  return "FBRef=" + std::to_string(fb->AgrIndex) + "," + std::to_string(fb->FBIndex);
}

namespace {
std::string FullName(const TFB* fb) {
  TProject* prj = CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  return prj->GetFullFBName(fb);
}
}  // namespace

std::string FBNameAndType(const TFB* fb) { return FullName(fb) + " (" + FBTypeNameOf(fb) + ")"; }

// Name and type are each guarded, so a failure in one still leaves the other in the text. The
// outer handler keeps the promise that this never raises. The reference always ends in field 0.
std::string DescribeFB(const TFB* fb) {
  if (!fb) return "<Nil>";
  try {
    const char* cls = "ФБ";
    switch (fb->BaseType) {
      case catAggregate: cls = "агрегат"; break;
      case catController: cls = "контроллер"; break;
      case catIoBoard: cls = "УСО"; break;
      case catMonitor: cls = "монитор"; break;
      default: break;
    }
    std::string name, type;
    try {
      name = FullName(fb);
    } catch (...) {
      name = "<Error>";
    }
    try {
      type = FBTypeNameOf(fb);
    } catch (...) {
      type = "<Error>";
    }
    return std::string(cls) + " " + name + " (" + type + ", Ref=" + std::to_string(fb->AgrIndex) + "." +
           std::to_string(fb->FBIndex) + ".0)";
  } catch (...) {
    return "<Error>";
  }
}

std::string DescribeFBRef(TFB* fb, int r) {
  ZUL_ASSERT(r != 0);
  ZUL_ASSERT(fb != nullptr);
  const TRefInfo* info = fb->RefInfoByIndex(r);
  ZUL_ASSERT(info != nullptr);
  std::string s = DescribeFB(fb) + " Refs[" + (info->Name.empty() ? std::to_string(r) : info->Name) + "]";
  if (!info->Comment.empty()) s += " \"" + info->Comment + "\"";
  return s;
}

// Examples: "abc" gives "_abc" and "" gives "_". "__abc" gives "abc", because every leading
// underscore is stripped, and "___" gives "".
std::string ToggleUnderscore(const std::string& name) {
  if (name.empty() || name[0] != '_') return "_" + name;
  return name.substr(name.find_first_not_of('_') == std::string::npos ? name.size()
                                                                      : name.find_first_not_of('_'));
}

void AddGroupEntry(uint16_t cls, uint16_t type, uint16_t group) { Groups().push_back({cls, type, group}); }

// With cls set to catGroup, every entry already in group type is copied into group; entries added
// to that group later are not copied. The copies are gathered first because pushing into the
// vector while looping over it would invalidate the loop.
void RegisterFBGroup(uint16_t cls, uint16_t type, uint16_t group) {
  if (cls != catGroup) {
    AddGroupEntry(cls, type, group);
    return;
  }
  std::vector<GroupEntry> add;
  for (const GroupEntry& e : Groups())
    if (e.group == type) add.push_back({e.cls, e.type, group});
  for (const GroupEntry& e : add) Groups().push_back(e);
}

bool FBInGroup(const TFB* fb, uint16_t group) {
  for (const GroupEntry& e : Groups())
    if (e.group == group && e.cls == fb->BaseType && (e.type == fb->SubType || e.type == 0)) return true;
  return false;
}

// A cls or type of 0 works as a wildcard. With cls set to catGroup, type is then read as a group
// number.
bool FBMatchesFilter(const TFB* fb, uint16_t cls, uint16_t type) {
  if ((cls == 0 || cls == fb->BaseType) && (type == 0 || type == fb->SubType)) return true;
  return cls == catGroup && FBInGroup(fb, type);
}

void ClearFBGroupsForTests() { Groups().clear(); }

// A null block or device index 0 counts as upper level only. Other blocks check their own flag,
// then their aggregate's, then their controller's; the controller answers upper level only when it
// has fbOnlySU without fbOnlyNU.
bool FBRunsOnlyOnSU(const TFB* fb) {
  if (!fb || fb->DevIndex == 0) return true;
  TProject* prj = CurrentProject();
  if (fb->AgrIndex != kRefDevice) {
    if (fb->Flags & fbOnlySU) return true;
    // The indexes are bounds-checked before they are used to pick the device and aggregate.
    if (prj && fb->AgrIndex >= 1 && fb->AgrIndex <= kMaxAgrs && fb->DevIndex <= kMaxDevices) {
      TDevice* dev = prj->Devices[fb->DevIndex];
      TAgr* agr = dev ? dev->Agrs[fb->AgrIndex] : nullptr;
      if (agr && agr != fb && (agr->Flags & fbOnlySU)) return true;
    }
  }
  const TFB* dev = fb->AgrIndex == kRefDevice
                       ? fb
                       : (prj && fb->DevIndex <= kMaxDevices ? prj->Devices[fb->DevIndex] : nullptr);
  if (!dev) return true;  // a block whose controller is not in the project has none to run on
  return (dev->Flags & fbOnlySU) && !(dev->Flags & fbOnlyNU);
}

bool RefRunsOnlyOnSU(TDevice* dev, uint32_t packed) {
  return FBRunsOnlyOnSU(dev ? dev->GetFBByRef(packed) : nullptr);
}

// A complex block is always served on the upper level; any other block is served there unless it
// is restricted to the lower level.
bool FBServedOnSU(const TFB* fb) { return (fb->Flags & fbComplex) || !(fb->Flags & fbOnlyNU); }

// Example: flags 0x13 and fileFlags 0xC00F give 0x12 | 0xC00D = 0xC01F.
uint16_t SetPlaceFlags(uint16_t fileFlags, uint16_t flags) {
  return uint16_t((flags & 0x12) | (fileFlags & 0xC00D));
}

// Output boards are tested first, so a complex output board still gets the board texts.
const char* const* ExecPlaceNames(const TFB* fb) {
  if (IsOutputBoard(fb)) return kExecPlaceBoards;
  if (fb->BaseType == catController) return kExecPlaceDevices;
  if (fb->Flags & fbComplex) return kExecPlaceComplex;
  return kExecPlaceOrdinary;
}

}  // namespace kolt
