/*
 * Builds the parameterised statements of SQL-writer blocks and their log text, and holds the
 * process-wide write hook. BuildSqlStatement checks table, procedure and column names as
 * identifiers. It binds the time first, turns each value into a typed parameter, and renders the
 * display text through SqlDisplayText. The hook sits in a shared pointer under its own mutex, and
 * callers copy it out before invoking it. Non-number singles are logged with a per-block throttle
 * kept under a second mutex.
 */
#include "kolt/block/sql_statement.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kolt/time/qvtimer.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace kolt {

namespace {

std::mutex gHookLock;
std::shared_ptr<const SqlWriteHookFn> gHook;

// Non-numbers are reported at most once a minute per block.
constexpr uint32_t kNaNReportTicks = 6000;
std::mutex gNaNLock;
std::map<uint16_t, uint32_t> gNaNReported;

// The map keeps the tick of the last report per GlobalId. A report within kNaNReportTicks of it is
// dropped; otherwise the stamp is renewed and the message is logged after the lock is released.
void ReportNonNumber(const SqlWriterInfo& who, size_t valueNo) {
  const uint32_t now = GetTicks();
  {
    std::lock_guard<std::mutex> g(gNaNLock);
    auto it = gNaNReported.find(who.GlobalId);
    // The difference is masked with kTickMask before the comparison, so a reading taken after the
    // counter wraps still gives the elapsed ticks.
    if (it != gNaNReported.end() && ((now - it->second) & kTickMask) < kNaNReportTicks) return;
    gNaNReported[who.GlobalId] = now;
  }
  vante::LogFmt(3, "TSQLWriter.GetSQLQuery (%s): значение %zu не число, записано NULL.", who.Name.c_str(),
                valueNo);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only spaces and tabs are stripped; other whitespace stays part of the name and then fails the
// identifier check.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each single quote is doubled, so O'Neil becomes 'O''Neil'.
std::string Quoted(std::string_view utf8) {
  std::string out = "'";
  for (char c : utf8) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// "0.000" of the value, and the double that text denotes.
double RoundSingle(float v, std::string* text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", double(v));
  if (text) *text = buf;
  // The text is parsed back, so the bound double is exactly the decimal shown; 1.23456f gives
  // "1.235" and 1.235.
  return std::strtod(buf, nullptr);
}

// Splits the list at commas, trims each part and joins them with ", ", so " a ,b" becomes "a, b".
// An empty list or a trailing comma yields an empty part, which throws.
std::string Identifiers(std::string_view list, const char* what) {
  std::string out;
  out.reserve(list.size() + 16);
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string_view part =
        Trim(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    if (!IsSqlIdentifier(part))
      throw std::invalid_argument(std::string(what) + " \"" + std::string(part) +
                                  "\" не является идентификатором");
    if (!out.empty()) out += ", ";
    out += part;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string SqlDisplayText(std::string_view templ, const std::vector<SqlParam>& params) {
  std::string out;
  out.reserve(templ.size() + params.size() * 8);
  size_t n = 0;
  for (size_t from = 0; from < templ.size();) {
    // The text up to the next marker goes as one piece; markers beyond the parameters stay as text.
    size_t mark = n < params.size() ? templ.find('?', from) : std::string_view::npos;
    if (mark == std::string_view::npos) mark = templ.size();
    out.append(templ.substr(from, mark - from));
    from = mark + 1;
    if (mark == templ.size()) break;
    const SqlParam& p = params[n++];
    switch (p.Type) {
      case SqlParamType::Null: out += "NULL"; break;
      case SqlParamType::Integer: out += std::to_string(p.Int); break;
      case SqlParamType::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", p.Real);
        out += buf;
        break;
      }
      case SqlParamType::Text: out += Quoted(vante::Cp1251ToUtf8(p.Text)); break;
      case SqlParamType::DateTime: out += Quoted(vante::FixedFormat::DateTime(p.Real)); break;
    }
  }
  return out;
}

void SetSqlWriteHook(SqlWriteHookFn hook) {
  std::lock_guard<std::mutex> g(gHookLock);
  // An empty function is stored as a null pointer, which is what SqlWriteHookSet and
  // CallSqlWriteHook test.
  gHook = hook ? std::make_shared<const SqlWriteHookFn>(std::move(hook)) : nullptr;
}

bool SqlWriteHookSet() {
  std::lock_guard<std::mutex> g(gHookLock);
  return gHook != nullptr;
}

bool CallSqlWriteHook(const SqlStatement& statement) {
  std::shared_ptr<const SqlWriteHookFn> hook;
  {
    std::lock_guard<std::mutex> g(gHookLock);
    hook = gHook;
  }
  // The hook runs outside the lock, so it may itself call SetSqlWriteHook; replacing the hook does
  // not end a call already holding the old copy.
  if (!hook) return false;
  (*hook)(statement);
  return true;
}

bool IsSqlIdentifier(std::string_view name) {
  // Quoted form: the inner text must be 1 to 31 bytes with no double quote and no NUL.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    const std::string_view inner = name.substr(1, name.size() - 2);
    return !inner.empty() && inner.size() <= 31 && inner.find('"') == std::string_view::npos &&
           inner.find('\0') == std::string_view::npos;
  }
  if (name.empty() || name.size() > 31 || !IsAsciiLetter(name.front())) return false;
  for (char c : name)
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
  return true;
}

SqlStatement BuildSqlStatement(int kind, std::string_view name, std::string_view timeColumn,
                               std::string_view valueColumns, double dateTime,
                               const std::vector<SqlValue>& values, const SqlWriterInfo& who) {
  SqlStatement st;
  // These cases return the empty statement without logging.
  if (values.empty() || (kind != 0 && kind != 1)) return st;
  try {
    const std::string target = Identifiers(name, kind == 0 ? "Таблица" : "Процедура");
    // Identifiers accepts a list, so a table or procedure name containing a comma is refused here.
    if (target.find(',') != std::string::npos)
      throw std::invalid_argument("\"" + std::string(name) + "\" не является идентификатором");
    std::vector<SqlParam> params;
    params.reserve(values.size() + 1);
    vante::DateParts t = vante::DecodeDateTime(dateTime);
    // Milliseconds are dropped so the time binds to the whole second.
    t.msec = 0;
    params.push_back(SqlParam::DateTime(vante::EncodeDateTime(t)));
    for (size_t i = 0; i < values.size(); ++i) {
      const SqlValue& v = values[i];
      switch (v.Type) {
        case SqlValue::Boolean:
        case SqlValue::Byte:
        case SqlValue::Word:
        case SqlValue::Smallint:
        case SqlValue::Integer: params.push_back(SqlParam::Integer(v.Int)); break;
        case SqlValue::Single:
          if (std::isfinite(v.Real)) {
            params.push_back(SqlParam::Double(RoundSingle(v.Real, nullptr)));
          } else {
            // Values are numbered from 1 in the log message.
            ReportNonNumber(who, i + 1);
            params.push_back(SqlParam::Null());
          }
          break;
        case SqlValue::String: params.push_back(SqlParam::Text1251(v.Text)); break;
        case SqlValue::Unresolved:
        case SqlValue::Unsupported: params.push_back(SqlParam::Null()); break;
      }
    }
    // One marker for the time plus one per value: two values give "?, ?, ?".
    std::string markers = "?";
    markers.reserve(values.size() * 3 + 1);
    for (size_t i = 0; i < values.size(); ++i) markers += ", ?";
    if (kind == 0) {
      if (!IsSqlIdentifier(Trim(timeColumn)))
        throw std::invalid_argument("Поле времени \"" + std::string(timeColumn) +
                                    "\" не является идентификатором");
      st.Template = "insert into " + target + " (" + std::string(Trim(timeColumn)) + ", " +
                    Identifiers(valueColumns, "Поле") + ") values (" + markers + ")";
    } else {
      st.Template = "execute procedure " + target + " (" + markers + ")";
    }
    st.Params = std::move(params);
    st.Display = SqlDisplayText(st.Template, st.Params);
  } catch (const std::exception& e) {
    vante::LogFmt(
        1, "Сбой в TSQLWriter.GetSQLQuery: - Name - %s,FNRefs-%d,FBID - %d,TypeName[i] -  \r\nОшибка: %s",
        who.Name.c_str(), who.RefCount, int(who.GlobalId), e.what());
    return SqlStatement{};
  }
  return st;
}

}  // namespace kolt
