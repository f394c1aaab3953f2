/*
 * Implements the data container block, whose engineer-defined fields each have a descriptor in
 * Infos, a 32-bit cell in Values and a reference slot of the same number that can make the field
 * stand for another block's field. SetNRefs is the one place the own field count changes: it
 * resizes cells, descriptors and field states together, keeps lent virtual fields numbered behind
 * the own ones and marks the project's references dirty. Resolved references live in a
 * block-memory table whose entry 0 stays zero, and Targets points one entry past it. Comutate and
 * UnComutate rewrite other blocks' references between the fields the container stands for and its
 * own fields. DetectChanges compares watched fields bytewise against shadow cells, which are
 * prepared lazily after each ResetWatch, and raises the block's change flags. SaveTypeData and
 * LoadTypeData write and read a length-prefixed definition record.
 */
#include "calc/blocks/data_container.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace calc {

using kolt::TFB;

namespace {

// First byte of every stored definition record; LoadTypeData refuses a record that starts with any
// other byte.
constexpr uint8_t kTypeDataMark = 255;
constexpr uint8_t kFormat = 251;         // the format this writer writes
constexpr uint8_t kOldestFormat = 250;   // a first byte up to this is already field data
constexpr uint8_t kCheckedFormat = 253;  // from here the stored reference count is compared
// Access-kind flags of the fields that DetectChanges watches; each flag maps to one change flag of
// the block.
constexpr uint32_t kWatchedChannels =
    kolt::akSetpointChannel | kolt::akCommandChannel | kolt::akDirectiveValueChannel;

// A nested text call on the same thread gives an empty text (a container standing for a container).
thread_local int tTextDepth = 0;

// Counts nested text calls for the lifetime of one object, so FieldValueText and FieldCommandText
// return an empty text when re-entered on the same thread. The destructor lowers the count on
// every exit, an exception included.
class TextGuard {
public:
  TextGuard() { ++tTextDepth; }
  ~TextGuard() { --tTextDepth; }
  TextGuard(const TextGuard&) = delete;
  TextGuard& operator=(const TextGuard&) = delete;
};

// Bytes ≤ 0x20 go at both ends.
std::string Trimmed(const std::string& s) {
  // Example: "  ab\n" gives "ab". An all-blank string gives an empty one, which LoadTypeData then
  // replaces with the default name or comment.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 0x20) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// Texts and numbers of a file that this block cannot hold fail its load, reported.
[[noreturn]] void BadTypeData(const std::string& what) {
  throw vante::EZul("Неверное описание полей контейнера данных: " + what);
}

// Every controller (contiguous from 1), each aggregate slot that holds one and each aggregate's blocks:
// fn(block, its controller, reference number) for each of the block's references.
void ForEachReferrer(kolt::TProject& prj, TFB* except,
                     const std::function<void(TFB*, kolt::TDevice*, int)>& fn) {
  // Skips a null block and the excepted block. It visits references only up to the smaller of
  // RefCount and the Refs array, so a short array is never indexed past its end; references are
  // numbered from 1.
  auto refs = [&](TFB* fb, kolt::TDevice* dev) {
    if (!fb || fb == except) return;
    const int n = std::min(fb->RefCount(), int(fb->Refs.size()));
    for (int r = 1; r <= n; ++r) fn(fb, dev, r);
  };
  // Controllers are taken from slot 1 up to the first empty slot, while empty aggregate slots are
  // skipped one by one. The controller and each aggregate are blocks with references of their own
  // and are visited before the blocks they hold.
  for (int d = 1; d <= kolt::kMaxDevices && prj.Devices[d]; ++d) {
    kolt::TDevice* dev = prj.Devices[d];
    refs(dev, dev);
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      refs(agr, dev);
      for (int p = 1; p <= agr->Count(); ++p) refs(agr->FBAt(p), dev);
    }
  }
}

// A reference from a block on controller `from` to field `field` of `target`: local on the same
// controller, by GlobalId otherwise.
uint32_t RefFrom(int from, TFB* target, int field) {
  // Example: a holder on controller 2 referring to field 4 of a container on controller 3 gets
  // PackRef(kRefByGlobalId, GlobalId, 4). On the same controller the reference packs aggregate and
  // position, or position 0 when the target is the controller itself.
  if (target->DevIndex == from) {
    if (target->AgrIndex == kolt::kRefDevice) return kolt::PackRef(kolt::kRefDevice, 0, uint32_t(field));
    return kolt::PackRef(target->AgrIndex, target->FBIndex, uint32_t(field));
  }
  return kolt::PackRef(kolt::kRefByGlobalId, target->GlobalId, uint32_t(field));
}

}  // namespace

// Example: it's becomes 'it''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

uint8_t RefKindOfDataType(int type) {
  // Data types from boolean to string map to 5 + type, so type 3 gives 8; a block gives 1, and any
  // other type gives 15.
  if (type >= kolt::dtBoolean && type <= kolt::dtString) return uint8_t(5 + type);
  if (type == kolt::dtBlock) return 1;
  return 15;
}

// Marks the block as complex; PrepareWatch asserts that flag.
TFBData::TFBData(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catData;
  SubType = kDataContainerSub;
  Flags |= kolt::fbComplex;
}

// String cells hold handles that are released before the block memory goes. The loop also stops at
// the size of Infos, so it never reads a descriptor that was never built. Targets is nulled
// together with table_ because it points into it. A container shared in its device leaves the
// device's global data list.
TFBData::~TFBData() {
  // Done: the fields go, then the block.
  for (int i = 1; i <= OwnFieldCount && size_t(i) <= Infos.size(); ++i)
    if (Infos[size_t(i - 1)].DataType == kolt::dtString) kolt::StrClear(Values[i - 1]);
  platform::BlockFree(Values);
  platform::BlockFree(table_);
  Values = nullptr;
  Targets = table_ = nullptr;
  if (SharedInDevice) {
    if (kolt::TDevice* dev = MyDevice()) std::erase(dev->GlobalDataList, this);
  }
}

// --- fields ------------------------------------------------------------------------------------------

void* TFBData::FieldByIndex(int i) {
  // Own fields are 1 to OwnFieldCount and address their cell; higher numbers, the lent virtual
  // fields, and anything out of range go to the base class.
  if (i >= 1 && i <= OwnFieldCount) return &Values[i - 1];
  return TFB::FieldByIndex(i);
}

kolt::TFieldInfoFull* TFBData::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= OwnFieldCount) return &Infos[size_t(i - 1)];
  return TFB::FieldInfoByIndex(i);
}

// The order matters. Cells above n are cleared while their types are still known, descendants hear
// of the new count before anything moves, and the watch is reset before the arrays move. Field
// states hold own fields first and virtual fields after them. Example: with 3 own and 2 virtual
// fields, n = 5 raises NFields from 5 to 7, inserts two states at index 3 and renumbers the
// virtual fields as 6 and 7.
void TFBData::SetNRefs(int n) {
  ZUL_ASSERT_MSG(n >= 0 && n <= kMaxDataFields, "Слишком много полей");
  // The type's own limit is checked before any state changes, so a refused count leaves the block
  // as it was.
  if (n > MaxFields()) throw vante::ERangeError(kolt::FormatText("Больше %d полей", MaxFields()));
  const int old = OwnFieldCount;
  ZUL_ASSERT(int(Infos.size()) == old);
  // Lent virtual fields stay behind the own ones: all must fit the byte-wide count.
  if (int(NFields) - old + n > kMaxDataFields) throw vante::ERangeError();
  for (int i = n + 1; i <= old; ++i) ClearField(i);
  FieldCountChanged(n);
  ResetWatch();
  if (n != old) {
    void* p = Values;
    kolt::ReallocArray(uint16_t(old), uint16_t(n), p, 4);
    Values = static_cast<uint32_t*>(p);
    Infos.resize(size_t(n));
    // Only the new descriptors get their field number; the kept ones keep theirs.
    for (int i = old + 1; i <= n; ++i) Infos[size_t(i - 1)].FldInd = uint8_t(i);
    const bool fresh = FieldStates.empty();
    // The first sizing makes states for all fields, virtual ones included. Later sizings insert or
    // erase at position old, so the states of the virtual fields keep following the own ones.
    if (fresh)
      FieldStates.resize(size_t(NFields - old + n));
    else if (n > old)
      FieldStates.insert(FieldStates.begin() + old, size_t(n - old), kolt::TFieldState{});
    else
      FieldStates.erase(FieldStates.begin() + n, FieldStates.begin() + old);
    NFields = uint8_t(NFields - old + n);
    OwnFieldCount = uint8_t(n);
    // The first sizing initialises every state; a later one initialises only the added own fields.
    for (int i = fresh ? 1 : old + 1; i <= (fresh ? int(NFields) : n); ++i) InitFieldState(i);
    for (size_t k = 0; k < VirtFields.size(); ++k) VirtFields[k].Info.FldInd = uint8_t(n + 1 + k);
    // The cells moved: every address resolved to them, and every image linked with one, is renewed.
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->RefsDirty = 1;
  }
  // The virtual fields' references are rebuilt even when the count did not change.
  InitVirtualFieldRefs();
}

// The cell is treated by its descriptor's current type, so a type change must clear the cell
// before the descriptor changes, as SetFieldType does.
void TFBData::ClearField(int i) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  if (Infos[size_t(i - 1)].DataType == kolt::dtString)
    kolt::StrClear(Values[i - 1]);
  else
    Values[i - 1] = 0;
}

void TFBData::SetFieldType(int i, uint8_t type) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  ZUL_ASSERT(type <= kolt::dtBlock);
  // An unchanged type keeps the value. Otherwise the cell is cleared under the old type so that a
  // string handle is never read as a number, and the watch is rebuilt because the compared size
  // may change.
  if (Infos[size_t(i - 1)].DataType == type) return;
  ClearField(i);
  Infos[size_t(i - 1)].DataType = type;
  ResetWatch();
}

// Example: with 4 fields, deleting field 2 moves 3 to 2 and 4 to 3 and empties slot 4. Descriptors
// carry their old FldInd with them until RenumberFields runs. States move only when the state
// vector covers every own field.
void TFBData::DeleteField(int n) {
  const int count = OwnFieldCount;
  ZUL_ASSERT(n >= 1 && n <= count);
  ClearField(n);
  const bool states = FieldStates.size() >= size_t(count);
  for (int i = n; i < count; ++i) {
    Infos[size_t(i - 1)] = Infos[size_t(i)];
    Values[i - 1] = Values[i];
    if (states) FieldStates[size_t(i - 1)] = FieldStates[size_t(i)];
  }
  Infos[size_t(count - 1)] = kolt::TFieldInfoFull{};
  Values[count - 1] = 0;
  ResetWatch();
}

void TFBData::InsertField(int n) {
  const int count = OwnFieldCount;
  ZUL_ASSERT(n >= 1 && n <= count);
  const bool states = FieldStates.size() >= size_t(count);
  // Copies from the top down, so no entry is overwritten before it is moved. Field n is then
  // emptied without ClearField, because its former string handle now belongs to field n + 1.
  for (int i = count; i > n; --i) {
    Infos[size_t(i - 1)] = Infos[size_t(i - 2)];
    Values[i - 1] = Values[i - 2];
    if (states) FieldStates[size_t(i - 1)] = FieldStates[size_t(i - 2)];
  }
  Infos[size_t(n - 1)] = kolt::TFieldInfoFull{};
  Values[n - 1] = 0;
  if (states) FieldStates[size_t(n - 1)] = kolt::TFieldState{};
  ResetWatch();
}

void TFBData::RenumberFields() {
  for (size_t k = 0; k < Infos.size(); ++k) Infos[k].FldInd = uint8_t(k + 1);
}

int TFBData::FieldRefIndex(int n) {
  // With both offsets 0 here, field i uses reference i; descendants shift the mapping through the
  // two offsets. The result must still fit a byte.
  const int r = n - FirstFieldOffset() + FirstRefOffset();
  ZUL_ASSERT(r <= 255);
  return r;
}

uint32_t TFBData::FieldRef(int i) {
  const int r = FieldRefIndex(i);
  // Gives 0 when the reference number lies outside the array or above RefCount, so callers treat
  // such a field as having no reference.
  return r >= 1 && size_t(r) <= Refs.size() && r <= RefCount() ? Refs[size_t(r - 1)] : 0;
}

// --- references --------------------------------------------------------------------------------------

void TFBData::ResizeTargets(int n) {
  // Example: n = 3 gives 4 entries with Targets at table_ + 1, so Targets[r - 1] is reference r.
  // Entry 0 is set to zero each time, and Bound drops because every address must be resolved
  // again.
  ZUL_ASSERT(n >= 0 && n <= kMaxDataFields);
  void* p = table_;
  kolt::ReallocArray(tableCount_, uint16_t(n + 1), p, 4);
  table_ = static_cast<uint32_t*>(p);
  tableCount_ = uint16_t(n + 1);
  table_[0] = 0;
  Targets = table_ + 1;
  Bound = 0;
}

void* TFBData::GetRefTarget(int n) {
  // Gives nil for a number out of range, for a reference without a field part and for a block
  // without a controller.
  if (n < 1 || size_t(n) > Refs.size()) return nullptr;
  const uint32_t ref = Refs[size_t(n - 1)];
  if (kolt::RefField(ref) == 0) return nullptr;
  kolt::TDevice* dev = MyDevice();
  if (!dev) return nullptr;
  // A reference that cannot be resolved (a cycle through other containers) is dropped.
  vante::ScopeExit drop([this, n] {
    Refs[size_t(n - 1)] = 0;
    if (Targets && n <= RefCount()) Targets[n - 1] = 0;
  });
  void* target = dev->ResolveRef(ref);
  // Releasing the guard after ResolveRef returns keeps the reference. Only a throwing resolve
  // reaches the clearing code, and the exception still propagates.
  drop.Release();
  return target;
}

void TFBData::InsertRefSlot(int n) {
  // Works within the smaller of RefCount and the array. Inserting drops the last slot's reference,
  // while deleting empties the last slot. Resolved targets move with the references whenever the
  // table exists.
  const int count = std::min(RefCount(), int(Refs.size()));
  ZUL_ASSERT(n >= 1 && n <= count);
  for (int r = count; r > n; --r) {
    Refs[size_t(r - 1)] = Refs[size_t(r - 2)];
    if (Targets) Targets[r - 1] = Targets[r - 2];
  }
  Refs[size_t(n - 1)] = 0;
  if (Targets) Targets[n - 1] = 0;
}

void TFBData::DeleteRefSlot(int n) {
  const int count = std::min(RefCount(), int(Refs.size()));
  ZUL_ASSERT(n >= 1 && n <= count);
  for (int r = n; r < count; ++r) {
    Refs[size_t(r - 1)] = Refs[size_t(r)];
    if (Targets) Targets[r - 1] = Targets[r];
  }
  Refs[size_t(count - 1)] = 0;
  if (Targets) Targets[count - 1] = 0;
}

bool TFBData::ForwardedField(int i, TFB*& block, int& field) {
  // The outputs are reset first, so a false result leaves them at nil and 0.
  block = nullptr;
  field = 0;
  if (i < 1 || i > OwnFieldCount) return false;
  const int r = FieldRefIndex(i);
  const uint32_t ref = FieldRef(i);
  // True only for a resolved, nonzero target with a field part, found as a block that is not this
  // container.
  if (!Targets || r < 1 || Targets[r - 1] == 0 || kolt::RefField(ref) == 0) return false;
  kolt::TDevice* dev = MyDevice();
  TFB* target = dev ? dev->GetFBByRef(ref) : nullptr;
  if (!target || target == this) return false;
  block = target;
  field = kolt::RefField(ref);
  return true;
}

void* TFBData::FieldValueAddr(int i) {
  ZUL_ASSERT(i >= 1 && i <= OwnFieldCount);
  const int r = FieldRefIndex(i);
  // A resolved target is a guest address and is turned into a host pointer. DetectChanges
  // therefore compares a forwarding field where its value actually lives.
  if (Targets && r >= 1 && r <= RefCount() && Targets[r - 1] != 0 && kolt::RefField(FieldRef(i)) != 0)
    return platform::FromGuest(Targets[r - 1]);
  return &Values[i - 1];
}

// Each own field's reference yields a (block, field) pair; a pair shared by several fields binds
// to the lowest field number. Every other block's reference to such a pair is then rewritten to
// the container's field, which leaves the container's own references pointing at the originals.
// Example: fields 2 and 5 both refer to B.7, so a holder referring to B.7 now refers to this
// container's field 2.
void TFBData::Comutate() {
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TDevice* own = MyDevice();
  ZUL_ASSERT(prj != nullptr && own != nullptr);
  struct Binding {
    TFB* block;
    int field, j;
  };
  std::vector<Binding> bindings;
  auto find = [&bindings](TFB* b, int f) -> const Binding* {
    for (const Binding& x : bindings)
      if (x.block == b && x.field == f) return &x;
    return nullptr;
  };
  for (int j = 1; j <= OwnFieldCount; ++j) {
    const uint32_t ref = FieldRef(j);
    if (kolt::RefField(ref) == 0) continue;
    TFB* b = own->GetFBByRef(ref);
    if (b && !find(b, kolt::RefField(ref))) bindings.push_back({b, kolt::RefField(ref), j});  // lowest j
  }
  // With nothing to redirect, no project update is opened; the ScopeExit otherwise closes the
  // update even when a rewrite throws.
  if (bindings.empty()) return;
  prj->BeginUpdate();
  const vante::ScopeExit end([prj] { prj->EndUpdate(); });
  ForEachReferrer(*prj, this, [&](TFB* holder, kolt::TDevice* dev, int r) {
    uint32_t& ref = holder->Refs[size_t(r - 1)];
    if (kolt::RefField(ref) == 0) return;
    const Binding* b = find(dev->GetFBByRef(ref), kolt::RefField(ref));
    if (!b) return;
    const uint32_t to = RefFrom(holder->DevIndex, this, b->j);
    if (to == ref) return;
    ref = to;
    prj->RefChanged(holder, r);
  });
}

// This is the reverse of Comutate: a reference to own field j takes field j's own target. A field
// without a reference or with an unresolved target leaves the holder unchanged.
void TFBData::UnComutate() {
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TDevice* own = MyDevice();
  ZUL_ASSERT(prj != nullptr && own != nullptr);
  prj->BeginUpdate();
  const vante::ScopeExit end([prj] { prj->EndUpdate(); });
  ForEachReferrer(*prj, this, [&](TFB* holder, kolt::TDevice* dev, int r) {
    uint32_t& ref = holder->Refs[size_t(r - 1)];
    const int j = kolt::RefField(ref);
    // Field numbers above the own count belong to virtual fields and are left alone.
    if (j == 0 || j > OwnFieldCount || dev->GetFBByRef(ref) != this) return;
    const uint32_t back = FieldRef(j);
    TFB* b = kolt::RefField(back) ? own->GetFBByRef(back) : nullptr;
    if (!b) return;
    const uint32_t to = RefFrom(holder->DevIndex, b, kolt::RefField(back));
    if (to == ref) return;
    ref = to;
    prj->RefChanged(holder, r);
  });
}

// --- the block's life --------------------------------------------------------------------------------

void TFBData::Initialize() { RefsMismatch = 0; }

// An exception from change detection is reported against this block instead of propagating.
void TFBData::Serve() {
  try {
    DetectChanges();
  } catch (...) {
    kolt::ReportFbException("TFBData.Serve", this);
  }
}

void TFBData::SetFieldValue(int i, const void* value) {
  // Change detection runs right after the write, so the change flag rises without waiting for the
  // next Serve.
  TFB::SetFieldValue(i, value);
  DetectChanges();
}

int TFBData::EditableRefCount() {
  // Otherwise the result is the last own field's reference number; for example, 4 own fields with
  // zero offsets give 4.
  if (kolt::AccessLevel.load() == 4) return -1;
  return FieldRefIndex(OwnFieldCount);
}

// --- change detection --------------------------------------------------------------------------------

void TFBData::ResetWatch() {
  Shadow.clear();
  Watched.fill(0);
  // Ready = 0 makes the next DetectChanges rebuild the watched set and the shadow cells.
  Ready = 0;
}

// count ends up as the number of bits set here, and PrepareWatch sizes Shadow from it.
void TFBData::CollectWatchedFields(FieldSet& set, int& count) {
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
    if (!d || !(kolt::AccessKindFlags(d->AccessKind) & kWatchedChannels)) continue;
    PutInSet(set, i, true);
    ++count;
  }
}

void TFBData::PrepareWatch() {
  Shadow.clear();
  Watched.fill(0);
  // Prepared even when the check below fails: the fault is reported once, not every scan.
  Ready = 1;
  ZUL_ASSERT_MSG(Flags & kolt::fbComplex, "Контейнер данных без признака эффективной связи НУ и СУ");
  int count = 0;
  // A block that runs only on the SU collects no fields, so Shadow stays empty and each scan
  // returns at once.
  if (!kolt::FBRunsOnlyOnSU(this)) CollectWatchedFields(Watched, count);
  Shadow.assign(size_t(count), 0);
}

void TFBData::DetectChanges() {
  if (!Ready) PrepareWatch();
  if (Shadow.empty()) return;
  kolt::TDevice* dev = MyDevice();
  // Watching runs only on a controller that is not on the SU, and only for blocks flagged
  // fbOnlyNU.
  if (!dev || dev->RunsOnSU() || !(Flags & kolt::fbOnlyNU)) return;
  // Shadow entries follow the watched fields in field order, so k advances once per watched field.
  // Shadow starts at zero, so any watched field that is nonzero on the first scan raises its flag.
  size_t k = 0;
  for (int i = 1; i <= OwnFieldCount; ++i) {
    if (!InSet(Watched, i)) continue;
    ZUL_ASSERT(k < Shadow.size());
    const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
    ZUL_ASSERT(d != nullptr);
    // Compared as bytes: a NaN equals itself, -0 differs from +0, a string by its handle.
    const size_t size = size_t(kolt::DataTypeSize(d->DataType));
    const void* now = FieldValueAddr(i);
    if (std::memcmp(now, &Shadow[k], size) != 0) {
      // The new bytes are stored right away, so each change is reported once.
      std::memcpy(&Shadow[k], now, size);
      const uint32_t f = kolt::AccessKindFlags(d->AccessKind);
      // A field with several channel flags raises only the first of setpoint, command and
      // directive value.
      if (f & kolt::akSetpointChannel)
        Flags |= kolt::fbSetpointsChanged;
      else if (f & kolt::akCommandChannel)
        Flags |= kolt::fbCommandsChanged;
      else if (f & kolt::akDirectiveValueChannel)
        Flags |= kolt::fbDirValuesChanged;
      else
        ZUL_ASSERT_MSG(false, ("Поле " + d->Name + " не передаётся с СУ на НУ").c_str());
    }
    ++k;
  }
  ZUL_ASSERT(k == Shadow.size());
}

// --- texts -------------------------------------------------------------------------------------------

uint8_t TFBData::FieldStatus(int i) {
  TFB* b;
  int f;
  // A forwarding field reports the state of the field it stands for, using that block's field
  // number.
  if (ForwardedField(i, b, f)) return b->FieldStatus(f);
  return TFB::FieldStatus(i);
}

std::string TFBData::FieldValueText(int i, const void* value) {
  // Any nested call gets an empty text, not only one that runs through another container.
  if (tTextDepth > 0) return {};
  TextGuard guard;
  TFB* b;
  int f;
  if (ForwardedField(i, b, f)) return b->FieldValueText(f, value);
  return TFB::FieldValueText(i, value);
}

std::string TFBData::FieldCommandText(int i, const void* value) {
  if (tTextDepth > 0) return {};
  TextGuard guard;
  TFB* b;
  int f;
  if (ForwardedField(i, b, f)) return b->FieldCommandText(f, value);
  return TFB::FieldCommandText(i, value);
}

std::string TFBData::ExportLine(int i) {
  const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  // An access kind outside the names table is shown as "?". A line reads: name ('comment')
  // Тип='type' Доступ='access'.
  const char* access = d->AccessKind < kolt::kAccessKindCount ? kolt::kAccessKindNames[d->AccessKind] : "?";
  return kolt::FormatText("%s (%s) Тип=%s Доступ=%s", d->Name.c_str(), Quoted(d->Comment).c_str(),
                          Quoted(kolt::DataTypeName(d->DataType)).c_str(), Quoted(access).c_str());
}

void TFBData::ExportText(int, std::string& text) {
  text.clear();
  // Gives one line per own field; virtual fields are not exported.
  for (int i = 1; i <= OwnFieldCount; ++i) text = kolt::JoinLines(text, ExportLine(i));
}

void TFBData::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  kolt::TDevice* dev = MyDevice();
  ZUL_ASSERT_MSG(dev != nullptr, "Контейнер данных без контроллера");
  // The name clash report comes only from the first container in the device's global list, so it
  // appears once per device.
  if (!dev->GlobalDataList.empty() && dev->GlobalDataList.front() == this) {
    std::string clashes;
    kolt::FormatFieldNameClashes(dev->GlobalDataList, clashes);
    text = kolt::JoinLines(text, clashes);
  }
  if (!kolt::IsForwardingDataType(BaseType, SubType)) return;
  // Only forwarding subtypes are checked, starting after FirstFieldOffset; a field whose data type
  // differs from that of the field it refers to gets a line.
  for (int i = FirstFieldOffset() + 1; i <= OwnFieldCount; ++i) {
    const uint32_t ref = FieldRef(i);
    if (kolt::RefField(ref) == 0) continue;
    TFB* target = dev->GetFBByRef(ref);
    const kolt::TFieldInfoFull* d = FieldInfoByIndex(i);
    if (!target || !d) continue;
    const int theirs = target->FieldType(kolt::RefField(ref));
    if (theirs == d->DataType) continue;
    text =
        kolt::JoinLines(text, kolt::FormatText("В %s поле типа <%s> ссылается на поле типа <%s>",
                                               kolt::DescribeFB(this).c_str(),
                                               kolt::DataTypeName(d->DataType), kolt::DataTypeName(theirs)));
  }
}

// --- stored definitions ------------------------------------------------------------------------------
// 255, a word with the length of the rest, the format 251; in the full record the two visibility
// bytes; unless the stream leaves references out, their count and the references; then per field its
// name and comment (full record), data type and access kind, and its extra data (full record).

void TFBData::SaveTypeData(kolt::TQVStream& s, uint32_t streamFlags) {
  // The word counts the bytes after itself. Example: a stream without the full record but with
  // references, holding 2 references and 3 fields, gives 1 + (1 + 8) + 3 × 2 = 16.
  const bool full = streamFlags & sfFullRecord;
  const bool refs = !(streamFlags & kolt::sfDesignData);  // bit 14: a stream without references
  const int count = RefCount();
  ZUL_ASSERT(count >= 0 && count <= 255 && size_t(count) <= Refs.size());
  // Computed wide: a length the word cannot hold is refused, never wrapped.
  uint32_t length = 1;
  if (full) length += 2;
  if (refs) length += 1 + 4 * uint32_t(count);
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const kolt::TFieldInfoFull& d = Infos[size_t(i - 1)];
    length += 2;
    if (full)
      length +=
          uint32_t(kolt::StringSize(d.Name) + kolt::StringSize(d.Comment)) + uint32_t(FieldExtraSize(i));
  }
  ZUL_ASSERT_MSG(length <= 0xFFFF, "Слишком длинное описание полей контейнера данных");
  s.WriteByte(kTypeDataMark);
  s.WriteWord(uint16_t(length));
  const uint32_t start = s.Position();
  s.WriteByte(kFormat);
  if (full) {
    s.WriteByte(SharedInAgr);
    s.WriteByte(SharedInDevice);
  }
  if (refs) {
    s.WriteByte(uint8_t(count));
    for (int r = 1; r <= count; ++r) s.WriteDword(Refs[size_t(r - 1)]);
  }
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const kolt::TFieldInfoFull& d = Infos[size_t(i - 1)];
    if (full) {
      kolt::WriteString(s, d.Name);
      kolt::WriteString(s, d.Comment);
    }
    s.WriteByte(d.DataType);
    s.WriteByte(d.AccessKind);
    if (full) WriteFieldExtra(s, i);
  }
  // The computed length must equal what was written, so FieldExtraSize has to agree with
  // WriteFieldExtra.
  ZUL_ASSERT(s.Position() - start == length);
}

// Only format 251 in a full record carries the shared bytes, which also register the block in the
// device's list. Only formats from 253 compare the reference count: a mismatch sets RefsMismatch
// and skips the stored references, while older formats adopt the stored count. A failed length
// check throws after the fields have already changed.
void TFBData::LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) {
  const bool full = streamFlags & sfFullRecord;
  const bool refs = !(streamFlags & kolt::sfDesignData);
  const uint8_t mark = s.ReadByteValue();
  if (mark != kTypeDataMark) BadTypeData(kolt::FormatText("первый байт %d", mark));
  const uint16_t length = s.ReadWordValue();
  const uint32_t start = s.Position();
  // A length of 0 is the oldest record of an empty container: not even a format byte follows.
  bool names = false;
  if (length != 0) {
    names = full;
    const uint8_t format = s.ReadByteValue();
    if (format <= kOldestFormat) {
      s.Seek(start);  // no format byte and no references: the byte was the first field's
    } else {
      if (format == kFormat && full) {
        SharedInAgr = s.ReadByteValue();
        SharedInDevice = s.ReadByteValue();
        kolt::UpdateGlobalDataList(this, SharedInDevice != 0);
      }
      if (refs) {
        const int count = s.ReadByteValue();
        if (format >= kCheckedFormat && count != RefCount()) {
          RefsMismatch = 1;
          s.Skip(uint16_t(4 * count));
        } else {
          if (count != RefCount()) SetRefCount(count);
          ZUL_ASSERT(size_t(count) <= Refs.size());
          for (int r = 1; r <= count; ++r) Refs[size_t(r - 1)] = s.ReadDword();
        }
      }
    }
  }
  // With length 0, every field gets type 0, access 0 and the default texts.
  for (int i = 1; i <= OwnFieldCount; ++i) {
    std::string name, comment;
    uint8_t type = 0, access = 0;
    if (length != 0) {
      if (names) {
        name = Trimmed(kolt::ReadString(s));
        comment = Trimmed(kolt::ReadString(s));
      }
      type = s.ReadByteValue();
      access = s.ReadByteValue();
      // A type above dtBlock or an access kind outside the names table fails the load with a
      // report.
      if (type > kolt::dtBlock) BadTypeData(kolt::FormatText("тип данных %d поля %d", type, i));
      if (access >= kolt::kAccessKindCount)
        BadTypeData(kolt::FormatText("тип доступа %d поля %d", access, i));
      if (names) ReadFieldExtra(s, i);
    }
    // A changed type clears the cell under its old type before the descriptor is rewritten.
    SetFieldType(i, type);
    kolt::TFieldInfoFull& d = Infos[size_t(i - 1)];
    // Example: field 3 with an empty or blank name becomes Field3.
    d.Name = name.empty() ? "Field" + std::to_string(i) : name;
    d.Comment = comment.empty() ? "Поле" + std::to_string(i) : comment;
    d.FldInd = uint8_t(i);
    d.AccessKind = access;
  }
  if (s.Position() - start != length)
    BadTypeData(kolt::FormatText("длина %u вместо %u", unsigned(s.Position() - start), unsigned(length)));
  // The watch is rebuilt and every field state starts over, because types and access kinds may
  // have changed.
  ResetWatch();
  InitAllFieldStates();
}

}  // namespace calc
