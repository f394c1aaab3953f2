// The SQL writer on real databases: the embedded engine with a plain path, bound values arriving
// verbatim, a database that is down and comes back, and statements pending at stop.
#include <gtest/gtest.h>

#include <mutex>

#include "kest/firebird/firebird_fixture.h"
#include "kest/sql/sql_session.h"
#include "kest/sql/sql_writer.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/log.h"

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
  std::unique_ptr<kest::TADOWriteThread> Writer(const std::string& connection) {
    kest::SqlConnectionConfig c;
    c.DisplayName = "ОСНОВНЫМ технологическим";
    c.HistoryFile = folder + "/msqlhist.dat";
    c.Clock = [this] { return ms; };
    auto t = std::make_unique<kest::TADOWriteThread>(kest::MakeFirebirdSession(connection, folder), c);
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
  std::string folder;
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

}  // namespace
