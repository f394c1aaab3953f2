#include "kest/sql/sql_session.h"

#include <QDateTime>
#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/hostlookup.h"
#include "platform/tcpsocket.h"
#include "settings/server_config.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/log.h"

namespace kest {

namespace {

constexpr int kReachTimeoutMs = 10000;
std::atomic<unsigned> gSessionNumber{0};

// The client library's cancel call, found in the library the driver has loaded. Its handle type is the
// driver's attachment handle (a 32-bit number); the status vector is 20 words.
using CancelOperation = intptr_t (*)(intptr_t* status, uint32_t* attachment, unsigned short option);
constexpr unsigned short kCancelRaise = 3;  // stop the request in progress (the engine in this process)
constexpr unsigned short kCancelAbort = 4;  // close the client's side of a server connection at once

CancelOperation FindCancelOperation() {
  static const CancelOperation cancel = [] {
    QLibrary client("fbclient", 2);
    return reinterpret_cast<CancelOperation>(client.resolve("fb_cancel_operation"));
  }();
  return cancel;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

QVariant Bound(const kolt::SqlParam& p) {
  switch (p.Type) {
    case kolt::SqlParamType::Null: return QVariant();
    case kolt::SqlParamType::Integer: return QVariant(qlonglong(p.Int));
    case kolt::SqlParamType::Double: return QVariant(p.Real);
    case kolt::SqlParamType::Text: return QVariant(Text(vante::Cp1251ToUtf8(p.Text)));
    case kolt::SqlParamType::DateTime: {
      const vante::DateParts d = vante::DecodeDateTime(p.Real);
      return QVariant(QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second)));
    }
  }
  return QVariant();
}

class FirebirdSession : public ISqlSession {
public:
  explicit FirebirdSession(FirebirdSource source)
      : source_(std::move(source)), name_("kest-sql-" + std::to_string(++gSessionNumber)) {}
  ~FirebirdSession() override { Close(); }

  bool Open(std::string& error) override {
    if (open_) return true;
    if (source_.DataSource.empty()) {
      error = "Не задан источник данных (DATA SOURCE=).";
      return false;
    }
    // The driver has no connect time-out: the host's port must answer first, within 10 s.
    if (source_.Remote && !FirebirdServerReachable(source_, error)) return false;
    if (!QSqlDatabase::contains(Text(name_))) {
      QSqlDatabase db = QSqlDatabase::addDatabase("QIBASE", Text(name_));
      db.setDatabaseName(Text(source_.DataSource));
      db.setUserName(Text(source_.User));
      db.setPassword(Text(source_.Password));
      QString options = "ISC_DPB_LC_CTYPE=UTF8";
      if (!source_.Role.empty()) options += ";ISC_DPB_SQL_ROLE_NAME=" + Text(source_.Role);
      db.setConnectOptions(options);
    }
    QSqlDatabase db = QSqlDatabase::database(Text(name_), false);
    if (!db.open()) {
      error = db.lastError().text().toStdString();
      return false;
    }
    open_ = true;
    // Kept for Cancel, which runs on another thread and may not touch the connection object.
    // The driver's handle is the attachment's number (isc_db_handle, a 32-bit unsigned integer).
    const QVariant handle = db.driver()->handle();
    attachment_ = handle.metaType().id() == QMetaType::UInt ? handle.toUInt() : 0u;
    return true;
  }

  bool Execute(const kolt::SqlStatement& st, std::string& error) override {
    QSqlDatabase db = QSqlDatabase::database(Text(name_), false);
    QSqlQuery q(db);
    if (!q.prepare(Text(st.Template))) {
      error = q.lastError().text().toStdString();
      return false;
    }
    for (const kolt::SqlParam& p : st.Params) q.addBindValue(Bound(p));
    if (!q.exec()) {
      error = q.lastError().text().toStdString();
      return false;
    }
    return true;
  }

  void Close() override {
    attachment_ = 0;
    if (!QSqlDatabase::contains(Text(name_))) return;
    {
      QSqlDatabase db = QSqlDatabase::database(Text(name_), false);
      db.close();
    }
    QSqlDatabase::removeDatabase(Text(name_));
    open_ = false;
  }

  // A server that stops answering (a stopped process, a lost host) holds the call in its read: the
  // client side of the connection is closed. The engine in this process is asked to stop instead.
  void Cancel() override {
    uint32_t attachment = attachment_;
    const CancelOperation cancel = FindCancelOperation();
    if (attachment == 0 || !cancel) return;
    intptr_t status[20] = {};
    cancel(status, &attachment, source_.Remote ? kCancelAbort : kCancelRaise);
  }

private:
  FirebirdSource source_;
  std::string name_;
  bool open_ = false;
  std::atomic<uint32_t> attachment_{0};
};

}  // namespace

bool FirebirdServerReachable(const FirebirdSource& source, std::string& error) {
  const std::vector<uint32_t> addrs = platform::ResolveHostIPv4(source.Host);
  if (addrs.empty()) {
    error = "Узел " + source.Host + " не найден.";
    return false;
  }
  platform::TcpConnection probe;
  if (!probe.Connect(addrs.front(), uint16_t(source.Port), kReachTimeoutMs)) {
    error = "Сервер " + source.Host + ":" + std::to_string(source.Port) + " недоступен.";
    return false;
  }
  return true;
}

// One "NAME=value" part after another. A value that opens with a quote runs to its closing quote, a
// doubled quote standing for one; the quotes are not part of it. ";" and "=" inside a quoted value
// belong to it, as the connection dialog and the log masker read them.
FirebirdSource ParseFirebirdSource(const std::string& connectionString, const std::string& programFolder) {
  FirebirdSource s;
  const std::string& text = connectionString;
  size_t i = 0;
  while (i <= text.size()) {
    const size_t semi = text.find(';', i), eq = text.find('=', i);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // No name: nothing to report without showing a value.
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = Trimmed(text.substr(i, eq - i));
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t j = eq + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    std::string value;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
      const char q = text[j++];
      for (; j < text.size(); ++j) {
        if (text[j] != q) {
          value += text[j];
        } else if (j + 1 < text.size() && text[j + 1] == q) {
          value += q;
          ++j;
        } else {
          ++j;
          break;
        }
      }
      const size_t next = text.find(';', j);
      j = next == std::string::npos ? text.size() : next;
    } else {
      const size_t next = text.find(';', j);
      j = next == std::string::npos ? text.size() : next;
      value = Trimmed(text.substr(eq + 1, j - eq - 1));
    }
    i = j + 1;
    if (key == "DATA SOURCE")
      s.DataSource = value;
    else if (key == "USER ID" || key == "USER")
      s.User = value;
    else if (key == "PASSWORD" || key == "PWD")
      s.Password = value;
    else if (key == "ROLE")
      s.Role = value;
    else if (!key.empty())
      s.Ignored.push_back(key);
  }
  s.Remote = settings::IsRemoteDbPath(s.DataSource);
  if (s.Remote) {
    std::string host = s.DataSource.substr(0, s.DataSource.find(':'));
    if (const size_t slash = host.find('/'); slash != std::string::npos) {
      s.Port = std::atoi(host.c_str() + slash + 1);
      if (s.Port <= 0 || s.Port > 65535) s.Port = 3050;
      host.resize(slash);
    }
    s.Host = host;
  } else if (!s.DataSource.empty() && s.DataSource.front() != '/') {
    s.DataSource = programFolder + (programFolder.ends_with('/') ? "" : "/") + s.DataSource;
  }
  return s;
}

std::unique_ptr<ISqlSession> MakeFirebirdSession(const std::string& connectionString,
                                                 const std::string& programFolder) {
  FirebirdSource s = ParseFirebirdSource(connectionString, programFolder);
  if (!s.Ignored.empty()) {
    std::string names;
    for (const std::string& n : s.Ignored) names += (names.empty() ? "" : ", ") + n;
    vante::Log("Строка соединения: параметры не используются: " + names + ".", 2);
  }
  return std::make_unique<FirebirdSession>(std::move(s));
}

}  // namespace kest
