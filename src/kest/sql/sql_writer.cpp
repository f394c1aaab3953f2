#include "kest/sql/sql_writer.h"

#include <chrono>

#include "kest/sql/sql_session.h"
#include "platform/priority.h"
#include "platform/userdirs.h"
#include "settings/server_config.h"
#include "vante/log.h"

namespace kest {

namespace {
constexpr int kNextStatementMs = 0;  // after a success the next pending statement follows at once
}

TADOWriteThread::TADOWriteThread(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config)
    : session_(std::move(session)),
      config_(std::move(config)),
      queue_(config_.HistoryFile, config_.Window, config_.Clock) {}

TADOWriteThread::~TADOWriteThread() { Stop(); }

void TADOWriteThread::StartManual() {
  if (started_) return;
  started_ = true;
  queue_.Open();
  pending_ = queue_.Pending();
  reportMark_ = config_.Clock();
}

void TADOWriteThread::Start() {
  if (started_) return;
  StartManual();
  thread_ = std::thread([this] { Run(); });
}

void TADOWriteThread::Write(const kolt::SqlStatement& st) {
  if (st.Empty()) return;
  {
    std::lock_guard<std::mutex> g(inboxLock_);
    inbox_.push_back(st);
  }
  ++queued_;
  ++pending_;
  wake_.notify_all();
}

void TADOWriteThread::Drain(bool sync) {
  std::deque<kolt::SqlStatement> batch;
  {
    std::lock_guard<std::mutex> g(inboxLock_);
    batch.swap(inbox_);
  }
  queue_.Append(batch, sync);
}

int TADOWriteThread::Step() {
  Drain(false);
  if (config_.Clock() - reportMark_ >= kSqlReportPeriodMs) ReportCounters();
  if (!queue_.Head()) return -1;
  std::string error;
  const bool open = session_->Open(error);
  if (!open) {
    if (wasConnected_) {
      if (!error.empty()) vante::Log(error, 4);
      vante::LogFmt(4, "Отсутствует соединение с %s SQL сервером.", config_.DisplayName.c_str());
    }
    wasConnected_ = false;
    inRetry_ = logNext_ = false;
    return kSqlConnectWaitMs;
  }
  wasConnected_ = true;
  return WriteOne();
}

int TADOWriteThread::WriteOne() {
  const kolt::SqlStatement* st = queue_.Head();
  if (!st) return -1;
  std::string error;
  int wait = kNextStatementMs;
  bool rejected = false;
  if (session_->Execute(*st, error)) {
    inRetry_ = false;
    ++written_;
  } else {
    if (logNext_ || config_.RetryLimit <= 1)
      vante::LogFmt(4, "%s: '%s'.", error.c_str(), st->Display.c_str());
    if (!inRetry_) {
      retries_ = 0;
      inRetry_ = config_.RetryLimit > 1;
    } else {
      ++retries_;
      inRetry_ = retries_ + 1 < config_.RetryLimit;
    }
    logNext_ = inRetry_ && retries_ + 2 >= config_.RetryLimit;
    rejected = !inRetry_;
    session_->Close();
    wait = kSqlRetryWaitMs;
  }
  if (!inRetry_) {
    logNext_ = false;
    queue_.RemoveHead();
    if (rejected) ++rejected_;
    --pending_;
  }
  return wait;
}

void TADOWriteThread::Run() {
  platform::RunAtNormalPriority();  // started from the scan thread as it becomes MASTER
  try {
    while (true) {
      const int wait = Step();
      std::unique_lock<std::mutex> g(inboxLock_);
      if (stop_) break;
      if (wait < 0)
        wake_.wait(g, [this] { return stop_ || !inbox_.empty(); });
      else if (wait > 0)
        wake_.wait_for(g, std::chrono::milliseconds(wait), [this] { return stop_; });
      if (stop_) break;
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TADOWriteThread.Execute: ") + e.what(), 4);
  }
}

void TADOWriteThread::Stop() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> g(inboxLock_);
    stop_ = true;
  }
  session_->Cancel();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  Drain(true);
  queue_.Close();
  session_->Close();
  ReportCounters();
  started_ = false;
}

SqlCounters TADOWriteThread::Counters() {
  return {queued_.load(), written_.load(), rejected_.load(), pending_.load()};
}

void TADOWriteThread::ReportCounters() {
  reportMark_ = config_.Clock();
  const SqlCounters c = Counters();
  vante::LogFmt(2, "SQL (%s): поставлено %u, записано %u, отвергнуто %u, в очереди %u.",
                config_.DisplayName.c_str(), unsigned(c.Queued), unsigned(c.Written), unsigned(c.Rejected),
                unsigned(c.Pending));
}

void TADODataWriter::AddConnection(std::unique_ptr<ISqlSession> session, SqlConnectionConfig config) {
  std::lock_guard<std::mutex> g(lock_);
  threads_.push_back(std::make_unique<TADOWriteThread>(std::move(session), std::move(config)));
}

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
  for (auto& t : threads_) t->Write(st);
}

void TADODataWriter::Stop() {
  std::vector<std::unique_ptr<TADOWriteThread>> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    try {
      t->Stop();
    } catch (const std::exception& e) {
      vante::Log(std::string("TADODataWriter.Stop: ") + e.what(), 4);
    }
  }
}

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
  const auto s = settings::CurrentServerSettings();
  if (!s) {
    StopSqlWriter();
    return;
  }
  StartSqlWriter(s->SQLInitStr, s->ReserveSQLDB);
}

void StartSqlWriter(const std::string& mainDb, const std::string& reserveDb) {
  StopSqlWriter();
  auto writer = std::make_shared<TADODataWriter>();
  const std::string folder = platform::ProgramFolder() + "/";
  struct Db {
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
  kolt::SetSqlWriteHook([writer](const kolt::SqlStatement& st) { writer->Write(st); });
}

void StopSqlWriter() {
  kolt::SetSqlWriteHook(nullptr);
  std::shared_ptr<TADODataWriter> writer;
  {
    std::lock_guard<std::mutex> g(gWriterLock);
    writer.swap(gWriter);
  }
  if (writer) writer->Stop();
}

}  // namespace kest
