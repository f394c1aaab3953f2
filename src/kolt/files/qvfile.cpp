/*
 * Byte streams for project data: a fixed memory buffer (TQVMemBuf), a growing memory stream
 * (TQVMemStream) with checksum and comparison, and a disk file (TQVDiskFile). Disk writes go to a
 * ".TMP" sibling. On a normal close, ReplaceWithTmp keeps the old file as ".BAK" and renames the
 * ".TMP" over the name, after syncing the file, and then syncs its folder. A read opens the name,
 * or its ".BAK" when the name is absent. The link step used for the backup can be swapped through
 * SetLinkFunctionForTests.
 */
#include "kolt/files/qvfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "kolt/base/qvbputil.h"
#include "kolt/files/crc32.h"
#include "platform/fileio.h"

namespace kolt {

namespace {

// Returns 0 on success and the error code otherwise, so ReplaceWithTmp can tell "links
// unsupported" from real failures.
int HardLink(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  return ec ? ec.value() : 0;
}

// Atomic so that a swap by SetLinkFunctionForTests and a concurrent ReplaceWithTmp do not race on
// the pointer.
std::atomic<LinkFn> gLink{&HardLink};

[[noreturn]] void IoError(const std::string& what, int err) {
  throw vante::EInOutError(what + ": " + platform::ErrorText(err), err);
}

bool FileExists(const std::string& name) {
  platform::FileInfo info;
  return platform::StatPath(name, info) && !info.isDirectory;
}

// Forces a written file's data to the disk (through its own descriptor, after the stream closed it).
bool SyncFile(const std::string& name, int& err) {
  // The error is taken from the file object whether opening or syncing failed.
  platform::File f = platform::File::Open(name, platform::kFileRead | platform::kFileWrite);
  if (!f.IsOpen() || !f.Sync()) {
    err = f.LastError();
    return false;
  }
  return true;
}

std::string DirOf(const std::string& name) {
  // For example, "a/b.qv" gives "a", "/b.qv" gives "/" and "b.qv" gives ".".
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Makes the renames durable.
void SyncDir(const std::string& name) {
  platform::File dir = platform::File::Open(DirOf(name), platform::kFileRead);
  if (dir.IsOpen()) dir.Sync();  // a folder we cannot open for syncing still holds the renamed file
}

}  // namespace

// A null function restores the hard-link default.
void SetLinkFunctionForTests(LinkFn fn) { gLink.store(fn ? fn : &HardLink); }

uint32_t TQVStream::ReadDword() {
  uint32_t v;
  Read(&v, 4);
  return v;
}

void TQVStream::WriteDword(uint32_t v) { Write(&v, 4); }

// --- TQVMemBuf ---

TQVMemBuf::TQVMemBuf(uint16_t size) {
  // Only a nonzero size allocates a zero-filled buffer; ownSize_ marks it as owned, so the
  // destructor frees it but never the borrowed buffer of the other constructor.
  if (size != 0) {
    base_ = new uint8_t[size]();
    ownSize_ = size;
  }
  cur_ = base_;
  size_ = size;
}

TQVMemBuf::TQVMemBuf(void* buffer, size_t size)
    : cur_(static_cast<uint8_t*>(buffer)), base_(static_cast<uint8_t*>(buffer)), size_(size) {}

TQVMemBuf::~TQVMemBuf() {
  if (ownSize_ != 0) delete[] base_;
  cur_ = base_ = nullptr;
}

void TQVMemBuf::Need(size_t count, bool write) {
  const size_t pos = size_t(cur_ - base_);
  // Testing count against size_ - pos avoids overflow in pos + count: with size 10 and pos 8, a
  // count of 3 fails because 3 > 2.
  if (pos > size_ || count > size_ - pos) {
    if (write) throw EReadError("Stream write error");
    throw EReadError();
  }
}

void TQVMemBuf::Read(void* buf, uint16_t count) {
  Need(count, false);
  if (count == 0) return;  // a buffer of size 0 has no memory to copy from
  std::memcpy(buf, cur_, count);
  cur_ += count;
}

void TQVMemBuf::Write(const void* buf, uint16_t count) {
  Need(count, true);
  if (count == 0) return;
  std::memcpy(cur_, buf, count);
  cur_ += count;
}

void TQVMemBuf::Skip(uint16_t count) {
  Need(count, false);
  cur_ += count;
}

uint32_t TQVMemBuf::Position() {
  const ptrdiff_t d = cur_ - base_;
  if (d < 0 || uint64_t(d) > std::numeric_limits<uint32_t>::max()) throw vante::EIntOverflow();
  return uint32_t(d);
}

void TQVMemBuf::Seek(uint32_t offset) {
  // An offset equal to size_ is allowed and places the cursor at the end.
  if (offset > size_) throw EReadError();
  cur_ = base_ + offset;
}

// --- TQVDiskFile ---

TQVDiskFile::TQVDiskFile(const std::string& name, FileMode mode)
    : write_(mode == FileMode::Write), name_(name), uncaught_(std::uncaught_exceptions()) {
  // Write mode never touches the real name until Close; read mode falls back to the ".BAK" kept by
  // the last replacement.
  if (write_) {
    opened_ = ChangeFileExt(name, ".TMP");
    f_ = std::fopen(opened_.c_str(), "w+b");
  } else {
    opened_ = FileExists(name) ? name : ChangeFileExt(name, ".BAK");
    f_ = std::fopen(opened_.c_str(), "rb");
  }
  // An unopenable file is reported and aborts the operation instead of throwing.
  if (!f_) {
    ShowError("File " + name + " not open.");
    vante::Abort();
  }
}

TQVDiskFile::~TQVDiskFile() {
  if (!f_) return;
  // uncaught_ was counted at construction, so a higher count now means this destructor runs while
  // an exception unwinds past the writer.
  if (std::uncaught_exceptions() > uncaught_) {
    // The writer failed half-way: keep the previous file, leave the partial ".TMP" behind.
    std::fclose(f_);
    f_ = nullptr;
    return;
  }
  // Close can throw; it is caught here because an exception leaving a destructor would terminate
  // the program.
  try {
    Close();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TQVDiskFile::Close() {
  if (!f_) return;
  std::FILE* f = f_;
  // f_ is cleared first so that a throw below leaves no handle for the destructor to close a
  // second time.
  f_ = nullptr;
  int err = 0;
  if (std::fclose(f) != 0) IoError(opened_, errno);
  // The file is synced by reopening it by name, since the FILE has already been closed.
  if (write_ && !SyncFile(opened_, err)) IoError(opened_, err);
  if (write_) ReplaceWithTmp(name_);
}

void TQVDiskFile::CloseErase(bool erase) {
  if (!f_) return;
  std::fclose(f_);
  f_ = nullptr;
  // ENOENT counts as success: a file already gone is erased.
  if (erase && !platform::RemoveFile(opened_) && errno != ENOENT) IoError(opened_, errno);
}

void TQVDiskFile::Read(void* buf, uint16_t count) {
  if (count == 0) return;
  if (std::fread(buf, 1, count, f_) != count) {
    if (std::ferror(f_)) IoError(opened_, errno);
    // A short read with no stream error means the end of the file was reached.
    throw vante::EInOutError("Read beyond end of file", 38);
  }
}

void TQVDiskFile::Write(const void* buf, uint16_t count) {
  if (count == 0) return;
  if (std::fwrite(buf, 1, count, f_) != count) IoError(opened_, errno);
}

void TQVDiskFile::Skip(uint16_t count) {
  if (count == 0) return;
  if (std::fseek(f_, count, SEEK_CUR) != 0) IoError(opened_, errno);
}

uint32_t TQVDiskFile::Position() {
  const long p = std::ftell(f_);
  if (p < 0) IoError(opened_, errno);
  return uint32_t(p);
}

bool TQVDiskFile::AtEnd() {
  // A closed or written file always reports its end.
  if (!f_ || write_) return true;
  // Peeks one byte and pushes it back so the read position is unchanged.
  const int c = std::fgetc(f_);
  if (c == EOF) return true;
  std::ungetc(c, f_);
  return false;
}

void TQVDiskFile::Seek(uint32_t offset) {
  if (std::fseek(f_, long(offset), SEEK_SET) != 0) IoError(opened_, errno);
}

// --- TQVMemStream ---

void TQVMemStream::Read(void* buf, uint16_t count) {
  if (pos_ > data_.size() || count > data_.size() - pos_) throw EReadError();
  if (count == 0) return;  // an empty stream has no memory to copy from
  std::memcpy(buf, data_.data() + pos_, count);
  pos_ += count;
}

void TQVMemStream::Write(const void* buf, uint16_t count) {
  if (count == 0) return;
  // Writes past the current size grow the vector; Seek keeps pos_ within it, so nothing is left as
  // an unwritten gap.
  if (size_t(pos_) + count > data_.size()) data_.resize(size_t(pos_) + count);
  std::memcpy(data_.data() + pos_, buf, count);
  pos_ += count;
}

void TQVMemStream::Skip(uint16_t count) {
  if (pos_ > data_.size() || count > data_.size() - pos_) throw EReadError();
  pos_ += count;
}

// Within what was written: a position beyond it would make the next write fill the gap, up to 4 GiB.
void TQVMemStream::Seek(uint32_t offset) {
  if (offset > data_.size()) throw EReadError();
  pos_ = offset;
}

// The checksum covers only the bytes before the position, not everything ever written.
uint32_t TQVMemStream::Crc() const { return Crc32(data_.data(), std::min<size_t>(pos_, data_.size())); }

bool TQVMemStream::SameContent(const TQVMemStream* other) const {
  if (!other || other->pos_ != pos_) return false;
  if (pos_ > data_.size() || pos_ > other->data_.size()) return false;
  // Two empty streams may hold no buffer at all, and memcmp must not see a null pointer.
  return pos_ == 0 || std::memcmp(data_.data(), other->data_.data(), pos_) == 0;
}

bool TQVMemStream::SameRange(const TQVMemStream* other, uint32_t offset, uint32_t length) const {
  // Empty streams never match by range, even when length is 0.
  if (!other || data_.empty() || other->data_.empty()) return false;
  const uint64_t end = uint64_t(offset) + length;
  if (end > data_.size() || end > other->data_.size()) return false;
  return std::memcmp(data_.data() + offset, other->data_.data() + offset, length) == 0;
}

void TQVMemStream::SaveToFileSafe(const std::string& name) const {
  SaveBytesToFileSafe(name, data_.data(), data_.size());
}

void SaveBytesToFileSafe(const std::string& name, const uint8_t* data, size_t size) {
  const std::string tmp = ChangeFileExt(name, ".TMP");
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) IoError(tmp, errno);
  // Size 0 skips fwrite; errno is captured at once, before fclose can change it.
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  int err = errno;
  // A close error is recorded only when the write succeeded, so the first error is the one
  // reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok || !SyncFile(tmp, err)) IoError(tmp, err);
  ReplaceWithTmp(name);
}

// --- safe replacement ---

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

void ReplaceWithTmp(const std::string& name) {
  // With no existing file there is nothing to back up, and the ".TMP" is simply renamed into
  // place.
  if (!name.empty() && FileExists(name)) {
    const std::string bak = ChangeFileExt(name, ".BAK");
    if (!platform::RemoveFile(bak) && errno != ENOENT) IoError(bak, errno);
    // A hard link keeps the file under its name until the rename below replaces it atomically.
    if (const int err = gLink.load()(name, bak); err != 0) {
      // These codes mean the file system has no hard links; any other error aborts the replacement
      // with the original file untouched.
      if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV) IoError(bak, err);
      // File systems without hard links: move the old file aside as before.
      if (std::rename(name.c_str(), bak.c_str()) != 0) IoError(bak, errno);
    }
  }
  if (!name.empty()) {
    const std::string tmp = ChangeFileExt(name, ".TMP");
    // The rename replaces the name in one step, so readers see either the old file or the new one.
    if (std::rename(tmp.c_str(), name.c_str()) != 0) IoError(name, errno);
    SyncDir(name);
  }
}

}  // namespace kolt
