// TFilePort, the port over files: Read replays the files an input mask matches, one after another in
// name order with a pause between them, and Write records to an output file created anew at each
// opening. Paths use "/" or "\"; a relative path is taken from the project file's folder; "*" and "?"
// in the file name match with case ignored.
//
// The output file is made only as a regular file and never through a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/ports/qvfbport.h"
#include "kolt/time/qvtimer.h"
#include "platform/fileio.h"

namespace blocks {

constexpr uint16_t kFilePortSub = 3;

// Whether a file name matches a mask of "*" (any run) and "?" (one character), case ignored (UTF-8).
bool FileMaskMatches(const std::string& mask, const std::string& name);
// The path of a file port setting (CP1251 bytes) as UTF-8: "\" becomes "/", a relative path is taken
// from the folder of the current project's file.
std::string FilePortPath(const std::string& cp1251);
// The files of a folder that match a mask, in name order with case ignored; regular files only.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& mask);

class TFilePort : public kolt::TFBPort {
public:
  TFilePort(uint8_t agr, uint16_t pos);
  ~TFilePort() override;

  uint32_t InputFiles = 0;  // 6, string handle
  uint32_t OutputFile = 0;  // 7, string handle
  int32_t FilePause = 0;    // 8, ticks between two input files

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;
  // Only the two file names count.
  bool SettingsChanged() override;
  void ApplySettings() override;

  // The path of the input file being read; empty between files.
  const std::string& CurrentInput() const { return currentInput_; }

private:
  bool OpenNextInput();

  uint32_t appliedInput_ = 0;  // string handles
  uint32_t appliedOutput_ = 0;
  std::vector<std::string> inputs_;  // the search: full paths still to replay
  size_t next_ = 0;
  bool searching_ = false;
  platform::File in_;
  platform::File out_;
  std::string currentInput_;
  kolt::TTickTimer pause_ = 0;
};

}  // namespace blocks
