#include "platform/syslog.h"

#include <syslog.h>

#include <mutex>

#include "platform/userdirs.h"

namespace platform {

namespace {

// Never destroyed: lines may still be written while the program's static objects go away.
struct Connection {
  std::mutex lock;
  std::string ident;  // openlog keeps the pointer, so the text must live on
  bool open = false;
};

Connection& C() {
  static Connection* c = new Connection;
  return *c;
}

void OpenLocked(const std::string& ident) {
  if (C().open) closelog();
  C().ident = ident;
  openlog(C().ident.c_str(), LOG_PID, LOG_USER);
  C().open = true;
}

}  // namespace

int SyslogLevel(SyslogPriority p) {
  switch (p) {
    case SyslogPriority::Debug: return LOG_DEBUG;
    case SyslogPriority::Info: return LOG_INFO;
    case SyslogPriority::Warning: return LOG_WARNING;
    case SyslogPriority::Error: return LOG_ERR;
    case SyslogPriority::Critical: return LOG_CRIT;
  }
  return LOG_ERR;
}

void SyslogOpen(const std::string& ident) {
  std::lock_guard<std::mutex> g(C().lock);
  OpenLocked(ident);
}

void SyslogWrite(SyslogPriority priority, std::string_view text) {
  const std::string line(text);
  std::lock_guard<std::mutex> g(C().lock);
  if (!C().open) OpenLocked(ProgramName());
  syslog(SyslogLevel(priority), "%s", line.c_str());
}

void SyslogClose() {
  std::lock_guard<std::mutex> g(C().lock);
  if (C().open) closelog();
  C().open = false;
}

}  // namespace platform
