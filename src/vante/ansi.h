// Program-text conversions by purpose, and TTextStream: a buffered text reader and writer over any
// stream that converts between the file's code page and the program side as it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vante/stream.h"

namespace vante {

// Program text is UTF-8; the OEM text of files is 866, the ANSI text Windows-1251.
inline std::string DisplayText(std::string_view t) { return std::string(t); }
inline std::string DisplayUserText(std::string_view t) { return std::string(t); }
inline std::string TextToConsole(std::string_view t) { return std::string(t); }  // the console is UTF-8
inline std::string TextToException(std::string_view t) { return std::string(t); }
inline std::string TextToLogFile(std::string_view t) { return std::string(t); }
inline std::string TextToLogHook(std::string_view t) { return std::string(t); }
std::string TextToOem(std::string_view utf8);   // to 866 bytes
std::string OemToText(std::string_view oem);    // from 866 bytes
std::string TextToAnsi(std::string_view utf8);  // to Windows-1251 bytes
std::string AnsiToText(std::string_view ansi);  // from Windows-1251 bytes

// The text and a line feed on standard output.
void WriteConsoleLine(std::string_view text);

// Code-page modes: 0 file in OEM, program side ANSI; 1 no conversion (program side ANSI); 2 file in
// ANSI, program side OEM. Read and Write move program-side bytes; ReadLine and WriteLine convert
// between the program side and UTF-8.
class TTextStream : public TStream {
public:
  static constexpr int kBufferSize = 32768;

  // Owns the stream and frees it.
  TTextStream(std::unique_ptr<TStream> stream, int mode);
  // Leaves the stream to the caller.
  static std::unique_ptr<TTextStream> CreateOnStream(TStream& stream, int mode);
  // Writes pending output; a failure there cannot be reported, so callers that must know call Flush.
  ~TTextStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Seek(0, Current) moves nothing and answers the bytes flushed since creation plus the cursor's
  // offset in the buffer: the write position while writing. Any other seek flushes and seeks the
  // underlying stream.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  // A line ends at CR, LF or CR LF; false with an empty text at the end of the data.
  bool ReadLine(std::string& utf8);
  // False at the end, leaving the value alone; EConvertError when the line is not an integer.
  bool ReadInteger(int32_t& value);
  bool Eof();
  // The text and CR LF.
  void WriteLine(std::string_view utf8);
  void WriteText(std::string_view utf8);
  void Flush();

  int Mode() const { return mode_; }

private:
  TTextStream(TStream* stream, bool owns, int mode);
  void EnterRead();
  void Fill();
  bool AtEnd();
  std::string ToUtf8Side(std::string_view bytes) const;

  int mode_;
  TStream* stream_;
  bool owns_;
  std::unique_ptr<char[]> buf_;  // kBufferSize + 1 for the line-feed sentinel
  int len_ = 0;
  int cur_ = 0;
  int64_t flushed_ = 0;
  uint8_t state_ = 0;  // 0 none, 1 reading, 2 writing
};

}  // namespace vante
