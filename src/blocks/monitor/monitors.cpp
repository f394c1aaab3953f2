/*
 * Implements the window-bound monitors on top of TFBMon's pass. Each overrides DoServe to obtain
 * or watch its window before running the base pass, and ShowLine to receive each changed value.
 * The list monitor collects text lines in Pending and posts them to its window, and the table
 * monitor posts a row number per change. The archive monitor writes each pass's changes into one
 * record of a TMonitorArchive laid out by archive_layout. Its string slots own handles, and it
 * rebuilds its records when references are inserted or deleted.
 */
#include "blocks/monitor/monitors.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

// --- list monitor ---

TListMonitor::TListMonitor(uint8_t agr, uint16_t pos) : TFBGUIMon(agr, pos) { SubType = kListMonitorSub; }

TListMonitor::~TListMonitor() { Pending.clear(); }

void TListMonitor::HandOver() {
  if (Window == 0 || Pending.empty()) return;
  // Pending is moved into the post, so it is cleared explicitly afterwards; without a window the
  // text waits for one.
  PostMonitorMessage(Window, kMsgMonitorRepaint, 0, std::move(Pending));
  Pending.clear();
  pendingChars_ = 0;
}

void TListMonitor::DoServe() {
  if (Window == 0 && ProgramKind.load(std::memory_order_relaxed) == 1) EnsureWindow(MonitorWindowKind::List);
  TFBMon::DoServe();
  // When the window differs from the one last handed to, a newly made one included, the text
  // collected meanwhile goes to it.
  if (Window != HandedTo) {
    HandOver();
    HandedTo = Window;
  }
}

void TListMonitor::ShowLine(int n, const std::string& name, const std::string& value) {
  std::string line;
  TFB* fb = nullptr;
  TFieldInfoFull* d = nullptr;
  if (n != 0 && n <= RefCount() && Controller) {
    const uint32_t ref = Refs[size_t(n - 1)];
    fb = ref ? Controller->GetFBByRef(ref) : nullptr;
    d = fb ? fb->FieldInfoByIndex(RefField(ref)) : nullptr;
  }
  TProject* prj = CurrentProject();
  // With a resolved reference the line reads "<full block name>.<field>=<value> (<comment>)";
  // otherwise the given name and value are joined as they are.
  if (fb && d && prj)
    line = prj->GetFullFBName(fb) + "." + d->Name + "=" + value + " (" + d->Comment + ")";
  else
    line = name + value;
  if (!Pending.empty()) {
    Pending += "\r\n";
    pendingChars_ += 2;
  }
  Pending += line;
  pendingChars_ += vante::Utf8Length(line);
  // Whole code points are dropped from the front: with 32800 characters pending, 33 go, leaving
  // 32767, which may start mid-line.
  if (pendingChars_ > kMaxPendingChars) {
    size_t i = 0;
    for (size_t drop = pendingChars_ - kMaxPendingChars; drop > 0; --drop) vante::NextCodePoint(Pending, i);
    Pending.erase(0, i);
    pendingChars_ = kMaxPendingChars;
  }
  HandOver();
}

// --- table monitor ---

TTableMonitor::TTableMonitor(uint8_t agr, uint16_t pos) : TFBGUIMon(agr, pos) {
  SubType = kTableMonitorSub;
  NFields = 4;
  exposedFields_ = 4;
}

void TTableMonitor::Initialize() {
  TDevice* dev = Controller ? Controller : MyDevice();
  NotLinkSeen = dev ? dev->NotLink : 0;
  Restart();
}

void TTableMonitor::DoServe() {
  if (Window != 0) {
    // A changed NotLink clears Started and asks the window to repaint. A pass that has to create
    // the window skips this check.
    if (Controller && Controller->NotLink != NotLinkSeen) {
      NotLinkSeen = Controller->NotLink;
      Started = false;
      PostMonitorMessage(Window, kMsgMonitorRepaint);
    }
  } else {
    EnsureWindow(MonitorWindowKind::Table);
  }
  TFBMon::DoServe();
}

void TTableMonitor::ShowChange(int n) {
  // Without a log no text is needed, because this ShowLine ignores name and value, so it is called
  // directly.
  if (LogOpen())
    TFBMon::ShowChange(n);
  else
    ShowLine(n, {}, {});
}

void TTableMonitor::ShowLine(int n, const std::string&, const std::string&) {
  if (Window == 0 || n == 0) return;
  const bool alarm = (AccessKindFlags(Watch[size_t(n - 1)].AccessKind) & akAlarms) != 0;
  // The word is the 0-based row. Fields whose access kind has akAlarms get the row message, and
  // others the value message.
  PostMonitorMessage(Window, alarm ? kMsgMonitorRow : kMsgMonitorValue, uint32_t(n - 1));
}

// --- archive monitor ---

namespace archive_layout {
// Bit k lives in byte kBits + k/8 at position k%8, so k = 9 is bit 1 of byte 5. Bit 0 of the first
// byte stays unused because references count from 1.
bool Changed(const uint8_t* rec, int k) { return (rec[kBits + size_t(k) / 8] >> (k % 8)) & 1; }
uint32_t Ticks(const uint8_t* rec) {
  uint32_t t;
  std::memcpy(&t, rec + kTicks, 4);
  return t;
}
uint32_t SlotValue(const uint8_t* rec, int k) {
  uint32_t v;
  std::memcpy(&v, rec + Slot(k), 4);
  return v;
}
}  // namespace archive_layout

namespace {

std::atomic<size_t> gArchiveBudget{size_t(64) << 20};

using namespace archive_layout;

void SetBit(uint8_t* rec, int k, bool on) {
  uint8_t& b = rec[kBits + size_t(k) / 8];
  const auto mask = uint8_t(1u << (k % 8));
  b = on ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

void SetSlot(uint8_t* rec, int k, uint32_t v) { std::memcpy(rec + Slot(k), &v, 4); }

}  // namespace

size_t MonitorArchiveBudget() { return gArchiveBudget.load(); }
void SetMonitorArchiveBudget(size_t bytes) { gArchiveBudget.store(bytes); }

TArchiveMonitor::TArchiveMonitor(uint8_t agr, uint16_t pos) : TFBGUIMon(agr, pos) {
  SubType = kArchiveMonitorSub;
  NFields = 4;
  exposedFields_ = 4;
  Flags |= fbOnlySU;
}

TArchiveMonitor::~TArchiveMonitor() {
  current_ = nullptr;
  archive_.reset();  // releases the texts while the column types are still known
}

std::unique_ptr<TMonitorArchive> TArchiveMonitor::MakeArchive(size_t recordSize) {
  return std::make_unique<TMonitorArchive>(recordSize, [this](uint8_t* rec) { FreeRecord(rec); });
}

void TArchiveMonitor::FreeRecord(uint8_t* rec) {
  for (int k = 1; k <= int(colString_.size()); ++k) {
    if (!colString_[size_t(k - 1)]) continue;
    StrRelease(SlotValue(rec, k));
    SetSlot(rec, k, 0);
  }
}

void TArchiveMonitor::ClearColumn(int k) {
  if (!archive_ || k < 1 || k > Columns) return;
  const bool str = ColumnIsString(k);
  for (size_t i = 0; i < archive_->Count(); ++i) {
    uint8_t* rec = archive_->At(i);
    SetBit(rec, k, false);
    if (str) StrRelease(SlotValue(rec, k));
    SetSlot(rec, k, 0);
  }
}

void TArchiveMonitor::InitRefsPtr(TDevice* dev) {
  // Three references give 4 × 3 + 40 = 52 bytes. A different size discards every record, and the
  // reset runs before colString_ is reassigned, so the old records are freed with their old column
  // types.
  const size_t size = RecordSize(RefCount());
  current_ = nullptr;
  if (archive_ && archive_->RecordSize() != size) archive_.reset();
  if (!archive_) {
    archive_ = MakeArchive(size);
    Columns = RefCount();
    colString_.assign(size_t(Columns), false);
  }
  Controller = dev;
  TFBMon::InitRefsPtr(dev);
  // A column whose field changed between string and other types loses its values: a slot is read as a
  // string handle only when it was stored as one.
  for (int k = 1; k <= Columns && k <= int(Watch.size()); ++k) {
    const TWatchRec& w = Watch[size_t(k - 1)];
    if (!w.Value) continue;
    const bool str = w.DataType == dtString;
    if (str != ColumnIsString(k)) {
      ClearColumn(k);
      colString_[size_t(k - 1)] = str;
    }
  }
  PostMonitorMessage(Window, kMsgMonitorRefresh);
}

void TArchiveMonitor::Initialize() {
  Restart();
  ZUL_ASSERT(archive_ != nullptr);
  current_ = nullptr;
  archive_->Clear();
  ShowAllAtStart = 1;
  PostMonitorMessage(Window, kMsgMonitorRefresh);
}

void TArchiveMonitor::DoServe() {
  EnsureWindow(MonitorWindowKind::Archive);
  // Reset each pass so the first change of the pass starts a new record. A record made in the pass
  // is announced with the new record count.
  current_ = nullptr;
  TFBMon::DoServe();
  if (current_ && archive_) PostMonitorMessage(Window, kMsgMonitorRow, uint32_t(archive_->Count()));
}

void TArchiveMonitor::ShowChange(int n) {
  if (LogOpen())
    TFBMon::ShowChange(n);
  else
    ShowLine(n, {}, {});
}

void TArchiveMonitor::ShowLine(int n, const std::string&, const std::string&) {
  if (n == 0 || !archive_) return;
  ZUL_ASSERT(n <= Columns);
  const TWatchRec& w = Watch[size_t(n - 1)];
  ZUL_ASSERT(w.Value != nullptr);
  if (!current_) {
    // Keep within the budget: the oldest chunk goes before a new one is taken.
    if (archive_->Count() % TMonitorArchive::kChunkRecords == 0 && archive_->ChunkCount() > 0 &&
        archive_->Bytes() + archive_->ChunkBytes() > MonitorArchiveBudget()) {
      archive_->DropOldestChunk();
      PostMonitorMessage(Window, kMsgMonitorRefresh);
    }
    current_ = archive_->Append();
    const uint32_t ticks = TimerElapsed(StartTicks);
    std::memcpy(current_ + kTicks, &ticks, 4);
  }
  SetBit(current_, n, true);
  if (ColumnIsString(n)) {
    // The new handle gains its reference before the old one is released, so storing the handle the
    // slot already holds does not free it on the way.
    const uint32_t h = *static_cast<const uint32_t*>(w.Value);
    StrAddRef(h);
    StrRelease(SlotValue(current_, n));
    SetSlot(current_, n, h);
  } else {
    uint32_t v = 0;
    std::memcpy(&v, w.Value, w.Size);
    SetSlot(current_, n, v);
  }
}

void TArchiveMonitor::RefChanged(int n) { ClearColumn(n); }

void TArchiveMonitor::Rebuild(int columns, int inserted, int deleted) {
  auto fresh = MakeArchive(RecordSize(columns));
  for (size_t i = 0; i < archive_->Count(); ++i) {
    const uint8_t* old = archive_->At(i);
    uint8_t* rec = fresh->Append();
    std::memcpy(rec + kTicks, old + kTicks, 4);
    // Example with four columns: deleting 2 maps 1, 3, 4 to 1, 2, 3, and inserting at 2 maps 1, 2,
    // 3, 4 to 1, 3, 4, 5, leaving column 2 for the new reference.
    for (int k = 1; k <= Columns; ++k) {
      int to = k;
      if (inserted && k >= inserted) to = k + 1;
      if (deleted) {
        if (k == deleted) continue;
        if (k > deleted) to = k - 1;
      }
      SetBit(rec, to, Changed(old, k));
      SetSlot(rec, to, SlotValue(old, k));
    }
  }
  // The texts moved into the new records: the old ones go without releasing them.
  archive_->Forget();
  archive_ = std::move(fresh);
  Columns = columns;
}

void TArchiveMonitor::RefInserted(int n) {
  if (!archive_) return;
  ZUL_ASSERT(n >= 1 && n <= Columns + 1 && Columns < kMaxMonitorRefs);
  // current_ points into the archive that Rebuild replaces, so it is dropped first.
  current_ = nullptr;
  Rebuild(Columns + 1, n, 0);
  colString_.insert(colString_.begin() + (n - 1), false);
}

void TArchiveMonitor::RefDeleted(int n) {
  if (!archive_) return;
  ZUL_ASSERT(n >= 1 && n <= Columns);
  current_ = nullptr;
  // Rebuild skips the deleted column and Forget releases nothing, so the column's string handles
  // are released here first.
  ClearColumn(n);
  Rebuild(Columns - 1, 0, n);
  colString_.erase(colString_.begin() + (n - 1));
}

}  // namespace blocks
