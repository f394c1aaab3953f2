// Real databases for the SQL writer's tests: embedded databases made with the command-line tool in a
// temporary folder (its own lock folder), read back through the same driver.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kest_fb {

inline std::string MakeTempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kest-fb-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// Runs the SQL script through the command-line tool with the embedded engine; true when it succeeded.
inline bool RunIsql(const std::string& folder, const std::string& script) {
  const std::string file = folder + "/script.sql";
  std::ofstream(file) << script;
  const std::string cmd = "isql-fb -q -b -i '" + file + "' > '" + folder + "/isql.log' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A database with the table HIST (time, integer, double, text in WIN1251, text in UTF8).
inline bool CreateHistDatabase(const std::string& folder, const std::string& path) {
  return RunIsql(folder, "create database '" + path +
                             "' user 'SYSDBA' default character set UTF8;\n"
                             "create table HIST (TM timestamp, N integer, R double precision,\n"
                             "  S varchar(200) character set WIN1251, U varchar(200) character set UTF8);\n"
                             "commit;\n");
}

struct Row {
  std::string Time;
  QVariant N, R;
  std::string S, U;
};

// Every row of HIST in N order, read through a connection of its own.
inline std::vector<Row> ReadHist(const std::string& dataSource, const std::string& user = "SYSDBA",
                                 const std::string& password = "") {
  std::vector<Row> rows;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QIBASE", "reader");
    db.setDatabaseName(QString::fromStdString(dataSource));
    db.setUserName(QString::fromStdString(user));
    db.setPassword(QString::fromStdString(password));
    db.setConnectOptions("ISC_DPB_LC_CTYPE=UTF8");
    EXPECT_TRUE(db.open()) << dataSource;
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec("select TM, N, R, S, U from HIST order by N"));
    while (q.next())
      rows.push_back({q.value(0).toDateTime().toString("dd.MM.yyyy hh:mm:ss").toStdString(), q.value(1),
                      q.value(2), q.value(3).toString().toStdString(), q.value(4).toString().toStdString()});
    db.close();
  }
  QSqlDatabase::removeDatabase("reader");
  return rows;
}

}  // namespace kest_fb
