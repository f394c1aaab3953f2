/*
 * Edits the field list of a data block under the project lock: descriptors in Infos, value cells,
 * field states and, when RefsShown holds, the reference slot tied to each field by RefOfField.
 * Structural edits (insert, delete, move, adding fields or references of another block, binding a
 * board) change the block, tell the project so references elsewhere follow, resolve again with
 * InitRefs and end with Changed, which calls the global BlockChangedHook and then OnChanged.
 * TDataSCVEditor adds the data calculators: a template carries each edit to its instances, a
 * procedure keeps a per-field Kinds string, declarations and instances narrow what may be edited,
 * and field changes recompile the block.
 */
#include "ui/forms/calc/data_field_editor.h"

#include <algorithm>

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_container.h"
#include "calc/blocks/data_procedure.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/compiler/project_compiler.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/io/qvfbio.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/scope_exit.h"

namespace forms {

const char* const kFieldTypeNames[9] = {"Нет",     "Boolean", "Byte",   "Word", "Smallint",
                                        "Integer", "Single",  "String", "Block"};

namespace {

// Access kinds the add commands give.
constexpr uint8_t kComputed = 12, kStatus = 14, kWorkRW = 20, kDirectiveValue = 22;

// Request kind 10 is both writable and middle-only, so AddRefsOf gives it the directive value
// kind.
bool Writable(uint8_t req) { return req == 6 || req == 7 || req == 10; }
bool MiddleOnly(uint8_t req) { return req == 4 || req == 5 || req == 10; }

// The data type a field standing for a reference of a kind takes; 0 for kinds that are not field kinds.
uint8_t TypeOfRefKind(uint8_t kind) {
  // Kinds 2 and 3 become Boolean, 4 Smallint, 5 Word, and 6 to 12 map to types 1 to 7 in order,
  // e.g. kind 7 gives type 2; other kinds give 0 and are skipped by AddRefsOf.
  switch (kind) {
    case 2:
    case 3: return kolt::dtBoolean;
    case 4: return kolt::dtSmallint;
    case 5: return kolt::dtWord;
    default: return kind >= 6 && kind <= 12 ? uint8_t(kind - 5) : 0;
  }
}

}  // namespace

std::function<void(kolt::TFB* fb)>& BlockChangedHook() {
  // Created on first use and empty until assigned; TellBlockChanged calls it only when set.
  static std::function<void(kolt::TFB*)> hook;
  return hook;
}

void TellBlockChanged(kolt::TFB* fb) {
  if (BlockChangedHook()) BlockChangedHook()(fb);
}

void TDataFieldEditor::Changed() const {
  // The global hook runs before the editor's own OnChanged.
  TellBlockChanged(fb_);
  if (OnChanged) OnChanged();
}

TDataFieldEditor::TDataFieldEditor(calc::TFBData* fb, kolt::TDevice* dev, kolt::TProject* prj)
    : fb_(fb), dev_(dev), prj_(prj) {}

int TDataFieldEditor::FieldCount() const { return fb_->OwnFieldCount; }
int TDataFieldEditor::FixedFields() const { return fb_->FirstFieldOffset(); }
int TDataFieldEditor::FixedRefs() const { return fb_->FirstRefOffset(); }

// A catalogue row decides when one exists (RefMode 1); otherwise subtypes 18-20, 22, 23 and 27-30
// show references.
bool TDataFieldEditor::RefsShown() const {
  const kolt::TFBTypeEntry* e = kolt::FindFBTypeEntry(fb_);
  if (e) return e->RefMode == 1;
  // Without a catalogue row: the types that bind their fields.
  const uint16_t s = fb_->SubType;
  return (s >= 18 && s <= 20) || s == 22 || s == 23 || (s >= 27 && s <= 30);
}

// Field numbers are 1-based; e.g. with 2 fixed fields and 1 fixed reference, field 3 uses
// reference 2.
int TDataFieldEditor::RefOfField(int field) const { return field - FixedFields() + FixedRefs(); }

bool TDataFieldEditor::EditMode() const {
  // Structure may change only in the designer program at access level 4.
  return kolt::ProgramKind.load() == 1 && kolt::AccessLevel.load() == 4;
}

void TDataFieldEditor::InsertRef(int field) {
  if (!RefsShown()) return;
  const int r = RefOfField(field);
  // Only slots that lie within both RefCount and the Refs vector are opened or closed.
  if (r >= 1 && r <= std::min(fb_->RefCount(), int(fb_->Refs.size()))) fb_->InsertRefSlot(r);
}

void TDataFieldEditor::DeleteRef(int field) {
  if (!RefsShown()) return;
  const int r = RefOfField(field);
  if (r >= 1 && r <= std::min(fb_->RefCount(), int(fb_->Refs.size()))) fb_->DeleteRefSlot(r);
}

void TDataFieldEditor::ExchangeFields(int a, int b) {
  // Descriptors (each keeps the number of its place), value cells (string handles swap as they are)
  // and states.
  auto& ia = fb_->Infos[size_t(a - 1)];
  auto& ib = fb_->Infos[size_t(b - 1)];
  std::swap(ia, ib);
  // Whole descriptors swap, then FldInd swaps back, so the descriptors at places 3 and 5 still say
  // 3 and 5.
  std::swap(ia.FldInd, ib.FldInd);
  std::swap(fb_->Values[a - 1], fb_->Values[b - 1]);
  // States swap only when the vector covers both fields; references swap only when both slots
  // exist, with Targets too when allocated.
  if (fb_->FieldStates.size() >= size_t(std::max(a, b)))
    std::swap(fb_->FieldStates[size_t(a - 1)], fb_->FieldStates[size_t(b - 1)]);
  if (RefsShown()) {
    const int ra = RefOfField(a), rb = RefOfField(b);
    const int count = std::min(fb_->RefCount(), int(fb_->Refs.size()));
    if (ra >= 1 && rb >= 1 && ra <= count && rb <= count) {
      std::swap(fb_->Refs[size_t(ra - 1)], fb_->Refs[size_t(rb - 1)]);
      if (fb_->Targets) std::swap(fb_->Targets[ra - 1], fb_->Targets[rb - 1]);
    }
  }
  fb_->ResetWatch();
  prj_->UpdateFieldRefs(fb_, a, b, false);
}

EditResult TDataFieldEditor::InsertField(int pos) {
  if (!EditMode()) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  const int old = FieldCount();
  // The position stays after the fixed fields and at most one past the end; e.g. with 2 fixed
  // fields and 5 in all, 0 becomes 3 and 9 becomes 6 (append).
  pos = std::clamp(pos, FixedFields() + 1, old + 1);
  if (old + 1 > std::min(fb_->MaxFields(), calc::kMaxDataFields))
    return EditResult::Refused("Слишком много полей");
  // References are resolved again however the insert ends: the grid and the project follow the fields.
  vante::ScopeExit resolve([this] { prj_->InitRefs(); });
  // The count grows first; the descriptors shift only for a true insert, an append uses the new
  // last place.
  fb_->SetNRefs(old + 1);
  if (pos <= old) fb_->InsertField(pos);
  // New names count the non-fixed fields after the insert, e.g. 5 fields with 2 fixed give
  // "Field4".
  const int k = old + 1 - FixedFields();
  kolt::TFieldInfoFull& d = fb_->Infos[size_t(pos - 1)];
  d.Name = "Field" + std::to_string(k);
  d.Comment = "Поле" + std::to_string(k);
  d.FldInd = uint8_t(pos);
  d.AccessKind = kNewFieldAccess;
  d.DataType = kolt::dtWord;
  if (fb_->FieldStates.size() >= size_t(pos)) fb_->InitFieldState(pos);
  InsertRef(pos);
  fb_->RenumberFields();
  // Only a true insert moves later fields, so only then are project references shifted.
  if (pos <= old) prj_->RefsOnFieldInserted(fb_, pos, false);
  FieldsChanged();
  // On success the guard is released and InitRefs runs once after FieldsChanged; if anything
  // earlier throws, the guard resolves instead.
  resolve.Release();
  prj_->InitRefs();
  Changed();
  return {};
}

EditResult TDataFieldEditor::DeleteFields(std::vector<int> fields) {
  if (!EditMode() || fields.empty()) return EditResult::Refused("");
  // Sorted and deduplicated; a number out of range refuses the whole call, and every fixed field
  // asked for is named in the refusal.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  kolt::ProjectLockGuard lock;
  std::string fixed;
  for (int f : fields) {
    if (f < 1 || f > FieldCount()) return EditResult::Refused("");
    if (f <= FixedFields()) fixed += (fixed.empty() ? "" : ", ") + fb_->Infos[size_t(f - 1)].Name;
  }
  if (!fixed.empty()) return EditResult::Refused("Нельзя удалять поля " + fixed);
  const int old = FieldCount();
  int deleted = 0;
  // However the walk ends, the count drops by the fields removed, so that the block, the grid and the
  // references agree.
  vante::ScopeExit settle([&] {
    if (deleted > 0) fb_->SetNRefs(old - deleted);
    fb_->RenumberFields();
    prj_->InitRefs();
  });
  // Deleting from the highest number down keeps the lower numbers valid, e.g. {3,5} removes 5 then
  // 3.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    fb_->DeleteField(*it);
    DeleteRef(*it);
    ++deleted;
    prj_->RefsOnFieldDeleted(fb_, *it, false);
  }
  // The normal path does the guard's work itself and adds FieldsChanged before resolving.
  settle.Release();
  fb_->SetNRefs(old - deleted);
  fb_->RenumberFields();
  FieldsChanged();
  prj_->InitRefs();
  Changed();
  return {};
}

EditResult TDataFieldEditor::MoveField(int field, int delta) {
  const int other = field + delta;
  // Both places must be non-fixed fields in range; e.g. with 3 fixed fields, moving field 4 by -1
  // is refused.
  if (!EditMode() || field <= FixedFields() || other <= FixedFields() || other > FieldCount() ||
      field > FieldCount())
    return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  ExchangeFields(field, other);
  FieldsChanged();
  prj_->InitRefs();
  Changed();
  return {};
}

bool TDataFieldEditor::TargetOf(uint32_t ref, int& type, std::string& name, std::string& comment) const {
  // Outputs are cleared first, so a false answer leaves them empty or 0.
  type = 0;
  name.clear();
  comment.clear();
  const int field = kolt::RefField(ref);
  if (field == 0) return false;
  kolt::TFB* target = dev_->GetFBByRef(ref);
  if (!target) return false;
  if (const kolt::TFieldInfoFull* d = target->FieldInfoByIndex(field)) {
    type = d->DataType;
    name = d->Name;
    comment = d->Comment;
    return true;
  }
  // A board's channel beyond its own fields: valid when the board answers for it.
  type = target->FieldType(field);
  return type > 0;
}

EditResult TDataFieldEditor::AssignRef(uint32_t old, int field, int n) {
  if (field <= FixedFields() || field > FieldCount() || n < 1 || size_t(n) > fb_->Refs.size())
    return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  // Slot n already holds the new reference written by EditRef; a rejected one is put back to old.
  const uint32_t r = fb_->Refs[size_t(n - 1)];
  const bool designing = kolt::AccessLevel.load() == 4;
  kolt::TFieldInfoFull& d = fb_->Infos[size_t(field - 1)];
  int type = 0;
  std::string name, comment;
  // An unbound slot skips the checks and only notifies the project.
  if (kolt::RefField(r) != 0) {
    // In the designer any type is accepted and adopted; otherwise the target's type must equal the
    // field's.
    const bool valid = TargetOf(r, type, name, comment) && (designing || type == d.DataType);
    if (!valid) {
      fb_->Refs[size_t(n - 1)] = old;
      return EditResult::Refused("Неверная ссылка или не того типа");
    }
    if (designing && CellEditable(field, colName)) {
      int oldType = 0;
      std::string oldName, oldComment;
      TargetOf(old, oldType, oldName, oldComment);
      // Name and comment follow the new target only while they are still the defaults or still
      // equal the old target's, so text the user typed is kept.
      if (d.Name.compare(0, 4, "Fiel") == 0 || (!oldName.empty() && d.Name == oldName)) d.Name = name;
      if (d.Comment.compare(0, 8, "Поле") == 0 || (!oldComment.empty() && d.Comment == oldComment))
        d.Comment = comment;
      if (type >= 0 && type <= kolt::dtBlock) fb_->SetFieldType(field, uint8_t(type));
    }
  }
  prj_->RefChanged(fb_, n);
  return {};
}

EditResult TDataFieldEditor::SetFieldRef(uint32_t old, int field, int n) {
  // An out-of-range slot or an unchanged reference is a success with no work.
  if (n < 1 || size_t(n) > fb_->Refs.size() || fb_->Refs[size_t(n - 1)] == old) return {};
  prj_->BeginUpdate();
  EditResult res;
  {
    // EndUpdate runs even if AssignRef throws; Changed fires only on success.
    vante::ScopeExit end([this] { prj_->EndUpdate(); });
    res = AssignRef(old, field, n);
  }
  if (res.ok) Changed();
  return res;
}

EditResult TDataFieldEditor::EditRef(int field, uint32_t ref) {
  const int n = RefOfField(field);
  if (!RefsShown() || n < 1 || size_t(n) > fb_->Refs.size() || !CellEditable(field, colRef))
    return EditResult::Refused("");
  uint32_t old;
  {
    kolt::ProjectLockGuard lock;
    old = fb_->Refs[size_t(n - 1)];
    fb_->Refs[size_t(n - 1)] = ref;
  }
  return SetFieldRef(old, field, n);
}

bool TDataFieldEditor::FieldBound(int field) const {
  if (!RefsShown()) return false;
  const int n = RefOfField(field);
  return n >= 1 && size_t(n) <= fb_->Refs.size() && kolt::RefField(fb_->Refs[size_t(n - 1)]) != 0;
}

bool TDataFieldEditor::CellEditable(int field, int column) const {
  if (field <= FixedFields() || field > FieldCount()) return false;
  // Value cells are open for every non-fixed field in range, even outside edit mode; the type is
  // locked while the field is bound.
  if (column == colValue) return true;  // the value cells keep their own rules
  if (!EditMode()) return false;
  if (column == colType) return !FieldBound(field);
  if (column == colRef) return RefsShown();
  return true;
}

EditResult TDataFieldEditor::SetName(int field, const std::string& text) {
  if (!CellEditable(field, colName)) return EditResult::Refused("");
  const auto b = text.find_first_not_of(" \t");
  // Spaces and tabs are trimmed at both ends, e.g. " ab\t" gives "ab"; an inner space, as in "a
  // b", refuses, and an all-blank text gives an empty name.
  const std::string name = b == std::string::npos ? "" : text.substr(b, text.find_last_not_of(" \t") - b + 1);
  if (name.find(' ') != std::string::npos)
    return EditResult::Refused("В имени поля не могут быть пробелы!", false);
  kolt::ProjectLockGuard lock;
  fb_->Infos[size_t(field - 1)].Name = name;
  Changed();
  return {};
}

EditResult TDataFieldEditor::SetComment(int field, const std::string& text) {
  if (!CellEditable(field, colComment)) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  fb_->Infos[size_t(field - 1)].Comment = text;
  Changed();
  return {};
}

EditResult TDataFieldEditor::SetType(int field, uint8_t type) {
  if (!CellEditable(field, colType) || type > kolt::dtBlock) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  fb_->SetFieldType(field, type);
  Changed();
  return {};
}

EditResult TDataFieldEditor::SetAccess(int field, uint8_t kind) {
  if (!CellEditable(field, colAccess) || kind >= kolt::kAccessKindCount) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  fb_->SetFieldAccessKind(field, kind);
  Changed();
  return {};
}

uint32_t TDataFieldEditor::RefTo(kolt::TFB* src, int field) const {
  // Same device: the reference is packed from aggregate and block index; otherwise from the global
  // id.
  if (src->DevIndex == fb_->DevIndex) return kolt::PackRef(src->AgrIndex, src->FBIndex, uint32_t(field));
  return kolt::PackRef(kolt::kRefByGlobalId, src->GlobalId, uint32_t(field));
}

bool TDataFieldEditor::AddField(int after, const std::string& name, const std::string& comment, uint8_t type,
                                uint8_t access, EditResult& refusal) {
  // This limit is one below the kMaxDataFields limit InsertField checks, and the new field's
  // reference number may not pass 254.
  if (FieldCount() + 1 > std::min(fb_->MaxFields(), calc::kMaxDataFields - 1)) {
    refusal = EditResult::Refused("Слишком много полей", false);
    return false;
  }
  if (RefsShown() && RefOfField(FieldCount() + 1) > 254) {
    refusal = EditResult::Refused("Слишком много ссылок", false);
    return false;
  }
  const EditResult r = InsertField(after + 1);
  if (!r.ok) {
    refusal = r;
    return false;
  }
  kolt::ProjectLockGuard lock;
  // InsertField put the new field at after+1, which is index after in Infos.
  kolt::TFieldInfoFull& d = fb_->Infos[size_t(after)];
  d.Name = name;
  d.Comment = comment;
  fb_->SetFieldType(after + 1, type);
  fb_->SetFieldAccessKind(after + 1, access);
  return true;
}

EditResult TDataFieldEditor::AddFieldsOf(kolt::TFB* src, const std::vector<uint8_t>& kinds, int after) {
  if (!EditMode() || !src) return EditResult::Refused("");
  if (kinds.empty()) return EditResult::Refused("");
  // Fields go after the fixed ones and at most at the end; each added field follows the previous
  // one, keeping the source's order.
  after = std::clamp(after, FixedFields(), FieldCount());
  std::string skipped;
  for (int i = 1; i <= src->NFields; ++i) {
    const kolt::TFieldInfoFull* d = src->FieldInfoByIndex(i);
    if (!d || std::find(kinds.begin(), kinds.end(), d->AccessKind) == kinds.end()) continue;
    const uint32_t ref = RefTo(src, i);
    bool present = false;
    // A source field is skipped when a field already has its name or, with references shown, its
    // slot already points at it.
    for (int f = 1; f <= FieldCount() && !present; ++f)
      present = fb_->Infos[size_t(f - 1)].Name == d->Name ||
                (RefsShown() && RefOfField(f) >= 1 && size_t(RefOfField(f)) <= fb_->Refs.size() &&
                 fb_->Refs[size_t(RefOfField(f) - 1)] == ref);
    if (present) {
      skipped += (skipped.empty() ? "" : ", ") + d->Name;
      continue;
    }
    EditResult refusal;
    if (!AddField(after, d->Name, d->Comment, d->DataType, d->AccessKind, refusal)) return refusal;
    ++after;
    if (RefsShown()) {
      kolt::ProjectLockGuard lock;
      fb_->Refs[size_t(RefOfField(after) - 1)] = ref;
      prj_->RefChanged(fb_, RefOfField(after));
    }
  }
  // The refusal lists what was skipped, while the other fields stay added.
  if (!skipped.empty())
    return EditResult::Refused(
        kolt::FormatText("Поля %s ФБ %s не добавлены потому, что ссылки на них или "
                         "одноименные поля уже присутствуют в списке.",
                         skipped.c_str(), src->Name.c_str()));
  return {};
}

EditResult TDataFieldEditor::AddRefsOf(kolt::TFB* src, bool ioOnly, int after) {
  if (!EditMode() || !src || !RefsShown()) return EditResult::Refused("");
  after = std::clamp(after, FixedFields(), FieldCount());
  std::string skipped;
  const bool middleBlock = (src->Flags & 1) != 0;
  for (int r = 1; r <= src->RefCount() && size_t(r) <= src->Refs.size(); ++r) {
    const kolt::TRefInfo* ri = src->RefInfoByIndex(r);
    if (!ri || ri->ReqKind == 11) continue;  // "Неиспользуемая"
    // Unused request kind 11 is skipped; with ioOnly only kinds 2-5 count, otherwise any kind that
    // has a field type.
    if (ioOnly ? (ri->Kind < 2 || ri->Kind > 5) : TypeOfRefKind(ri->Kind) == 0) continue;
    const std::string refName = ri->Name.empty() ? std::to_string(r) : ri->Name;
    const std::string name = src->Name + "_" + refName;
    bool present = false;
    for (int f = 1; f <= FieldCount() && !present; ++f) present = fb_->Infos[size_t(f - 1)].Name == name;
    if (present) {
      skipped += (skipped.empty() ? "" : ", ") + refName;
      continue;
    }
    uint8_t access = Writable(ri->ReqKind) ? kWorkRW : kComputed;
    // Source flag bit 0 or a middle-only request turns the working kinds into directive value or
    // status.
    if (MiddleOnly(ri->ReqKind) || middleBlock) access = Writable(ri->ReqKind) ? kDirectiveValue : kStatus;
    EditResult refusal;
    if (!AddField(after, name, src->Name + " " + ri->Comment, TypeOfRefKind(ri->Kind), access, refusal))
      return refusal;
    ++after;
    kolt::ProjectLockGuard lock;
    // The new field stands for what the reference pointed to; the reference now reads the new field.
    fb_->Refs[size_t(RefOfField(after) - 1)] = src->Refs[size_t(r - 1)];
    src->Refs[size_t(r - 1)] = RefTo(fb_, after);
    prj_->RefChanged(fb_, RefOfField(after));
    prj_->RefChanged(src, r);
  }
  if (!skipped.empty())
    return EditResult::Refused(kolt::FormatText(
        "Ссылки %s ФБ %s не добавлены потому, что одноименные поля уже присутствуют в списке.",
        skipped.c_str(), src->Name.c_str()));
  return {};
}

int TDataFieldEditor::BindBoard(kolt::TFB* board) {
  auto* b = dynamic_cast<kolt::TFBIOBoard*>(board);
  if (!EditMode() || !RefsShown() || !b) return 0;
  kolt::ProjectLockGuard lock;
  const int channels = b->Channels;
  // 1. Channels some reference of the project already reads.
  std::vector<bool> used(size_t(channels) + 1, false);
  prj_->ForEachObject([&](kolt::TFB* fb) {
    kolt::TDevice* dev = fb->MyDevice();
    if (!dev) return;
    for (size_t r = 0; r < fb->Refs.size(); ++r) {
      const uint32_t ref = fb->Refs[r];
      const int field = kolt::RefField(ref);
      // Only field numbers above 255 minus the channel count can be channels, e.g. 240-255 for 16
      // channels.
      if (field == 0 || field <= 255 - channels) continue;
      if (dev->GetFBByRef(ref) != b) continue;
      used[kolt::ChannelOfField(field)] = true;
    }
  });
  // 2. Output boards take kinds that may change while running, input boards the others.
  const bool output = b->SubType == 2 || b->SubType == 4 || b->SubType == 6;
  int row = FixedFields() + 1, bound = 0;
  // Each free channel takes the first unbound field from row on with the same type and live state;
  // row then moves past it, so fields are bound in order, and the first channel without a fit ends
  // binding.
  for (int k = 1; k <= channels; ++k) {
    if (used[size_t(k)]) continue;
    const uint8_t type = b->ChannelType(k);
    int f = row;
    for (; f <= FieldCount(); ++f) {
      const kolt::TFieldInfoFull& d = fb_->Infos[size_t(f - 1)];
      const bool live =
          (kolt::AccessKindFlags(d.AccessKind) & (kolt::akChangedByUpper | kolt::akChangedByAny)) != 0;
      const int n = RefOfField(f);
      if (n >= 1 && size_t(n) <= fb_->Refs.size() && kolt::RefField(fb_->Refs[size_t(n - 1)]) == 0 &&
          d.DataType == type && live == output)
        break;
    }
    if (f > FieldCount()) break;  // no field fits: binding stops
    const int n = RefOfField(f);
    fb_->Refs[size_t(n - 1)] = RefTo(b, kolt::ChannelOfField(k));
    prj_->RefChanged(fb_, n);
    ++bound;
    row = f + 1;
  }
  if (bound) Changed();
  return bound;
}

// --- data calculators --------------------------------------------------------------------------------

const char* const TDataSCVEditor::kParamKindNames[6] = {"Нет",      "Вход",   "Выход",
                                                        "Вход-вых", "Ссылка", "Результат"};

bool TDataSCVEditor::IsProcedure() const { return fb_->SubType == calc::kDataProcSub; }
bool TDataSCVEditor::IsTemplate() const { return fb_->SubType == calc::kTemplateSub; }
bool TDataSCVEditor::IsInstance() const { return fb_->SubType == calc::kInstanceSub; }
bool TDataSCVEditor::IsDeclaration() const { return fb_->SubType == calc::kDeclarationSub; }
// Templates and instances hide field 1, and CellEditable refuses fields before the first shown
// one.
int TDataSCVEditor::FirstShownField() const { return IsTemplate() || IsInstance() ? 2 : 1; }

std::pair<const char*, const char*> TDataSCVEditor::ParamFlagNames() const {
  if (IsDeclaration()) return {"Внутреннее поле", "Внешняя ссылка"};
  return {"Шаблон", "Экземпляр"};
}

bool TDataSCVEditor::EditMode() const {
  if (!TDataFieldEditor::EditMode()) return false;
  // A declaration is editable only inside a library project.
  return !IsDeclaration() || prj_->IsLibraryProject();
}

bool TDataSCVEditor::StructureEditable() const { return EditMode() && !IsInstance(); }

void TDataSCVEditor::InsertRef(int field) {
  TDataFieldEditor::InsertRef(field);
  if (IsTemplate()) {
    // The instances have grown with the template's count: their fields and reference slots open the
    // same gap, and the project's references to them follow.
    for (calc::TDataExample* e : static_cast<calc::TDataClass*>(fb_)->Examples()) {
      // Each instance opens the same gap in its fields and reference slots, and the project's
      // references to it shift.
      if (field <= e->OwnFieldCount - 1) e->InsertField(field);
      if (field <= std::min(e->RefCount(), int(e->Refs.size()))) e->InsertRefSlot(field);
      prj_->RefsOnFieldInserted(e, field, false);
    }
  } else if (IsProcedure()) {
    auto* p = static_cast<calc::TFBDataProc*>(fb_);
    // Kinds is padded with zeros up to the field, gets a zero at its place and is cut to the field
    // count.
    if (p->Kinds.size() < size_t(field - 1)) p->Kinds.resize(size_t(field - 1), '\0');
    p->Kinds.insert(p->Kinds.begin() + (field - 1), '\0');
    if (p->Kinds.size() > size_t(FieldCount())) p->Kinds.resize(size_t(FieldCount()));
  }
}

void TDataSCVEditor::DeleteRef(int field) {
  TDataFieldEditor::DeleteRef(field);
  if (IsTemplate()) {
    for (calc::TDataExample* e : static_cast<calc::TDataClass*>(fb_)->Examples()) {
      if (field <= e->OwnFieldCount) e->DeleteField(field);
      if (field <= std::min(e->RefCount(), int(e->Refs.size()))) e->DeleteRefSlot(field);
      prj_->RefsOnFieldDeleted(e, field, false);
    }
  } else if (IsProcedure()) {
    auto* p = static_cast<calc::TFBDataProc*>(fb_);
    if (size_t(field) <= p->Kinds.size()) p->Kinds.erase(p->Kinds.begin() + (field - 1));
  }
}

void TDataSCVEditor::ExchangeFields(int a, int b) {
  TDataFieldEditor::ExchangeFields(a, b);
  if (IsTemplate()) {
    auto* t = static_cast<calc::TDataClass*>(fb_);
    const bool fa = t->ParamFlag(a), fb = t->ParamFlag(b);
    calc::PutInSet(t->ParamFlags, a, fb);
    calc::PutInSet(t->ParamFlags, b, fa);
    for (calc::TDataExample* e : t->Examples()) {
      // The instance exchanges as a block of its own: its descriptors are its own meanwhile.
      calc::TDataClass* keep = e->Template;
      e->Template = nullptr;
      vante::ScopeExit back([e, keep] { e->Template = keep; });
      TDataFieldEditor sub(e, dev_, prj_);
      sub.TDataFieldEditor::ExchangeFields(a, b);
      const bool ea = e->ParamFlag(a), eb = e->ParamFlag(b);
      calc::PutInSet(e->ParamFlags, a, eb);
      calc::PutInSet(e->ParamFlags, b, ea);
    }
  } else if (IsProcedure()) {
    auto* p = static_cast<calc::TFBDataProc*>(fb_);
    const size_t need = size_t(std::max(a, b));
    // Kinds is padded so both places exist before the swap.
    if (p->Kinds.size() < need) p->Kinds.resize(need, '\0');
    std::swap(p->Kinds[size_t(a - 1)], p->Kinds[size_t(b - 1)]);
  }
}

void TDataSCVEditor::FieldsChanged() {
  // Instances are not compiled; every other kind recompiles after a structural change.
  if (IsInstance()) return;
  calc::ProjectCompiler().CompileFB(fb_);
}

EditResult TDataSCVEditor::SetFieldRef(uint32_t old, int field, int n) {
  if (n < 1 || size_t(n) > fb_->Refs.size() || fb_->Refs[size_t(n - 1)] == old) return {};
  // An instance only tells the project, without the reference checks.
  if (IsInstance()) {
    kolt::ProjectLockGuard lock;
    prj_->RefChanged(fb_, n);
    return {};
  }
  prj_->BeginUpdate();
  EditResult res;
  {
    vante::ScopeExit end([this] { prj_->EndUpdate(); });
    res = AssignRef(old, field, n);
    // A template's non-parameter reference is copied into the same slot of every instance.
    if (res.ok && IsTemplate() && !ParamFlag(field)) {
      kolt::ProjectLockGuard lock;
      for (calc::TDataExample* e : static_cast<calc::TDataClass*>(fb_)->Examples()) {
        e->Refs[size_t(n - 1)] = fb_->Refs[size_t(n - 1)];
        prj_->RefChanged(e, n);
      }
    }
  }
  if (res.ok) Changed();
  return res;
}

bool TDataSCVEditor::CellEditable(int field, int column) const {
  if (field < FirstShownField()) return false;
  if (column == colValue && IsTemplate() && ParamFlag(field)) return false;
  if (column == colRef) {
    if (field <= FixedFields() || field > FieldCount() || !RefsShown()) return false;
    if (IsTemplate() && ParamFlag(field)) return false;
    // An instance's reference may be edited only for parameter fields and only in the designer at
    // access level 4; a declaration outside a library project likewise.
    if (IsInstance())
      return !ParamFlag(field) ? false : kolt::ProgramKind.load() == 1 && kolt::AccessLevel.load() == 4;
    if (IsDeclaration() && !prj_->IsLibraryProject())
      return ParamFlag(field) && kolt::ProgramKind.load() == 1 && kolt::AccessLevel.load() == 4;
    return TDataFieldEditor::CellEditable(field, column);
  }
  // Apart from value cells, an instance refuses every column.
  if (IsInstance() && column != colValue) return false;  // an instance takes its fields from its template
  if (column == colParamKind) return IsProcedure() && field > FixedFields() && EditMode();
  if (column == colExtParams)
    return !IsProcedure() && !IsInstance() && field > FixedFields() && EditMode() &&
           fb_->SubType >= calc::kTemplateSub;
  return TDataFieldEditor::CellEditable(field, column);
}

uint8_t TDataSCVEditor::ParamKind(int field) const {
  // 0 for any block that is not a procedure.
  return IsProcedure() ? static_cast<calc::TFBDataProc*>(fb_)->Kind(field) : 0;
}

EditResult TDataSCVEditor::SetParamKind(int field, uint8_t kind) {
  // Kinds 0-5 match the six kParamKindNames entries; Kinds is padded to reach the field.
  if (!CellEditable(field, colParamKind) || kind > 5) return EditResult::Refused("");
  kolt::ProjectLockGuard lock;
  auto* p = static_cast<calc::TFBDataProc*>(fb_);
  if (p->Kinds.size() < size_t(field)) p->Kinds.resize(size_t(field), '\0');
  p->Kinds[size_t(field - 1)] = char(kind);
  Changed();
  return {};
}

bool TDataSCVEditor::ParamFlag(int field) const {
  // Only subtypes from template to declaration carry parameter flags; others read false.
  return fb_->SubType >= calc::kTemplateSub && fb_->SubType <= calc::kDeclarationSub &&
         static_cast<calc::TFBParamDataCalc*>(fb_)->ParamFlag(field);
}

EditResult TDataSCVEditor::SetParamFlag(int field, bool set) {
  if (!CellEditable(field, colExtParams)) return EditResult::Refused("");
  // An unchanged flag is a success with no work; a template copies the new flag to every instance
  // and notifies at the field's reference, within one project update.
  if (ParamFlag(field) == set) return {};
  auto* p = static_cast<calc::TFBParamDataCalc*>(fb_);
  kolt::ProjectLockGuard lock;
  p->SetParamFlag(field, set);
  if (IsTemplate()) {
    prj_->BeginUpdate();
    vante::ScopeExit end([this] { prj_->EndUpdate(); });
    const int n = RefOfField(field);
    for (calc::TDataExample* e : static_cast<calc::TDataClass*>(fb_)->Examples()) {
      e->SetParamFlag(field, set);
      prj_->RefChanged(e, n);
    }
  }
  Changed();
  return {};
}

}  // namespace forms
