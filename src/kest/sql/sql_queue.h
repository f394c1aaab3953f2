// A database connection's queue of statements: an in-memory window at the head, and the history file
// as the whole queue on disk. Statements reach the file as they arrive (synced at least once a
// second), are executed from the head, and the file is compacted at most once a second and deleted
// when the queue is empty. Nothing is overwritten: a crash loses at most the last second's statements,
// and statements executed since the last compaction may run again.
//
// History line: "P", TAB, the template, then per parameter a TAB, a type letter and the value: N; I
// decimal; F decimal; T "dd.mm.yyyy hh:nn:ss"; S text with "\\", "\t", "\r", "\n" escaped. Lines
// are Windows-1251 with CR LF. A line that does not parse moves to "<file>.bad".
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "kest/exchange/ms_clock.h"
#include "kolt/block/sql_statement.h"
#include "platform/fileio.h"

namespace kest {

std::string EncodeHistoryLine(const kolt::SqlStatement& st);  // without CR LF
// The statement of a line (without its line end); nothing when it does not parse.
std::optional<kolt::SqlStatement> ParseHistoryLine(std::string_view line);

class TSqlQueue {
public:
  TSqlQueue(std::string historyFile, size_t window, MsClock clock);
  ~TSqlQueue();
  TSqlQueue(const TSqlQueue&) = delete;
  TSqlQueue& operator=(const TSqlQueue&) = delete;

  // Takes up the history file left by an earlier run.
  void Open();
  // Appends statements to the file (synced when a second has passed since the last sync, or when
  // forced).
  void Append(const std::deque<kolt::SqlStatement>& statements, bool sync);
  // The head; nullptr when the queue is empty.
  const kolt::SqlStatement* Head();
  // Removes the head; compacts the file when a second has passed since the last compaction.
  void RemoveHead();
  // At stop: synced and compacted; the file deleted when the queue is empty.
  void Close();
  uint64_t Pending() const { return window_.size() + linesBeyond_; }
  const std::string& FileName() const { return file_; }

private:
  struct Entry {
    kolt::SqlStatement St;
    uint64_t End;  // the file offset after its line
  };
  void Refill();
  void Compact(bool force);
  bool EnsureOpen();

  std::string file_;
  size_t windowCap_;
  MsClock clock_;
  platform::File f_;
  std::deque<Entry> window_;
  uint64_t size_ = 0;         // bytes in the file
  uint64_t readOffset_ = 0;   // lines before it are in the window or executed
  uint64_t executed_ = 0;     // lines before it were executed
  uint64_t linesBeyond_ = 0;  // whole lines after readOffset_
  int64_t lastSync_ = 0, lastCompact_ = 0;
  bool dirty_ = false;
};

}  // namespace kest
