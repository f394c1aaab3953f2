// SQL statements of the SQL-writer blocks as the server sends them: a template with "?" markers and
// typed parameters, so that no value a peer or an operator can write ever becomes SQL text. Table,
// procedure and column names come from the project file and are checked as identifiers. The display
// text spells the statement with its values, for logs only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kolt {

enum class SqlParamType : uint8_t { Null, Integer, Double, Text, DateTime };

struct SqlParam {
  SqlParamType Type = SqlParamType::Null;
  int64_t Int = 0;
  double Real = 0;   // Double, and DateTime as a date-time (whole seconds)
  std::string Text;  // Windows-1251

  static SqlParam Null() { return {}; }
  static SqlParam Integer(int64_t v) { return {SqlParamType::Integer, v, 0, {}}; }
  static SqlParam Double(double v) { return {SqlParamType::Double, 0, v, {}}; }
  static SqlParam Text1251(std::string v) { return {SqlParamType::Text, 0, 0, std::move(v)}; }
  static SqlParam DateTime(double v) { return {SqlParamType::DateTime, 0, v, {}}; }
  bool operator==(const SqlParam&) const = default;
};

struct SqlStatement {
  std::string Template;  // ASCII; empty: no statement
  std::vector<SqlParam> Params;
  std::string Display;  // UTF-8, values written in place of the markers
  bool Empty() const { return Template.empty(); }
  bool operator==(const SqlStatement& o) const { return Template == o.Template && Params == o.Params; }
};

// The display text of a template and its parameters: numbers as they are bound, texts and times
// between single quotes (a quote doubled), NULL.
std::string SqlDisplayText(std::string_view templ, const std::vector<SqlParam>& params);

// The global SQL hook the server installs while it writes to its databases; the SQL-writer blocks
// hand it every statement they build. Any thread may call it.
using SqlWriteHookFn = std::function<void(const SqlStatement&)>;
void SetSqlWriteHook(SqlWriteHookFn hook);  // empty function: removed
bool SqlWriteHookSet();
// Calls the hook when one is installed; answers whether it did.
bool CallSqlWriteHook(const SqlStatement& statement);

// An identifier the database takes as it stands: an ASCII letter, then letters, digits, "_" or "$",
// at most 31 bytes; or a name between double quotes, 1-31 bytes without '"'.
bool IsSqlIdentifier(std::string_view name);

// One value of an SQL-writer block's reference, by the data type recorded for the reference.
struct SqlValue {
  enum Kind : uint8_t { Unresolved, Boolean, Byte, Word, Smallint, Integer, Single, String, Unsupported };
  Kind Type = Unresolved;
  int64_t Int = 0;   // Boolean .. Integer
  float Real = 0;    // Single
  std::string Text;  // String, Windows-1251
};

struct SqlWriterInfo {
  std::string Name;  // the block's name, UTF-8
  int RefCount = 0;
  uint16_t GlobalId = 0;
};

// The statement of an SQL-writer block: kind 0 "insert into <table> (<time column>, <value columns>)
// values (...)", kind 1 "execute procedure <procedure> (...)", the time first (to the second), then
// one parameter per value. Unresolved and unsupported references and singles that are no number
// bind NULL, so that the columns stay aligned; singles are rounded to 3 decimals. An empty value
// list or another kind gives an empty statement; so does a name that is not an identifier, logged
// at level 1 as the block's failure.
SqlStatement BuildSqlStatement(int kind, std::string_view name, std::string_view timeColumn,
                               std::string_view valueColumns, double dateTime,
                               const std::vector<SqlValue>& values, const SqlWriterInfo& who);

}  // namespace kolt
