// Real databases for the SQL writer's tests: embedded databases made with the command-line tool in a
// temporary folder (its own lock folder), read back through the same driver.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kest/loopback_nets.h"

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

// A database server of the test's own: a temporary root with its firebird.conf (a free port on the
// test's own loopback net, 127.0.N.1; a security database inside), the installed engine's plugins, character
// sets and messages linked in, and SYSDBA made through the embedded engine first. Stopped (and waited for) by
// its destructor.
class PrivateServer {
public:
  static constexpr const char* kInstalled = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
  static constexpr const char* kPassword = "k3st-test";

  // The setup script runs with the embedded engine before the server starts (it then owns the files).
  bool Start(const std::string& root, const std::string& setupScript) {
    root_ = root;
    host_ = kest_test::LoopbackHost(1);
    namespace fs = std::filesystem;
    fs::create_directories(root + "/lock");
    for (const char* part : {"plugins", "intl", "lib", "UDF", "firebird.msg", "plugins.conf"})
      fs::create_symlink(std::string(kInstalled) + "/" + part, root + "/" + part);
    port_ = FreePort();
    if (port_ == 0) return false;
    std::ofstream(root + "/firebird.conf")
        << "RemoteServicePort = " << port_ << "\nRemoteBindAddress = " << Address()
        << "\nSecurityDatabase = " << root << "/security3.fdb\n";
    std::ofstream(root + "/databases.conf") << "security.db = " << root << "/security3.fdb\n";
    if (!Isql("create database '" + root +
              "/security3.fdb' user 'SYSDBA';\ncommit;\ncreate user SYSDBA password '" + kPassword +
              "';\ncommit;\n") ||
        !Isql(setupScript))
      return false;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("FIREBIRD", root.c_str(), 1);
      setenv("FIREBIRD_LOCK", (root + "/lock").c_str(), 1);
      execl("/usr/sbin/firebird", "firebird", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    // Up when the port answers.
    for (int i = 0; i < 200; ++i) {
      if (Answers()) return true;
      usleep(50000);
    }
    return false;
  }
  ~PrivateServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);  // a stopped server takes its end only once it runs
    kill(pid_, SIGTERM);
    // The server's orderly shutdown sometimes never ends on a loaded machine: after 10 s it is killed.
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  bool Isql(const std::string& script) {
    const std::string file = root_ + "/script.sql";
    std::ofstream(file) << script;
    const std::string cmd = "FIREBIRD='" + root_ + "' FIREBIRD_LOCK='" + root_ + "/lock' isql-fb -q -b -i '" +
                            file + "' > '" + root_ + "/isql.log' 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    std::ifstream log(root_ + "/isql.log");
    error_.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return false;
  }
  int Port() const { return port_; }
  // The server's own process (the engine runs the statements in it).
  pid_t Pid() const { return pid_; }
  // The address it listens on, dotted.
  std::string Address() const {
    return std::to_string(host_ >> 24) + "." + std::to_string(host_ >> 16 & 255) + "." +
           std::to_string(host_ >> 8 & 255) + "." + std::to_string(host_ & 255);
  }
  const std::string& Error() const { return error_; }

private:
  int FreePort() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port;
  }
  bool Answers() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_);
    a.sin_port = htons(uint16_t(port_));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  std::string root_, error_;
  int port_ = 0;
  uint32_t host_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kest_fb
