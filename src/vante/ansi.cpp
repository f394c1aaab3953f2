/*
 * Converts text between UTF-8 and code pages 866 and 1251, and implements TTextStream, a single
 * buffer that serves either reading or writing at a time. Switching from writing to reading
 * flushes the pending output, while switching from reading to writing discards the unread input.
 * Fill reads a block, converts it in place for the mode, and puts a line-feed sentinel after it so
 * that line scanning needs no bounds check. ReadLine and the integer and end tests are built on
 * top of the buffer, and WriteText and WriteLine encode UTF-8 for the program side before going
 * through Write.
 */
#include "vante/ansi.h"

#include <charconv>
#include <cstring>

#include "platform/console.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace vante {

std::string TextToOem(std::string_view utf8) { return FromUtf8(utf8, CodePage::Cp866); }
std::string OemToText(std::string_view oem) { return ToUtf8(oem, CodePage::Cp866); }
std::string TextToAnsi(std::string_view utf8) { return FromUtf8(utf8, CodePage::Cp1251); }
std::string AnsiToText(std::string_view ansi) { return ToUtf8(ansi, CodePage::Cp1251); }

void WriteConsoleLine(std::string_view text) { platform::WriteStdoutLine(TextToConsole(text)); }

namespace {

// The values of state_: no buffer in use, buffer holding input, or buffer holding output.
enum : uint8_t { kNone = 0, kReading = 1, kWriting = 2 };

// Mode 0 turns OEM file bytes into ANSI on the way in, and mode 2 turns ANSI file bytes into OEM.
// Mode 1 passes bytes through unchanged.
void ReadConvert(int mode, char* p, size_t n) {
  if (mode == 0)
    OemToAnsiBuf(p, n);
  else if (mode == 2)
    AnsiToOemBuf(p, n);
}

// The inverse of ReadConvert, so a mode round-trips the file's code page.
void WriteConvert(int mode, char* p, size_t n) {
  if (mode == 0)
    AnsiToOemBuf(p, n);
  else if (mode == 2)
    OemToAnsiBuf(p, n);
}

}  // namespace

TTextStream::TTextStream(std::unique_ptr<TStream> stream, int mode) : TTextStream(stream.get(), true, mode) {
  // The delegated constructor now owns the pointer through owns_, so the unique_ptr gives it up
  // without deleting it.
  stream.release();
}

TTextStream::TTextStream(TStream* stream, bool owns, int mode)
    : mode_(mode), stream_(stream), owns_(owns), buf_(new char[kBufferSize + 1]) {
  ZUL_ASSERT(stream != nullptr);
  ZUL_ASSERT(mode >= 0 && mode <= 2);
  // A sentinel even before the first fill, so the buffer always ends in a line feed.
  buf_[0] = '\n';
}

std::unique_ptr<TTextStream> TTextStream::CreateOnStream(TStream& stream, int mode) {
  return std::unique_ptr<TTextStream>(new TTextStream(&stream, false, mode));
}

TTextStream::~TTextStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; callers who care call Flush first.
  }
  if (owns_) delete stream_;
}

void TTextStream::Flush() {
  // Only a buffer holding output has anything to write; a reading buffer is never written back.
  if (state_ != kWriting || cur_ == 0) return;
  WriteConvert(mode_, buf_.get(), static_cast<size_t>(cur_));
  const int n = cur_;
  // The buffer is converted in place to the file's code page before being written. flushed_ counts
  // the bytes handed to the stream for Seek(0, Current).
  cur_ = 0;
  len_ = 0;
  stream_->WriteBuffer(buf_.get(), n);
  flushed_ += n;
}

void TTextStream::Fill() {
  const int64_t n = stream_->Read(buf_.get(), kBufferSize);
  // A zero or negative read leaves an empty buffer, which callers take as the end of the data.
  len_ = n > 0 ? static_cast<int>(n) : 0;
  ReadConvert(mode_, buf_.get(), static_cast<size_t>(len_));
  cur_ = 0;
  buf_[len_] = '\n';
}

void TTextStream::EnterRead() {
  // Entering read mode first writes any pending output, so no written bytes are lost when the
  // stream turns to reading.
  if (state_ == kReading) return;
  Flush();
  state_ = kReading;
  Fill();
}

int64_t TTextStream::Read(void* buffer, int64_t count) {
  EnterRead();
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  // Refills each time the buffer is used up and stops early at the end of the data, so the result
  // can be less than count.
  while (done < count) {
    if (cur_ >= len_) {
      Fill();
      if (len_ == 0) break;
    }
    const int64_t n = std::min<int64_t>(count - done, len_ - cur_);
    std::memcpy(out + done, buf_.get() + cur_, static_cast<size_t>(n));
    cur_ += static_cast<int>(n);
    done += n;
  }
  return done;
}

int64_t TTextStream::Write(const void* buffer, int64_t count) {
  if (state_ != kWriting) {
    // Input not yet read is dropped; the underlying stream stays where the last fill left it.
    state_ = kWriting;
    cur_ = 0;
    len_ = 0;
  }
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min<int64_t>(count - done, kBufferSize - cur_);
    std::memcpy(buf_.get() + cur_, in + done, static_cast<size_t>(n));
    cur_ += static_cast<int>(n);
    done += n;
    // A full buffer is written out at once, so cur_ never passes kBufferSize.
    if (cur_ == kBufferSize) Flush();
  }
  return count;
}

int64_t TTextStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The only seek that keeps the buffer: it moves nothing, so pending output and unread input both
  // survive.
  if (offset == 0 && origin == TSeekOrigin::Current) return flushed_ + cur_;
  Flush();
  // Any buffered input is dropped, so the next read starts by filling from the new position.
  state_ = kNone;
  cur_ = len_ = 0;
  return stream_->Seek(offset, origin);
}

void TTextStream::SetSize(int64_t size) {
  Flush();
  state_ = kNone;
  cur_ = len_ = 0;
  stream_->SetSize(size);
}

bool TTextStream::ReadLine(std::string& utf8) {
  utf8.clear();
  EnterRead();
  if (AtEnd()) return false;
  std::string bytes;
  while (true) {
    const char* start = buf_.get() + cur_;
    const char* p = start;
    while (*p != '\r' && *p != '\n') ++p;  // the sentinel stops the scan
    bytes.append(start, static_cast<size_t>(p - start));
    cur_ = static_cast<int>(p - buf_.get());
    if (cur_ < len_) {
      // A real line end inside the data.
      if (buf_[cur_] == '\r') {
        ++cur_;
        // A CR at the very end of the buffer makes the reader fill again, so that a LF starting
        // the next block is still taken as part of the same CR LF.
        if (cur_ >= len_) {
          Fill();
          if (len_ == 0) break;
        }
      }
      // Reading buf_[cur_] first is in bounds even at cur_ == len_, because of the sentinel. The
      // cur_ < len_ test keeps that sentinel from counting as a real LF. For example, "ab\r\ncd"
      // yields "ab" and leaves cur_ on 'c'.
      if (buf_[cur_] == '\n' && cur_ < len_) {
        ++cur_;
        if (cur_ >= len_) Fill();
      }
      break;
    }
    Fill();  // the sentinel: the line goes on in the next fill
    if (len_ == 0) break;
  }
  // A last line with no line end still returns true with its text; only a call at the end of the
  // data returns false.
  utf8 = ToUtf8Side(bytes);
  return true;
}

bool TTextStream::ReadInteger(int32_t& value) {
  std::string line;
  if (!ReadLine(line)) return false;
  std::string_view t = line;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  std::string_view digits = t;
  // One sign at most: from_chars would take the minus of "+-5" after the plus was skipped.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') digits = {};
  }
  int32_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Rejects an empty remainder, an out-of-range value and trailing characters alike. "-5" and "+5"
  // pass, while "+-5" and "5x" throw.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
    throw EConvertError("'" + line + "' is not a valid integer value");
  value = v;
  return true;
}

bool TTextStream::Eof() {
  EnterRead();
  return AtEnd();
}

bool TTextStream::AtEnd() {
  // A buffer used up by Read is not yet the end of the data.
  if (cur_ >= len_) Fill();
  return cur_ >= len_;
}

std::string TTextStream::ToUtf8Side(std::string_view bytes) const {
  // Mode 2 keeps the program side in OEM (866); modes 0 and 1 keep it in ANSI (1251).
  return ToUtf8(bytes, mode_ == 2 ? CodePage::Cp866 : CodePage::Cp1251);
}

void TTextStream::WriteText(std::string_view utf8) {
  const std::string bytes = FromUtf8(utf8, mode_ == 2 ? CodePage::Cp866 : CodePage::Cp1251);
  Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TTextStream::WriteLine(std::string_view utf8) {
  WriteText(utf8);
  Write("\r\n", 2);
}

}  // namespace vante
