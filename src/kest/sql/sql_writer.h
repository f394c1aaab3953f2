// The SQL writer: every statement of the SQL-writer blocks goes to the main and to the reserve
// database independently. Each connection has two threads: one appends what arrives to its queue (the
// history file, synced at least once a second, or memory while the file refuses it) and never waits on
// the database; the other executes from the head with bound parameters, retries a failing statement on
// a reachable database 3 times 5000 ms apart before dropping it, and waits 10000 ms after a failed
// connect without costing a try. A stop waits at most 10 s for a statement in progress, then ends the
// connection; the statement stays queued. Nothing is lost while a database is down or hangs, or the
// server stops.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kest/exchange/ms_clock.h"
#include "kest/sql/sql_queue.h"
#include "kolt/block/sql_statement.h"

namespace kest {

// One database session. Implementations run on the write thread alone.
class ISqlSession {
public:
  virtual ~ISqlSession() = default;
  // True when open (opening it when needed); a failure's text in error.
  virtual bool Open(std::string& error) = 0;
  // Runs the statement with its parameters bound; a failure's text in error.
  virtual bool Execute(const kolt::SqlStatement& st, std::string& error) = 0;
  virtual void Close() = 0;
  // Ends the connection under a statement or an Open in progress, from another thread, so that the
  // call returns with a failure.
  virtual void Cancel() {}
};

struct SqlConnectionConfig {
  std::string DisplayName;  // "ОСНОВНЫМ технологическим"
  std::string HistoryFile;  // full path
  int RetryLimit = 3;
  size_t Window = 1000;
  // Statements kept in memory while the history file refuses them.
  size_t MemoryCap = TSqlQueue::kDefaultMemoryCap;
  // How long a stop waits for a statement in progress before it ends the connection.
  int StopWaitMs = 10000;
  MsClock Clock = MonotonicMs;
};

// Queued = Written + Rejected + Lost + Pending.
struct SqlCounters {
  uint64_t Queued = 0, Written = 0, Rejected = 0, Lost = 0, Pending = 0;
};

constexpr int kSqlRetryWaitMs = 5000;
constexpr int kSqlConnectWaitMs = 10000;
constexpr int64_t kSqlReportPeriodMs = 3600 * 1000;

class TADOWriteThread {
public:
  TADOWriteThread(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config);
  ~TADOWriteThread();
  TADOWriteThread(const TADOWriteThread&) = delete;
  TADOWriteThread& operator=(const TADOWriteThread&) = delete;

  void Start();  // the threads
  // Tests: takes up the history without threads; then Step by hand and Stop.
  void StartManual();
  // Appends to the inbox (an empty statement is ignored).
  void Write(const kolt::SqlStatement& st);
  // Ends the threads: the inbox reaches the queue, the file is synced; the counters are logged.
  void Stop();
  // Asks the threads to end without waiting (Stop then waits, its 10 s counted from here).
  void RequestStop();
  // By hand: the inbox to the queue, then one execution step; answers the milliseconds to wait, or -1
  // when the queue is empty.
  int Step();
  SqlCounters Counters();
  const std::string& Name() const;

private:
  // Shared with the threads, so that an execution abandoned in a hung driver call touches nothing freed.
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread spool_, exec_;
  bool started_ = false;
};

// The two writers of the server; Write is the SQL hook.
class TADODataWriter {
public:
  TADODataWriter() = default;
  ~TADODataWriter() { Stop(); }
  void AddConnection(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config);
  void Start();
  void Write(const kolt::SqlStatement& st);
  void Stop();
  std::vector<TADOWriteThread*> Threads();

private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TADOWriteThread>> threads_;
};

// The server's SQL writer (on a MASTER): a connection for each non-empty connection string of the
// profile (SQLInitStr as the main, ReserveSQLDB as the reserve database), histories "msqlhist.dat" and
// "rsqlhist.dat" in the program folder, and the kernel's SQL hook. StopSqlWriter removes the hook
// and stops both.
void StartSqlWriter();
// The same with the connection strings given (an empty one: no connection).
void StartSqlWriter(const std::string& mainDb, const std::string& reserveDb);
void StopSqlWriter();

}  // namespace kest
