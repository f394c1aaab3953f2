/*
 * Runs each database connection as a pair of threads around a shared Core. Write puts statements
 * in a locked inbox, and the spool thread moves the inbox into the TSqlQueue. The execution thread
 * takes the queue's head, opens the session and runs the statement, then either releases the head
 * for another try or removes it as written or rejected. The atomic counters are kept so that
 * Queued stays equal to Written + Rejected + Lost + Pending. Stop drains the inbox, waits for the
 * execution thread, cancels a hung session and closes the queue; TADODataWriter sends each
 * statement to all its connections, and StartSqlWriter/StopSqlWriter keep one global writer behind
 * the kernel hook.
 */
#include "kest/sql/sql_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "kest/sql/sql_session.h"
#include "platform/priority.h"
#include "platform/userdirs.h"
#include "settings/server_config.h"
#include "vante/log.h"

namespace kest {

namespace {
constexpr int kNextStatementMs = 0;  // after a success or a final rejection the next follows at once
constexpr int kSpoolPeriodMs = 1000;
constexpr int kCancelWaitMs = 4000, kCancelRepeatMs = 500;
}  // namespace

// The fields marked "under lock" are shared by Write, the spool thread and the stop; the retry
// fields belong to the execution thread alone; the counters are atomic so that Counters can read
// them from any thread.
struct TADOWriteThread::Core {
  Core(std::unique_ptr<ISqlSession> s, SqlConnectionConfig c)
      : session(std::move(s)),
        config(std::move(c)),
        queue(config.HistoryFile, config.Window, config.Clock, config.MemoryCap) {}

  // The inbox to the queue; what the memory bound pushed out is counted lost.
  void Spool(std::deque<kolt::SqlStatement> batch, bool sync) {
    // Taken before the move, because batch is handed to Append; only a non-empty batch wakes the
    // execution thread.
    const bool any = !batch.empty();
    // Append answers how many statements the memory cap pushed out.
    Dropped(queue.Append(std::move(batch), sync));
    if (any) {
      {
        std::lock_guard<std::mutex> g(lock);
        // Set under the lock so that RunExec, waiting on execCv for stop or work, cannot miss it.
        work = true;
      }
      execCv.notify_all();
    }
  }
  // Used where no spool thread runs: the manual Step and a Stop after StartManual.
  std::deque<kolt::SqlStatement> TakeInbox() {
    std::deque<kolt::SqlStatement> batch;
    std::lock_guard<std::mutex> g(lock);
    batch.swap(inbox);
    return batch;
  }
  // A cap that pushes out 3 statements adds 3 to lost and takes 3 from pending, so the counters'
  // sum holds.
  void Dropped(uint64_t n) {
    if (n == 0) return;
    lost += n;
    pending -= n;
  }
  bool Stopping() {
    std::lock_guard<std::mutex> g(lock);
    return stop;
  }

  void RunSpool() {
    try {
      while (true) {
        std::deque<kolt::SqlStatement> batch;
        bool stopping;
        {
          std::unique_lock<std::mutex> g(lock);
          // Wakes on a new statement, on a stop, or after 1000 ms; every pass calls Spool, even
          // with an empty batch.
          inboxCv.wait_for(g, std::chrono::milliseconds(kSpoolPeriodMs),
                           [this] { return stop || !inbox.empty(); });
          batch.swap(inbox);
          stopping = stop;
        }
        Spool(std::move(batch), stopping);
        // Checked after spooling, so the statements taken together with the stop reach the queue,
        // with sync set, before the thread ends.
        if (stopping) break;
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("TADOWriteThread.Execute: ") + e.what(), 4);
    }
  }

  void RunExec() {
    platform::RunAtNormalPriority();  // started from the scan thread as it becomes MASTER
    try {
      while (true) {
        // Step answers -1 for an empty queue (wait for work), a positive wait (sleep, but a stop
        // wakes it), or 0 (go on at once).
        const int wait = Step();
        std::unique_lock<std::mutex> g(lock);
        if (stop) break;
        if (wait < 0) {
          execCv.wait(g, [this] { return stop || work; });
          // Cleared after waking, so the next wait blocks until another Spool; work set while Step
          // ran makes this wait return at once.
          work = false;
        } else if (wait > 0) {
          execCv.wait_for(g, std::chrono::milliseconds(wait), [this] { return stop; });
        }
        if (stop) break;
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("TADOWriteThread.Execute: ") + e.what(), 4);
    }
    // The session is closed on this thread, as sessions run on the write thread alone; execDone
    // then lets Stop's wait return.
    session->Close();
    {
      std::lock_guard<std::mutex> g(lock);
      execDone = true;
    }
    execCv.notify_all();
  }

  int Step() {
    // At most one counter report per kSqlReportPeriodMs (3600000 ms, an hour).
    if (config.Clock() - reportMark >= kSqlReportPeriodMs) ReportCounters();
    kolt::SqlStatement st;
    // TakeHead leaves the statement in the queue; every path below ends with ReleaseHead or
    // RemoveHead.
    if (!queue.TakeHead(st)) return -1;
    std::string error;
    if (!session->Open(error)) {
      // A failed connect keeps the statement and costs no try.
      queue.ReleaseHead();
      if (Stopping()) return -1;
      // Logged only when a working connection is lost, so a database down for hours logs once;
      // wasConnected starts true so the first failure logs.
      if (wasConnected) {
        if (!error.empty()) vante::Log(error, 4);
        vante::LogFmt(4, "Отсутствует соединение с %s SQL сервером.", config.DisplayName.c_str());
      }
      wasConnected = false;
      // After the reconnect, the head starts again with all its tries.
      inRetry = logNext = false;
      return kSqlConnectWaitMs;
    }
    wasConnected = true;
    return WriteOne(st);
  }

  int WriteOne(const kolt::SqlStatement& st) {
    std::string error;
    int wait = kNextStatementMs;
    bool dropped = false;
    if (session->Execute(st, error)) {
      inRetry = false;
      ++written;
    } else {
      if (Stopping()) {
        // Ended by the stop: no try is counted, and the statement waits for the next start.
        queue.ReleaseHead();
        session->Close();
        return -1;
      }
      // Logged on the last try (logNext), or on every failure when only one try is allowed.
      if (logNext || config.RetryLimit <= 1) vante::LogFmt(4, "%s: '%s'.", error.c_str(), st.Display.c_str());
      // With RetryLimit 3: the first failure sets retries 0, inRetry true; the second sets retries
      // 1, inRetry true (2 < 3) and logNext true (1 + 2 >= 3); the third is logged, sets retries
      // 2, inRetry false, and the statement is dropped.
      if (!inRetry) {
        retries = 0;
        inRetry = config.RetryLimit > 1;
      } else {
        ++retries;
        inRetry = retries + 1 < config.RetryLimit;
      }
      logNext = inRetry && retries + 2 >= config.RetryLimit;
      dropped = !inRetry;
      // Closed after every failure, so the next Step opens the session again.
      session->Close();
      // 5000 ms only between tries; a final rejection goes on to the next statement at once.
      if (inRetry) wait = kSqlRetryWaitMs;
    }
    if (inRetry) {
      // Kept at the head for the next try.
      queue.ReleaseHead();
    } else {
      logNext = false;
      // Reached after a success or a final rejection.
      queue.RemoveHead();
      if (dropped) ++rejected;
      --pending;
    }
    return wait;
  }

  SqlCounters Counters() {
    return {queued.load(), written.load(), rejected.load(), lost.load(), pending.load()};
  }

  void ReportCounters() {
    // The mark is moved first, so the next report comes a full period later.
    reportMark = config.Clock();
    const SqlCounters c = Counters();
    vante::LogFmt(2,
                  "SQL (%s): поставлено %llu, записано %llu, отвергнуто %llu, потеряно %llu, в очереди %llu.",
                  config.DisplayName.c_str(), static_cast<unsigned long long>(c.Queued),
                  static_cast<unsigned long long>(c.Written), static_cast<unsigned long long>(c.Rejected),
                  static_cast<unsigned long long>(c.Lost), static_cast<unsigned long long>(c.Pending));
  }

  std::unique_ptr<ISqlSession> session;
  SqlConnectionConfig config;
  TSqlQueue queue;
  std::mutex lock;
  std::condition_variable inboxCv, execCv;
  std::deque<kolt::SqlStatement> inbox;             // under lock
  bool stop = false;                                // under lock
  bool work = false;                                // under lock: the queue got statements
  bool execDone = false;                            // under lock
  // Time of the first RequestStop, from which Stop counts StopWaitMs.
  std::chrono::steady_clock::time_point stopAsked;  // under lock
  // the executing thread's own
  bool wasConnected = true;
  // The head has failed at least once and tries remain.
  bool inRetry = false;
  // The next failure is the last try and is logged.
  bool logNext = false;
  int retries = 0;
  // Atomic, since Stop and StartManual set it from the caller's thread.
  std::atomic<int64_t> reportMark{0};
  std::atomic<uint64_t> queued{0}, written{0}, rejected{0}, lost{0}, pending{0};
};

TADOWriteThread::TADOWriteThread(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config)
    : core_(std::make_shared<Core>(std::move(session), std::move(config))) {}

TADOWriteThread::~TADOWriteThread() { Stop(); }

const std::string& TADOWriteThread::Name() const { return core_->config.DisplayName; }

// Opens the queue and takes its pending count, so statements left in the history file count as
// pending.
void TADOWriteThread::StartManual() {
  if (started_) return;
  started_ = true;
  core_->queue.Open();
  core_->pending = core_->queue.Pending();
  core_->reportMark = core_->config.Clock();
}

void TADOWriteThread::Start() {
  if (started_) return;
  StartManual();
  std::shared_ptr<Core> core = core_;
  // Each thread holds its own shared_ptr copy, so a detached execution thread keeps Core alive.
  spool_ = std::thread([core] { core->RunSpool(); });
  exec_ = std::thread([core] { core->RunExec(); });
}

void TADOWriteThread::Write(const kolt::SqlStatement& st) {
  if (st.Empty()) return;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    // After a stop, statements are refused and neither queued nor counted.
    if (core_->stop) return;
    core_->inbox.push_back(st);
    // Queued and pending rise together to keep the counter sum.
    ++core_->queued;
    ++core_->pending;
  }
  core_->inboxCv.notify_all();
}

int TADOWriteThread::Step() {
  core_->Spool(core_->TakeInbox(), false);
  return core_->Step();
}

void TADOWriteThread::RequestStop() {
  Core& c = *core_;
  {
    std::lock_guard<std::mutex> g(c.lock);
    // Only the first request sets the time, so RequestStop from the writer and again from Stop do
    // not move the deadline.
    if (!c.stop) c.stopAsked = std::chrono::steady_clock::now();
    c.stop = true;
  }
  c.inboxCv.notify_all();
  c.execCv.notify_all();
}

void TADOWriteThread::Stop() {
  if (!started_) return;
  started_ = false;
  Core& c = *core_;
  RequestStop();
  // Joining the spool thread lets its last pass spool the inbox with sync; without it, Stop does
  // the same here.
  if (spool_.joinable())
    spool_.join();
  else
    c.Spool(c.TakeInbox(), true);
  if (exec_.joinable()) {
    auto finished = [&](std::chrono::steady_clock::time_point until) {
      std::unique_lock<std::mutex> g(c.lock);
      return c.execCv.wait_until(g, until, [&] { return c.execDone; });
    };
    // Counted from the stop's request: the writer asks every connection at once.
    bool done = finished(c.stopAsked + std::chrono::milliseconds(c.config.StopWaitMs));
    if (!done) {
      vante::LogFmt(4, "SQL (%s): оператор не завершён за %d с, соединение разрывается.",
                    c.config.DisplayName.c_str(), c.config.StopWaitMs / 1000);
      // Again now and then: a call the driver was just entering is not caught by the first.
      for (int waited = 0; !done && waited < kCancelWaitMs; waited += kCancelRepeatMs) {
        // Up to 8 cancels (4000 / 500 ms), each followed by a 500 ms wait for execDone.
        c.session->Cancel();
        done = finished(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelRepeatMs));
      }
    }
    if (done) {
      exec_.join();
    } else {
      // The driver does not give the thread back: it keeps its own reference to what it uses, and the
      // queue it would touch is closed below.
      vante::LogFmt(4, "SQL (%s): поток записи не отвечает и оставлен.", c.config.DisplayName.c_str());
      exec_.detach();
    }
  } else {
    // With no execution thread, nothing else closes the session.
    c.session->Close();
  }
  // Whatever the queue's Close answers is counted lost.
  c.Dropped(c.queue.Close());
  c.ReportCounters();
}

SqlCounters TADOWriteThread::Counters() { return core_->Counters(); }

void TADODataWriter::AddConnection(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config) {
  std::lock_guard<std::mutex> g(lock_);
  threads_.push_back(std::make_unique<TADOWriteThread>(std::move(session), std::move(config)));
}

// A failure to start (a thread not created) is logged instead of thrown.
void TADODataWriter::Start() {
  try {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& t : threads_) t->Start();
  } catch (const std::exception& e) {
    vante::Log(std::string("TADODataWriter.Start: ") + e.what(), 4);
  }
}

void TADODataWriter::Write(const kolt::SqlStatement& st) {
  std::lock_guard<std::mutex> g(lock_);
  // Each connection gets its own copy of the statement.
  for (auto& t : threads_) t->Write(st);
}

void TADODataWriter::Stop() {
  std::vector<std::unique_ptr<TADOWriteThread>> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Taken out under the lock, so a Write during the stop finds no threads and does not wait for
    // the long stops below.
    threads.swap(threads_);
  }
  // Every connection is asked first, so that two hung databases take no longer than one.
  for (auto& t : threads) t->RequestStop();
  for (auto& t : threads) {
    try {
      t->Stop();
    } catch (const std::exception& e) {
      vante::Log(std::string("TADODataWriter.Stop: ") + e.what(), 4);
    }
  }
}

// The pointers stay valid until Stop removes the threads.
std::vector<TADOWriteThread*> TADODataWriter::Threads() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TADOWriteThread*> out;
  for (auto& t : threads_) out.push_back(t.get());
  return out;
}

namespace {
std::mutex gWriterLock;
std::shared_ptr<TADODataWriter> gWriter;
}  // namespace

void StartSqlWriter() {
  // No settings: the writer is stopped and not restarted.
  const auto s = settings::CurrentServerSettings();
  if (!s) {
    StopSqlWriter();
    return;
  }
  StartSqlWriter(s->SQLInitStr, s->ReserveSQLDB);
}

void StartSqlWriter(const std::string& mainDb, const std::string& reserveDb) {
  // The old writer is fully stopped first, so two writers never use the same history files.
  StopSqlWriter();
  auto writer = std::make_shared<TADODataWriter>();
  const std::string folder = platform::ProgramFolder() + "/";
  struct Db {
    // A reference to the function's arguments, which outlive the loop.
    const std::string& text;
    const char* name;
    const char* file;
  };
  for (const Db& db : {Db{mainDb, "ОСНОВНЫМ технологическим", "msqlhist.dat"},
                       Db{reserveDb, "РЕЗЕРВНЫМ технологическим", "rsqlhist.dat"}}) {
    if (db.text.empty()) continue;
    SqlConnectionConfig c;
    c.DisplayName = db.name;
    c.HistoryFile = folder + db.file;
    writer->AddConnection(MakeFirebirdSession(db.text, folder), std::move(c));
  }
  writer->Start();
  {
    std::lock_guard<std::mutex> g(gWriterLock);
    gWriter = writer;
  }
  // The hook holds its own shared_ptr to the writer, so the writer lives as long as the hook does.
  kolt::SetSqlWriteHook([writer](const kolt::SqlStatement& st) { writer->Write(st); });
}

void StopSqlWriter() {
  // The hook goes first, so no new statements reach the writer being stopped.
  kolt::SetSqlWriteHook(nullptr);
  std::shared_ptr<TADODataWriter> writer;
  {
    std::lock_guard<std::mutex> g(gWriterLock);
    writer.swap(gWriter);
  }
  // Stopped outside gWriterLock.
  if (writer) writer->Stop();
}

}  // namespace kest
