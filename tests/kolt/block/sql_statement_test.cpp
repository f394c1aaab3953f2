// The SQL writer's statements: values travel as typed parameters, names are checked as identifiers,
// and the display text is for logs only.
#include "kolt/block/sql_statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace {

using kolt::SqlParam;
using kolt::SqlValue;

// Builds a value of one kind; the members that kind does not use stay zero or empty, so they
// cannot affect the statement.
SqlValue V(SqlValue::Kind k, int64_t i = 0, float r = 0, std::string t = {}) {
  SqlValue v;
  v.Type = k;
  v.Int = i;
  v.Real = r;
  v.Text = std::move(t);
  return v;
}

const kolt::SqlWriterInfo kWho{"Writer1", 4, 77};

TEST(SqlStatement, AnInsertBindsEveryValueAndKeepsColumnsAlignedWithNulls) {
  const double t = vante::EncodeDateTime({2024, 3, 7, 14, 5, 9, 731});
  // Kind 0 makes an insert. The spaces around " TM " and inside "A, B ,C,D,E" are trimmed, as the
  // expected template shows.
  const auto st = kolt::BuildSqlStatement(
      0, "HIST", " TM ", "A, B ,C,D,E", t,
      {V(SqlValue::Integer, 5), V(SqlValue::Single, 0, 1.25f), V(SqlValue::String, 0, 0, "abc"),
       V(SqlValue::Unresolved), V(SqlValue::Unsupported)},
      kWho);
  // There is one placeholder for the time column plus one for each of the five values, six in all.
  EXPECT_EQ(st.Template, "insert into HIST (TM, A, B, C, D, E) values (?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(st.Params.size(), 6u);
  // The 731 milliseconds are dropped: the bound time is the same moment with the milliseconds set
  // to zero.
  EXPECT_EQ(st.Params[0], SqlParam::DateTime(vante::EncodeDateTime({2024, 3, 7, 14, 5, 9, 0})))
      << "the time goes to the second";
  EXPECT_EQ(st.Params[1], SqlParam::Integer(5));
  EXPECT_EQ(st.Params[2], SqlParam::Double(1.25));
  EXPECT_EQ(st.Params[3], SqlParam::Text1251("abc"));
  // Unresolved and Unsupported values both bind Null, so every column keeps its place.
  EXPECT_EQ(st.Params[4], SqlParam::Null());
  EXPECT_EQ(st.Params[5], SqlParam::Null()) << "a trailing unsupported reference still has its column";
  EXPECT_EQ(
      st.Display,
      "insert into HIST (TM, A, B, C, D, E) values ('07.03.2024 14:05:09', 5, 1.250, 'abc', NULL, NULL)");
}

TEST(SqlStatement, SinglesAreRoundedAndNonNumbersBindNullSaidOnceAMinutePerBlock) {
  // The manual clock lets the test move past the once-a-minute limit on the log message without
  // waiting.
  kolt_rec::ManualTime::Install(1000);
  std::vector<std::string> lines;
  vante::SetLogHook([&](std::string_view text, int) { lines.emplace_back(text); });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<SqlValue> values{V(SqlValue::Single, 0, 2.00049f), V(SqlValue::Single, 0, nan),
                                     V(SqlValue::Single, 0, -inf)};
  // Kind 1 calls a procedure and ignores the empty time and column names; the first placeholder
  // comes before the three values.
  const auto st = kolt::BuildSqlStatement(1, "PUT_VALUES", "", "", 45000, values, kWho);
  EXPECT_EQ(st.Template, "execute procedure PUT_VALUES (?, ?, ?, ?)");
  ASSERT_EQ(st.Params.size(), 4u);
  // The single 2.00049f binds as 2.0 after rounding, which matches the three decimals shown in the
  // display text.
  EXPECT_EQ(st.Params[1], SqlParam::Double(2.0));
  EXPECT_EQ(st.Params[2], SqlParam::Null());
  EXPECT_EQ(st.Params[3], SqlParam::Null());
  // The NaN and the negative infinity bind Null but produce one log line together.
  EXPECT_EQ(lines.size(), 1u);
  kolt::BuildSqlStatement(1, "PUT_VALUES", "", "", 45000, values, kWho);
  EXPECT_EQ(lines.size(), 1u) << "within the minute";
  // Moving the clock by 6000 takes the third build out of the minute, so it logs a second line.
  kolt_rec::ManualTime::Advance(6000);
  kolt::BuildSqlStatement(1, "PUT_VALUES", "", "", 45000, values, kWho);
  EXPECT_EQ(lines.size(), 2u);
  vante::SetLogHook(nullptr);
  kolt::ResetKernelState();
}

TEST(SqlStatement, PeerWrittenTextStaysAParameter) {
  // The text holds quotes, a statement terminator and a comment marker.
  const std::string evil = "it's \"quoted\"'); drop table HIST; --";
  const auto st =
      kolt::BuildSqlStatement(0, "HIST", "TM", "S", 45000, {V(SqlValue::String, 0, 0, evil)}, kWho);
  EXPECT_EQ(st.Template, "insert into HIST (TM, S) values (?, ?)");
  EXPECT_EQ(st.Params[1].Text, evil);
  // Only the display text escapes the value, by doubling single quotes; double quotes stay as they
  // are.
  EXPECT_NE(st.Display.find("'it''s \"quoted\"''); drop table HIST; --'"), std::string::npos) << st.Display;
}

TEST(SqlStatement, NamesThatAreNoIdentifiersGiveNoStatement) {
  struct Case {
    int kind;
    const char *name, *time, *columns;
  };
  // Each case has one bad name: a semicolon, a space in a column, a leading digit, a trailing
  // comma, a comma in a procedure name, a stray inner quote, or a 32-character name.
  for (const Case& c :
       {Case{0, "A;B", "TM", "X"}, Case{0, "HIST", "TM", "X, Y Z"}, Case{0, "HIST", "1TM", "X"},
        Case{0, "HIST", "TM", "X,"}, Case{1, "P,Q", "", ""}, Case{0, "\"a\"b\"", "TM", "X"},
        Case{0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "TM", "X"}}) {
    SCOPED_TRACE(c.name + std::string(" / ") + c.time + " / " + c.columns);
    EXPECT_TRUE(
        kolt::BuildSqlStatement(c.kind, c.name, c.time, c.columns, 45000, {V(SqlValue::Integer, 1)}, kWho)
            .Empty());
  }
  // A quoted name may hold spaces and Cyrillic letters, and $ and _ are accepted in unquoted
  // names.
  EXPECT_FALSE(
      kolt::BuildSqlStatement(0, "\"Моя таблица\"", "T$1", "A_B", 45000, {V(SqlValue::Integer, 1)}, kWho)
          .Empty());
  EXPECT_TRUE(kolt::BuildSqlStatement(0, "HIST", "TM", "", 45000, {}, kWho).Empty()) << "no values";
  // Kind 2 is neither an insert nor a procedure call, so it gives no statement.
  EXPECT_TRUE(kolt::BuildSqlStatement(2, "HIST", "TM", "X", 45000, {V(SqlValue::Integer, 1)}, kWho).Empty());
}

TEST(SqlStatement, TheHookCarriesStatementsWhileInstalled) {
  std::vector<std::string> got;
  kolt::SqlStatement st;
  st.Template = "execute procedure P (?)";
  // With no hook installed the call reports false, and after the hook is reset it is no longer
  // set.
  EXPECT_FALSE(kolt::CallSqlWriteHook(st));
  kolt::SetSqlWriteHook([&](const kolt::SqlStatement& s) { got.push_back(s.Template); });
  EXPECT_TRUE(kolt::CallSqlWriteHook(st));
  kolt::SetSqlWriteHook(nullptr);
  EXPECT_FALSE(kolt::SqlWriteHookSet());
  EXPECT_EQ(got, std::vector<std::string>{st.Template});
}

}  // namespace
