// A database connection's queue of statements: an in-memory window at the head, and the history file
// as the whole queue on disk. Statements reach the file as they arrive (synced at least once a
// second), are executed from the head, and the file is compacted at most once a second and deleted
// when the queue is empty. Nothing is overwritten: a crash loses at most the last second's statements,
// and statements executed since the last compaction may run again.
//
// When the file cannot take a batch (an unwritable folder, a full disk), the batch waits in memory
// behind the file's statements, up to a bound, and is executed from there; it moves to the file as soon
// as the file takes it again. Only what the full bound pushes out is lost, counted and logged. One
// thread appends and another executes: every member takes the queue's lock, and the statement being
// executed is a copy, so a database that hangs never holds up the file.
//
// History line: "P", TAB, the template, then per parameter a TAB, a type letter and the value: N; I
// decimal; F decimal; T "dd.mm.yyyy hh:nn:ss"; S text with "\\", "\t", "\r", "\n" escaped. Lines
// are Windows-1251 with CR LF. A line that does not parse moves to "<file>.bad".
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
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
  // memoryCap: how many statements may wait in memory while the file refuses them.
  TSqlQueue(std::string historyFile, size_t window, MsClock clock, size_t memoryCap = kDefaultMemoryCap);
  ~TSqlQueue();
  TSqlQueue(const TSqlQueue&) = delete;
  TSqlQueue& operator=(const TSqlQueue&) = delete;

  static constexpr size_t kDefaultMemoryCap = 100000;

  // Takes up the history file left by an earlier run.
  void Open();
  // Appends statements to the file (synced when a second has passed since the last sync, or when
  // forced); what the file refuses waits in memory. Answers how many statements the memory bound
  // pushed out (lost) in this call.
  uint64_t Append(std::deque<kolt::SqlStatement> statements, bool sync);
  // A copy of the head, marked as being executed; false when the queue is empty (or closed).
  bool TakeHead(kolt::SqlStatement& out);
  // Removes the head taken; compacts the file when a second has passed since the last compaction.
  void RemoveHead();
  // The head taken stays queued (to be tried again, or kept at a stop).
  void ReleaseHead();
  // At stop: memory moved to the file, synced and compacted; the file deleted when the queue is empty.
  // What still cannot reach the file is counted lost (and answered). Later calls do nothing.
  uint64_t Close();
  uint64_t Pending();
  uint64_t Lost();
  const std::string& FileName() const { return file_; }

private:
  struct Entry {
    kolt::SqlStatement St;
    uint64_t End;  // the file offset after its line
  };
  void Refill();
  void Compact(bool force);
  bool EnsureOpen(bool log);
  // Appends the statements to the file; false (the file as before) when it refuses them.
  bool WriteLines(const std::deque<kolt::SqlStatement>& statements, size_t from);
  // Moves what waits in memory to the file when it takes it.
  void Spill(bool force);
  uint64_t TrimMemory();
  void LogFileFailure(int error);

  std::mutex lock_;
  std::string file_;
  size_t windowCap_;
  size_t memoryCap_;
  MsClock clock_;
  platform::File f_;
  std::deque<Entry> window_;
  std::deque<kolt::SqlStatement> memory_;  // behind the file's statements
  uint64_t size_ = 0;                      // bytes in the file
  uint64_t readOffset_ = 0;                // lines before it are in the window or executed
  uint64_t executed_ = 0;                  // lines before it were executed
  uint64_t linesBeyond_ = 0;               // whole lines after readOffset_
  int64_t lastSync_ = 0, lastCompact_ = 0;
  bool dirty_ = false;
  enum class Taken { None, File, Memory } taken_ = Taken::None;
  bool closed_ = false;
  // The file's refusals and the memory bound's losses, each logged at most once a minute.
  int64_t fileRetry_ = 0, fileLogged_ = 0, lostLogged_ = 0;
  bool fileFailing_ = false, fileEverLogged_ = false, lostEverLogged_ = false;
  uint64_t lost_ = 0, lostUnlogged_ = 0;
};

}  // namespace kest
