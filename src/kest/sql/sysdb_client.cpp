/*
 * Keeps one named Qt connection to a system database file and a snapshot of its EMPLOYEE table.
 * SetDatabase records the file, closing the connection when it changes, and Connect opens it when
 * first needed, reading the file name with the SQL session's source parser. LoadEmployees replaces
 * both the raw row values (Db) and the EmployeeRow list. Update and delete name a row by its index
 * in the last load and find it in the table by the primary key, or by every column when there is
 * none, inside a transaction that must change exactly one row.
 */
#include "kest/sql/sysdb_client.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <atomic>

#include "kest/sql/sql_session.h"
#include "settings/store.h"

namespace kest {

namespace {

// Gives each client its own connection name.
std::atomic<unsigned> gClientNumber{0};

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// A quoted value of a connection text, so that nothing in a file name reads as another parameter.
std::string Quoted(const std::string& value) {
  // a"b becomes "a""b", which ParseFirebirdSource reads back as a"b.
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += c;
  }
  return out + "\"";
}

}  // namespace

// The snapshot of the last successful LoadEmployees, whose indices update and delete take.
struct TSystemDataClient::Db {
  std::vector<QString> columns;  // in the table's order
  std::vector<int> keyColumns;   // positions of the primary key; empty: match on all columns
  int nameColumn = -1, statusColumn = -1;
  std::vector<std::vector<QVariant>> values;
};

// params_ starts with an empty location; SetDatabase writes the file name into it through
// settings.
TSystemDataClient::TSystemDataClient(std::string programFolder)
    : programFolder_(std::move(programFolder)),
      params_("LOCATION="),
      connectionName_("kest-sysdb-" + std::to_string(++gClientNumber)),
      db_(std::make_unique<Db>()) {}

TSystemDataClient::~TSystemDataClient() { Close(); }

void TSystemDataClient::SetDatabase(const std::string& fileName) {
  // The same file keeps its open connection.
  if (settings::GetLocation(params_) == fileName) return;
  Close();
  fileName_ = fileName;
  settings::SetLocation(params_, fileName);
}

bool TSystemDataClient::Connected() const { return open_; }

bool TSystemDataClient::Connect(std::string& error) {
  if (open_) return true;
  if (fileName_.empty()) {
    error = "Не задан файл системной базы данных.";
    return false;
  }
  if (fileName_.find(';') != std::string::npos) {
    error = "в имени файла системной базы данных недопустим символ ';'";
    return false;
  }
  // A relative name is taken in the program folder; a host name leads to the reach check below.
  FirebirdSource source = ParseFirebirdSource("DATA SOURCE=" + Quoted(fileName_), programFolder_);
  if (source.Remote && !FirebirdServerReachable(source, error)) return false;
  const QString name = Text(connectionName_);
  {
    // An entry left by an earlier Connect is reused, otherwise one is added.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QIBASE", name);
    db.setDatabaseName(Text(source.DataSource));
    db.setUserName(Text(settings::ReadSysDbUser()));
    db.setPassword(Text(settings::ReadSysDbPassword()));
    db.setConnectOptions("ISC_DPB_LC_CTYPE=UTF8");
    if (!db.open()) {
      error = Utf8(db.lastError().text());
      // The password is cleared from the connection object after the open attempt, on failure as
      // on success.
      db.setPassword(QString());
      return false;
    }
    db.setPassword(QString());
  }
  open_ = true;
  return true;
}

void TSystemDataClient::Close() {
  open_ = false;
  const QString name = Text(connectionName_);
  if (!QSqlDatabase::contains(name)) return;
  {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

bool TSystemDataClient::LoadEmployees(std::string& error) {
  if (!Connect(error)) return false;
  QSqlDatabase db = QSqlDatabase::database(Text(connectionName_), false);
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec("SELECT * FROM EMPLOYEE")) {
    error = Utf8(q.lastError().text());
    return false;
  }
  // Built apart and swapped in only when the whole load succeeds, so a failure leaves the previous
  // snapshot and its indices usable.
  auto fresh = std::make_unique<Db>();
  const QSqlRecord rec = q.record();
  for (int c = 0; c < rec.count(); ++c) {
    fresh->columns.push_back(rec.fieldName(c));
    if (rec.fieldName(c).compare("EMPLOYEENAME", Qt::CaseInsensitive) == 0) fresh->nameColumn = c;
    if (rec.fieldName(c).compare("STATUS", Qt::CaseInsensitive) == 0) fresh->statusColumn = c;
  }
  if (fresh->nameColumn < 0 || fresh->statusColumn < 0) {
    error = std::string("отсутствует поле ") + (fresh->nameColumn < 0 ? "EMPLOYEENAME" : "STATUS") +
            " в таблице EMPLOYEE";
    return false;
  }
  const QSqlIndex key = db.primaryIndex("EMPLOYEE");
  // Key fields are matched to column positions by name; a table without a primary key leaves
  // keyColumns empty.
  for (int k = 0; k < key.count(); ++k)
    for (size_t c = 0; c < fresh->columns.size(); ++c)
      if (fresh->columns[c].compare(key.fieldName(k), Qt::CaseInsensitive) == 0)
        fresh->keyColumns.push_back(int(c));
  std::vector<EmployeeRow> rows;
  while (q.next()) {
    std::vector<QVariant> values;
    for (int c = 0; c < rec.count(); ++c) values.push_back(q.value(c));
    // A NULL name reads as empty text, a NULL status as 0.
    const QVariant name = values[size_t(fresh->nameColumn)], status = values[size_t(fresh->statusColumn)];
    rows.push_back(
        {name.isNull() ? std::string() : Utf8(name.toString()), status.isNull() ? 0 : status.toInt()});
    fresh->values.push_back(std::move(values));
  }
  // An error while fetching ends the loop like the last row, so it is checked here.
  if (q.lastError().isValid()) {
    error = Utf8(q.lastError().text());
    return false;
  }
  db_ = std::move(fresh);
  rows_ = std::move(rows);
  return true;
}

bool TSystemDataClient::InsertEmployee(const EmployeeRow& row, std::string& error) {
  if (!Connect(error)) return false;
  QSqlDatabase db = QSqlDatabase::database(Text(connectionName_), false);
  if (!db.transaction()) {
    error = Utf8(db.lastError().text());
    return false;
  }
  QSqlQuery q(db);
  const bool ok = q.prepare("INSERT INTO EMPLOYEE (EMPLOYEENAME, STATUS) VALUES (?, ?)") &&
                  (q.addBindValue(Text(row.Name)), q.addBindValue(row.Status), q.exec());
  if (!ok) {
    error = Utf8(q.lastError().text());
    db.rollback();
    return false;
  }
  if (!db.commit()) {
    error = Utf8(db.lastError().text());
    db.rollback();
    return false;
  }
  return true;
}

bool TSystemDataClient::UpdateEmployee(int index, const EmployeeRow& row, std::string& error) {
  return RunOneRow("UPDATE", index, &row, error);
}

bool TSystemDataClient::DeleteEmployee(int index, std::string& error) {
  return RunOneRow("DELETE", index, nullptr, error);
}

// Each value is followed by 0x1f: key values 7 and "A" give "7\x1fA\x1f"; an index out of range
// gives empty text.
std::string TSystemDataClient::KeyOf(int index) const {
  if (index < 0 || size_t(index) >= db_->values.size()) return {};
  std::string key;
  const std::vector<QVariant>& v = db_->values[size_t(index)];
  if (db_->keyColumns.empty()) {
    for (const QVariant& x : v) key += Utf8(x.toString()) + '\x1f';
  } else {
    for (int c : db_->keyColumns) key += Utf8(v[size_t(c)].toString()) + '\x1f';
  }
  return key;
}

bool TSystemDataClient::RunOneRow(const std::string& verb, int index, const EmployeeRow* row,
                                  std::string& error) {
  // The index counts rows of the last LoadEmployees.
  if (index < 0 || size_t(index) >= db_->values.size()) {
    error = "DataSet не содержит ни одной записи";
    return false;
  }
  if (!Connect(error)) return false;
  QSqlDatabase db = QSqlDatabase::database(Text(connectionName_), false);
  const QSqlDriver* driver = db.driver();
  // Column names come from the table, so they are escaped by the driver's rule.
  const auto column = [&](int c) {
    return driver->escapeIdentifier(db_->columns[size_t(c)], QSqlDriver::FieldName);
  };
  QString sql = verb == "UPDATE" ? "UPDATE EMPLOYEE SET " + column(db_->nameColumn) + " = ?, " +
                                       column(db_->statusColumn) + " = ?"
                                 : QString("DELETE FROM EMPLOYEE");
  // A table without a key is matched on every column; NULLs match NULLs.
  std::vector<int> match = db_->keyColumns;
  if (match.empty())
    for (int c = 0; c < int(db_->columns.size()); ++c) match.push_back(c);
  for (size_t i = 0; i < match.size(); ++i)
    sql += (i ? " AND " : " WHERE ") + column(match[i]) + " IS NOT DISTINCT FROM ?";
  if (!db.transaction()) {
    error = Utf8(db.lastError().text());
    return false;
  }
  QSqlQuery q(db);
  bool ok = q.prepare(sql);
  if (ok) {
    if (row) {
      q.addBindValue(Text(row->Name));
      q.addBindValue(row->Status);
    }
    // New values are bound first, then the matched values from the snapshot, in the order of the
    // placeholders.
    for (int c : match) q.addBindValue(db_->values[size_t(index)][size_t(c)]);
    ok = q.exec();
  }
  if (!ok) {
    error = Utf8(q.lastError().text());
    db.rollback();
    return false;
  }
  const int affected = q.numRowsAffected();
  // Zero means the row changed or went since the load; more than one means rows equal in every
  // matched column; either way nothing is kept.
  if (affected != 1) {
    db.rollback();
    error = "изменено строк: " + std::to_string(affected) + ", ожидалась одна";
    return false;
  }
  if (!db.commit()) {
    error = Utf8(db.lastError().text());
    db.rollback();
    return false;
  }
  return true;
}

}  // namespace kest
