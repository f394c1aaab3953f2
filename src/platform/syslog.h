// The system log writer (journald picks it up). One process-wide connection, opened with the
// program's name as the ident and the process id in every entry.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class SyslogPriority { Debug, Info, Warning, Error, Critical };

// Opens (or reopens under a new ident) the connection.
void SyslogOpen(const std::string& ident);
// Writes one entry; opens the connection with the program's name when it is not open.
void SyslogWrite(SyslogPriority priority, std::string_view text);
void SyslogClose();
// The system log's own level number (LOG_DEBUG ... LOG_CRIT) of a priority.
int SyslogLevel(SyslogPriority priority);

}  // namespace platform
