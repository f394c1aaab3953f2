// The project (controllers, the GlobalId index) and the current project of each thread.
//
// Blocks never hold their project: kernel code asks for the calling thread's current project. A new
// thread has none until it selects one. Destroy a project's blocks with that project current (Clear
// does so), because a destroyed block forgets its GlobalId in the current project.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kolt {

class TFB;
class TDevice;
class TAgr;
class TShiftList;
struct TShiftRec;

// One profile entry (index GlobalId + 11; below GlobalId 1 the phases of the scan). The total is 64-bit:
// 32 bits of microseconds wrap after 71.6 minutes of measuring.
struct TProfileRec {
  uint64_t Total = 0;  // microseconds
  uint32_t Max = 0;
  // Transfers to the lower level, receptions from it, archived fields, fields sent to the upper level,
  // transfers to the imitator.
  uint32_t Counters[5] = {};
};
// The activities of the scan that entries 0-11 measure (ProfileFB(-11) .. ProfileFB(0)).
constexpr int kProfileActivityCount = 12;
extern const char* const kProfileActivityNames[kProfileActivityCount];

constexpr int kMaxDevices = 15;

class TProject {
public:
  TProject();
  ~TProject();
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  TDevice* Devices[kMaxDevices + 1] = {};  // slot n = controller n; slot 0 unused
  std::string FileName;
  TShiftList* Shifts = nullptr;  // not owned
  int LentVirtualFields = 0;
  uint16_t HighestGlobalId = 0;

  // Destroys the controllers (with this project current for the duration) and resets the counters.
  void Clear();
  // Places a controller in the slot its FBIndex names (the slot must be free) and gives it and its
  // contents GlobalIds.
  void AddDevice(TDevice* dev);

  TDevice* GetDevice(const TFB* fb);  // asserts a filled slot
  TAgr* GetAgr(const TFB* fb);        // nil for numbers outside 1-63
  TFB* FindFBByGlobalId(int id);
  void RemoveGlobalId(uint16_t& id);
  // A destroyed block leaves the GlobalId table only where the entry is this very block: a block of
  // another project destroyed while this one is current must not empty this project's entry.
  void ForgetDestroyedFB(TFB* fb);
  void FreeIndexes();  // drops the GlobalId table
  int DeviceCount();
  TDevice* FindDeviceByName(std::string_view name);
  // "<Nil>", "<Error>" without a controller, the controller's name, or controller.aggregate[.block].
  // Never raises: a fault gives "<Exception>", reported unless report is false.
  std::string GetFullFBName(const TFB* fb, bool report = true);
  std::string GetProjectName() const;
  // Calls fn for every controller, aggregate and block in project order.
  void ForEachObject(const std::function<void(TFB*)>& fn);
  // Every reference entry and stored-value reference of the project, with its block.
  void ForEachRefEntry(const std::function<void(TFB*, uint32_t&)>& fn);

  // --- lookups ---
  // The controller named before the first ".", then aggregate and block names inside it.
  TFB* FindFBByName(const std::string& fullName);
  // A packed reference from "controller[.aggregate[.block]]" (ParseFBRef) or with a field name last
  // (ParseFieldRef), as the viewing block sees it: local inside its controller, by GlobalId outside.
  uint32_t ParseFBRef(const std::string& text, TFB* viewer);
  uint32_t ParseFieldRef(const std::string& text, TFB* viewer);
  std::string GetAgrPath(uint16_t agrGlobalId);
  bool MasterChainValid(uint16_t agrGlobalId);
  void CheckMasterAgrs();
  bool CanDeleteFB(TFB* fb);
  bool CanInsertAfter(TFB* fb);
  int CountObjects();
  void TrimNames();
  void RefreshNameList();
  bool IsSimulatorProject() const;
  bool IsLibraryProject() const;
  bool AllDevicesRunOnSU();
  void ClosePorts();
  void ClearChangeFlags();
  void ReloadLibraries();
  void AddFileSuffix(const std::string& suffix);
  void ClearSimulation();
  void ClearFieldFlags();
  void ClearHashStore() { HashStore.clear(); }

  // --- structure and GlobalId edits (each ends by resolving references again) ---
  void InsertDevice(TDevice* dev);
  void DeleteDevice(int n);
  void RemoveDevice(TDevice* dev);
  void ResetGlobalIds(uint16_t start);
  void ReplaceGlobalId(uint16_t from, uint16_t to);
  void ClearDanglingGlobalRefs();
  void ApplyExtenders();
  // Replaces the blocks of the aggregate by the same-named blocks of a library project and adds the
  // library's other blocks, keeping identities, selected values and references. This project must be
  // current; the library keeps only what was not taken over.
  void LoadLibraryIntoAgr(TProject& lib, TAgr* agr);
  // References of this project to fields of a block follow the fields of another version of it by
  // name; a field the other version lacks loses its references.
  void RemapRefsByFieldNames(TFB* block, TFB* other);
  // The pairs (field of block, field of the same name in other), by block's field order; fields the
  // other version lacks are left out.
  std::vector<std::pair<int, int>> MatchFieldsByName(TFB* block, TFB* other);
  // References to a block's fields after its field list changed: field n deleted (references to it
  // cleared, later ones moved down), field n inserted (later ones moved up), or, for UpdateFieldRefs,
  // field a deleted (b = 0), field b inserted (a = 0) or fields a and b exchanged. With resolve, the
  // controllers whose references changed resolve them again.
  void RefsOnFieldDeleted(TFB* block, int n, bool resolve = true);
  void RefsOnFieldInserted(TFB* block, int n, bool resolve = true);
  void UpdateFieldRefs(TFB* block, int a, int b, bool resolve = true);
  // Takes over every member of the other project into this one, which must hold no controller: its
  // controllers with their GlobalIds unchanged, the index, names, counters and file name; the other
  // project is left empty. Lists outside the kernel that follow a project learn of it through
  // PrjHooks().OnProjectMoved.
  void TakeContentsFrom(TProject& other);
  // Appends the other project's controllers (at most 15 in all) with GlobalIds following this
  // project's; the other project is left empty.
  void AppendProject(TProject& other);
  // Replaces controller dev of this project by controller otherDev of another project; otherDev
  // takes dev's number and leaves the other project (whose later controllers move down). An incoming
  // object keeps the GlobalId of the replaced object of the same local name, so references from the
  // other controllers still reach it; the rest get new GlobalIds. References and block values of the
  // incoming controller that named objects of other controllers of its project follow the objects of
  // the same full name here, or are cleared. Returns otherDev.
  TDevice* ReplaceDeviceFrom(TProject& other, TDevice* dev, TDevice* otherDev);

  // --- references ---
  void InitRefs();
  void BeginUpdate();
  void EndUpdate();
  void MarkRefChanged(TFB* fb, int n);
  void RefChanged(TFB* fb, int n);

  // --- cycle ---
  // Without initTime the program's cycle state (time flags, TEP interval start) is left as it stands:
  // a host that serves several projects per pass starts a project so while another one runs.
  void StartProject(bool initTime = true);
  // One scan: AdvanceCycleTime, ServeCycle and ClearCycleFlags in this order. A host serving several
  // projects per pass advances the time before the first, serves each (UpdateShift before each of
  // the others) and clears the flags after the last.
  void ServeProject();
  // Model time, TEP interval, this project's shift and the time flags (left as the start raised them
  // on the first scan after a start, so that it writes the settings file).
  void AdvanceCycleTime();
  // References, the cycle hook, the minute's settings save and the controllers.
  void ServeCycle();
  void PrepareRun();
  void UpdateModelTime();
  // The project's own work-shift tracking (part of UpdateModelTime).
  void UpdateShift(double now);
  void ClearCycleFlags();
  void InitTepFields();

  std::vector<TProfileRec>& EnsureProfile();

  // The calculator instances in creation order and the data procedures of the project: the blocks
  // join the list of the project current when they are created and leave it when destroyed.
  std::vector<TFB*> CalcInstances;
  std::vector<TFB*> DataProcedures;
  std::vector<std::pair<std::string, TFB*>> NameList;
  std::unordered_map<uint32_t, uint32_t> HashStore;
  std::vector<TProfileRec> Profile;
  uint8_t RefsDirty = 0;
  int UpdateLevel = 0;
  const TShiftRec* CurrentShift = nullptr;
  uint8_t RebuildingIndex = 0;
  uint8_t Resolving = 0;
  uint8_t RepeatRequest = 0;
  uint8_t FirstScan = 0;  // set by StartProject until the first ServeProject
  // Seconds since 1980 of the last settings save or load.
  uint32_t SettingsStamp = 0;
  // The minute save's outcomes: the last one collected, and whether saving fails (reported once).
  uint64_t SettingsWritesSeen = 0;
  bool SettingsSaveFailing = false;
  size_t SettingsImageSize = 0;
  // A settings save that failed or succeeded: a failure is logged and shown once per run of failures.
  void NoteSettingsSave(bool ok, const std::string& error);

private:
  void CollectSettingsWrites();
  void AfterStructureEdit();
  void BuildIndex();
  std::vector<TFB*> index_;
  bool indexBuilt_ = false;
};

// Work-shift flags of the scan, shown by every controller as fields 12 and 13 (so they live in block
// memory, where calculator code can read them).
uint8_t& ShiftEnd();
uint8_t& ShiftBegin();

// The cycle state of the scan (one per program, touched by the scan thread only).
extern double ScanDateTime;
extern int TepInterval;  // seconds, 0 = none
extern double TepIntervalStart;
extern double SavedTepStart;
extern uint8_t TepIntervalEnd;
extern int32_t TepElapsed;
extern uint8_t ProfilingOn;
extern int ProfiledScans;
// The cycle state belongs to the project whose cycle is in progress: each ServeProject, StartProject
// and settings load marks its project for its duration, on any thread, and meeting another project's
// mark is an assertion failure. CheckCycleOwner asserts without marking; ReleaseCycleOwner drops the
// project's mark (the project's destructor does).
void CheckCycleOwner(TProject* prj);
// The start of the TEP interval (TepInterval seconds) that holds the date-time t; t itself without one.
double RoundToTepInterval(double t);
void ReleaseCycleOwner(TProject* prj);
class CycleMark {
public:
  explicit CycleMark(TProject* prj);
  ~CycleMark();
  CycleMark(const CycleMark&) = delete;
  CycleMark& operator=(const CycleMark&) = delete;

private:
  TProject* prj_;
  bool taken_ = false;
};

struct ProjectHooks {
  // Reference edits of a running project (reference number, its entry, the block's GlobalId).
  std::function<void(int, uint32_t*, uint16_t)> OnRefChanged;
  // Asked while a library is loaded into an aggregate: true carries field i over from the replaced
  // block.
  std::function<bool(TFB* libBlock, int field)> OnKeepLibraryField;
  // Installed by the extender unit: turns a reference to an extender's own field into one to the
  // element block's virtual field; true when it changed the entry.
  std::function<bool(TFB* extender, uint32_t& ref)> OwnToVirtualRef;
  // After TakeContentsFrom: the contents of `from` now belong to `to`.
  std::function<void(TProject& from, TProject& to)> OnProjectMoved;
};
ProjectHooks& PrjHooks();

// Profiling of the scan (while ProfilingOn).
void ProfileStart();
void ProfileFB(int id);
void ProfileAdd(int id, int counter, uint32_t value);
double QpcSeconds();

TProject* CurrentProject();
void SetCurrentProject(TProject* p);
// Whether the calling thread is inside TProject::ServeProject: the scan thread during its scan.
bool ServingProjectHere();
// Makes a project current for the calling thread and restores the previous one, also on an exception.
class ProjectScope {
public:
  explicit ProjectScope(TProject* p) : saved_(CurrentProject()) { SetCurrentProject(p); }
  ~ProjectScope() { SetCurrentProject(saved_); }
  ProjectScope(const ProjectScope&) = delete;
  ProjectScope& operator=(const ProjectScope&) = delete;

private:
  TProject* saved_;
};

TProject& MainProject();
void SelectMainProject();
void CheckIsMainProject(TProject* p);
// Block types are linked into the programs; there are no run-time packages.
inline bool IsPackageBuild() { return false; }

}  // namespace kolt
