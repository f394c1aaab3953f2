// The SQL writer's database session through the driver for the process databases: an embedded
// database when the data source is a plain path (relative to the program folder), a database server
// when it names a host ("host:path" or "host/port:path"). The connection always speaks UTF8; texts
// are converted from Windows-1251 before binding.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kest/sql/sql_writer.h"

namespace kest {

struct FirebirdSource {
  std::string DataSource;  // as the driver takes it
  bool Remote = false;
  std::string Host;
  int Port = 3050;
  std::string User, Password, Role;
  std::vector<std::string> Ignored;  // names of keys that mean nothing here
};

// The parts of a connection string: "DATA SOURCE=", "USER ID=" or "USER=", "PASSWORD=" or "PWD=",
// "ROLE="; names in any case. A relative embedded path is taken in the program folder.
FirebirdSource ParseFirebirdSource(const std::string& connectionString, const std::string& programFolder);

// Whether the server's port answers within 10 s (the driver has no connect time-out of its own); the
// error names the host or the port otherwise.
bool FirebirdServerReachable(const FirebirdSource& source, std::string& error);

// A session on its own uniquely named connection. The driver needs a QCoreApplication.
std::unique_ptr<ISqlSession> MakeFirebirdSession(const std::string& connectionString,
                                                 const std::string& programFolder);

}  // namespace kest
