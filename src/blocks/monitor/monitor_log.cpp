/*
 * Decides where a monitor's log may be written, then writes it. ResolveMonitorLogName splits a
 * name into components, refuses escapes and the project's own or system files, and pairs what is
 * left with the monitor-log folder; ResolveMonitorLogPath joins the two. TMonitorLogFile opens
 * that relative name beneath the folder and collects CRLF lines in memory. It writes them out when
 * the buffer fills or the file closes.
 */
#include "blocks/monitor/monitor_log.h"

#include <cerrno>
#include <vector>

#include "platform/userdirs.h"
#include "vante/textcase.h"

namespace blocks {

namespace {

// A name without "/" lies in the current folder, and "/p.qvp" gives "/" rather than an empty
// folder.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return platform::CurrentFolder();
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithFolded(const std::string& text, const char* suffix) {
  const std::string s = suffix;
  return text.size() >= s.size() && vante::CompareText(text.substr(text.size() - s.size()), s) == 0;
}

std::string JoinFolder(const std::string& folder, const std::string& rel) {
  return folder == "/" ? "/" + rel : folder + "/" + rel;
}

}  // namespace

std::string MonitorLogFolder(const std::string& projectFile) {
  if (projectFile.empty()) return platform::StateDir();
  return FolderOf(projectFile);
}

bool ResolveMonitorLogPath(const std::string& projectFile, const std::string& name, std::string& path) {
  std::string folder, rel;
  path.clear();
  if (!ResolveMonitorLogName(projectFile, name, folder, rel)) return false;
  path = JoinFolder(folder, rel);
  return true;
}

bool ResolveMonitorLogName(const std::string& projectFile, const std::string& name, std::string& folder,
                           std::string& rel) {
  folder.clear();
  rel.clear();
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  // Example: "C:\logs\.\a.txt" becomes "C:/logs/./a.txt" and then "/logs/./a.txt". The loop skips
  // empty and "." parts and keeps "logs" and "a.txt", so rel is "logs/a.txt".
  if (n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    n.erase(0, 2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    const std::string part = n.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return false;
  const std::string leaf = parts.back();
  // A log must never empty a project, settings, controller, library or data-link file.
  for (const char* ext : {".qvp", ".qvs", ".qvc", ".qvl", ".dlk"})
    if (EndsWithFolded(leaf, ext)) return false;
  // Only a bare name lands beside the project file, so only then can it collide with the project's
  // own files.
  if (!projectFile.empty() && parts.size() == 1) {
    // The project's own files beside the log.
    const std::string own = BaseName(projectFile);
    std::string stem = own;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) stem.erase(dot);
    for (const std::string& f : {own, own + ".BAK", own + ".TMP", stem + ".BAK", stem + ".TMP"})
      if (vante::CompareText(leaf, f) == 0) return false;
  }
  for (const std::string& p : parts) rel += (rel.empty() ? "" : "/") + p;
  folder = MonitorLogFolder(projectFile);
  return true;
}

TMonitorLogFile::~TMonitorLogFile() { Close(); }

int TMonitorLogFile::Rewrite(const std::string& folder, const std::string& rel) {
  Close();
  buffer_.clear();
  file_ = platform::File::OpenBeneath(
      folder, rel, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate, 0644);
  // A failed open never answers 0; it answers EIO when the file reports no error code.
  if (!file_.IsOpen()) return file_.LastError() ? file_.LastError() : EIO;
  return 0;
}

int TMonitorLogFile::WriteLine(const std::string& cp1251) {
  if (!file_.IsOpen()) return EBADF;
  buffer_ += cp1251;
  buffer_ += "\r\n";
  // Lines stay in memory until the buffer reaches 4096 bytes. With 100-byte lines, 40 lines hold
  // 4080 bytes, and the 41st brings 4182, which writes them all at once.
  if (buffer_.size() >= kBufferSize) return Flush();
  return 0;
}

int TMonitorLogFile::Flush() {
  if (!file_.IsOpen()) return EBADF;
  if (buffer_.empty()) return 0;
  const bool ok = file_.Write(buffer_.data(), buffer_.size());
  // The buffer is emptied even when the write fails, so the failed text is never written again.
  buffer_.clear();
  return ok ? 0 : (file_.LastError() ? file_.LastError() : EIO);
}

int TMonitorLogFile::Close() {
  if (!file_.IsOpen()) return 0;
  // The file closes even when the last flush fails, and that failure is what Close answers.
  const int rc = Flush();
  file_.Close();
  return rc;
}

}  // namespace blocks
