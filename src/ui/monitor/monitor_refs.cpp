/*
 * Edits a monitor block's Refs list for the table window. Each edit reshapes a copy of the vector
 * and tells the block which 1-based row was inserted, deleted or changed. It then fixes the count
 * with SetRefCount and calls InitRefsPtr so the block resolves its references against the
 * controller again. TFieldAdder batches group additions: its insertion point moves on after each
 * added field, it skips fields whose address a Watch entry already holds, and its destructor
 * resolves once more. The Add* helpers choose which fields of dispatchers, boards or referenced
 * blocks go into an adder.
 */
#include "ui/monitor/monitor_refs.h"

#include <algorithm>
#include <functional>

#include "blocks/monitor/fbmon.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvgridconvert.h"
#include "vante/exceptions.h"

namespace monitorui {

using namespace kolt;

// A block in the same controller as dev is addressed locally by aggregate and position. Otherwise,
// or when dev or the project is null, it is addressed through kRefByGlobalId and its GlobalId.
uint32_t MonitorRefTo(TDevice* dev, TFB* fb, int field) {
  TProject* prj = CurrentProject();
  if (dev && prj && prj->GetDevice(fb) == dev) return PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(field));
  return PackRef(kRefByGlobalId, fb->GlobalId, uint32_t(field));
}

void SetRowCount(blocks::TFBGUIMon* mon, TDevice* dev, int n) {
  // The first min(n, size) references are saved before SetRefCount and written back over the start
  // of Refs after it. With 5 references, n = 3 keeps rows 0–2 and n = 7 keeps all five at rows
  // 0–4.
  std::vector<uint32_t> kept(mon->Refs.begin(),
                             mon->Refs.begin() + std::min<ptrdiff_t>(n, ptrdiff_t(mon->Refs.size())));
  mon->SetRefCount(n);
  std::copy(kept.begin(), kept.end(), mon->Refs.begin());
  mon->InitRefsPtr(dev);
}

bool InsertRow(blocks::TFBGUIMon* mon, TDevice* dev, int row) {
  const int count = mon->RefCount();
  if (count >= blocks::kMaxMonitorRefs) return false;
  // A row past the end appends: with 4 references, row 9 becomes 4.
  row = std::clamp(row, 0, count);
  std::vector<uint32_t> refs = mon->Refs;
  refs.insert(refs.begin() + row, 0u);
  // RefInserted gets the 1-based row before the count grows; the edited copy then replaces Refs
  // whole.
  mon->RefInserted(row + 1);
  mon->SetRefCount(count + 1);
  mon->Refs = refs;
  mon->InitRefsPtr(dev);
  return true;
}

void DeleteRows(blocks::TFBGUIMon* mon, TDevice* dev, std::vector<int> rows) {
  const int count = mon->RefCount();
  // Sorted and deduplicated so each row is deleted once; the callback runs once per removed row,
  // and removed is how far the count drops.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  int removed = 0;
  props::DeleteRefListItems(mon, rows, [&](int n) {
    mon->RefDeleted(n);
    ++removed;
  });
  // count was read before deleting, so 6 references with 2 rows removed end at 4.
  SetRowCount(mon, dev, count - removed);
}

// insertAt_ starts one past current: current = -1 inserts at row 0, current = 2 at row 3.
TFieldAdder::TFieldAdder(blocks::TFBGUIMon* mon, TDevice* dev, int current)
    : mon_(mon), dev_(dev), insertAt_(current + 1) {}

TFieldAdder::~TFieldAdder() {
  // The catch keeps a failing resolve from leaving the destructor, which also runs while an
  // exception from Add unwinds.
  try {
    mon_->InitRefsPtr(dev_);
  } catch (...) {}
}

void TFieldAdder::Add(TFB* fb, int field) {
  const int type = fb->FieldType(field);
  if (type == dtNone) return;
  const void* addr = fb->FieldByIndex(field);
  // Duplicates are found by the field's address among the resolved Watch entries, not by comparing
  // references, so a field already listed through another form of reference is caught too.
  for (const blocks::TWatchRec& w : mon_->Watch)
    if (w.Value && w.Value == addr) {
      skipped_.push_back(fb->FieldName(field));
      return;
    }
  // The limit is checked only after the duplicate test, so a skipped field never raises.
  if (mon_->RefCount() >= blocks::kMaxMonitorRefs) throw vante::EZul("Слишком много ссылок");
  const int count = mon_->RefCount();
  // Clamped against the current count, so an insertion point past the end appends.
  const int at = std::clamp(insertAt_, 0, count);
  std::vector<uint32_t> refs = mon_->Refs;
  refs.insert(refs.begin() + at, MonitorRefTo(dev_, fb, field));
  mon_->RefInserted(at + 1);
  mon_->SetRefCount(count + 1);
  mon_->Refs = refs;
  // Resolved now, so that the next field of the group sees this one as watched.
  mon_->InitRefsPtr(dev_);
  // The next field goes right after this one, keeping call order: starting at 3, two fields land
  // at rows 3 and 4.
  insertAt_ = at + 1;
  ++added_;
}

void TFieldAdder::AddByKinds(TFB* fb, uint32_t mask) {
  for (int f = 1; f <= fb->NFields; ++f) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(f);
    // Fields are numbered 1 to NFields; a kind of 32 or more has no bit in the mask and is passed
    // over.
    if (d && d->AccessKind < 32 && ((mask >> d->AccessKind) & 1)) Add(fb, f);
  }
}

// Bit k goes into alarms or states when AccessKindFlags(k) carries akAlarms or akStates; a kind
// carrying both lands in both masks.
KindMasks AccessKindMasks() {
  KindMasks m;
  for (int k = 0; k < kAccessKindCount; ++k) {
    const uint32_t flags = AccessKindFlags(k);
    if (flags & akAlarms) m.alarms |= 1u << k;
    if (flags & akStates) m.states |= 1u << k;
  }
  m.both = m.alarms | m.states;
  return m;
}

void AddDispatcherFields(TFieldAdder& add, TDevice* dev, TFB* disp) {
  auto* d = dynamic_cast<TFBIODisp*>(disp);
  ZUL_ASSERT_MSG(d != nullptr && disp->BaseType == catIoDispatcher, "Выбран не диспетчер УСО");
  const KindMasks m = AccessKindMasks();
  add.AddByKinds(d, m.both);
  // The block named by a type-1 dispatcher's first reference is skipped when it is the dispatcher
  // itself, already added above.
  if (d->SubType == 1 && d->RefCount() >= 1 && dev)
    if (TFB* first = dev->GetFBByRef(d->Ref(1)); first && first != d) add.AddByKinds(first, m.both);
  // Null board entries are skipped, and boards contribute alarm kinds only.
  const size_t boards = std::min<size_t>(d->Boards.size(), 512);
  for (size_t i = 0; i < boards; ++i)
    if (d->Boards[i]) add.AddByKinds(d->Boards[i], m.alarms);
}

void AddBoardChannels(TFieldAdder& add, TFB* board) {
  auto* b = dynamic_cast<TFBIOBoard*>(board);
  ZUL_ASSERT_MSG(b != nullptr && board->BaseType == catIoBoard, "Выбрана не плата УСО");
  // Channels 1, 2 and 3 are fields 255, 254 and 253, added in that order.
  for (int k = 1; k <= b->Channels; ++k) add.Add(b, 256 - k);
}

void AddRefTargets(TFieldAdder& add, blocks::TFBGUIMon* mon, TDevice* dev, TFB* fb) {
  // References are resolved in fb's own controller when the project knows it, else in dev; with
  // neither, nothing is added.
  TDevice* own = dev;
  if (TProject* prj = CurrentProject())
    if (TDevice* d = prj->GetDevice(fb)) own = d;
  if (!own) return;
  const int n = fb->RefCount();
  for (int i = 1; i <= n; ++i) {
    const uint32_t r = fb->Ref(i);
    const int field = RefField(r);
    // Field 0 names a whole block, which has nothing to watch.
    if (field == 0) continue;
    TFB* target = own->GetFBByRef(r);
    if (!target) continue;
    const bool listed = std::any_of(mon->Refs.begin(), mon->Refs.end(), [r](uint32_t l) {
      return RefAgr(l) == RefAgr(r) && RefPos(l) == RefPos(r) && RefField(l) == RefField(r);
    });
    if (!listed) add.Add(target, field);
  }
}

void ChangeRef(blocks::TFBGUIMon* mon, TDevice* dev, int row, uint32_t ref) {
  // Rows outside the list are ignored; the block and project take the row 1-based.
  if (row < 0 || row >= mon->RefCount()) return;
  mon->Refs[size_t(row)] = ref;
  mon->RefChanged(row + 1);
  mon->InitRefsPtr(dev);
  if (TProject* prj = CurrentProject()) prj->MarkRefChanged(mon, row + 1);
}

bool HasValueTable(TDevice* dev, uint32_t ref) {
  // A zero reference is an empty row.
  if (!dev || ref == 0) return false;
  const TFieldInfoFull* d = dev->GetRefFieldInfo(ref);
  return d && (d->DataType == dtBoolean || d->DataType == dtByte || d->DataType == dtInteger);
}

std::string SkippedFieldsText(const std::vector<std::string>& names, TFB* fb, bool channels) {
  if (names.empty()) return {};
  std::string list;
  // Joins the names as "a, b, c".
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return std::string(channels ? "Каналы " : "Поля ") + list + " ФБ " + DescribeFB(fb) +
         " не добавлены потому, что они уже присутствуют в списке.";
}

}  // namespace monitorui
