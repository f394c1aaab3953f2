// The kernel's binary streams: raw memory, a disk file with safe replacement, and an owned growable
// memory stream. Counts are 16-bit, values little-endian, and every read either succeeds or raises.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vante/exceptions.h"

namespace kolt {

// Reading past the end of a memory stream or buffer.
class EReadError : public vante::EZul {
public:
  EReadError() : vante::EZul("Stream read error") {}
  explicit EReadError(const std::string& msg) : vante::EZul(msg) {}
};

// The operations in their fixed order; Done is the destructor.
class TQVStream {
public:
  virtual void ReadWord(uint16_t& w) { Read(&w, 2); }
  virtual void ReadByte(uint8_t& b) { Read(&b, 1); }
  virtual void WriteWord(uint16_t w) { Write(&w, 2); }
  virtual void WriteByte(uint8_t b) { Write(&b, 1); }
  virtual void Read(void* buf, uint16_t count) = 0;
  virtual void Write(const void* buf, uint16_t count) = 0;
  virtual void Skip(uint16_t count) = 0;
  virtual uint32_t Position() = 0;
  virtual void Seek(uint32_t offset) = 0;
  virtual ~TQVStream() = default;
  virtual void Flush() {}
  // Whether nothing follows the position; a stream that cannot tell answers true.
  virtual bool AtEnd() { return true; }

  void SeekStart() { Seek(0); }
  void SkipBack(uint16_t n) { Seek(Position() - n); }
  // Conveniences over Read/Write for 32-bit values.
  uint32_t ReadDword();
  void WriteDword(uint32_t v);
  uint16_t ReadWordValue() {
    uint16_t w;
    ReadWord(w);
    return w;
  }
  uint8_t ReadByteValue() {
    uint8_t b;
    ReadByte(b);
    return b;
  }
};

// Over raw memory. Bounded: network packets travel through it, so a read or write past the size given
// raises the read error instead of touching memory beyond the buffer.
class TQVMemBuf : public TQVStream {
public:
  // Owns a new zero-filled buffer of the size (0: no buffer).
  explicit TQVMemBuf(uint16_t size);
  // Works on a buffer it does not own.
  TQVMemBuf(void* buffer, size_t size);
  ~TQVMemBuf() override;
  TQVMemBuf(const TQVMemBuf&) = delete;
  TQVMemBuf& operator=(const TQVMemBuf&) = delete;

  uint8_t* Buffer() const { return base_; }
  size_t Size() const { return size_; }

  void Read(void* buf, uint16_t count) override;
  void Write(const void* buf, uint16_t count) override;
  void Skip(uint16_t count) override;
  uint32_t Position() override;
  void Seek(uint32_t offset) override;
  bool AtEnd() override { return size_t(cur_ - base_) >= size_; }

private:
  void Need(size_t count, bool write);
  uint8_t* cur_ = nullptr;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  uint16_t ownSize_ = 0;
};

enum class FileMode { Read, Write };

// Over a disk file. Writing goes to name.TMP; the destructor commits it with ReplaceWithTmp. Reading
// opens the file, or name.BAK when the file is missing. A file that cannot be opened: ShowError
// "File <name> not open." and a silent abort.
class TQVDiskFile : public TQVStream {
public:
  TQVDiskFile(const std::string& name, FileMode mode);
  // Commits a written file. Prefer Close(): a failing commit cannot raise from a destructor, it is
  // only shown. Destroyed by an exception that is on its way, it commits nothing: a half-written
  // ".TMP" never replaces the file.
  ~TQVDiskFile() override;
  TQVDiskFile(const TQVDiskFile&) = delete;
  TQVDiskFile& operator=(const TQVDiskFile&) = delete;

  // Closes; after writing, commits the safe save (raising on failure).
  void Close();
  // Closes and, when asked, deletes the file that was opened (the .TMP when writing; nothing is
  // committed then).
  void CloseErase(bool erase);
  const std::string& OpenedName() const { return opened_; }

  void Read(void* buf, uint16_t count) override;
  void Write(const void* buf, uint16_t count) override;
  void Skip(uint16_t count) override;
  uint32_t Position() override;
  void Seek(uint32_t offset) override;
  bool AtEnd() override;

private:
  std::FILE* f_ = nullptr;
  bool write_ = false;
  std::string name_;    // as given
  std::string opened_;  // the file actually opened
  int uncaught_ = 0;    // exceptions in flight when it was opened
};

// Over an owned growable memory stream.
class TQVMemStream : public TQVStream {
public:
  TQVMemStream() = default;

  void Read(void* buf, uint16_t count) override;
  void Write(const void* buf, uint16_t count) override;
  void Skip(uint16_t count) override;
  uint32_t Position() override { return pos_; }
  // Within the bytes written (the read error otherwise); so is Skip.
  void Seek(uint32_t offset) override;
  bool AtEnd() override { return pos_ >= data_.size(); }

  uint32_t Size() const { return uint32_t(data_.size()); }
  const uint8_t* Data() const { return data_.data(); }
  void Reserve(size_t bytes) { data_.reserve(bytes); }
  // Hands the bytes over and leaves the stream empty.
  std::vector<uint8_t> TakeData() {
    std::vector<uint8_t> out;
    out.swap(data_);
    pos_ = 0;
    return out;
  }
  void Truncate() {
    if (pos_ < data_.size()) data_.resize(pos_);
  }
  uint32_t Crc() const;  // CRC-32 of bytes 0 .. position
  bool SameContent(const TQVMemStream* other) const;
  bool SameRange(const TQVMemStream* other, uint32_t offset, uint32_t length) const;
  void SaveToFileSafe(const std::string& name) const;

private:
  std::vector<uint8_t> data_;
  uint32_t pos_ = 0;
};

// Writes the bytes to name.TMP, forces them to the disk and commits them with ReplaceWithTmp; raises
// EInOutError on failure.
void SaveBytesToFileSafe(const std::string& name, const uint8_t* data, size_t size);

// name with its extension replaced (".TMP", ".BAK"); the extension is the part after the last "." of
// the file name itself.
std::string ChangeFileExt(const std::string& name, const std::string& ext);
// Commits name.TMP as name, keeping the previous file as name.BAK; the file name never goes missing.
// Raises EInOutError on failure.
void ReplaceWithTmp(const std::string& name);

// The hard-link call the safe save uses; tests replace it to simulate file systems without links.
// It answers 0 or the errno value of the failure.
using LinkFn = int (*)(const std::string& from, const std::string& to);
void SetLinkFunctionForTests(LinkFn fn);  // nullptr restores the real hard link

}  // namespace kolt
