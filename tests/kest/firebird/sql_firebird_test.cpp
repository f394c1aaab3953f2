// The SQL writer on real databases: the embedded engine with a plain path, bound values arriving
// verbatim, a database that is down and comes back, statements pending at stop, a history file on a
// full file system, and a database server that stops answering mid-statement.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

#include "kest/firebird/firebird_fixture.h"
#include "kest/sql/sql_session.h"
#include "kest/sql/sql_writer.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/log.h"

#include <cstdio>
#include <functional>

namespace {

using kolt::SqlParam;
using kolt::SqlStatement;

SqlStatement Row(int n, std::string text1251) {
  SqlStatement st;
  st.Template = "insert into HIST (TM, N, R, S, U) values (?, ?, ?, ?, ?)";
  st.Params = {SqlParam::DateTime(vante::EncodeDateTime({2024, 3, 7, 14, 5, 9, 0}) + n / 86400.0),
               SqlParam::Integer(n), n % 2 ? SqlParam::Double(n + 0.25) : SqlParam::Null(),
               SqlParam::Text1251(text1251), SqlParam::Text1251(text1251)};
  st.Display = kolt::SqlDisplayText(st.Template, st.Params);
  return st;
}

class Firebird : public ::testing::Test {
protected:
  void SetUp() override {
    folder = kest_fb::MakeTempFolder();
    ASSERT_FALSE(folder.empty());
    vante::SetLogHook([this](std::string_view text, int level) {
      std::lock_guard<std::mutex> g(lock_);
      lines.push_back(std::to_string(level) + " " + std::string(text));
    });
  }
  void TearDown() override {
    vante::SetLogHook(nullptr);
    std::filesystem::remove_all(folder);
  }
  // By hand on the hand clock, or with its threads on the real clock.
  std::unique_ptr<kest::TADOWriteThread> Writer(const std::string& connection, bool threads = false) {
    kest::SqlConnectionConfig c;
    c.DisplayName = "ОСНОВНЫМ технологическим";
    c.HistoryFile = history.empty() ? folder + "/msqlhist.dat" : history;
    if (!threads) c.Clock = [this] { return ms; };
    auto t = std::make_unique<kest::TADOWriteThread>(kest::MakeFirebirdSession(connection, folder), c);
    if (threads)
      t->Start();
    else
      t->StartManual();
    return t;
  }
  // Steps until the queue is empty or the steps run out; the hand clock moves by each wait.
  void Drain(kest::TADOWriteThread& t, int steps = 10000) {
    for (int i = 0; i < steps; ++i) {
      const int wait = t.Step();
      if (wait < 0) return;
      ms += wait;
    }
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string folder, history;
  int64_t ms = 0;
  std::vector<std::string> lines;

private:
  std::mutex lock_;
};

TEST_F(Firebird, TheEmbeddedEngineGetsTheBoundValuesVerbatim) {
  const std::string db = folder + "/proc.fdb";
  ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
  const std::string evil = "it's \"q\"'); drop table HIST; --";
  auto t = Writer("DATA SOURCE=proc.fdb;USER ID=SYSDBA");  // relative: in the program folder
  t->Write(Row(1, vante::Utf8ToCp1251("Пуск мельницы")));
  t->Write(Row(2, evil));
  Drain(*t);
  EXPECT_EQ(t->Counters().Written, 2u) << ::testing::PrintToString(lines);
  t->Stop();
  const auto rows = kest_fb::ReadHist(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, "07.03.2024 14:05:10");
  EXPECT_EQ(rows[0].N.toInt(), 1);
  EXPECT_DOUBLE_EQ(rows[0].R.toDouble(), 1.25);
  EXPECT_EQ(rows[0].S, "Пуск мельницы");
  EXPECT_EQ(rows[0].U, "Пуск мельницы");
  EXPECT_TRUE(rows[1].R.isNull());
  EXPECT_EQ(rows[1].S, evil);
}

// Statements the database refuses while it is up: each is tried three times, logged once with its
// display text, counted as rejected and dropped; the good ones around it arrive in order.
TEST_F(Firebird, AStatementTheDatabaseRefusesIsRejectedAndTheNextOnesArriveInOrder) {
  const std::string db = folder + "/refuse.fdb";
  ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
  ASSERT_TRUE(kest_fb::RunIsql(folder, "connect '" + db +
                                           "' user 'SYSDBA';\n"
                                           "alter table HIST add constraint HIST_N unique (N);\ncommit;\n"));
  SqlStatement missing;
  missing.Template = "insert into NO_SUCH_TABLE (N) values (?)";
  missing.Params = {SqlParam::Integer(7)};
  missing.Display = kolt::SqlDisplayText(missing.Template, missing.Params);
  struct Case {
    const char* what;
    SqlStatement bad;
  } cases[] = {
      {"a missing table", missing},
      {"a duplicate key", Row(1, "dup")},
      {"a text longer than its column", Row(90, std::string(300, 'x'))},
  };
  auto t = Writer("DATA SOURCE=" + db + ";USER=SYSDBA");
  t->Write(Row(1, "r1"));
  int n = 1;
  for (const Case& c : cases) {
    t->Write(c.bad);
    ++n;
    t->Write(Row(n, "r" + std::to_string(n)));
  }
  Drain(*t);
  const kest::SqlCounters counters = t->Counters();
  t->Stop();
  EXPECT_EQ(counters.Written, 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(counters.Rejected, 3u);
  EXPECT_EQ(counters.Pending, 0u);
  for (const Case& c : cases)
    EXPECT_EQ(Count(": '" + c.bad.Display + "'."), 1) << c.what << ": logged once, at the last try\n"
                                                      << ::testing::PrintToString(lines);
  EXPECT_EQ(Count("Отсутствует соединение"), 0) << "a refused statement is not a lost connection";
  const auto rows = kest_fb::ReadHist(db);
  ASSERT_EQ(rows.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[size_t(i)].S, "r" + std::to_string(i + 1));
  EXPECT_GE(ms, 3 * 2 * kest::kSqlRetryWaitMs) << "three tries each, 5000 ms apart";
  EXPECT_FALSE(std::filesystem::exists(folder + "/msqlhist.dat"));
}

TEST_F(Firebird, ADatabaseDownAndBackGetsEveryStatementInOrderAndTheLossIsLoggedOnce) {
  const std::string db = folder + "/late.fdb";
  auto t = Writer("DATA SOURCE=" + db + ";USER=SYSDBA");
  for (int i = 1; i <= 20; ++i) t->Write(Row(i, "r" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->Step(), kest::kSqlConnectWaitMs);
  EXPECT_EQ(Count("Отсутствует соединение с ОСНОВНЫМ технологическим SQL сервером."), 1);
  ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
  Drain(*t);
  t->Stop();
  const auto rows = kest_fb::ReadHist(db);
  ASSERT_EQ(rows.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rows[size_t(i)].S, "r" + std::to_string(i + 1));
  EXPECT_EQ(Count("Отсутствует соединение"), 1);
}

TEST_F(Firebird, StatementsPendingAtStopAreWrittenAfterTheNextStart) {
  const std::string db = folder + "/next.fdb";
  const std::string connection = "DATA SOURCE=" + db + ";USER=SYSDBA";
  {
    auto t = Writer(connection);
    for (int i = 1; i <= 50; ++i) t->Write(Row(i, "p" + std::to_string(i)));
    t->Step();
    t->Stop();
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/msqlhist.dat"));
  ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
  auto t = Writer(connection);
  Drain(*t);
  t->Stop();
  EXPECT_EQ(kest_fb::ReadHist(db).size(), 50u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/msqlhist.dat"));
}

TEST_F(Firebird, APrivateServerOnLoopbackGetsTheStatementsAndStatementsWaitWhileItIsDown) {
  // The private root has no character-set module of its own: the columns are UTF8 here.
  const std::string db = folder + "/server.fdb";
  std::string connection;
  {
    kest_fb::PrivateServer server;
    ASSERT_TRUE(server.Start(folder + "/root",
                             "create database '" + db +
                                 "' user 'SYSDBA' default character set UTF8;\n"
                                 "create table HIST (TM timestamp, N integer, R double precision,\n"
                                 "  S varchar(200) character set UTF8, U varchar(200) character set UTF8);\n"
                                 "commit;\n"))
        << server.Error();
    const std::string at = server.Address() + "/" + std::to_string(server.Port());
    connection =
        "DATA SOURCE=" + at + ":" + db + ";USER ID=SYSDBA;PASSWORD=" + kest_fb::PrivateServer::kPassword;
    auto t = Writer(connection);
    t->Write(Row(1, "it's '); drop table HIST; --"));
    Drain(*t);
    EXPECT_EQ(t->Counters().Written, 1u) << ::testing::PrintToString(lines);
    const auto rows = kest_fb::ReadHist(at + ":" + db, "SYSDBA", kest_fb::PrivateServer::kPassword);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].S, "it's '); drop table HIST; --");
    t->Stop();
  }
  // The server is gone: the port does not answer, nothing is tried, the statement waits in the file.
  auto t = Writer(connection);
  t->Write(Row(2, "later"));
  EXPECT_EQ(t->Step(), kest::kSqlConnectWaitMs);
  EXPECT_EQ(Count("недоступен"), 1);
  t->Stop();
  EXPECT_TRUE(std::filesystem::exists(folder + "/msqlhist.dat"));
  EXPECT_EQ(Count("k3st"), 0) << "the password is never logged";
}

// The history file on a file system of 32 KB that the statements fill while the database is not there
// yet: the rest wait in memory, and once the database is there every row arrives, in order, and the
// counters add up. Where no file system can be mounted, the history folder is a plain file instead.
TEST_F(Firebird, AFullFileSystemUnderTheHistoryLosesNoRow) {
  const std::string db = folder + "/full.fdb";
  const std::string small = folder + "/small";
  std::filesystem::create_directory(small);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") == 0;
  if (mounted) {
    history = small + "/msqlhist.dat";
  } else {
    std::filesystem::remove(small);
    std::ofstream(small) << "not a folder";
    history = small + "/msqlhist.dat";
  }
  std::printf("history on %s\n", mounted ? "a tmpfs of 32 KB" : "a plain file in place of its folder");
  constexpr int kRows = 600;  // about 100 bytes a line: twice what the file system holds
  {
    auto t = Writer("DATA SOURCE=" + db + ";USER=SYSDBA");
    for (int i = 1; i <= kRows; ++i) t->Write(Row(i, "r" + std::to_string(i)));
    EXPECT_EQ(t->Step(), kest::kSqlConnectWaitMs);
    EXPECT_EQ(Count("записи в файл " + history), 1) << ::testing::PrintToString(lines);
    ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
    Drain(*t);
    const kest::SqlCounters c = t->Counters();
    EXPECT_EQ(c.Queued, uint64_t(kRows));
    EXPECT_EQ(c.Written, uint64_t(kRows));
    EXPECT_EQ(c.Lost + c.Rejected + c.Pending, 0u);
    t->Stop();
  }
  if (mounted) {
    EXPECT_EQ(umount(small.c_str()), 0);
  }
  const auto rows = kest_fb::ReadHist(db);
  ASSERT_EQ(rows.size(), size_t(kRows));
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(rows[size_t(i)].S, "r" + std::to_string(i + 1));
  }
}

// The database server is stopped (SIGSTOP) while a statement runs. The statements written meanwhile
// reach the history file within its second, since appending never waits on the database; a stop gives
// the statement 10 s, then closes the connection and keeps it; after a restart everything arrives. The
// statement cut off may have been committed by the server once it ran on: it may come twice, as after
// a crash.
TEST_F(Firebird, AServerStoppedMidStatementHoldsUpNeitherTheFileNorTheStop) {
  const std::string db = folder + "/hang.fdb";
  kest_fb::PrivateServer server;
  ASSERT_TRUE(server.Start(folder + "/root",
                           "create database '" + db +
                               "' user 'SYSDBA' default character set UTF8;\n"
                               "create table HIST (TM timestamp, N integer, R double precision,\n"
                               "  S varchar(200) character set UTF8, U varchar(200) character set UTF8);\n"
                               "commit;\n"))
      << server.Error();
  const std::string at = server.Address() + "/" + std::to_string(server.Port());
  const std::string connection =
      "DATA SOURCE=" + at + ":" + db + ";USER ID=SYSDBA;PASSWORD=" + kest_fb::PrivateServer::kPassword;
  const std::string file = folder + "/msqlhist.dat";
  auto waitUntil = [](int limitMs, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  auto linesInFile = [&] {
    std::ifstream in(file, std::ios::binary);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  };
  constexpr int kRows = 40;
  {
    auto t = Writer(connection, true);
    t->Write(Row(1, "before"));
    ASSERT_TRUE(waitUntil(20000, [&] { return t->Counters().Written == 1; }))
        << ::testing::PrintToString(lines);
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    for (int i = 2; i <= kRows; ++i) t->Write(Row(i, "r" + std::to_string(i)));
    // Every statement since the stop, the hung one included, is in the file within its second (the
    // wait allows for a loaded machine).
    EXPECT_TRUE(waitUntil(3000, [&] { return linesInFile() == kRows - 1; })) << linesInFile();
    const auto stopStart = std::chrono::steady_clock::now();
    t->Stop();
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopStart)
            .count();
    EXPECT_LT(stopMs, 15000) << "the stop waits at most 10 s for the statement";
    EXPECT_EQ(Count("оператор не завершён за 10 с"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(Count("поток записи не отвечает"), 0) << "closing the connection gave the thread back";
    const kest::SqlCounters c = t->Counters();
    EXPECT_EQ(c.Written, 1u);
    EXPECT_EQ(c.Pending, uint64_t(kRows - 1));
    EXPECT_EQ(c.Rejected + c.Lost, 0u);
  }
  EXPECT_EQ(linesInFile(), kRows - 1);
  ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
  {
    auto t = Writer(connection);
    Drain(*t);
    EXPECT_EQ(t->Counters().Written, uint64_t(kRows - 1)) << ::testing::PrintToString(lines);
    t->Stop();
  }
  const auto rows = kest_fb::ReadHist(at + ":" + db, "SYSDBA", kest_fb::PrivateServer::kPassword);
  std::vector<int> distinct;
  for (const kest_fb::Row& r : rows)
    if (distinct.empty() || distinct.back() != r.N.toInt()) distinct.push_back(r.N.toInt());
  std::vector<int> want(kRows);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(distinct, want);
  EXPECT_LE(rows.size(), size_t(kRows + 1)) << "only the statement cut off may come twice";
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
