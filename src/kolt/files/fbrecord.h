// One block's record in a controller section: the structure record (identity, names, settings) and the
// values record (references, field values, field states, extra data), the encoding of field values,
// and the small value routines around them. Project files, lower-level controller files, checksum
// streams and block copies all go through here.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kolt {

class TFB;
class TDevice;
class TQVStream;
class TQVMemStream;
struct TFieldState;

// Bits of the stream flags dword of a section header.
constexpr uint32_t sfMiddleLevel =
    1u << 0;  // names, field names and types, field states, middle-level-only blocks
constexpr uint32_t sfValuesPass = 1u << 1;  // clear: structure pass
constexpr uint32_t sfKindMark = 1u << 2;    // written by the section writer, tested by nobody here
constexpr uint32_t sfFullNames = 1u << 3;   // each reference followed by its target's full name
constexpr uint32_t sfReal48 = 1u << 4;      // reals as 6-byte reals of the lower level
constexpr uint32_t sfExecGroups = 1u << 5;  // execution byte, an aggregate's group names
constexpr uint32_t sfPartial = 1u << 6;     // partial save, a few records per call
constexpr uint32_t sfGlobalId = 1u << 7;    // an empty string and the GlobalId
constexpr uint32_t sfTypeDataFirst =
    1u << 8;                           // type data at the end of the structure record (clear: values record)
constexpr uint32_t sfTrust = 1u << 9;  // trust modes of the references
constexpr uint32_t sfSlotNames = 1u << 10;  // each reference followed by its slot's name
constexpr uint32_t sfLockMask = 1u << 11;   // older files: 8-byte mask of locked fields (read only)
constexpr uint32_t sfAgrExtra = 1u << 12;   // an aggregate's master aggregate word
constexpr uint32_t sfShiftAgr =
    1u << 13;  // shift aggregate numbers by AgrNumberShift, extender refs unchanged
constexpr uint32_t sfDesignData = 1u << 14;  // checksum stream: no references
constexpr uint32_t sfOwnAgr = 1u << 15;      // references keep their own aggregate number (no 254)
constexpr uint32_t sfPermits = 1u << 16;     // permit bits, user level and override byte of field states
constexpr uint32_t sfWide = 1u << 18;        // trust modes as a dword and permit bits as a word
constexpr uint32_t sfSizing = 1u << 19;      // sizing pass of the section writer
constexpr uint32_t sfAgrList = 1u << 20;     // an aggregate's library list

// The aggregate of the last record that named one. Per thread: the link writes records on the scan
// thread while a loader thread reads a file. The section writer and reader reset it.
extern thread_local uint8_t LastAgrNumber;
// Added to aggregate numbers 1-63 of references at save with sfShiftAgr (the designer appending the
// aggregates of one controller to another).
extern thread_local int AgrNumberShift;

// The section flag bits a reader knows (bit 17 and bits 21 and up are undefined).
constexpr uint32_t kSectionFlagBits = 0x1DFFFF;
// The block flags a structure record carries (bits 0-4, 14 and 15).
constexpr uint16_t kRecordFlagBits = 0xC01F;
// The highest position a record header or a reference may name.
constexpr uint32_t kMaxRecordPosition = 8191;

// The access-kind flag bit that decides which fields a stream carries (bits 14 and 0 of the flags).
uint32_t CarriedFieldBit(uint32_t streamFlags);

void SaveFbRecord(TQVStream& s, TFB* fb, TDevice* dev, uint32_t flags);
// Creates, replaces or updates the block the record names. A values record must name an existing block,
// after the one before it in the section. A record that fails is shown with the file and the offset
// where the reading stopped, and skipped; the load then goes on in the designer and ends with a silent
// abort otherwise.
void LoadFbRecord(TQVStream& s, TDevice* dev, uint32_t flags);
// Moves past one record of either pass. Type data is skipped by the rule every block type keeps: when
// there is any, it starts with 255 and a word length.
void SkipFbRecord(TQVStream& s, TDevice* dev, uint32_t flags);
// The start of a section: the aggregate memory and the order of values records.
void ResetRecordReader();
// Names the file the records come from (for the messages about its damage) while a load runs; the
// designer's skipped structure records are forgotten at both ends.
class RecordSource {
public:
  explicit RecordSource(const std::string& name);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

private:
  std::string saved_;
};
// "\r\n<file>, смещение <offset>": where damage stopped the reading of the current source.
std::string DamageLocation(uint32_t offset);
// The text of a failure for the operator: an assertion's text without its source location.
std::string FailureText(const std::exception& e);

// The block's group byte (written as 0, skipped on read: blocks keep no group) and, for an
// aggregate, its group names (at most 255).
void SaveAgrGroups(TQVStream& s, TFB* fb);
void LoadAgrGroups(TQVStream& s, TFB* fb);

void SaveFbValues(TQVStream& s, TFB* fb, TDevice* dev, uint32_t flags);
void LoadFbValues(TQVStream& s, TDevice* dev, TFB* fb, uint32_t flags);
void SkipFbValues(TQVStream& s, uint32_t flags);
void CheckRefCount(TFB* fb, int count);

// One value: 0 nothing, 1-2 one byte, 3-4 two, 5 four, 6 a single (a 6-byte real with sfReal48),
// 7 a word length and Windows-1251 bytes, 8 the target's GlobalId (0 = nil; resolved through the
// current project when read).
void ReadTypedValue(TQVStream& s, int type, void* addr, uint32_t flags);
void WriteTypedValue(TQVStream& s, int type, const void* addr, uint32_t flags);
// Bytes of a value on the stream; -1 for a string (its length comes first).
int TypedValueSize(int type, uint32_t flags);

// The state must hold the access kind's defaults when read.
void ReadFieldState(TQVStream& s, TFieldState& st, uint32_t flags, int accessKind);
void WriteFieldState(TQVStream& s, const TFieldState& st, uint32_t flags);

// References rewritten at save.
uint32_t NormalizeGlobalRef(TDevice* dev, uint32_t ref);
uint32_t ApplyExtenderRef(TDevice* dev, uint32_t ref);
// The full project name of a reference's target, with "." and the field name when it names a field;
// empty when it does not resolve.
std::string RefFullName(TDevice* dev, uint32_t ref);

constexpr uint32_t kProjectMagic = 0x51564408;
void WriteProjectHeader(TQVStream& s, int deviceCount);

// Designer support: the values of CurrentFB's fields whose access kind has the bit, and the directive
// values edited since such a snapshot, stored again through SetFieldValue.
void SnapshotEditedFB(TQVMemStream& s, uint32_t accessBit);
void ApplyEditedFBChanges(TQVMemStream& s, const TQVMemStream& snapshot);

// The text of one value for messages.
std::string ValueToText(const void* addr, int type);
// Stores an integer into a field of type 2-5, saturating at the type's limits.
void StoreClamped(int32_t value, int type, void* addr);

}  // namespace kolt
