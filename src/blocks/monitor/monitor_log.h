// The change log of a monitor: where its file may live and the buffered writer behind it.
//
// A log name comes from a project file, which a server may receive over the network and the designer
// opens from anywhere, so it never names a file outside the monitor-log folder: the folder of the
// project file that holds the monitor (the per-user state folder for a project without a file).
#pragma once

#include <cstddef>
#include <string>

#include "platform/fileio.h"

namespace blocks {

// The monitor-log folder of a project file name ("" = a project without a file).
std::string MonitorLogFolder(const std::string& projectFile);

// Resolves a log name (UTF-8) under the folder: "\" becomes "/", a drive prefix and leading separators
// are dropped, "." components dropped. A ".." component, an empty result, a name of the project's own
// files (the project file, its ".BAK"/".TMP" copies, "<name>_Settings.qvs") and names ending in an
// extension of the system's files (".qvp", ".qvs", ".qvc", ".qvl", ".dlk") are refused: false. Creates
// no folders. `path` is the folder and the relative name joined; `folder` and `rel` apart.
bool ResolveMonitorLogPath(const std::string& projectFile, const std::string& name, std::string& path);
bool ResolveMonitorLogName(const std::string& projectFile, const std::string& name, std::string& folder,
                           std::string& rel);

// A text file written through a buffer of its own: CP1251 bytes, CRLF lines. Every step answers 0 or
// the errno of its failure.
class TMonitorLogFile {
public:
  TMonitorLogFile() = default;
  ~TMonitorLogFile();
  TMonitorLogFile(const TMonitorLogFile&) = delete;
  TMonitorLogFile& operator=(const TMonitorLogFile&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  // Creates or empties the file `rel` beneath `folder`; a symbolic link in any part of `rel` is refused
  // (ELOOP), so the file stays beneath the folder.
  int Rewrite(const std::string& folder, const std::string& rel);
  int WriteLine(const std::string& cp1251);
  int Flush();
  int Close();

private:
  static constexpr size_t kBufferSize = 4096;
  platform::File file_;
  std::string buffer_;
};

}  // namespace blocks
