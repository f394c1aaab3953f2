// The libFuzzer entry point of the server's stored formats: byte 0 chooses the hour-file reopen and
// repair (even) or the SQL history-line parser (odd); the rest is the file or the line. A broken
// invariant aborts, which the fuzzer reports with its input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kest/archive/arc_file.h"
#include "kest/sql/sql_queue.h"
#include "platform/fileio.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "kest store fuzz: %s\n", what);
  std::abort();
}

// Reopening a damaged hour file leaves a file that reads back whole with a matching CRC.
void HourFile(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kest-store-fuzz-" + std::to_string(getpid()) + ".HAR";
  struct Remove {
    ~Remove() { platform::RemoveFile(path); }
  } remove;
  {
    platform::File f =
        platform::File::Open(path, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate);
    if (!f.IsOpen() || (size && !f.Write(data, size))) Fault("cannot write the input file");
  }
  platform::File f = platform::File::Open(path, platform::kFileRead | platform::kFileWrite);
  kest::THourScan scan;
  const kest::HourReopen r = kest::ReopenHourFile(f, path, scan);
  f.Close();
  if (r == kest::HourReopen::Broken) return;
  kest::THourFile back;
  if (!kest::ReadHourFile(path, back)) Fault("a reopened file does not read back");
  if (!back.CrcMatches()) Fault("a reopened file's CRC does not match");
  if (back.WholeEnd != back.Size) Fault("a reopened file keeps a partial item");
  if (back.Size != scan.Size) Fault("the scan and the file disagree on the size");
}

// A line that parses encodes to a line that parses to the same statement.
void HistoryLine(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto st = kest::ParseHistoryLine(line);
  if (!st) return;
  const std::string again = kest::EncodeHistoryLine(*st);
  if (again.find_first_of("\r\n") != std::string::npos) Fault("an encoded line holds a line break");
  const auto back = kest::ParseHistoryLine(again);
  if (!back || !(*back == *st)) Fault("a parsed line does not survive encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    HourFile(data + 1, size - 1);
  else
    HistoryLine(data + 1, size - 1);
  return 0;
}
