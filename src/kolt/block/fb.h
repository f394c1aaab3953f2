// TFB, the base of every function block, and TFBCmd, the base of blocks whose field 1 is an integer
// command.
//
// Every block lives in block memory (class operator new/delete), so the addresses of its field values
// are 32-bit guest addresses the calculator code can use. Blocks are told apart by BaseType, SubType
// and Modifier only; they are created by their registered type's create procedure (qvfbutil.h).
//
// The virtual operations are declared in their fixed slot order; families append theirs after
// SetFieldValue. Slot 15 (Done) is the destructor; it never raises: a broken invariant found while
// destroying is shown and destruction goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/block/fbtypes.h"

namespace calc {
class TCalc;  // the calculator record a calculator-carrying block embeds (calc library)
}

namespace kolt {

class TQVStream;
class TDevice;
class TProject;

// Flags word bits.
enum FBFlag : uint16_t {
  fbOnlySU = 0x0001,  // exists and executes only on the middle level
  fbSQLAllowed = 0x0002,
  fbSQLUsed = 0x0004,
  fbOnlyNU = 0x0008,   // executes only on the lower level (with bit 0: nowhere)
  fbComplex = 0x0010,  // efficient lower-to-middle link
  fbSetpointsChanged = 0x0020,
  fbCommandsChanged = 0x0040,
  fbIOChanged = 0x0080,
  fbTrustChanged = 0x0100,
  fbRefsChanged = 0x0200,
  fbGotFromNU = 0x0400,
  fbInternalChanged = 0x0800,
  fbReinitRefsOnNU = 0x1000,
  fbDirValuesChanged = 0x2000,
};
// ClearChangeFlags keeps these bits.
constexpr uint16_t kPlaceFlagsMask = 0xD41F;
extern const char* const kFBFlagTexts[14];

// State of one field: archive flag, send-up flag, required user level, override bits, archive handle.
struct TFieldState {
  uint8_t Archive = 0;
  uint8_t SendUp = 0;
  uint8_t UserLevel = 0;
  uint8_t Override = 0;        // bit 0: byte 0 set by the user, bit 1: byte 1, bit 2: byte 2
  uint32_t ArchiveHandle = 0;  // issued by the server's archive (index + generation), 0 = none
};
static_assert(sizeof(TFieldState) == 8, "field states are 8 bytes in files and settings");

// Field values: FieldByIndex answers the address of the value inside the block (block memory). A value
// address handed to SetFieldValue or to the text routines points at a cell of the field's data type:
// 1-2 one byte, 3-4 two, 5-6 four, 7 a string handle (fbstring.h; nullptr clears the string), 8 the
// 32-bit guest address of a block.

// Hooks of the block unit; empty until a unit installs them.
struct FBHooks {
  // May replace the text or status the block answers (block, field, value address, in-out result).
  std::function<void(TFB*, int, const void*, std::string&)> OnFieldValueText;
  std::function<void(TFB*, int, const void*, std::string&)> OnFieldCommandText;
  std::function<void(TFB*, int, const void*, uint8_t&)> OnFieldStatus;
  std::function<void(uint16_t globalId, int msg)> OnBlockMessage;
  std::function<void(uint32_t archiveHandle)> OnArchiveField;
  // Installed by the extender unit: removes the groups an extender lends to a block, and answers the
  // first own field of an element of an extender.
  std::function<void(TFB* extender, TFB* block)> RemoveFieldsOf;
  std::function<int(TFB* extender, uint32_t key)> ElementFirstField;
};
FBHooks& BlockHooks();

// Per-thread creation context.
TFB* CreatingFB();
void SetCreatingFB(TFB* fb);
TDevice* CreatingDevice();
void SetCreatingDevice(TDevice* dev);
// The block shown in the designer's pages.
extern TFB* CurrentFB;

// An extender block (category 18 of the subtypes that lend fields).
// The block a type-8 cell (or a parameter) holds: nil for 0. An address that is not a live block of the
// current project (a damaged cell, written by calculator code or loaded from a file) raises a clear error
// before anything reads through it.
TFB* BlockFromCell(uint32_t guest);
// The live block of the current project at a guest address; nil for 0 and for anything else.
TFB* FindLiveBlock(uint32_t guest);
bool IsExtender(const TFB* fb);
// A block of the aggregate category that is not placed as a controller (AgrIndex kRefDevice).
bool IsAggregate(const TFB* fb);
// An input/output board that drives outputs.
bool IsOutputBoard(const TFB* fb);

class TFB {
public:
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

  // TFB.Init: aggregate number, position.
  TFB(uint8_t agr, uint16_t pos);
  TFB(const TFB&) = delete;
  TFB& operator=(const TFB&) = delete;

  // --- header ---
  uint16_t BaseType = 0;
  uint16_t SubType = 0;
  uint16_t Modifier = 0;
  uint16_t GlobalId = 0;
  uint16_t DevIndex = 0;
  uint16_t AgrIndex = 0;
  uint16_t FBIndex = 0;
  uint16_t Flags = 0;
  uint8_t NFields = 0;
  std::vector<uint32_t> Refs;  // RefCount packed references
  uint32_t TrustModes = 0;     // 2 bits per reference 1-16
  std::string Name;            // UTF-8
  std::string Comment;
  std::vector<TFieldState> FieldStates;  // empty until InitFields
  uint16_t MenuMask = 0xFFFF;
  uint16_t SureMenuMask = 0;
  uint16_t MenuMaskTabl = 0;
  uint16_t PermitBits = 0;                 // bit r-1 locks reference r
  std::vector<TVirtFieldInfo> VirtFields;  // fields OwnFieldCount+1 .. NFields
  uint8_t OwnFieldCount = 0;
  uint8_t Ready = 0;

  // --- virtual operations, slot order ---
  virtual void* FieldByIndex(int i);                                 // 0
  virtual TFieldInfoFull* FieldInfoByIndex(int i);                   // 1
  virtual bool IsTepField(int i);                                    // 2
  virtual void InitRefsPtr(TDevice* dev) = 0;                        // 3
  virtual void* ResolveRef(uint32_t ref);                            // 4
  virtual void UnpackCommand(int i);                                 // 5
  virtual void ForwardCommand(int i);                                // 6
  virtual bool FieldWritable(const TFieldInfoFull* d);               // 7
  virtual bool HasExtra();                                           // 8
  virtual TFieldInfoFull* CommandFieldInfo();                        // 9
  virtual void PreInitRefs(TDevice* dev);                            // 10
  virtual int RefCount();                                            // 11
  virtual int GetNRefs();                                            // 12
  virtual void SetNRefs(int n);                                      // 13
  virtual void Initialize();                                         // 14
  virtual ~TFB();                                                    // 15 Done
  virtual void PreServe();                                           // 16
  virtual void Serve();                                              // 17
  virtual void LoadExtra(TQVStream& s, uint32_t streamFlags);        // 18
  virtual void SaveExtra(TQVStream& s, uint32_t streamFlags);        // 19
  virtual void LoadTypeData(TQVStream& s, uint32_t streamFlags);     // 20
  virtual void SaveTypeData(TQVStream& s, uint32_t streamFlags);     // 21
  virtual void LoadSettingsExtra(TQVStream& s);                      // 22
  virtual void SaveSettingsExtra(TQVStream& s);                      // 23
  virtual void ExportText(int n, std::string& text);                 // 24
  virtual void CheckSettings(std::string& text);                     // 25
  virtual void AddTargetDefines(std::vector<std::string>& defines);  // 26
  virtual void InitTepField(int i);                                  // 27
  virtual void InitTepFields();                                      // 28
  virtual calc::TCalc* GetCalc();                                    // 29
  virtual void SetRefCount(int n);                                   // 30
  virtual int FieldType(int i);                                      // 31
  virtual void GetMemberKind(uint8_t& kind, void*& p);               // 32
  virtual int FieldByName(std::string_view name);                    // 33
  virtual uint8_t FieldStatus(int i);                                // 34
  virtual uint8_t GetFieldStatus(int i) final;                       // 35
  virtual std::string FieldComment(int i) final;                     // 36
  virtual std::string FormatFieldValue(int i) final;                 // 37
  virtual void CommandNames(int variant, std::string& text);         // 38
  virtual const TMsgInfo* GetMsgInfo(int msg);                       // 39
  virtual std::string FieldValueText(int i, const void* value);      // 40
  virtual std::string FieldCommandText(int i, const void* value);    // 41
  virtual uint8_t FieldKindCode(int i);                              // 42
  virtual TRefInfo* RefInfoByIndex(int r);                           // 43
  virtual int EditableRefCount();                                    // 44
  virtual uint8_t FieldArchiveFlag(int i);                           // 45
  virtual std::string FieldName(int i);                              // 46
  virtual uint8_t FieldSendUpFlag(int i);                            // 47
  virtual bool CanEditFieldFlags();                                  // 48
  virtual void FieldFlagsChanged(int i);                             // 49
  virtual void InitFieldState(int i);                                // 50
  virtual void GetSQLQuery(std::string& text);                       // 51
  virtual void Spare() final;                                        // 52
  virtual void SetFieldValue(int i, const void* value);              // 53
  // Whether the names of the reference slots identify them, so that the loader may move a stored
  // reference to the slot of its stored name; false for blocks whose slot descriptors follow what the
  // references hold (a calculator's "RO-поле"/"RW-поле").
  virtual bool RefSlotsNamed() { return true; }

  // --- non-virtual operations ---
  // Sizes the reference array to RefCount (zeroed) when it is still empty; create procedures call it
  // once the type is fully constructed.
  void InitRefArray();
  void AssignGlobalId();
  void InitFields();
  void InitAllFieldStates();
  TFieldState MakeFieldState(int accessKind) const;
  void SetFieldAccessKind(int i, uint8_t kind);
  uint8_t FieldAccessKind(int i);
  TFieldInfoFull* FindFieldInfo(std::string_view name);
  void InitVirtualFieldRefs();
  // Copies a block of the same type: identity, names, placement, field states and, through a memory
  // stream in the project file's format, type data, values and extra data.
  void Assign(TFB* source);
  // For virtual field i: the lending extender and its own number of the field; false for other fields.
  bool VirtualFieldOwner(int i, TFB*& owner, int& ownerField);

  uint8_t GetRefMode(int r) const;
  void SetRefMode(int r, uint8_t mode);
  void* GetRefFieldAddr(TDevice* dev, uint32_t ref);
  void* GetRefValueAddr(int r, TDevice* dev);
  bool RefIsByteOrWord(int r, TDevice* dev);
  uint32_t& Ref(int r);  // entry r (1-based), range-checked
  bool IsFieldMasked(int r) const { return ((PermitBits >> (r - 1)) & 1) == 0; }

  bool FieldIsZero(int i);
  std::string GetFieldValueText(int i, const void* value);
  std::string GetFieldCommandText(int i, const void* value);
  // Command name n: variant 2 identifiers, others display names.
  std::string CommandName(int n, int variant);
  bool CanEditField(int i);
  bool CanSetField(int i);
  void ExecCommandField(const TFieldInfoFull* d);
  void SetFieldArchiveInfo(int i, uint32_t handle);
  uint16_t* MenuMaskAddr(int kind);
  std::string FBCaption() const { return Comment.empty() ? Name : Comment; }
  void PostMsg(int msg);
  void ArchiveField(int i);
  // The block's controller in the current project; nullptr when it has none.
  TDevice* MyDevice();

protected:
  // Field number check shared by the operations: above 255 is a range error.
  static void CheckFieldNo(int i);
  void ReportDoneFault(const char* what) noexcept;
};

// Blocks whose field 1 is an integer command.
class TFBCmd : public TFB {
public:
  TFBCmd(uint8_t agr, uint16_t pos);
  int32_t Command = 0;

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  TFieldInfoFull* CommandFieldInfo() override;
};

}  // namespace kolt
