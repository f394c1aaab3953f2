// The hour file: a 304-byte header, the description block, then time markers and value records until
// the end. Little-endian; times are date-times (days since 30.12.1899).
//
// Header: "FBH" 0x1A, version 91 (int32), CRC-32 of every byte after the header (the kernel's
// variant), first time, last time (the latest marker's), description size (int32, 0 without one),
// the program's file name (at most 31 bytes, zero-terminated, in 32), 240 zero bytes.
// Description: 00 D4 07 0B 01, P (int32), B (int32), the project file (P bytes), a packed value
// buffer of the archived fields (B bytes). Its size is 13 + P + B.
// Marker: the word 0xFFFF and the time. Value record: GlobalId (word, never 0xFFFF), FldInd (byte),
// category (byte), length n (word), n value bytes. A record belongs to the nearest marker before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class File;
}

namespace kest {

constexpr size_t kHourHeaderSize = 304;
constexpr uint32_t kHourFormatVersion = 91;
constexpr uint16_t kTimeMarkerWord = 0xFFFF;
constexpr size_t kDescriptionHeadSize = 13;
constexpr size_t kMarkerSize = 10;
constexpr size_t kValueRecordHeadSize = 6;
constexpr size_t kMaxArcValueBytes = 256;
constexpr uint8_t kTimeMarkCategory = 13;

struct THourHeader {
  uint32_t Crc = 0;
  double FirstTime = 0;
  double LastTime = 0;
  uint32_t DescriptionSize = 0;
  std::string Program;  // cut to 31 bytes when written
};

void EncodeHourHeader(const THourHeader& h, uint8_t* out);  // kHourHeaderSize bytes
// Magic and version must match.
bool DecodeHourHeader(const uint8_t* in, size_t size, THourHeader& out);

// The CRC (the kernel's, raw) continued over n zero bytes. Since the CRC is linear, the CRC continued
// over data is Crc32Shift(crc, size) ^ Crc32Continue(0, data): a block's CRC taken once serves any
// position.
uint32_t Crc32Shift(uint32_t crc, uint64_t n);
// The 13-byte head of a description block.
std::vector<uint8_t> DescriptionHead(size_t projectSize, size_t valuesSize);

// The description block of a project file and a packed value image.
std::vector<uint8_t> MakeDescription(const std::vector<uint8_t>& project, const uint8_t* values,
                                     size_t valuesSize);
// Its two parts; false when the block does not hold them.
bool SplitDescription(const std::vector<uint8_t>& block, std::vector<uint8_t>& project,
                      std::vector<uint8_t>& values);

struct THourItem {
  bool Marker = false;
  double Time = 0;  // the marker's, or that of the marker before the record
  uint16_t GlobalId = 0;
  uint8_t FldInd = 0;
  uint8_t Category = 0;
  std::vector<uint8_t> Value;
  uint64_t Offset = 0;
};

// A whole hour file read back, for listings and tests (the writer never reads a file whole).
struct THourFile {
  THourHeader Header;
  std::vector<uint8_t> Description;
  std::vector<THourItem> Items;  // the whole items, in order
  uint64_t Size = 0;
  uint64_t WholeEnd = 0;  // end of the last whole item
  uint32_t Crc = 0;       // over every byte after the header
  bool CrcMatches() const { return Crc == Header.Crc; }
};
// false with a reason when the file cannot be read or has no valid header and description.
bool ReadHourFile(const std::string& path, THourFile& out, std::string* error = nullptr);

// One pass over an open hour file without keeping it: header, sizes, CRCs and the last marker.
struct THourScan {
  THourHeader Header;
  uint64_t Size = 0;
  uint64_t WholeEnd = 0;
  uint32_t CrcWhole = 0;  // over the bytes after the header up to WholeEnd
  uint32_t CrcAll = 0;    // over every byte after the header
  bool HasMarker = false;
  double LastMarker = 0;
};
// false when the file has no valid header, or its description is cut.
bool ScanHourFile(platform::File& file, THourScan& out);

// Writes to out the union of two files of one hour: by record time, each record once (a record of the
// other file equal to one of own's at the same time is left out), own's header and description (the
// other's when own has none or cannot be read), the times spanning both, the CRC over what was
// written; synced. Both files are read front to back in time groups, so memory stays at one group's.
// False with the reason when the other file cannot be read or out cannot be written. added is the
// number of the other's records that own lacked.
struct HourMergeResult {
  uint64_t Added = 0;
  bool OwnReadable = false;
};
bool MergeHourFiles(const std::string& own, const std::string& other, const std::string& out,
                    HourMergeResult& result, std::string* error = nullptr,
                    const std::function<bool()>& keepGoing = {});

enum class HourReopen { Intact, Repaired, Broken };
// For continuing the current hour's file: a file whose CRC does not match keeps its whole items; the
// rest is cut, the header's last time becomes the last marker's, the header and CRC are rewritten and
// synced, and "Часовой архив %s восстановлен, отброшено %d байт." is logged at level 3. The scan
// then describes the file as it now is. Broken: no valid header or description (nothing changed).
HourReopen ReopenHourFile(platform::File& file, const std::string& name, THourScan& scan);

}  // namespace kest
