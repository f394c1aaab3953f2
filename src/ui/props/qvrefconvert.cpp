/*
 * Decides which references of a block the user may re-target, or change the trust and permit of,
 * from the block's editable count or its type entry, the access level and the program kind. Also
 * gathers the objects of the project, a controller or an aggregate into flat lists and lists their
 * distinct block types, and reconciles archive and send-up flags with their defaults.
 * CheckDesignerFlags reads under the lock, asks with the lock released, then locks again to write.
 */
#include "ui/props/qvrefconvert.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace props {

using kolt::TFB;

const char* const kFlagStateWords[2] = {"сброшен", "установлен"};
const char* const kFlagOriginWords[2] = {"автоматически", "проектантом был"};

namespace {

// Gives 0 when the block has no descriptor for refNo, a kind that neither the trust rule nor the
// permit rule accepts.
uint8_t RequirementKind(TFB* fb, int refNo) {
  const kolt::TRefInfo* info = fb->RefInfoByIndex(refNo);
  return info ? info->ReqKind : 0;
}

bool ServesOwnProject() {
  const uint8_t pk = kolt::ProgramKind.load();
  return pk == 1 || pk == 2;
}

// Puts CRLF between lines, with none before the first or after the last; an empty list gives an
// empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += (s.empty() ? "" : "\r\n") + l;
  return s;
}

}  // namespace

// A non-negative EditableRefCount caps the numbers: with 3, references 1 to 3 qualify and 4 does
// not. A negative count defers to the type entry, where mode 0 allows all, mode 1 allows up to
// RefEditCount, and a missing entry counts as mode 2, which allows none. A missing descriptor or
// requirement kind 11 is refused in every case.
bool RefEditable(TFB* fb, int refNo) {
  const int n = fb->EditableRefCount();
  bool editable;
  if (n >= 0) {
    editable = n >= refNo;
  } else {
    const kolt::TFBTypeEntry* e = kolt::FindFBTypeEntryOrBase(fb);
    const uint8_t mode = e ? e->RefMode : 2;
    editable = mode == 0 || (mode == 1 && e->RefEditCount >= refNo);
  }
  if (!editable) return false;
  const kolt::TRefInfo* info = fb->RefInfoByIndex(refNo);
  return info && info->ReqKind != 11;
}

bool CanEditRefTarget(TFB* fb, int refNo) {
  const uint8_t level = kolt::AccessLevel.load();
  if (level < 2) return false;
  // At levels 2 and 3, references 1 to 16 need their mask bit; references above 16 pass on to
  // RefEditable.
  if (level < 4 && refNo <= 16 && !fb->IsFieldMasked(refNo)) return false;
  return RefEditable(fb, refNo);
}

bool CanEditRefTrust(TFB* fb, int refNo) {
  // Only in a program of kind 1 or 2, only for references 1 to 16, and only when the reference is
  // masked and its requirement kind is 1 or 2.
  if (!ServesOwnProject() || refNo > 16 || !RefEditable(fb, refNo)) return false;
  const uint8_t q = RequirementKind(fb, refNo);
  return (q == 1 || q == 2) && fb->IsFieldMasked(refNo);
}

bool CanEditRefPermit(TFB* fb, int refNo) {
  // The trust rule at access level exactly 4, without the mask test.
  if (!ServesOwnProject() || refNo > 16 || kolt::AccessLevel.load() != 4 || !RefEditable(fb, refNo))
    return false;
  const uint8_t q = RequirementKind(fb, refNo);
  return q == 1 || q == 2;
}

void AddAgrFBs(kolt::TAgr* agr, std::vector<TFB*>& list) {
  ZUL_ASSERT(agr != nullptr);
  for (int p = 1; p <= agr->Count(); ++p)
    if (TFB* fb = agr->FBAt(p)) list.push_back(fb);
}

void AddDeviceObjects(kolt::TDevice* dev, std::vector<TFB*>& list) {
  ZUL_ASSERT(dev != nullptr);
  // Each aggregate is pushed before its blocks, so the list keeps the tree order.
  for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
    if (kolt::TAgr* agr = dev->Agrs[a]) {
      list.push_back(agr);
      AddAgrFBs(agr, list);
    }
  }
}

void CollectObjects(TFB* obj, std::vector<TFB*>& list) {
  // The lock covers the whole walk, and the list is cleared first. Any object that is not a
  // controller or an aggregate fails the assertion.
  kolt::ProjectLockGuard lock;
  list.clear();
  if (!obj) {
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    for (int d = 1; d <= kolt::kMaxDevices; ++d) {
      if (kolt::TDevice* dev = prj->Devices[d]) {
        list.push_back(dev);
        AddDeviceObjects(dev, list);
      }
    }
  } else if (obj->BaseType == kolt::catController) {
    AddDeviceObjects(static_cast<kolt::TDevice*>(obj), list);
  } else if (obj->BaseType == kolt::catAggregate) {
    AddAgrFBs(static_cast<kolt::TAgr*>(obj), list);
  } else {
    vante::AssertFailed(("CollectObjects: " + kolt::DescribeFB(obj)).c_str(), __FILE__, __LINE__);
  }
}

void ListFBTypes(const std::vector<TFB*>& fbs, TypeList& types, uint32_t mask) {
  kolt::ProjectLockGuard lock;
  TypeList list;
  std::vector<uint32_t> seen;
  for (TFB* fb : fbs) {
    // The first block of each type stands for it, so the mask test looks only at that block's
    // fields.
    const uint32_t type = (uint32_t(fb->BaseType) << 16) | fb->SubType;
    if (std::find(seen.begin(), seen.end(), type) != seen.end()) continue;
    seen.push_back(type);
    if (mask != 0) {
      bool has = false;
      for (int i = 1; i <= fb->NFields && !has; ++i)
        has = (kolt::AccessKindFlags(fb->FieldAccessKind(i)) & mask) != 0;
      if (!has) continue;
    }
    list.emplace_back(kolt::FBTypeNameOf(fb) + "  (" + kolt::ShortTypeName(kolt::GetFBTypeName(fb)) + ")",
                      type);
  }
  // Stable, so texts that compare equal keep the order of their first blocks; the result is moved
  // into types only at the end.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return vante::CompareText(a.first, b.first) < 0; });
  types = std::move(list);
}

void CheckDesignerFlags(pel::UiServices& ui, TFB* fb) {
  std::vector<std::string> conflicts;
  bool fedBlock = false;
  {
    kolt::ProjectLockGuard lock;
    ZUL_ASSERT(fb != nullptr);
    // Conflicts are sought only in a block with fbOnlyNU and neither fbOnlySU nor fbComplex, and
    // only in its status and alarm channel fields.
    fedBlock = (fb->Flags & kolt::fbOnlyNU) && !(fb->Flags & (kolt::fbOnlySU | kolt::fbComplex));
    for (int i = 1; fedBlock && i <= fb->NFields; ++i) {
      const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      ZUL_ASSERT(d != nullptr);
      if (!(kolt::AccessKindFlags(d->AccessKind) & (kolt::akStatusChannel | kolt::akAlarmChannel))) continue;
      const kolt::TFieldState def = fb->MakeFieldState(d->AccessKind);
      const kolt::TFieldState& st = fb->FieldStates.at(size_t(i - 1));
      const std::string kind = kolt::kAccessKindNames[d->AccessKind % kolt::kAccessKindCount];
      // A conflict is a flag that is on, marked as set by the designer (Override value 1 for
      // archive, 2 for send-up), and that differs from the default MakeFieldState gives for the
      // field's access kind.
      if (def.Archive != st.Archive && st.Archive && (st.Override & 1))
        conflicts.push_back(
            kolt::FormatText("У поля %s типа <%s> проектантом установлен флаг архивации, не "
                             "согласующийся c местом выполнения ФБ и типом поля",
                             d->Name.c_str(), kind.c_str()));
      if (def.SendUp != st.SendUp && st.SendUp && (st.Override & 2))
        conflicts.push_back(
            kolt::FormatText("У поля %s типа <%s> проектантом установлен флаг передачи на ВУ, не "
                             "согласующийся c местом выполнения ФБ и типом поля",
                             d->Name.c_str(), kind.c_str()));
    }
  }
  bool reset = false;
  if (!conflicts.empty())
    reset = ui.Ask(pel::MsgKind::Information,
                   JoinLines(conflicts) + "\r\n\r\nСбросить флаги, установленные проектантом?",
                   pel::mbYes | pel::mbNo) == pel::mbYes;
  std::vector<std::string> changes;
  {
    kolt::ProjectLockGuard lock;
    for (int i = 1; i <= fb->NFields; ++i) {
      const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      ZUL_ASSERT(d != nullptr);
      const bool fed =
          fedBlock && (kolt::AccessKindFlags(d->AccessKind) & (kolt::akStatusChannel | kolt::akAlarmChannel));
      const kolt::TFieldState def = fb->MakeFieldState(d->AccessKind);
      kolt::TFieldState& st = fb->FieldStates.at(size_t(i - 1));
      const std::string kind = kolt::kAccessKindNames[d->AccessKind % kolt::kAccessKindCount];
      // A flag the designer did not set always follows the default. A designer's flag is reset
      // only when the user agreed, the field was a conflict candidate and the flag is on. Either
      // way its designer bit is cleared.
      if (def.Archive != st.Archive && (!(st.Override & 1) || (reset && fed && st.Archive))) {
        changes.push_back(kolt::FormatText("Теперь у поля %s типа <%s> %s флаг архивации", d->Name.c_str(),
                                           kind.c_str(), kFlagStateWords[def.Archive ? 1 : 0]));
        st.Archive = def.Archive;
        st.Override &= uint8_t(~1u);
      }
      if (def.SendUp != st.SendUp && (!(st.Override & 2) || (reset && fed && st.SendUp))) {
        changes.push_back(kolt::FormatText("Теперь у поля %s типа <%s> %s флаг передачи на ВУ",
                                           d->Name.c_str(), kind.c_str(),
                                           kFlagStateWords[def.SendUp ? 1 : 0]));
        st.SendUp = def.SendUp;
        st.Override &= uint8_t(~2u);
      }
    }
  }
  if (!changes.empty()) ui.Ask(pel::MsgKind::Information, JoinLines(changes), pel::mbOk);
}

}  // namespace props
