// The SQL writer against a scripted database on the hand clock: retries on a reachable database,
// waiting out an unreachable one without losing anything, the history file as the queue across a stop,
// memory while the file refuses statements, and the history line format.
#include "kest/sql/sql_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kest/server_fixture.h"
#include "kest/sql/sql_queue.h"
#include "kest/sql/sql_session.h"

namespace kest_test {
namespace {

namespace fs = std::filesystem;
using kolt::SqlParam;
using kolt::SqlStatement;

SqlStatement Insert(int n, std::string text = "x") {
  SqlStatement st;
  st.Template = "insert into HIST (TM, N, S) values (?, ?, ?)";
  st.Params = {SqlParam::DateTime(45000.5), SqlParam::Integer(n), SqlParam::Text1251(std::move(text))};
  st.Display = kolt::SqlDisplayText(st.Template, st.Params);
  return st;
}

// A database that is up or down and fails the statements it is told to; it records every try.
struct Script {
  bool up = true;
  int failNext = 0;
  std::vector<std::pair<int64_t, int64_t>> tries;  // (clock, value of N)
  std::vector<int64_t> written;
  int opens = 0;
};

class FakeSession : public kest::ISqlSession {
public:
  FakeSession(Script& s, const int64_t& clock) : s_(s), clock_(clock) {}
  bool Open(std::string& error) override {
    ++s_.opens;
    if (!s_.up) error = "connection refused";
    return s_.up;
  }
  bool Execute(const SqlStatement& st, std::string& error) override {
    const int64_t n = st.Params.size() > 1 ? st.Params[1].Int : -1;
    s_.tries.push_back({clock_, n});
    if (s_.failNext > 0) {
      --s_.failNext;
      error = "violation of constraint";
      return false;
    }
    s_.written.push_back(n);
    return true;
  }
  void Close() override {}

private:
  Script& s_;
  const int64_t& clock_;
};

class SqlWriter : public ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    history = PathOf("msqlhist.dat");
  }
  std::unique_ptr<kest::TADOWriteThread> Make(size_t memoryCap = kest::TSqlQueue::kDefaultMemoryCap) {
    kest::SqlConnectionConfig c;
    c.DisplayName = "ОСНОВНЫМ технологическим";
    c.HistoryFile = history;
    c.MemoryCap = memoryCap;
    c.Clock = [this] { return ms; };
    auto t = std::make_unique<kest::TADOWriteThread>(std::make_unique<FakeSession>(db, ms), c);
    t->StartManual();
    return t;
  }
  // Steps the thread, moving the clock by each wait, until the queue is empty or the time is up.
  void RunFor(kest::TADOWriteThread& t, int64_t until) {
    while (ms < until) {
      const int wait = t.Step();
      if (wait < 0) return;
      ms += wait;
    }
  }
  Script db;
  int64_t ms = 0;
  std::string history;
};

TEST_F(SqlWriter, AStatementFailingOnAReachableDatabaseIsTriedThreeTimesThenRejected) {
  auto t = Make();
  db.failNext = 3;
  t->Write(Insert(1));
  t->Write(Insert(2));
  RunFor(*t, 60000);
  EXPECT_EQ(db.tries, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {5000, 1}, {10000, 1}, {10000, 2}}))
      << "the next statement follows the final try at once";
  EXPECT_EQ(CountLines(4, "violation of constraint: 'insert into HIST"), 1) << LogText();
  const kest::SqlCounters c = t->Counters();
  EXPECT_EQ(c.Queued, 2u);
  EXPECT_EQ(c.Written, 1u);
  EXPECT_EQ(c.Rejected, 1u);
  EXPECT_EQ(c.Pending, 0u);
  t->Stop();
  EXPECT_FALSE(fs::exists(history)) << "an empty queue leaves no file";
  EXPECT_EQ(
      CountLines(
          2,
          "SQL (ОСНОВНЫМ технологическим): поставлено 2, записано 1, отвергнуто 1, потеряно 0, в очереди 0."),
      1);
}

TEST_F(SqlWriter, AnUnreachableDatabaseCostsNoTryAndEverythingArrivesInOrderOnceUp) {
  auto t = Make();
  db.up = false;
  for (int i = 0; i < 30; ++i) t->Write(Insert(i));
  t->Write(SqlStatement{});  // empty: never executed, never in the file
  RunFor(*t, 60000);
  EXPECT_TRUE(db.tries.empty());
  EXPECT_EQ(db.opens, 6) << "one connect every 10 s";
  EXPECT_EQ(CountLines(4, "Отсутствует соединение с ОСНОВНЫМ технологическим SQL сервером."), 1);
  EXPECT_EQ(CountLines(4, "connection refused"), 1);
  EXPECT_EQ(t->Counters().Pending, 30u);
  db.up = true;
  RunFor(*t, 120000);
  std::vector<int64_t> want;
  for (int i = 0; i < 30; ++i) want.push_back(i);
  EXPECT_EQ(db.written, want);
  EXPECT_EQ(t->Counters().Queued, 30u);
  t->Stop();
}

TEST_F(SqlWriter, StatementsPendingAtStopAreWrittenAfterTheNextStart) {
  db.up = false;
  {
    auto t = Make();
    for (int i = 0; i < 5000; ++i) t->Write(Insert(i, "строка\t" + std::to_string(i)));
    RunFor(*t, 1000);
    t->Stop();
  }
  ASSERT_TRUE(fs::exists(history));
  db.up = true;
  auto t = Make();
  EXPECT_EQ(t->Counters().Pending, 5000u);
  RunFor(*t, 10000000);
  ASSERT_EQ(db.written.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(db.written[size_t(i)], i);
  t->Stop();
  EXPECT_FALSE(fs::exists(history));
}

TEST_F(SqlWriter, ACrashLeavesEveryStatementOfTheFileAndExecutedOnesMayRunAgain) {
  {
    auto t = Make();
    db.up = false;
    for (int i = 0; i < 3; ++i) t->Write(Insert(i));
    t->Step();  // the statements reach the file
    db.up = true;
    ms += 500;
    t->Step();  // 0 written; the file is not compacted within the second
    // A crash: the thread object goes without Stop.
    fs::copy_file(history, history + ".crash");
    t->Stop();
  }
  fs::rename(history + ".crash", history);
  db.written.clear();
  auto t = Make();
  RunFor(*t, 100000);
  EXPECT_EQ(db.written, (std::vector<int64_t>{0, 1, 2}));
  t->Stop();
}

std::vector<int64_t> Range(int from, int to) {
  std::vector<int64_t> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// The history folder is a plain file: the file refuses every batch. Statements wait in memory up to
// the bound and are executed from there; the oldest beyond it are counted lost, and each failure is
// one log line a minute.
TEST_F(SqlWriter, StatementsTheFileRefusesWaitInMemoryUpToItsBoundAndTheRestAreCountedLost) {
  std::ofstream(PathOf("blocked")) << "not a folder";
  history = PathOf("blocked/msqlhist.dat");
  auto t = Make(10);
  db.up = false;
  for (int i = 0; i < 25; ++i) t->Write(Insert(i));
  EXPECT_EQ(t->Step(), kest::kSqlConnectWaitMs);
  for (int i = 25; i < 30; ++i) t->Write(Insert(i));
  ms += 1000;
  t->Step();
  kest::SqlCounters c = t->Counters();
  EXPECT_EQ(c.Queued, 30u);
  EXPECT_EQ(c.Lost, 20u);
  EXPECT_EQ(c.Pending, 10u);
  EXPECT_EQ(CountLines(4, "записи в файл " + history), 1) << LogText();
  EXPECT_EQ(CountLines(4, "потеряно 15 операторов"), 1) << LogText();
  EXPECT_EQ(CountLines(4, "потеряно 5 операторов"), 0) << "one line a minute";
  db.up = true;
  RunFor(*t, 60000);
  EXPECT_EQ(db.written, Range(20, 30)) << "the newest ten, in order";
  c = t->Counters();
  EXPECT_EQ(c.Queued, c.Written + c.Rejected + c.Lost + c.Pending);
  EXPECT_EQ(c.Pending, 0u);
  t->Stop();
}

// The folder can be written again: what waited in memory goes to the file behind what was there, in
// order, and survives a stop.
TEST_F(SqlWriter, MemoryMovesToTheFileOnceItTakesStatementsAgain) {
  const std::string folder = PathOf("hist");
  std::ofstream(folder) << "not yet a folder";
  history = folder + "/msqlhist.dat";
  db.up = false;
  {
    auto t = Make();
    for (int i = 0; i < 5; ++i) t->Write(Insert(i));
    t->Step();
    fs::remove(folder);
    fs::create_directory(folder);
    for (int i = 5; i < 8; ++i) t->Write(Insert(i));
    t->Step();
    EXPECT_FALSE(fs::exists(history)) << "tried again after a second, not at every batch";
    ms += 1000;
    t->Write(Insert(8));
    t->Step();
    EXPECT_TRUE(fs::exists(history));
    EXPECT_EQ(CountLines(3, "снова принимает операторы"), 1) << LogText();
    t->Stop();
  }
  db.up = true;
  auto t = Make();
  RunFor(*t, 60000);
  EXPECT_EQ(db.written, Range(0, 9));
  EXPECT_EQ(t->Counters().Lost, 0u);
  t->Stop();
}

TEST_F(SqlWriter, HistoryLinesKeepEveryValueAndABadLineMovesAside) {
  SqlStatement st = Insert(7, "a\nb\\c\td\r'); drop table HIST; --");
  st.Params.push_back(SqlParam::Null());
  st.Params.push_back(SqlParam::Double(-1.25));
  const std::string line = kest::EncodeHistoryLine(st);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(
      line,
      "P\tinsert into HIST (TM, N, S) values (?, ?, ?)\tT15.03.2023 12:00:00\tI7\tSa\\nb\\\\c\\td\\r'); drop "
      "table HIST; --\tN\tF-1.25");
  const auto back = kest::ParseHistoryLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st);
  for (const char* bad :
       {"", "Q\tx", "P\t", "P\tx\tI1x", "P\tx\tX1", "P\tx\tT1.1.2023", "P\tx\tS\\q", "P\tx\tNn"})
    EXPECT_FALSE(kest::ParseHistoryLine(bad)) << bad;

  std::ofstream(history, std::ios::binary) << kest::EncodeHistoryLine(Insert(1)) << "\r\ngarbage\r\n"
                                           << kest::EncodeHistoryLine(Insert(2)) << "\r\n";
  auto t = Make();
  RunFor(*t, 10000);
  EXPECT_EQ(db.written, (std::vector<int64_t>{1, 2}));
  std::ifstream in(history + ".bad", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "garbage\r\n");
  EXPECT_EQ(CountLines(4, ".bad"), 1);
  t->Stop();
}

TEST_F(SqlWriter, ConnectionStringsNameTheSourceAndCredentials) {
  struct Case {
    const char *text, *user, *password, *role;
  };
  // Quoted values as the connection dialog and the log masker read them: quotes, doubled quotes, and
  // ";" or "=" inside a value belonging to it.
  for (const Case& c : {Case{"User=u;Password=\"a;b=c\";Role=R", "u", "a;b=c", "R"},
                        Case{"PWD='x''y;z';USER ID=SYSDBA", "SYSDBA", "x'y;z", ""},
                        Case{"Password = \"p\"\"q\" ; role='w=1'", "", "p\"q", "w=1"},
                        Case{"PASSWORD=plain=text;USER=u", "u", "plain=text", ""},
                        Case{"PASSWORD=\"open;USER=u", "", "open;USER=u", ""}}) {
    const auto s = kest::ParseFirebirdSource(std::string("DATA SOURCE=db.fdb;") + c.text, "/opt/kest");
    EXPECT_EQ(s.User, c.user) << c.text;
    EXPECT_EQ(s.Password, c.password) << c.text;
    EXPECT_EQ(s.Role, c.role) << c.text;
    EXPECT_TRUE(s.Ignored.empty()) << c.text << ": " << ::testing::PrintToString(s.Ignored);
  }
  kest::MakeFirebirdSession("DATA SOURCE=x.fdb;Password=\"se;cret=1\";Extra=\"v;secret2=2\"", "/opt/kest");
  EXPECT_EQ(CountLines(2, "параметры не используются: EXTRA."), 1) << LogText();
  EXPECT_EQ(LogText().find("cret"), std::string::npos) << "no key from inside a value is logged";

  auto s = kest::ParseFirebirdSource(
      "Data Source=db/proc.fdb; User ID=SYSDBA;Pwd=masterkey;Role=W;Provider=X", "/opt/kest");
  EXPECT_EQ(s.DataSource, "/opt/kest/db/proc.fdb");
  EXPECT_FALSE(s.Remote);
  EXPECT_EQ(s.User, "SYSDBA");
  EXPECT_EQ(s.Password, "masterkey");
  EXPECT_EQ(s.Role, "W");
  EXPECT_EQ(s.Ignored, std::vector<std::string>{"PROVIDER"});
  s = kest::ParseFirebirdSource("DATA SOURCE=srv/3051:/var/db/p.fdb;USER=u;PASSWORD=p", "/opt/kest");
  EXPECT_TRUE(s.Remote);
  EXPECT_EQ(s.Host, "srv");
  EXPECT_EQ(s.Port, 3051);
  EXPECT_EQ(s.DataSource, "srv/3051:/var/db/p.fdb");
  s = kest::ParseFirebirdSource("DATA SOURCE=srv:/var/db/p.fdb", "/opt/kest");
  EXPECT_EQ(s.Port, 3050);
  kest::MakeFirebirdSession("DATA SOURCE=x.fdb;PWD=secret;Extended Properties=secret2", "/opt/kest");
  EXPECT_EQ(CountLines(2, "параметры не используются: EXTENDED PROPERTIES."), 1) << LogText();
  EXPECT_EQ(LogText().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kest_test
