/*
 * Finds the running executable's path, folder and name from /proc/self/exe, along with the home
 * folder and the per-user state and runtime folders. The state folder is created with MakeDirs
 * when it is missing.
 */
#include "platform/userdirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform {

std::string ProgramPath() {
  char buf[4096];
  // readlink adds no terminator, so exactly n bytes are copied out; n <= 0 gives "".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  const std::string p = ProgramPath();
  const size_t slash = p.rfind('/');
  // "/usr/bin/kest" gives "/usr/bin" and "/kest" gives "/". A path without a slash, the empty one
  // included, gives ".".
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
}

std::string ProgramName() {
  std::string p = ProgramPath();
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos) p.erase(0, slash + 1);
  const size_t dot = p.rfind('.');
  // "/opt/kest.bin" gives "kest". A leading dot, as in ".kest", is kept, since dot must be above
  // 0.
  if (dot != std::string::npos && dot > 0) p.erase(dot);
  return p.empty() ? std::string("kest") : p;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // Parents are made first. "/a/b" recurses to "/a", where the recursion stops because its slash
  // is at 0.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode)) return false;
  // EEXIST counts as success, which covers another process creating the folder between stat and
  // mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return true;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  // A relative $HOME is passed over in favour of the account entry.
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  return home != nullptr && home[0] == '/' ? std::string(home) : std::string();
}

std::string StateDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = HomeDir();
    if (home.empty()) throw std::runtime_error("No home folder for the per-user state");
    base = home + "/.local/state";
  }
  const std::string dir = base + "/kest";
  if (!MakeDirs(dir, 0700))
    throw std::runtime_error("Cannot create the folder \"" + dir + "\": " + std::strerror(errno));
  return dir;
}

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : std::string();
}

}  // namespace platform
