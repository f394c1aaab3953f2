// The three window-bound monitor types of programs without a console: the list monitor (11.1) writes
// lines with full names into a text window, the table monitor (11.2) shows its watched fields as rows,
// the archive monitor (11.5) keeps a record per pass in which something changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blocks/monitor/archive_store.h"
#include "blocks/monitor/fbmon.h"

namespace blocks {

constexpr uint16_t kListMonitorSub = 1;
constexpr uint16_t kTableMonitorSub = 2;
constexpr uint16_t kArchiveMonitorSub = 5;

// The longest pending text of the list monitor, in characters.
constexpr size_t kMaxPendingChars = 32767;

class TListMonitor : public TFBGUIMon {
public:
  TListMonitor(uint8_t agr, uint16_t pos);
  ~TListMonitor() override;

  std::string Pending;  // UTF-8, at most kMaxPendingChars characters
  TMonitorHandle HandedTo = 0;

  void DoServe() override;
  void ShowLine(int n, const std::string& name, const std::string& value) override;

private:
  void HandOver();
  size_t pendingChars_ = 0;
};

class TTableMonitor : public TFBGUIMon {
public:
  TTableMonitor(uint8_t agr, uint16_t pos);

  uint8_t NotLinkSeen = 0;

  void Initialize() override;
  void DoServe() override;
  void ShowChange(int n) override;
  void ShowLine(int n, const std::string& name, const std::string& value) override;
};

// A record of n references is 4 × n + 40 bytes: the ticks since the start, 32 bytes of change bits (bit
// k for reference k), then a 4-byte value slot per reference. A string slot holds a string handle that
// owns one reference.
namespace archive_layout {
constexpr size_t kTicks = 0;
constexpr size_t kBits = 4;
constexpr size_t kSlots = 36;
constexpr size_t RecordSize(int refs) { return 4 * size_t(refs) + 40; }
constexpr size_t Slot(int k) { return kSlots + 4 * size_t(k - 1); }
bool Changed(const uint8_t* rec, int k);
uint32_t Ticks(const uint8_t* rec);
uint32_t SlotValue(const uint8_t* rec, int k);
}  // namespace archive_layout

// The memory budget of every archive monitor, in bytes (MonitorArchiveMB, read at registration).
size_t MonitorArchiveBudget();
void SetMonitorArchiveBudget(size_t bytes);

class TArchiveMonitor : public TFBGUIMon {
public:
  TArchiveMonitor(uint8_t agr, uint16_t pos);
  ~TArchiveMonitor() override;

  int Columns = 0;  // the references the records are laid out for

  TMonitorArchive* Archive() { return archive_.get(); }
  // Whether slot k of the records holds string handles.
  bool ColumnIsString(int k) const {
    return k >= 1 && k <= int(colString_.size()) && colString_[size_t(k - 1)];
  }

  void InitRefsPtr(kolt::TDevice* dev) override;
  void Initialize() override;
  void DoServe() override;
  void ShowChange(int n) override;
  void ShowLine(int n, const std::string& name, const std::string& value) override;
  void RefChanged(int n) override;
  void RefInserted(int n) override;
  void RefDeleted(int n) override;

private:
  void FreeRecord(uint8_t* rec);
  void ClearColumn(int k);
  void Rebuild(int columns, int inserted, int deleted);
  std::unique_ptr<TMonitorArchive> MakeArchive(size_t recordSize);
  std::vector<bool> colString_;  // used by the item-free operation: declared before the archive
  std::unique_ptr<TMonitorArchive> archive_;
  uint8_t* current_ = nullptr;  // the record of the present pass
};

}  // namespace blocks
