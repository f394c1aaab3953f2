// The SQL writer block's rows in a real embedded database, through the server's writer: an insert and a
// procedure call whose values arrive bound, a hostile text included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "blocks/harness.h"
#include "kest/firebird/firebird_fixture.h"
#include "kest/sql/sql_session.h"
#include "kest/sql/sql_writer.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/sql_statement.h"
#include "vante/codepage.h"
#include "vante/datetime.h"

namespace {

using namespace kolt;
using blocks::TSQLWriter;
using blocks_test::ControlHarness;
using blocks_test::TBankFB;

// Each test gets a fresh embedded database with a PUT_ROW procedure, and the blocks' SQL write
// hook goes into a writer thread that runs only when stepped, so rows reach the database when
// Drain is called and not before.
class SqlWriterDb : public ::testing::Test {
protected:
  void SetUp() override {
    folder = kest_fb::MakeTempFolder();
    ASSERT_FALSE(folder.empty());
    db = folder + "/hist.fdb";
    ASSERT_TRUE(kest_fb::CreateHistDatabase(folder, db));
    // The terminator is switched to ^ so the semicolon inside the procedure body does not end the
    // statement. S is declared WIN1251 to match the code page of the text the blocks store.
    ASSERT_TRUE(
        kest_fb::RunIsql(folder, "connect '" + db +
                                     "' user 'SYSDBA';\nset term ^ ;\n"
                                     "create procedure PUT_ROW (TM timestamp, N integer, S varchar(200) "
                                     "character set WIN1251) as begin\n"
                                     "  insert into HIST (TM, N, S) values (:TM, :N, :S);\nend^\n"
                                     "set term ; ^\ncommit;\n"));
    kest::SqlConnectionConfig c;
    c.DisplayName = "ОСНОВНЫМ технологическим";
    c.HistoryFile = folder + "/msqlhist.dat";
    c.Clock = [] { return int64_t(0); };
    writer = std::make_unique<kest::TADOWriteThread>(
        kest::MakeFirebirdSession("DATA SOURCE=" + db + ";USER ID=SYSDBA", folder), c);
    // StartManual leaves the writer idle until Step is called, so the test decides when statements
    // are executed.
    writer->StartManual();
    // Every statement a block emits is queued on this writer. TearDown clears the hook before
    // stopping the writer, because the hook captures this fixture's writer.
    SetSqlWriteHook([this](const SqlStatement& st) { writer->Write(st); });
  }
  void TearDown() override {
    SetSqlWriteHook(nullptr);
    if (writer) writer->Stop();
    std::filesystem::remove_all(folder);
  }
  void Drain() {
    // Steps until Step returns a negative value or 100 steps have run; the bound keeps a writer
    // that never reports an empty queue from hanging the test.
    for (int i = 0; i < 100 && writer->Step() >= 0; ++i) {}
  }
  // A writer fired by bank Boolean 1, with a string element of its own for the text.
  TSQLWriter* Writer(int params) {
    // Reference 1 is the trigger wired to bank Boolean 1, and the value references start at 3.
    // That is why the count is 2 plus the number of parameters: for four parameters the values sit
    // in references 3 to 6.
    auto* w = h.Add<TSQLWriter>(blocks::kSQLWriterSub, "W", catMiddleLevel);
    w->SetRefCount(2 + params);
    h.Wire(w, 1, TBankFB::Bool(1));
    // A one-element string vector; element 1 holds the text the writers read, so changing it
    // between firings changes what they write.
    text = h.Add<blocks::TFBUniVector>(blocks::kUniVectorSub, "Txt", catVector);
    text->SetElemType(dtString);
    text->SetNRefs(1);
    return w;
  }
  void Fire() {
    // Raising and then dropping the trigger, with a scan after each, leaves it low again, so every
    // Fire starts from the same state and gives one write.
    h.Bit(1) = 1;
    h.Scan();
    h.Bit(1) = 0;
    h.Scan();
  }

  ControlHarness h;
  std::string folder, db;
  std::unique_ptr<kest::TADOWriteThread> writer;
  blocks::TFBUniVector* text = nullptr;
};

TEST_F(SqlWriterDb, InsertAndProcedureRowsArriveWithTheirValues) {
  // Four value references for the four data fields N, R, S and U, in that order; TM receives the
  // scan time.
  auto* ins = Writer(4);
  StrSet(ins->SQLObjName, "HIST");
  StrSet(ins->TimeField, "TM");
  StrSet(ins->DataFields, "N, R, S, U");
  h.Wire(ins, 3, TBankFB::Int(1));
  h.Wire(ins, 4, TBankFB::Real(1));
  // S and U both read string element 1, so both columns must come back with the same text.
  ins->Ref(5) = ControlHarness::FieldRef(text, 1);
  ins->Ref(6) = ControlHarness::FieldRef(text, 1);
  // A second writer, fired by bank Boolean 2. SQLType 1 makes it call PUT_ROW, with reference 3
  // bound to N and reference 4 bound to S.
  auto* proc = h.Add<TSQLWriter>(blocks::kSQLWriterSub, "P", catMiddleLevel);
  proc->SetRefCount(4);
  h.Wire(proc, 1, TBankFB::Bool(2));
  StrSet(proc->SQLObjName, "PUT_ROW");
  proc->SQLType = 1;
  h.Wire(proc, 3, TBankFB::Int(2));
  proc->Ref(4) = ControlHarness::FieldRef(text, 1);
  // If this text were spliced into the SQL it would end the literal and drop the table. Finding it
  // verbatim in rows 1 and 2 shows that the values arrive bound.
  const std::string evil = "'); drop table HIST; --";
  h.Start();

  h.bank->Ints[0] = 1;
  h.bank->Reals[0] = 1.25f;
  // The text is stored in code page 1251 and compared as UTF-8 in rows[0], so the round trip
  // through the WIN1251 column is checked as well.
  StrSet(*static_cast<uint32_t*>(text->ElemAddr(1)), vante::Utf8ToCp1251("Пуск мельницы"));
  Fire();
  h.bank->Ints[0] = 2;
  h.bank->Reals[0] = 2.5f;
  StrSet(*static_cast<uint32_t*>(text->ElemAddr(1)), evil);
  Fire();
  // The procedure's row takes N from the second bank integer and its text from element 1, which
  // still holds the hostile text from the second Fire. PUT_ROW inserts no R, so R stays null.
  h.bank->Ints[1] = 3;
  h.Bit(2) = 1;
  h.Scan();
  // Drain runs before the counters are read, because nothing is written until the writer is
  // stepped.
  Drain();
  // Three rows are expected: two inserts and one procedure call.
  EXPECT_EQ(writer->Counters().Written, 3u);
  EXPECT_EQ(writer->Counters().Rejected, 0u);

  const auto rows = kest_fb::ReadHist(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].N.toInt(), 1);
  EXPECT_DOUBLE_EQ(rows[0].R.toDouble(), 1.25);
  EXPECT_EQ(rows[0].S, "Пуск мельницы");
  EXPECT_EQ(rows[0].U, "Пуск мельницы");
  EXPECT_EQ(rows[0].Time.substr(0, 16), "14.03.2026 10:00");  // the project's time of the scan
  EXPECT_EQ(rows[1].N.toInt(), 2);
  EXPECT_EQ(rows[1].S, evil);
  EXPECT_EQ(rows[2].N.toInt(), 3);
  EXPECT_TRUE(rows[2].R.isNull());
  EXPECT_EQ(rows[2].S, evil);
}

}  // namespace
