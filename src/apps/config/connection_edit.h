// The parts of a process-database connection string that its dialog edits, read from the string and
// written back into it; every other parameter, and the spelling of an existing name, stays as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace configapp {

struct ConnectionParts {
  std::string Source;  // "host:path" or a path
  std::string User;
  std::string Password;
  std::string Role;
};

// The parts as the server reads them: "DATA SOURCE=", "USER ID=" or "USER=", "PASSWORD=" or "PWD=",
// "ROLE="; names in any case, blanks around them allowed, a quoted value taken whole.
ConnectionParts ReadConnectionParts(const std::string& connectionString);

// The string with the four parts set. An existing parameter keeps its name and place; a missing one is
// appended as "Data Source=", "User ID=", "Password=" or "Role=" when its value is not empty. A value
// that holds ";" or a quote, or starts or ends with a blank, is written quoted.
std::string WriteConnectionParts(const std::string& connectionString, const ConnectionParts& parts);

}  // namespace configapp

namespace settings {
class TADOParams;
}

namespace configapp {

// The dialog over the parts: the parts edited on OK, nothing when cancelled.
using ConnectionDialogFn = std::function<std::optional<ConnectionParts>(const ConnectionParts&)>;

// Edits the kept string through the dialog; the result is taken as the connection dialog's result (a
// non-empty changed string is stored, with CURRENT LANGUAGE=Russian when it names no language).
// Answers whether the string changed.
bool EditConnectionString(settings::TADOParams& params, const ConnectionDialogFn& dialog);

// Opens a session on the string (relative embedded paths in the program folder) and closes it: true
// when it connected, else false with the driver's text.
bool TestConnection(const std::string& connectionString, const std::string& programFolder,
                    std::string& error);

}  // namespace configapp
