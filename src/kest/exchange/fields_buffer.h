// The value buffer of the replication protocol: fixed 19-byte value records plus a string block, and
// its packed image, which is the payload of the data frames.
//
// Image (little-endian): record count N (int32), string block length L (int32), the N records, then
// the string block: every string followed by CR LF. A record: GlobalId (word), FldInd (byte),
// TagIndex (int32; -1 marks a reference record), TimeStamp (double), Value (4 bytes: by the field's
// data type, or a string's line number, or a packed reference). Unused value bytes are written 0.
// Strings are Windows-1251 bytes as the blocks hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kest {

constexpr size_t kValueRecordSize = 19;
constexpr size_t kValueImageHeaderSize = 8;

// 8 + 19 records + the string block's bytes; beyond 32 bits raises vante::EIntOverflow.
size_t PackedImageSize(uint64_t records, uint64_t stringBytes);

// The first seven bytes of a tag description: what a value record is keyed by.
struct TValueKey {
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  int32_t TagIndex = 0;
};

// One record, decoded.
struct TValueRecord {
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  int32_t TagIndex = 0;
  double TimeStamp = 0;
  uint8_t Value[4] = {};

  bool IsReference() const { return TagIndex == -1; }
  uint8_t AsByte() const { return Value[0]; }  // Boolean and byte
  uint16_t AsWord() const;
  int16_t AsSmallint() const;
  int32_t AsInteger() const;  // also a string's line number
  float AsSingle() const;
  uint32_t AsReference() const;
};

// The string list of a buffer: unsorted, duplicates kept.
class TStringData {
public:
  // Replaces the list by the lines of a text: each line ends at CR or LF or the block's end; after it
  // one CR, then one LF, then one NUL byte are skipped when present. A null address leaves it empty.
  void SetTextBlock(const void* address, size_t length);
  // Every line followed by CR LF.
  std::string Text() const;
  int Count() const { return int(lines_.size()); }
  // Raises vante::EListError "List index out of bounds (n)" outside 0..Count-1.
  const std::string& At(int line) const;
  int Add(std::string line);
  void Clear() { lines_.clear(); }

private:
  std::vector<std::string> lines_;
};

class TFieldsDataBuff {
public:
  // Appends a value record; the value is read from the address by the field data type (1-7; the
  // others are assertion failures and add nothing). For strings the address holds the field's string
  // handle; each CR and LF of the text becomes a blank, so that line numbers stay right. Answers the
  // record's index.
  int AddValue(const void* value, const TValueKey& key, double timeStamp, uint8_t dataType);
  // Appends a reference record: the 4-byte packed reference at the address.
  int AddRef(const void* ref, uint8_t refNumber, uint16_t globalId);
  // Records and strings emptied; the image block is kept.
  void Clear();

  // The image, valid until the next Pack, Unpack or the buffer's end; Size() is its length. A size
  // beyond 32 bits raises vante::EIntOverflow.
  const uint8_t* Pack();
  // Replaces the contents by an image of the given length. A null address leaves the buffer empty
  // (true). Refused (false, the buffer left empty): a length below 8, a negative count, a negative
  // string block length, or, with records, a length other than 8 + 19 N + L. With no records the
  // string block is not read, whatever L says.
  bool Unpack(const void* image, size_t length);
  // Length of the last image packed or unpacked (0 after an image without records).
  size_t Size() const { return size_; }
  size_t ImageCapacity() const { return image_.size(); }

  int Count() const { return int(records_.size() / kValueRecordSize); }
  // Range-checked like the string list.
  TValueRecord Record(int i) const;
  const TStringData& Strings() const { return strings_; }
  // The text of a string record, through the range-checked list.
  const std::string& StringOf(const TValueRecord& r) const { return strings_.At(r.AsInteger()); }

private:
  uint8_t* AppendRecord();
  std::vector<uint8_t> records_;
  TStringData strings_;
  std::vector<uint8_t> image_;  // only ever enlarged
  size_t size_ = 0;
};

}  // namespace kest
