/*
 * Reads, checks, repairs and merges hour archive files, and builds their headers and description
 * blocks. ChunkReader feeds a forward window of an open file to ParseItems and GroupReader, which
 * stop at the first cut or invalid item, so the end of the last whole item marks where a damaged
 * tail begins. ReadHourFile and ScanHourFile continue one CRC, started at all ones, over the
 * description, the whole items and then the tail, so the whole-prefix CRC and the full CRC come
 * from one pass. ReopenHourFile truncates a file to that prefix and rewrites its header.
 * MergeHourFiles walks two files in time groups and writes their union through HourWriter, whose
 * final header is written only on Close.
 */
#include "kest/archive/arc_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "kest/exchange/le_bytes.h"
#include "kolt/files/crc32.h"
#include "platform/fileio.h"
#include "vante/log.h"

namespace kest {

namespace {

constexpr uint8_t kMagic[4] = {'F', 'B', 'H', 0x1A};
constexpr uint8_t kDescriptionMagic[5] = {0x00, 0xD4, 0x07, 0x0B, 0x01};
// 64 KiB: the reader's read size and HourWriter's flush threshold.
constexpr size_t kReadChunk = 1 << 16;

// Front-to-back reads of an open file in chunks; a window of the bytes not yet consumed.
class ChunkReader {
public:
  // Seeks at once, so the first Need reads from at; pos_ counts consumed bytes from the file
  // start, and size is the offset where reading must stop, not a length from at.
  ChunkReader(platform::File& f, uint64_t at, uint64_t size) : file_(f), pos_(at), size_(size) {
    file_.Seek(int64_t(at), platform::FileSeek::Begin);
  }
  // Makes n bytes available at Data(); false when the file ends before.
  bool Need(size_t n) {
    // Enough unconsumed bytes are already buffered, so nothing is read.
    if (end_ - begin_ >= n) return true;
    // Checked against the end offset before reading, so a cut item at the tail fails without a
    // short read; for example pos_ 990, size_ 1000 and n 16 give false.
    if (pos_ + n > size_) return false;
    // Consumed bytes are dropped and the unconsumed rest slides to the front, so the buffer holds
    // only the window.
    buf_.erase(buf_.begin(), buf_.begin() + long(begin_));
    end_ -= begin_;
    begin_ = 0;
    while (end_ < n) {
      // At least a whole chunk is read, more when one item needs it, so small items do not each
      // cost a read; a read may return fewer bytes, hence the loop.
      const size_t want = std::max(n - end_, kReadChunk);
      buf_.resize(end_ + want);
      const int64_t got = file_.Read(buf_.data() + end_, want);
      // A failed or empty read ends the window as if the file ended there.
      if (got <= 0) return false;
      end_ += size_t(got);
    }
    return true;
  }
  const uint8_t* Data() const { return buf_.data() + begin_; }
  void Consume(size_t n) {
    begin_ += n;
    pos_ += n;
  }
  uint64_t Offset() const { return pos_; }

private:
  platform::File& file_;
  uint64_t pos_, size_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
};

// Header and description of an open file; false when either is missing or cut.
bool ReadHead(platform::File& f, uint64_t size, THourHeader& h, std::vector<uint8_t>* description) {
  if (size < kHourHeaderSize) return false;
  uint8_t head[kHourHeaderSize];
  if (f.Seek(0, platform::FileSeek::Begin) != 0) return false;
  if (f.Read(head, kHourHeaderSize) != int64_t(kHourHeaderSize)) return false;
  if (!DecodeHourHeader(head, kHourHeaderSize, h)) return false;
  // A nonzero description must hold at least its 13-byte head and fit in the bytes after the
  // header; 0 means the file has none.
  if (h.DescriptionSize != 0 &&
      (h.DescriptionSize < kDescriptionHeadSize || h.DescriptionSize > size - kHourHeaderSize))
    return false;
  if (description) {
    description->resize(h.DescriptionSize);
    // The file position is just past the header here, so this reads the description that follows
    // it.
    if (h.DescriptionSize && f.Read(description->data(), h.DescriptionSize) != int64_t(h.DescriptionSize))
      return false;
  }
  return true;
}

// Walks the whole items after the description; answers the end of the last one. The CRC is continued
// over every byte consumed.
uint64_t ParseItems(ChunkReader& r, uint32_t& crc, const std::function<void(THourItem&&)>& onItem,
                    bool& hasMarker, double& lastMarker) {
  // Records before the first marker get time 0.
  double current = 0;
  // Stops at the first item that is cut or invalid; everything before it counts as whole.
  while (r.Need(2)) {
    const uint16_t word = le::GetU16(r.Data());
    THourItem item;
    item.Offset = r.Offset();
    size_t n;
    if (word == kTimeMarkerWord) {
      if (!r.Need(kMarkerSize)) break;
      item.Marker = true;
      item.Time = current = le::GetF64(r.Data() + 2);
      hasMarker = true;
      lastMarker = current;
      n = kMarkerSize;
    } else {
      // A zero id ends the walk, like a cut record head.
      if (word == 0 || !r.Need(kValueRecordHeadSize)) break;
      const uint16_t len = le::GetU16(r.Data() + 4);
      // Head layout: id at 0, FldInd at 2, category at 3, length at 4. A zero length or one over
      // kMaxArcValueBytes ends the walk; for example length 4 needs 10 bytes in all.
      if (len == 0 || len > kMaxArcValueBytes || !r.Need(kValueRecordHeadSize + len)) break;
      item.Time = current;
      item.GlobalId = word;
      item.FldInd = r.Data()[2];
      item.Category = r.Data()[3];
      // Value bytes are copied only when a callback will receive the item; a scan without one only
      // measures it.
      if (onItem) item.Value.assign(r.Data() + kValueRecordHeadSize, r.Data() + kValueRecordHeadSize + len);
      n = kValueRecordHeadSize + len;
    }
    // The CRC is continued before Consume, while Data() still points at this item's bytes.
    crc = kolt::Crc32Continue(crc, r.Data(), n);
    r.Consume(n);
    if (onItem) onItem(std::move(item));
  }
  return r.Offset();
}

// The CRC of the bytes from the offset to the end, continued.
uint32_t CrcToEnd(platform::File& f, uint64_t from, uint64_t size, uint32_t crc) {
  ChunkReader r(f, from, size);
  // from advances by each chunk; a short file ends the loop early, leaving the CRC over what was
  // read.
  while (from < size) {
    const size_t n = size_t(std::min<uint64_t>(kReadChunk, size - from));
    if (!r.Need(n)) break;
    crc = kolt::Crc32Continue(crc, r.Data(), n);
    r.Consume(n);
    from += n;
  }
  return crc;
}

}  // namespace

void EncodeHourHeader(const THourHeader& h, uint8_t* out) {
  // Zeroing first leaves the trailing bytes zero and keeps the program name, at most 31 bytes,
  // terminated inside its 32-byte field.
  std::memset(out, 0, kHourHeaderSize);
  std::memcpy(out, kMagic, 4);
  le::PutU32(out + 4, kHourFormatVersion);
  le::PutU32(out + 8, h.Crc);
  le::PutF64(out + 12, h.FirstTime);
  le::PutF64(out + 20, h.LastTime);
  le::PutU32(out + 28, h.DescriptionSize);
  std::memcpy(out + 32, h.Program.data(), std::min<size_t>(h.Program.size(), 31));
}

bool DecodeHourHeader(const uint8_t* in, size_t size, THourHeader& out) {
  if (size < kHourHeaderSize || std::memcmp(in, kMagic, 4) != 0 || le::GetU32(in + 4) != kHourFormatVersion)
    return false;
  out.Crc = le::GetU32(in + 8);
  out.FirstTime = le::GetF64(in + 12);
  out.LastTime = le::GetF64(in + 20);
  out.DescriptionSize = le::GetU32(in + 28);
  const auto* name = reinterpret_cast<const char*>(in + 32);
  // strnlen stops at 31 bytes, so a field with no zero still gives a bounded name.
  out.Program.assign(name, strnlen(name, 31));
  return true;
}

namespace {
using Gf2Matrix = std::array<uint32_t, 32>;  // column i: the image of bit i

// Multiplies the matrix by v over GF(2): the columns of v's set bits are XORed; for example v =
// 0b101 gives m[0] ^ m[2].
uint32_t Times(const Gf2Matrix& m, uint32_t v) {
  uint32_t out = 0;
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) out ^= m[size_t(i)];
  return out;
}
// Column i of the product is a applied to column i of b, so the result maps v to a(b(v)).
Gf2Matrix Product(const Gf2Matrix& a, const Gf2Matrix& b) {
  Gf2Matrix out{};
  for (size_t i = 0; i < 32; ++i) out[i] = Times(a, b[i]);
  return out;
}
}  // namespace

uint32_t Crc32Shift(uint32_t crc, uint64_t n) {
  // Column i is the state that bit i alone becomes after one zero byte, so by linearity this
  // matrix advances any state by one zero byte; it is built once, on the first call.
  static const Gf2Matrix oneByte = [] {
    Gf2Matrix m{};
    const uint8_t zero = 0;
    for (size_t i = 0; i < 32; ++i) m[i] = kolt::Crc32Continue(uint32_t(1) << i, &zero, 1);
    return m;
  }();
  Gf2Matrix power = oneByte;
  // Square-and-multiply over the bits of n; every factor is a power of one matrix, so their order
  // does not matter. For n = 5 (binary 101) M is applied, squared twice to M^4 and applied again:
  // M^5 in all.
  for (; n != 0; n >>= 1) {
    if (n & 1) crc = Times(power, crc);
    // The last squaring is skipped, since its result would never be used.
    if (n > 1) power = Product(power, power);
  }
  return crc;
}

// Only the 13-byte head with the two sizes; the caller appends project and value bytes of exactly
// those sizes itself.
std::vector<uint8_t> DescriptionHead(size_t projectSize, size_t valuesSize) {
  std::vector<uint8_t> d(kDescriptionHeadSize);
  std::memcpy(d.data(), kDescriptionMagic, 5);
  le::PutU32(d.data() + 5, uint32_t(projectSize));
  le::PutU32(d.data() + 9, uint32_t(valuesSize));
  return d;
}

// The whole block in one buffer: the head, then the project bytes, then the value bytes.
std::vector<uint8_t> MakeDescription(const std::vector<uint8_t>& project, const uint8_t* values,
                                     size_t valuesSize) {
  std::vector<uint8_t> d(kDescriptionHeadSize + project.size() + valuesSize);
  std::memcpy(d.data(), kDescriptionMagic, 5);
  le::PutU32(d.data() + 5, uint32_t(project.size()));
  le::PutU32(d.data() + 9, uint32_t(valuesSize));
  if (!project.empty()) std::memcpy(d.data() + kDescriptionHeadSize, project.data(), project.size());
  if (valuesSize) std::memcpy(d.data() + kDescriptionHeadSize + project.size(), values, valuesSize);
  return d;
}

bool SplitDescription(const std::vector<uint8_t>& block, std::vector<uint8_t>& project,
                      std::vector<uint8_t>& values) {
  if (block.size() < kDescriptionHeadSize || std::memcmp(block.data(), kDescriptionMagic, 5) != 0)
    return false;
  // Read into 64-bit values so the sum below cannot wrap.
  const uint64_t p = le::GetU32(block.data() + 5), b = le::GetU32(block.data() + 9);
  // The sizes must account for the block exactly; for example P 100 and B 20 need a block of 133
  // bytes.
  if (kDescriptionHeadSize + p + b != block.size()) return false;
  const auto at = block.begin() + long(kDescriptionHeadSize);
  project.assign(at, at + long(p));
  values.assign(at + long(p), block.end());
  return true;
}

bool ReadHourFile(const std::string& path, THourFile& out, std::string* error) {
  // Reset first, so a failure leaves no partial result from an earlier call.
  out = THourFile{};
  platform::File f = platform::File::Open(path, platform::kFileRead | platform::kFileSequential);
  if (!f.IsOpen()) {
    if (error) *error = platform::ErrorText(f.LastError());
    return false;
  }
  // A negative size from a failed query counts as an empty file, which ReadHead then rejects.
  out.Size = uint64_t(std::max<int64_t>(f.Size(), 0));
  if (!ReadHead(f, out.Size, out.Header, &out.Description)) {
    if (error) *error = "нет заголовка или описания";
    return false;
  }
  // The CRC starts at all ones and covers every byte after the header, beginning with the
  // description, as the header's stored value does.
  uint32_t crc = kolt::Crc32Continue(0xFFFFFFFFu, out.Description.data(), out.Description.size());
  const uint64_t start = kHourHeaderSize + out.Description.size();
  ChunkReader r(f, start, out.Size);
  bool hasMarker = false;
  double last = 0;
  out.WholeEnd = ParseItems(
      r, crc, [&](THourItem&& i) { out.Items.push_back(std::move(i)); }, hasMarker, last);
  // A cut tail after the whole items still goes into the CRC, so it matches the header only when
  // the file is as it was written.
  out.Crc = CrcToEnd(f, out.WholeEnd, out.Size, crc);
  return true;
}

bool ScanHourFile(platform::File& f, THourScan& out) {
  out = THourScan{};
  out.Size = uint64_t(std::max<int64_t>(f.Size(), 0));
  if (!ReadHead(f, out.Size, out.Header, nullptr)) return false;
  // The description's size comes from the header, so it is covered by the CRC without being kept
  // in memory.
  const uint64_t start = kHourHeaderSize + out.Header.DescriptionSize;
  // The end offset given is start, so only the description bytes are read here.
  uint32_t crc = CrcToEnd(f, kHourHeaderSize, start, 0xFFFFFFFFu);
  ChunkReader r(f, start, out.Size);
  out.WholeEnd = ParseItems(r, crc, nullptr, out.HasMarker, out.LastMarker);
  // The whole-prefix CRC is kept before the tail is added, for ReopenHourFile to use as the
  // repaired file's CRC.
  out.CrcWhole = crc;
  out.CrcAll = CrcToEnd(f, out.WholeEnd, out.Size, crc);
  return true;
}

HourReopen ReopenHourFile(platform::File& f, const std::string& name, THourScan& scan) {
  if (!ScanHourFile(f, scan)) return HourReopen::Broken;
  // Intact needs both a matching CRC and no bytes after the last whole item.
  if (scan.CrcAll == scan.Header.Crc && scan.WholeEnd == scan.Size) return HourReopen::Intact;
  // Bytes after the last whole item: Size 1000 with WholeEnd 990 gives 10; when only the CRC
  // mismatches it is 0, nothing is cut and only the header is rewritten.
  const uint64_t cut = scan.Size - scan.WholeEnd;
  if (cut && !f.Truncate(int64_t(scan.WholeEnd))) return HourReopen::Broken;
  scan.Size = scan.WholeEnd;
  scan.CrcAll = scan.CrcWhole;
  scan.Header.Crc = scan.CrcWhole;
  // Without any marker the header's last time stays as it was.
  if (scan.HasMarker) scan.Header.LastTime = scan.LastMarker;
  uint8_t head[kHourHeaderSize];
  EncodeHourHeader(scan.Header, head);
  // The header is rewritten at offset 0 and synced, so the repaired state is on disk before
  // Repaired is answered.
  if (f.Seek(0, platform::FileSeek::Begin) != 0 || !f.Write(head, kHourHeaderSize) || !f.Sync())
    return HourReopen::Broken;
  vante::LogFmt(3, "Часовой архив %s восстановлен, отброшено %d байт.", name.c_str(), int(cut));
  return HourReopen::Repaired;
}

namespace {

// A marker's time and the value records after it, up to the next marker (raw bytes, one after another).
struct HourGroup {
  double Time = 0;
  bool Marker = false;
  std::vector<uint8_t> Bytes;
  std::vector<std::pair<size_t, size_t>> Records;  // offset and size in Bytes
};

// Reads one hour file front to back in time groups, keeping only the current group in memory; Open
// must succeed before Next is called.
class GroupReader {
public:
  bool Open(const std::string& path, std::string* error) {
    f_ = platform::File::Open(path, platform::kFileRead | platform::kFileSequential);
    if (!f_.IsOpen()) {
      if (error) *error = platform::ErrorText(f_.LastError()) + ": " + path;
      return false;
    }
    size_ = uint64_t(std::max<int64_t>(f_.Size(), 0));
    if (!ReadHead(f_, size_, Header, &Description)) {
      if (error) *error = "нет заголовка или описания: " + path;
      return false;
    }
    r_ = std::make_unique<ChunkReader>(f_, kHourHeaderSize + Description.size(), size_);
    return true;
  }
  // The next group; false after the last whole item.
  bool Next(HourGroup& g) {
    g.Bytes.clear();
    g.Records.clear();
    // A marker that closed the previous group starts this one.
    g.Marker = pending_;
    g.Time = pendingTime_;
    pending_ = false;
    while (r_->Need(2)) {
      const uint16_t word = le::GetU16(r_->Data());
      if (word == kTimeMarkerWord) {
        if (!r_->Need(kMarkerSize)) break;
        const double t = le::GetF64(r_->Data() + 2);
        r_->Consume(kMarkerSize);
        // A marker after a marker or after records closes the group and is held for the next call;
        // M1 R R M2 returns M1 with two records and leaves M2 pending.
        if (g.Marker || !g.Records.empty()) {
          pending_ = true;
          pendingTime_ = t;
          return true;
        }
        g.Marker = true;
        g.Time = t;
        continue;
      }
      // Same stop rules as ParseItems: a zero id or a cut record ends the file.
      if (word == 0 || !r_->Need(kValueRecordHeadSize)) break;
      const uint16_t len = le::GetU16(r_->Data() + 4);
      if (len == 0 || len > kMaxArcValueBytes || !r_->Need(kValueRecordHeadSize + len)) break;
      const size_t n = kValueRecordHeadSize + len;
      g.Records.push_back({g.Bytes.size(), n});
      g.Bytes.insert(g.Bytes.end(), r_->Data(), r_->Data() + n);
      r_->Consume(n);
    }
    // A marker consumed just before the end is still returned as its own group on the next call.
    return g.Marker || !g.Records.empty();
  }

  THourHeader Header;
  std::vector<uint8_t> Description;

private:
  platform::File f_;
  uint64_t size_ = 0;
  std::unique_ptr<ChunkReader> r_;
  bool pending_ = false;
  double pendingTime_ = 0;
};

// Writes a new hour file in one pass: a header placeholder, the description, the items, then the
// final header on Close, with the CRC continued over every byte after the header.
class HourWriter {
public:
  bool Open(const std::string& path, const THourHeader& h, const std::vector<uint8_t>& description) {
    f_ = platform::File::Open(path, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate,
                              0644);
    if (!f_.IsOpen()) return false;
    header_ = h;
    uint8_t head[kHourHeaderSize];
    EncodeHourHeader(header_, head);
    buf_.assign(head, head + kHourHeaderSize);
    // The description goes through Put so it is part of the CRC.
    Put(description.data(), description.size());
    return true;
  }
  void Marker(double t) {
    // A marker equal to the previous one is left out, so two groups of one time do not repeat it.
    if (marked_ && t == last_) return;
    uint8_t m[kMarkerSize];
    le::PutU16(m, kTimeMarkerWord);
    le::PutF64(m + 2, t);
    Put(m, sizeof m);
    marked_ = true;
    last_ = t;
  }
  void Put(const uint8_t* p, size_t n) {
    if (n == 0) return;
    crc_ = kolt::Crc32Continue(crc_, p, n);
    buf_.insert(buf_.end(), p, p + n);
    if (buf_.size() >= kReadChunk) Flush();
  }
  bool Close(double first, double last) {
    Flush();
    header_.Crc = crc_;
    header_.FirstTime = first;
    header_.LastTime = last;
    uint8_t head[kHourHeaderSize];
    EncodeHourHeader(header_, head);
    // ok_ is sticky: any earlier failed write makes Close fail even when the header write
    // succeeds.
    ok_ = ok_ && f_.Seek(0, platform::FileSeek::Begin) == 0 && f_.Write(head, kHourHeaderSize) && f_.Sync();
    f_.Close();
    return ok_;
  }
  int LastError() const { return f_.LastError(); }

private:
  void Flush() {
    // The buffer is cleared even when the write fails; ok_ keeps the failure.
    ok_ = ok_ && f_.Write(buf_.data(), buf_.size());
    buf_.clear();
  }
  platform::File f_;
  THourHeader header_;
  std::vector<uint8_t> buf_;
  uint32_t crc_ = 0xFFFFFFFFu;
  bool ok_ = true, marked_ = false;
  double last_ = 0;
};

// A time of zero or below counts as unset and the other is taken: a 0 and b 45000.5 give 45000.5,
// while two set times give the smaller.
double EarlierSet(double a, double b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); }

}  // namespace

bool MergeHourFiles(const std::string& own, const std::string& other, const std::string& out,
                    HourMergeResult& result, std::string* error, const std::function<bool()>& keepGoing) {
  result = HourMergeResult{};
  GroupReader a, b;
  if (!b.Open(other, error)) return false;
  result.OwnReadable = a.Open(own, nullptr);
  // Own's header is preferred; the other's is used when own cannot be read.
  const THourHeader& base = result.OwnReadable ? a.Header : b.Header;
  const std::vector<uint8_t>& description =
      result.OwnReadable && (!a.Description.empty() || b.Description.empty()) ? a.Description : b.Description;
  THourHeader h = base;
  // The description may come from the file whose header was not chosen, so its size is set
  // explicitly.
  h.DescriptionSize = uint32_t(description.size());
  HourWriter w;
  if (!w.Open(out, h, description)) {
    if (error) *error = platform::ErrorText(w.LastError()) + ": " + out;
    return false;
  }
  // Header times start from the other's and widen with own's; markers written later can push last
  // further.
  double first = b.Header.FirstTime, last = b.Header.LastTime;
  if (result.OwnReadable) {
    first = EarlierSet(a.Header.FirstTime, first);
    last = std::max(a.Header.LastTime, last);
  }
  HourGroup ga, gb;
  bool hasA = result.OwnReadable && a.Next(ga), hasB = b.Next(gb);
  auto emit = [&](const HourGroup& g, const std::unordered_set<std::string_view>* skip) {
    if (g.Marker) {
      w.Marker(g.Time);
      last = std::max(last, g.Time);
    }
    for (const auto& [at, n] : g.Records) {
      if (skip && skip->count(std::string_view(reinterpret_cast<const char*>(g.Bytes.data() + at), n)))
        continue;
      w.Put(g.Bytes.data() + at, n);
      // Only the other file's records count as added, whether written alone or after the
      // equal-time filter.
      if (skip || &g == &gb) ++result.Added;
    }
  };
  std::unordered_set<std::string_view> same;
  while (hasA || hasB) {
    // A cancelled merge closes the output and removes it, so no partial file remains.
    if (keepGoing && !keepGoing()) {
      if (error) *error = "прервано";
      w.Close(first, last);
      platform::RemoveFile(out);
      return false;
    }
    // Own's group goes first when it is earlier, or when it has a marker and the other's group has
    // none.
    if (hasA && (!hasB || ga.Time < gb.Time || (!gb.Marker && ga.Marker))) {
      emit(ga, nullptr);
      hasA = a.Next(ga);
    } else if (hasB && (!hasA || gb.Time < ga.Time || (!ga.Marker && gb.Marker))) {
      emit(gb, nullptr);
      hasB = b.Next(gb);
    } else {
      emit(ga, nullptr);
      same.clear();
      // The views point into ga.Bytes, which stays untouched until a.Next below.
      for (const auto& [at, n] : ga.Records)
        same.insert(std::string_view(reinterpret_cast<const char*>(ga.Bytes.data() + at), n));
      HourGroup rest = std::move(gb);
      rest.Marker = false;  // under own's marker of the same time
      emit(rest, &same);
      hasA = a.Next(ga);
      hasB = b.Next(gb);
    }
  }
  // A failed final write removes the output, so out exists only as a complete file.
  if (!w.Close(first, last)) {
    if (error) *error = platform::ErrorText(w.LastError()) + ": " + out;
    platform::RemoveFile(out);
    return false;
  }
  return true;
}

}  // namespace kest
