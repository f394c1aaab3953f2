// Records and constant tables every block type, the project file, the user interface and the server
// share: field and reference descriptors, packed references, messages, and the vocabularies of
// categories, data types, reference and requirement kinds and severities. Also the kernel switches.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kolt/block/fbstring.h"

namespace kolt {

class TFB;
class TDevice;

// --- field descriptors ---
struct TFieldInfoFull {
  std::string Name;     // identifier (Latin), unique within the type
  std::string Comment;  // description (Russian)
  uint8_t FldInd = 0;   // the field's number
  uint8_t AccessKind = 0;
  uint8_t DataType = 0;
};

// A field lent by an extender block.
struct TVirtFieldInfo {
  TFieldInfoFull Info;    // FldInd: the field's number in the borrowing block
  uint16_t Owner = 0;     // GlobalId of the extender
  uint32_t Element = 0;   // the extender's element key
  void* Value = nullptr;  // inside the extender (block memory)
};

// Field data types.
enum FieldDataType : uint8_t {
  dtNone = 0,
  dtBoolean = 1,
  dtByte = 2,
  dtWord = 3,
  dtSmallint = 4,
  dtInteger = 5,
  dtReal = 6,
  dtString = 7,
  dtBlock = 8,
};
extern const char* const kDataTypeNames[9];
const char* DataTypeName(int type);  // "?" out of range
// Bytes of a value in records, settings and copies (type 8: the 4-byte block address).
int DataTypeSize(int type);

// --- packed references: aggregate bits 0-7, position bits 8-23, field bits 24-31 ---
constexpr uint8_t kRefByGlobalId = 253;  // bits 8-23 hold a GlobalId
constexpr uint8_t kRefOwnAgr = 254;      // only in files: the referencing block's aggregate
constexpr uint8_t kRefDevice = 255;      // the controller itself
constexpr uint32_t PackRef(uint32_t agr, uint32_t pos, uint32_t field) {
  return (agr & 0xFF) | ((pos & 0xFFFF) << 8) | ((field & 0xFF) << 24);
}
constexpr uint8_t RefAgr(uint32_t r) { return uint8_t(r & 0xFF); }
constexpr uint16_t RefPos(uint32_t r) { return uint16_t((r >> 8) & 0xFFFF); }
constexpr uint8_t RefField(uint32_t r) { return uint8_t(r >> 24); }

// --- reference slot descriptors ---
using TRefCheck = bool (*)(uint32_t packedRef, std::string& message);
struct TRefInfo {
  uint8_t Kind = 0;
  std::string Name;
  std::string Comment;
  uint16_t ReqCategory = 0;  // kind 1: required BaseType, 0 = any
  uint16_t ReqType = 0;      // kind 1: required SubType, 0 = any
  uint8_t ReqKind = 0;       // requirement kind 0-11
  TRefCheck Check = nullptr;
};

constexpr int kRefKindCount = 16;
extern const char* const kRefKindSingular[kRefKindCount];
extern const char* const kRefKindPlural[kRefKindCount];
extern const char* const kRefKindShort[kRefKindCount];
// Bit n set: a field of data type n is acceptable.
extern const uint16_t kRefKindAccepts[kRefKindCount];
bool RefKindAccepts(int refKind, int dataType);

constexpr int kReqKindCount = 12;
extern const char* const kReqKindNames[kReqKindCount];
// The rules a type's reference descriptors obey; refNo is 1-based.
bool RefInfoValid(const TRefInfo& info, int refNo);

// --- messages and severities ---
struct TMsgInfo {
  uint8_t Severity = 0;
  std::string Text;
};
extern const char* const kSeverityNames[7];
extern const char* const kSeverityIds[7];

extern const char* const kBooleanTexts[2];
// Block categories: the values of a block's BaseType.
enum FBCategory : uint16_t {
  catUnknown = 0,
  catLowerLevel = 1,  // "ФБ ЛУ"
  catDiscrete = 2,
  catAnalog = 3,
  catInterlock = 4,
  catCalculator = 5,
  catAggregate = 6,
  catController = 7,
  catSfcStep = 8,
  catIoBoard = 9,
  catIoDispatcher = 10,
  catMonitor = 11,
  catLink = 12,  // the lower-to-middle link
  catPort = 13,
  catMiddleLevel = 14,  // "ФБ СУ"
  catFlowMeter = 15,
  catOperatorUi = 16,
  catTableRow = 17,
  catData = 18,
  catArchitecture = 19,
  catGroup = 20,
  catVector = 21,
  catFieldBus = 22,
};
// Subtypes of input/output boards (catIoBoard): inputs are odd, the output of each pair follows it.
enum IoBoardSubtype : uint16_t {
  ioDiscreteIn = 1,
  ioDiscreteOut = 2,
  ioAnalogIn = 3,
  ioAnalogOut = 4,
  ioRealIn = 5,
  ioRealOut = 6,
};
// The library descriptor: a data block (catData) of this subtype in a library's aggregate.
constexpr uint16_t kLibraryDescriptorSub = 30;
constexpr int kCategoryCount = 23;
extern const char* const kCategoryNames[kCategoryCount];
extern const char* const kDisplayPairs[4][2];

// The analogue value record embedded in analogue points; copy member by member (strings are shared).
struct TAVRec {
  float XT = 0, XBmin = 0, XBmax = 0, XBL = 0, XBH = 0;
  FbString EU;
  FbString FltFmt;
};

// Pseudo-fields of every block (the three menu masks) and the server's system tags.
extern const TFieldInfoFull kMenuMaskInfo[3];  // MenuMask, MenuMaskTabl, SureMenuMask
struct TSystemTag {
  const char* Tag;
  TFieldInfoFull Info;
};
extern const TSystemTag kSystemTags[6];

// --- kernel switches ---
extern std::atomic<uint8_t> ProgramKind;  // 0 idle, 1 designer, 2 server, 3-4 exchange modes
extern std::atomic<uint8_t> AccessLevel;  // 0 operator .. 4 designer
extern std::atomic<uint8_t> ExternalImitation;
extern std::atomic<uint8_t> UseVelta;
extern std::atomic<uint8_t> SimulationEnabled;
// The request to save the project file (the server's SYSTEM.SavePrj): the project's minute check saves
// the file when it is set, and clears it.
extern std::atomic<uint8_t> SaveRequest;

// AllOnSU: the program setting, which a controller's serve, initialisation or command execution
// overrides on its own thread for their duration.
void SetAllOnSU(bool v);
bool AllOnSUSetting();
bool AllOnSU();
class AllOnSUScope {
public:
  explicit AllOnSUScope(bool v);
  ~AllOnSUScope();
  AllOnSUScope(const AllOnSUScope&) = delete;
  AllOnSUScope& operator=(const AllOnSUScope&) = delete;

private:
  int8_t saved_;
};

// Shared constant cells in block memory: a byte 1, a byte 0 and a dword 0, and a single 1.0. Never
// written. The byte 1 reads as 1 at every integer width; a single reads 0.0 from the dword 0.
const uint8_t* ConstTrueCell();
const uint8_t* ConstFalseCell();
const uint32_t* ConstZeroDword();
const float* ConstOneReal();
// Whether an address is one of those cells (a controller's True and False fields are).
bool IsSharedConstCell(const void* p);

// The block and controller of the detail form being opened, and its working copy (UI thread).
extern TFB* DetailFB;
extern TDevice* DetailDevice;
extern TFB* DetailWorkCopy;
// The imitation partner's address (empty or "<Автомат>"): the server's settings reader writes it while
// the scan thread's ports read it, so it is published whole and read as a copy.
void SetImitIP(std::string text);
std::string ImitIP();
// The server window's error text.
extern std::string ServerErrorText;

}  // namespace kolt
