// The SQL writer: every statement of the SQL-writer blocks goes to the main and to the reserve
// database independently. Each connection has a write thread that appends what arrives to its
// queue (memory, then the history file), executes from the head with bound parameters, retries a
// failing statement on a reachable database 3 times 5000 ms apart before dropping it, and waits
// 10000 ms after a failed connect without costing a try. Nothing is lost while a database is down or
// the server stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  // Asks an Open in progress to give up (from another thread).
  virtual void Cancel() {}
};

struct SqlConnectionConfig {
  std::string DisplayName;  // "ОСНОВНЫМ технологическим"
  std::string HistoryFile;  // full path
  int RetryLimit = 3;
  size_t Window = 1000;
  MsClock Clock = MonotonicMs;
};

struct SqlCounters {
  uint64_t Queued = 0, Written = 0, Rejected = 0, Pending = 0;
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

  void Start();  // the thread
  // Tests: takes up the history without a thread; then Step by hand and Stop.
  void StartManual();
  // Appends to the inbox (an empty statement is ignored).
  void Write(const kolt::SqlStatement& st);
  // Ends the thread: the inbox reaches the file, the file is synced; the counters are logged.
  void Stop();
  // One pass of the thread's loop: answers the milliseconds to wait, or -1 when the queue is empty.
  int Step();
  SqlCounters Counters();
  const std::string& Name() const { return config_.DisplayName; }

private:
  void Run();
  void Drain(bool sync);
  int WriteOne();
  void ReportCounters();

  std::unique_ptr<ISqlSession> session_;
  SqlConnectionConfig config_;
  TSqlQueue queue_;
  std::thread thread_;
  std::mutex inboxLock_;
  std::condition_variable wake_;
  std::deque<kolt::SqlStatement> inbox_;
  bool stop_ = false;
  bool started_ = false;
  // the write thread's own
  bool wasConnected_ = true;
  bool inRetry_ = false;
  bool logNext_ = false;
  int retries_ = 0;
  int64_t reportMark_ = 0;
  std::atomic<uint64_t> queued_{0}, written_{0}, rejected_{0}, pending_{0};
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
