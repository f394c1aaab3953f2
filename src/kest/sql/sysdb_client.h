// The system database's client: one connection to the profile's database file, opened at the first use
// and kept until the file changes, and the employee register (table EMPLOYEE) read into memory and
// changed one row at a time. Every statement is fixed text and the table's own column names, values
// bound as parameters; an update or a delete that would not change exactly one row is rolled back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/adoparams.h"

namespace kest {

struct EmployeeRow {
  std::string Name;  // EMPLOYEENAME; NULL reads ""
  int Status = 0;    // STATUS; NULL reads 0
};

class TSystemDataClient {
public:
  // Embedded database paths are taken relative to the program folder.
  explicit TSystemDataClient(std::string programFolder);
  ~TSystemDataClient();
  TSystemDataClient(const TSystemDataClient&) = delete;
  TSystemDataClient& operator=(const TSystemDataClient&) = delete;

  // The file (the profile's SysDbFileName): the same name again keeps the connection; another closes it.
  void SetDatabase(const std::string& fileName);
  const std::string& DatabaseName() const { return fileName_; }
  bool Connected() const;
  // Opens the connection unless it is open. False with the error's text: "Не задан файл системной базы
  // данных." without a file name, otherwise the reason (never the password).
  bool Connect(std::string& error);
  void Close();

  // The employee register: "SELECT * FROM EMPLOYEE" in the database's order.
  bool LoadEmployees(std::string& error);
  const std::vector<EmployeeRow>& Employees() const { return rows_; }
  bool InsertEmployee(const EmployeeRow& row, std::string& error);
  bool UpdateEmployee(int index, const EmployeeRow& row, std::string& error);
  bool DeleteEmployee(int index, std::string& error);
  // The key of a row as text (its position's identity across a reload); "" out of range.
  std::string KeyOf(int index) const;

private:
  struct Db;
  bool RunOneRow(const std::string& verb, int index, const EmployeeRow* row, std::string& error);

  std::string programFolder_;
  std::string fileName_;
  settings::TADOParams params_;
  std::string connectionName_;
  bool open_ = false;
  std::vector<EmployeeRow> rows_;
  std::unique_ptr<Db> db_;  // the columns and every row's stored values
};

}  // namespace kest
