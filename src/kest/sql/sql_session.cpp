#include "kest/sql/sql_session.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <atomic>
#include <cctype>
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
    if (source_.Remote && !Reachable(error)) return false;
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
    if (!QSqlDatabase::contains(Text(name_))) return;
    {
      QSqlDatabase db = QSqlDatabase::database(Text(name_), false);
      db.close();
    }
    QSqlDatabase::removeDatabase(Text(name_));
    open_ = false;
  }

  void Cancel() override {}

private:
  bool Reachable(std::string& error) {
    const std::vector<uint32_t> addrs = platform::ResolveHostIPv4(source_.Host);
    if (addrs.empty()) {
      error = "Узел " + source_.Host + " не найден.";
      return false;
    }
    platform::TcpConnection probe;
    if (!probe.Connect(addrs.front(), uint16_t(source_.Port), kReachTimeoutMs)) {
      error = "Сервер " + source_.Host + ":" + std::to_string(source_.Port) + " недоступен.";
      return false;
    }
    return true;
  }

  FirebirdSource source_;
  std::string name_;
  bool open_ = false;
};

}  // namespace

FirebirdSource ParseFirebirdSource(const std::string& connectionString, const std::string& programFolder) {
  FirebirdSource s;
  size_t start = 0;
  while (start <= connectionString.size()) {
    size_t end = connectionString.find(';', start);
    if (end == std::string::npos) end = connectionString.size();
    const std::string part = connectionString.substr(start, end - start);
    start = end + 1;
    const size_t eq = part.find('=');
    if (eq == std::string::npos) continue;  // no name: nothing to report without showing a value
    std::string key = Trimmed(part.substr(0, eq));
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string value = Trimmed(part.substr(eq + 1));
    if (key == "DATA SOURCE")
      s.DataSource = value;
    else if (key == "USER ID" || key == "USER")
      s.User = value;
    else if (key == "PASSWORD" || key == "PWD")
      s.Password = value;
    else if (key == "ROLE")
      s.Role = value;
    else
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
