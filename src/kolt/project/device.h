// The controller block: up to 63 aggregates of one controller, reference resolution inside it, where
// it executes, and its 32 fields. This is the kernel's core of the controller; the scan, structure
// editing and stored values come with the project scan.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {

class TAgr;
class TDeviceSim;

// One stored value: a field reference, its data type and the value (a string handle owned by the
// table for type 7, the target's GlobalId for type 8).
struct TStoredValue {
  uint32_t Ref = 0;
  uint8_t Type = 0;
  uint32_t Value = 0;
};

// The two visibility bytes a shareable data block (category 18) carries after the block header: its
// fields may be named unqualified by the blocks of its aggregate, and by every block of its controller.
struct TFBSharing {
  uint8_t SharedInAgr = 0;
  uint8_t SharedInDevice = 0;
};

// Port blocks (category 13) close their connection when their controller stops.
class TClosablePort {
public:
  virtual ~TClosablePort() = default;
  virtual void ClosePort() = 0;
};

// The link block (category 12) answers whether its link to the lower level is up; the controller's
// default architecture step derives NotLink and CanRemoteOutput from it. Files and references number a
// link block's fields freely, so the state is asked for, not read from a field. A link block without
// this interface counts as not connected.
class TLinkState {
public:
  virtual ~TLinkState() = default;
  virtual bool LinkConnected() const = 0;
};

constexpr int kMaxAgrs = 63;
constexpr int kMaxRefDepth = 10;

class TDevice : public TFBCmd {
public:
  // TDevice.Init: the controller number (DevIndex must still be 0).
  explicit TDevice(uint16_t number);
  ~TDevice() override;

  TAgr* Agrs[kMaxAgrs + 1] = {};  // slot n = aggregate n; slot 0 unused
  uint8_t Real48 = 1;
  uint16_t Incarn = 0;
  uint8_t LowPrjChanged = 0;  // lower-level project changed
  uint8_t Status = 0;
  uint16_t AgrCount = 0;
  uint8_t SuPrjChanged = 0;  // middle-level project changed
  uint8_t NotLink = 0;
  uint8_t CanLocalOutput = 0;
  uint8_t CanRemoteOutput = 0;
  uint8_t TurnedOff = 0;
  uint8_t IsMaster = 0;
  int32_t QvcCrc32 = 0;
  uint16_t QvcMaxFBSize = 100;
  uint16_t QvcMaxOnlineData = 1024;
  int32_t SaveSettingsPeriod = 60000;
  uint8_t LowResetByPower = 0;
  uint16_t LowResetCount = 0;
  TTickTimer LastLowSaveTimer = 0;
  TTickTimer ChangedTimer = 0;
  uint8_t CanImit = 1;
  uint8_t UseLowLevel = 0;
  uint16_t SaveBytePerScan = 100;
  uint16_t SaveFBPerScan = 1;
  uint16_t LowSaveCnt = 0;
  TTickTimer InitTimer = 0;
  uint16_t LowSaveCntSnapshot = 0;
  TTickTimer SaveConfirmTimer = 0;
  int32_t MaxSaveDelay = 18000;
  int32_t SavePause = 6000;
  uint8_t LowSaveError = 0;
  uint8_t LinkSeen = 0;
  uint8_t ShowSaveTime = 0;
  uint8_t LowSimPrj = 0;
  uint8_t RequestedLowSim = 0;
  int RefDepth = 0;
  uint8_t FirstScan = 0;
  std::vector<TFB*> PreServeList;    // not owned
  std::vector<TFB*> ExtenderList;    // not owned
  std::vector<TFB*> GlobalDataList;  // not owned
  std::vector<TStoredValue> StoredValues;
  TFB* LinkBlock = nullptr;  // not owned
  uint8_t InLinkStep = 0;
  TFB* ArchBlock = nullptr;  // not owned
  std::unique_ptr<TDeviceSim> Simulation;
  // The structure checksum the loader computed (the settings file compares it).
  uint32_t StructCrc = 0;
  // Records of the current section already written by a partial save.
  uint16_t SavedRecords = 0;
  // The largest extra data met by a sizing pass.
  uint16_t MaxExtraData = 0;

  // --- operations of the block ---
  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(TDevice* dev) override;
  void* ResolveRef(uint32_t ref) override;
  void UnpackCommand(int i) override;
  int GetNRefs() override { return LastAgrIndex(); }
  void SetNRefs(int) override {}
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
  void Initialize() override;
  void PreServe() override;
  void Serve() override;
  // The link and architecture steps of Serve, callable alone (the server's controller search runs them
  // without serving the aggregates). The link step may clear Ready.
  void ServeLinkFB();
  void ServeArchFB();
  // Serves every aggregate of the controller once, in number order (an exception inside one is
  // reported for it and the next goes on); Serve's aggregate step, which an architecture block may
  // repeat.
  void ServeAggregates();
  void InitTepFields() override;
  // Stored values travel in the controller's extra data.
  void LoadExtra(TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;

  // --- controller operations ---
  // Executes on the middle level now: flag bit 0, or AllOnSU with flag bit 3 clear.
  bool RunsOnSU() const;
  TFB* GetFBByRef(uint32_t ref);
  TFieldInfoFull* GetRefFieldInfo(uint32_t ref);
  int LastAgrIndex() const;
  // Places an aggregate in the slot its AgrIndex names (it must be free); the controller owns it.
  void PutAgr(TAgr* agr);
  // Destroys every aggregate with its blocks; an exception destroying one is ignored.
  void Clear();
  std::string GetLocalFBName(const TFB* fb);
  std::string RefToName(uint32_t ref);
  std::string RefToText(uint32_t ref);
  void RemoveFromPreServeList(TFB* fb);
  // Flag bits 5-9, 11 and 13 of the controller, its aggregates and their blocks.
  void ClearChangeFlags();
  // The reset of the lower-level save state.
  void ResetLowSave();
  // The lower-level save step at the end of each scan.
  void SaveStep();
  void Stop();
  void PreInitRefsInAllFB();
  void InitRefsInAllFB();

  // Naming inside the controller ("aggregate.block", ignoring case).
  TFB* FindFBByName(const std::string& text);
  uint32_t ParseRef(const std::string& text);
  uint32_t ParseFieldRef(const std::string& text);
  // A reference as the property pages show it relative to CurrentFB: an aggregate or controller by
  // its name, a global data block by nothing, a block of CurrentFB's aggregate by its name, of another
  // aggregate as "aggregate.block", of another controller by its full name; then "." and the field.
  std::string GetFBRefText(uint32_t ref);

  // Stored values.
  void ClearStoredValues();
  void ClearSavedValue(int n);
  // Exchanges every entry with its field's current value; entries whose field no longer resolves,
  // or is one of the kernel's shared constants (the controllers' True and False), are emptied.
  void SwapSavedValues();
  // Whether a stored value's reference names a shared constant cell: such entries are refused.
  bool NamesSharedConstant(uint32_t ref);

  // The controller's block of the settings file.
  void SaveSettings(TQVStream& s, uint32_t stamp);
  bool LoadSettings(TQVStream& s);

  // Structure editing: positions, references and stored values follow every move.
  void InsertFBAt(TFB* fb, int agr, int pos);
  // Opens an empty position (references of the controller, and of a block about to arrive, follow).
  void InsertEmptyAt(int agr, int pos, TFB* arriving = nullptr);
  void AddFB(TFB* fb);
  void DeleteFBAt(int agr, int pos);
  void DeleteFB(TFB* fb);
  void MoveFB(TFB* fb, TFB* target);
  void InsertAgr(TAgr* agr);
  void DeleteAgrAt(int n);
  void DeleteAgr(TAgr* agr);
  void ReplaceAgrRefs(int from, int to);
  // Calls fn for every reference entry of the controller, its aggregates and blocks, and every stored
  // value's reference.
  void ForEachRefEntry(const std::function<void(uint32_t&)>& fn);
  // Calls fn for the controller, then for each aggregate followed by its blocks, in number order.
  void ForEachObject(const std::function<void(TFB*)>& fn);
  // Gives the controller and everything in it a new controller number.
  void Renumber(int n);

private:
  TFB* DetachFBAt(int agr, int pos);
  void RefreshAfterEdit();
};

// Data blocks that can be global: adds the block to its controller's list of global data blocks, or
// removes it, by its global flag. The controller is the project's slot DevIndex, or CreatingDevice
// while the block is being created; nothing happens without one.
void UpdateGlobalDataList(TFB* fb, bool global);

TFB* CreateDevice(int32_t packed);
// Registers the type with the block-type registry (once, at start-up).
void RegisterDevice();

extern const char* const kDeviceStatusTexts[10];
extern const char* const kDeviceStatusIds[10];

}  // namespace kolt
