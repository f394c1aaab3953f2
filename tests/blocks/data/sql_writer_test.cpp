// The SQL writer block on hand-driven time: its triggers, the statement it hands to the SQL hook (a
// template with bound parameters), the TEP fields it finishes, and its design check.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "blocks/harness.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/sql_statement.h"
#include "kolt/project/qvproject.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/winsys.h"

namespace {

using namespace kolt;
using blocks::TSQLWriter;
using blocks_test::ControlHarness;
using blocks_test::TBankFB;

// A block with one TEP field (restarts counted) and one plain integer.
class TTepBank : public TFB {
public:
  static constexpr uint16_t kSub = 994;  // a triple no other test type of this binary uses
  // Field numbers start at 1; field 0 and any number above 2 go to TFB, and the table below leaves
  // slot 0 empty so that an index is its field number.
  TTepBank(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catMiddleLevel;
    SubType = kSub;
    NFields = 2;
  }
  float Tep = 0;
  int32_t Plain = 0;
  int restarts = 0;
  void* FieldByIndex(int i) override {
    return i == 1 ? static_cast<void*>(&Tep) : i == 2 ? &Plain : TFB::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    static TFieldInfoFull f[] = {{}, {"Tep", "ТЭП", 1, 19, dtReal}, {"Plain", "Целое", 2, 20, dtInteger}};
    return i >= 1 && i <= 2 ? &f[i] : TFB::FieldInfoByIndex(i);
  }
  // There are no references, so there is nothing to resolve.
  void InitRefsPtr(TDevice*) override {}
  // The writer calls this for field 1 when it finishes a TEP interval; restarts counts the calls
  // and Tep goes back to 0.
  void InitTepField(int i) override {
    if (i == 1) {
      Tep = 0;
      ++restarts;
    }
  }
};

// The hand clock runs in nanoseconds; HandClock is installed as the time stamp source, so a test
// moves time by adding to gNowNs.
int64_t gNowNs = 0;
vante::TimeStamp HandClock() { return gNowNs; }

class SqlWriter : public ::testing::Test {
protected:
  void SetUp() override {
    // Class registration is process-wide while SetUp runs for each test, so call_once registers
    // TTepBank a single time.
    static std::once_flag once;
    std::call_once(once, [] {
      static TFbClassRec rec{&CreateFbOf<TTepBank>, catMiddleLevel, TTepBank::kSub, 0, 0, nullptr};
      RegisterFbClass(rec);
    });
    // Each test starts the clock at 1 s.
    gNowNs = 1'000'000'000;
    vante::SetTimeStampSource(&HandClock);
    // Each statement the writer hands over is kept in sent, and log lines are kept as "level
    // text".
    SetSqlWriteHook([this](const SqlStatement& st) { sent.push_back(st); });
    vante::SetLogHook([this](std::string_view text, int level) {
      logged.push_back(std::to_string(level) + " " + std::string(text));
    });
  }
  // The hooks capture this, so they are removed before the fixture is destroyed.
  void TearDown() override {
    SetSqlWriteHook(nullptr);
    vante::SetLogHook(nullptr);
    vante::SetTimeStampSource(nullptr);
  }
  // References 1 and 2 are Event and Enable, so parameter references start at 3; every writer made
  // here writes to table T.
  TSQLWriter* Writer(int params) {
    auto* w = h.Add<TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
    w->SetRefCount(2 + params);
    StrSet(w->SQLObjName, "T");
    return w;
  }
  void Text(uint32_t& cell, const std::string& text) { StrSet(cell, text); }

  ControlHarness h;
  std::vector<SqlStatement> sent;
  std::vector<std::string> logged;
};

TEST_F(SqlWriter, AnEventFiresOnItsRisingEdgeOnly) {
  auto* w = Writer(1);
  // Event goes on reference 1 and the single parameter on reference 3.
  h.Wire(w, 1, TBankFB::Bool(1));
  h.Wire(w, 3, TBankFB::Int(1));
  Text(w->DataFields, "A");
  h.Start();
  h.Bit(1) = 1;
  // Five scans with the bit held high give one statement.
  h.Scan(5);
  EXPECT_EQ(sent.size(), 1u);
  h.Bit(1) = 0;
  h.Scan();
  h.Bit(1) = 1;
  // The bit must fall and rise again for the second statement.
  h.Scan();
  EXPECT_EQ(sent.size(), 2u);

  // Enable false: nothing fires.
  h.Wire(w, 2, TBankFB::Bool(2));
  w->InitRefsPtr(h.dev);
  h.Bit(1) = 0;
  h.Scan();
  h.Bit(1) = 1;
  h.Scan(3);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(SqlWriter, ATimerFiresAfterItsSecondsAndStartsAgain) {
  auto* w = Writer(1);
  h.Wire(w, 3, TBankFB::Int(1));
  Text(w->DataFields, "A");
  // ExecCond 1 fires on a timer of TimerSet seconds.
  w->ExecCond = 1;
  w->TimerSet = 2;
  h.Start();
  h.Scan();  // the first step takes the stamp
  gNowNs += 2'000'000'000;
  // Exactly 2 s have passed and nothing is sent, so the timer needs more than its setting.
  h.Scan();
  EXPECT_TRUE(sent.empty());
  gNowNs += 1'000'000;
  // 1 ms past 2 s sends one statement, and the count starts again from this moment, as the next
  // two steps show.
  h.Scan();
  EXPECT_EQ(sent.size(), 1u);
  gNowNs += 2'000'000'000;
  h.Scan();
  EXPECT_EQ(sent.size(), 1u);
  gNowNs += 1'000'000;
  h.Scan();
  EXPECT_EQ(sent.size(), 2u);

  // A setting of days is counted without overflow.
  w->TimerSet = 3'000'000;
  // 2,999,999 s is 1 s short of the setting; in nanoseconds it is about 3e15, far past 32 bits.
  gNowNs += int64_t(2'999'999) * 1'000'000'000;
  h.Scan();
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(SqlWriter, TheEndOfTheTepIntervalFiresAndFinishesTheTepFields) {
  auto* tep = h.Add<TTepBank>(TTepBank::kSub, "Tep", catMiddleLevel);
  auto* w = Writer(2);
  w->Ref(3) = ControlHarness::FieldRef(tep, 1);
  w->Ref(4) = ControlHarness::FieldRef(tep, 2);
  Text(w->DataFields, "A, B");
  // ExecCond 2 fires at the end of a TEP interval, which the global TepIntervalEnd signals and
  // Serve checks.
  w->ExecCond = 2;
  // FieldStates is 0-based, so entry 0 is field 1, the TEP field.
  tep->FieldStates[0].Archive = 1;
  tep->FieldStates[0].ArchiveHandle = 77;
  std::vector<uint32_t> archived;
  BlockHooks().OnArchiveField = [&](uint32_t handle) { archived.push_back(handle); };
  h.Start();
  // Start may already restart TEP fields, so the count is taken after it.
  const int restartsAtStart = tep->restarts;
  tep->Tep = 3.5f;
  TepIntervalEnd = 0;
  // With the flag clear, Serve sends no statement.
  w->Serve();
  EXPECT_TRUE(sent.empty());
  TepIntervalEnd = 1;
  w->Serve();
  // The global flag and the hook are reset before any ASSERT can end the test.
  TepIntervalEnd = 0;
  BlockHooks().OnArchiveField = nullptr;
  ASSERT_EQ(sent.size(), 1u);
  // Param 0 is the time, so the TEP value is param 1, sent as a double.
  EXPECT_EQ(sent[0].Params[1], SqlParam::Double(3.5));
  // Finishing the interval archives the field through its handle, restarts it once and zeroes it.
  EXPECT_EQ(archived, std::vector<uint32_t>{77});
  EXPECT_EQ(tep->restarts, restartsAtStart + 1);
  EXPECT_EQ(tep->Tep, 0.0f);
}

TEST_F(SqlWriter, WithoutParametersNothingEverFires) {
  // The writer has only Event and Enable references, no parameter.
  auto* w = Writer(0);
  h.Wire(w, 1, TBankFB::Bool(1));
  h.Start();
  h.Bit(1) = 1;
  h.Scan();
  TepIntervalEnd = 1;
  w->ExecCond = 2;
  // Not even the end of a TEP interval sends anything.
  w->Serve();
  TepIntervalEnd = 0;
  EXPECT_TRUE(sent.empty());
}

TEST_F(SqlWriter, AnInsertBindsEveryValueInColumnOrder) {
  auto* w = Writer(5);
  auto* strings = h.Add<blocks::TFBUniVector>(blocks::kUniVectorSub, "Str", catVector);
  strings->SetElemType(dtString);
  strings->SetNRefs(1);
  StrSet(*static_cast<uint32_t*>(strings->ElemAddr(1)), "abc");
  h.Wire(w, 1, TBankFB::Bool(1));
  h.Wire(w, 3, TBankFB::Int(1));
  h.Wire(w, 4, TBankFB::Real(1));
  // Field 1 of the string vector is its first element.
  w->Ref(5) = ControlHarness::FieldRef(strings, 1);
  // reference 6 stays unset; reference 7 names a block, not a field value
  w->Ref(7) = ControlHarness::FieldRef(strings, 0);
  // Spaces around the names are dropped in the template.
  Text(w->DataFields, "A,B, C ,D,E");
  h.bank->Ints[0] = 5;
  h.bank->Reals[0] = 1.25f;
  h.Start();
  h.Bit(1) = 1;
  h.Scan();
  ASSERT_EQ(sent.size(), 1u);
  const SqlStatement& st = sent[0];
  // The time column comes first under the default name DATATIME, followed by the columns in their
  // listed order.
  EXPECT_EQ(st.Template, "insert into T (DATATIME, A, B, C, D, E) values (?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(st.Params.size(), 6u);
  EXPECT_EQ(st.Params[0].Type, SqlParamType::DateTime);
  // The times are compared as formatted text, so only the shown precision must match.
  EXPECT_EQ(vante::FixedFormat::DateTime(st.Params[0].Real), vante::FixedFormat::DateTime(GetFBDateTime()));
  EXPECT_EQ(st.Params[1], SqlParam::Integer(5));
  // A float field goes out as a double and a string field as Windows-1251 text.
  EXPECT_EQ(st.Params[2], SqlParam::Double(1.25));
  EXPECT_EQ(st.Params[3], SqlParam::Text1251("abc"));
  // Both the unset reference and the whole-block reference bind NULL.
  EXPECT_EQ(st.Params[4], SqlParam::Null());
  EXPECT_EQ(st.Params[5], SqlParam::Null());
  // The display form shows the values inline, with a real given to three decimals.
  EXPECT_NE(st.Display.find("values ('14.03.2026 10:00:00', 5, 1.250, 'abc', NULL, NULL)"), std::string::npos)
      << st.Display;
}

TEST_F(SqlWriter, AProcedureCallPutsTheTimeFirstAndOtherKindsSendNothing) {
  auto* w = Writer(2);
  h.Wire(w, 1, TBankFB::Bool(1));
  h.Wire(w, 3, TBankFB::Int(1));
  h.Wire(w, 4, TBankFB::Small(1));
  Text(w->SQLObjName, "PUT_VALUES");
  // SQLType 1 is a stored procedure: the time comes first and no column names are used, so
  // DataFields stays empty here.
  w->SQLType = 1;
  h.Start();
  h.Bit(1) = 1;
  h.Scan();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Template, "execute procedure PUT_VALUES (?, ?, ?)");
  // SQLType 2 sends nothing, even on a fresh rising edge.
  w->SQLType = 2;
  h.Bit(1) = 0;
  h.Scan();
  h.Bit(1) = 1;
  h.Scan();
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SqlWriter, ANameThatIsNoIdentifierGivesNoStatementAndIsNamedByTheCheck) {
  auto* w = Writer(2);
  h.Wire(w, 1, TBankFB::Bool(1));
  h.Wire(w, 3, TBankFB::Int(1));
  h.Wire(w, 4, TBankFB::Int(2));
  Text(w->SQLObjName, "A;B");
  Text(w->DataFields, "X, Y");
  h.Start();
  h.Bit(1) = 1;
  h.Scan();
  EXPECT_TRUE(sent.empty());
  bool failure = false;
  // The failure is logged at level 1 and no statement is sent.
  for (const std::string& l : logged) failure = failure || l.rfind("1 Сбой в TSQLWriter.GetSQLQuery", 0) == 0;
  EXPECT_TRUE(failure);
  std::string text;
  w->CheckSettings(text);
  // The check names the object name it refuses.
  EXPECT_NE(text.find("недопустимое имя объекта SQL: A;B."), std::string::npos) << text;
}

TEST_F(SqlWriter, TheDesignCheckNamesWhatIsMissing) {
  // kind is SQLType (0 table, 1 procedure) and cond is ExecCond (0 event, 1 timer); in the sixth
  // case the trailing comma alone makes the name count differ from the 2 parameters, and an empty
  // expect list means the check must stay silent.
  struct Case {
    const char *obj, *time, *columns;
    uint8_t kind, cond;
    int params;
    bool event;
    std::vector<std::string> expect;
  } cases[] = {
      {"", "DATATIME", "A", 0, 0, 1, true, {"не задано имя SQL-таблицы."}},
      {"", "", "", 1, 1, 1, false, {"не задано имя хранимой процедуры."}},
      {"T",
       "DATATIME",
       "A",
       0,
       0,
       1,
       false,
       {"не задана ссылка Event, хотя условием выполнения является 'По событию'."}},
      {"T", "", "A", 0, 1, 1, false, {"не задано имя колонки с временем данных."}},
      {"T", "DATATIME", "", 0, 1, 1, false, {"не заданы имена колонок данных."}},
      {"T",
       "DATATIME",
       "A, B,",
       0,
       1,
       2,
       false,
       {"количество имен колонок не соответствует количеству параметров."}},
      {"T", "DATATIME", "A, B", 0, 1, 2, false, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh writer, so no setting carries over.
    auto* w = h.Add<TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
    w->SetRefCount(2 + c.params);
    StrSet(w->SQLObjName, c.obj);
    StrSet(w->TimeField, c.time);
    StrSet(w->DataFields, c.columns);
    w->SQLType = c.kind;
    w->ExecCond = c.cond;
    if (c.event) h.Wire(w, 1, TBankFB::Bool(1));
    // The references are resolved so that the check sees whether Event is wired.
    w->InitRefsPtr(h.dev);
    std::string text;
    w->CheckSettings(text);
    for (const std::string& e : c.expect)
      EXPECT_NE(text.find(e), std::string::npos) << c.columns << ": " << text;
    if (c.expect.empty()) {
      EXPECT_EQ(text, "") << c.columns;
    }
  }
}

TEST_F(SqlWriter, FieldsAndTextsAreThoseOfTheType) {
  auto* w = h.Add<TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
  // A new writer has just Event and Enable.
  EXPECT_EQ(w->RefCount(), 2);  // as created
  w->SetRefCount(3);
  EXPECT_EQ(StrView(w->TimeField), "DATATIME");
  const uint8_t one = 1, two = 2;
  // The value texts come from the type's own names for SQLType and ExecCond.
  EXPECT_EQ(w->FieldValueText(TSQLWriter::fSQLType, &one), "Процедура");
  EXPECT_EQ(w->FieldValueText(TSQLWriter::fExecCond, &two), "По ТЭП интервалу");
  EXPECT_EQ(w->RefInfoByIndex(3)->Comment, "Значение параметра");
  // A count of 0 trips an assertion.
  EXPECT_THROW(w->SetRefCount(0), vante::EAssertionFailed);
}

}  // namespace
