/*
 * Holds replication values as a flat byte vector of 19-byte records plus a separate string list,
 * and converts both to and from one packed image. AddValue and AddRef append zero-filled records.
 * A string value goes into the list, and its line index is stored in the record's value bytes.
 * Pack sizes the image through PackedImageSize, then writes the header, the records and the lines
 * with CR LF into a block that is never shrunk. Unpack checks the header against the length,
 * copies the records and splits the string block back into lines.
 */
#include "kest/exchange/fields_buffer.h"

#include <cstring>
#include <limits>

#include "kest/exchange/le_bytes.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "vante/exceptions.h"

namespace kest {

namespace {

// Byte offsets inside a record: 2 (word) + 1 (byte) + 4 (int32) + 8 (double) puts Value at 15, and
// its 4 bytes end the record at 19.
constexpr size_t kOffGlobalId = 0, kOffFldInd = 2, kOffTagIndex = 3, kOffTimeStamp = 7, kOffValue = 15;

}  // namespace

size_t PackedImageSize(uint64_t records, uint64_t stringBytes) {
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
  // Checking the count before multiplying keeps records * 19 from wrapping. The limit is
  // (2147483647 - 8) / 19 = 113025454 records, and the string bytes may then fill only what is
  // left below the int32 maximum.
  if (records > (kMax - kValueImageHeaderSize) / kValueRecordSize) throw vante::EIntOverflow();
  const uint64_t total = kValueImageHeaderSize + records * kValueRecordSize;
  if (stringBytes > kMax - total) throw vante::EIntOverflow();
  return size_t(total + stringBytes);
}

uint16_t TValueRecord::AsWord() const { return le::GetU16(Value); }
int16_t TValueRecord::AsSmallint() const { return int16_t(le::GetU16(Value)); }
int32_t TValueRecord::AsInteger() const { return le::GetI32(Value); }
float TValueRecord::AsSingle() const { return le::GetF32(Value); }
uint32_t TValueRecord::AsReference() const { return le::GetU32(Value); }

// ---- TStringData

void TStringData::SetTextBlock(const void* address, size_t length) {
  lines_.clear();
  if (address == nullptr) return;
  const auto* p = static_cast<const uint8_t*>(address);
  size_t i = 0;
  // For "A\r\n\0B" this yields "A" and "B". A trailing CR LF adds no empty last line, so Text
  // output read back gives the same lines.
  while (i < length) {
    const size_t start = i;
    while (i < length && p[i] != '\r' && p[i] != '\n') ++i;
    lines_.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
    if (i < length && p[i] == '\r') ++i;
    if (i < length && p[i] == '\n') ++i;
    if (i < length && p[i] == 0) ++i;
  }
}

std::string TStringData::Text() const {
  std::string text;
  for (const std::string& l : lines_) {
    text += l;
    text += "\r\n";
  }
  return text;
}

const std::string& TStringData::At(int line) const {
  if (line < 0 || line >= Count())
    throw vante::EListError("List index out of bounds (" + std::to_string(line) + ")");
  return lines_[size_t(line)];
}

int TStringData::Add(std::string line) {
  lines_.push_back(std::move(line));
  // The returned index is what AddValue stores as the string's line number.
  return Count() - 1;
}

// ---- TFieldsDataBuff

uint8_t* TFieldsDataBuff::AppendRecord() {
  // Zero fill is what leaves the unused value bytes 0.
  records_.resize(records_.size() + kValueRecordSize, 0);
  return records_.data() + records_.size() - kValueRecordSize;
}

int TFieldsDataBuff::AddValue(const void* value, const TValueKey& key, double timeStamp, uint8_t dataType) {
  ZUL_ASSERT(dataType >= kolt::dtBoolean && dataType <= kolt::dtString);
  ZUL_ASSERT(value != nullptr);
  // Starting at zero means a one- or two-byte type leaves the remaining value bytes 0.
  uint8_t slot[4] = {};
  switch (dataType) {
    case kolt::dtBoolean:
    case kolt::dtByte: slot[0] = *static_cast<const uint8_t*>(value); break;
    case kolt::dtWord:
    case kolt::dtSmallint: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      le::PutU16(slot, v);
      break;
    }
    case kolt::dtInteger:
    case kolt::dtReal: {
      uint32_t v;
      std::memcpy(&v, value, 4);
      le::PutU32(slot, v);
      break;
    }
    default: {  // string: the field holds a handle
      uint32_t handle;
      std::memcpy(&handle, value, 4);
      std::string text(kolt::StrView(handle));
      // A line break would split the text on the receiver and shift every later line number.
      for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
      // The new line's index, not the text, goes into the record.
      le::PutI32(slot, strings_.Add(std::move(text)));
    }
  }
  uint8_t* r = AppendRecord();
  le::PutU16(r + kOffGlobalId, key.GlobalId);
  r[kOffFldInd] = key.FldInd;
  le::PutI32(r + kOffTagIndex, key.TagIndex);
  le::PutF64(r + kOffTimeStamp, timeStamp);
  std::memcpy(r + kOffValue, slot, 4);
  return Count() - 1;
}

int TFieldsDataBuff::AddRef(const void* ref, uint8_t refNumber, uint16_t globalId) {
  ZUL_ASSERT(ref != nullptr);
  uint32_t packed;
  std::memcpy(&packed, ref, 4);
  uint8_t* r = AppendRecord();
  le::PutU16(r + kOffGlobalId, globalId);
  r[kOffFldInd] = refNumber;
  // A TagIndex of -1 is what IsReference tests to tell a reference record from a value record.
  le::PutI32(r + kOffTagIndex, -1);
  le::PutF64(r + kOffTimeStamp, 0.0);
  le::PutU32(r + kOffValue, packed);
  return Count() - 1;
}

void TFieldsDataBuff::Clear() {
  records_.clear();
  strings_.Clear();
}

TValueRecord TFieldsDataBuff::Record(int i) const {
  if (i < 0 || i >= Count()) throw vante::EListError("List index out of bounds (" + std::to_string(i) + ")");
  const uint8_t* r = records_.data() + size_t(i) * kValueRecordSize;
  TValueRecord out;
  out.GlobalId = le::GetU16(r + kOffGlobalId);
  out.FldInd = r[kOffFldInd];
  out.TagIndex = le::GetI32(r + kOffTagIndex);
  out.TimeStamp = le::GetF64(r + kOffTimeStamp);
  std::memcpy(out.Value, r + kOffValue, 4);
  return out;
}

const uint8_t* TFieldsDataBuff::Pack() {
  uint64_t textBytes = 0;
  // The 2 per line counts the CR LF written below, so the image size matches the bytes the loop
  // writes.
  for (int i = 0; i < strings_.Count(); ++i) textBytes += strings_.At(i).size() + 2;
  const size_t size = PackedImageSize(uint64_t(Count()), textBytes);
  // The block only grows, and size_ records how much of it is the current image.
  if (image_.size() < size) image_.resize(size);
  uint8_t* p = image_.data();
  le::PutI32(p, int32_t(Count()));
  // textBytes fits in int32 here because PackedImageSize has already raised for any total above
  // the int32 maximum.
  le::PutI32(p + 4, int32_t(textBytes));
  p += kValueImageHeaderSize;
  if (!records_.empty()) std::memcpy(p, records_.data(), records_.size());
  p += records_.size();
  // Written in place: a steady flow of updates allocates nothing once the image block has grown.
  for (int i = 0; i < strings_.Count(); ++i) {
    const std::string& line = strings_.At(i);
    if (!line.empty()) std::memcpy(p, line.data(), line.size());
    p += line.size();
    *p++ = '\r';
    *p++ = '\n';
  }
  size_ = size;
  return image_.data();
}

bool TFieldsDataBuff::Unpack(const void* image, size_t length) {
  Clear();
  size_ = 0;
  if (image == nullptr) return true;
  if (length < kValueImageHeaderSize) return false;
  const auto* p = static_cast<const uint8_t*>(image);
  const int32_t n = le::GetI32(p);
  const int32_t l = le::GetI32(p + 4);
  if (n < 0) return false;
  // With no records, this returns before L is checked, so size_ stays 0.
  if (n == 0) return true;  // the string block is not read
  if (l < 0) return false;
  // Computed in 64 bits, so 19 * n + l cannot wrap for any non-negative int32 values.
  const uint64_t need = kValueImageHeaderSize + uint64_t(n) * kValueRecordSize + uint64_t(l);
  if (need != length) return false;
  records_.assign(p + kValueImageHeaderSize, p + kValueImageHeaderSize + size_t(n) * kValueRecordSize);
  // The string block starts right after the N records.
  if (l > 0) strings_.SetTextBlock(p + kValueImageHeaderSize + records_.size(), size_t(l));
  size_ = size_t(need);
  return true;
}

}  // namespace kest
