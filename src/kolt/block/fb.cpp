/*
 * Implements the function block base class TFB and the one-field TFBCmd. Blocks are allocated in
 * block memory, so a 32-bit guest value can name one; FindLiveBlock accepts such a value only when
 * the project maps the block's stored GlobalId back to the same address. Fields are numbered from
 * 1: the first OwnFieldCount are the block's own, served by subclass overrides, and those above
 * are virtual fields lent by extender blocks, kept in VirtFields and delegated to their owner.
 * Field editing, value texts and commands depend on the program kind, the block's NU/SU flags and
 * its device, which MyDevice finds through DevIndex.
 */
#include "kolt/block/fb.h"
#include "kolt/block/loading_device.h"

#include <cstddef>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/sql_statement.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"
#include "vante/textcase.h"

namespace kolt {

// Texts for the block flags; the array has fourteen entries, so any index into it must stay below
// 14.
const char* const kFBFlagTexts[14] = {"ФБ присутствует только на среднем уровне",
                                      "ФБ может использоваться в SQL БД",
                                      "ФБ используется в SQL БД",
                                      "ФБ выполняется только на НУ",
                                      "ФБ поддерживает эффективную связь НУ и СУ",
                                      "Уставки (CУ) или данные (НУ) изменены",
                                      "Команды (СУ) или алармы (НУ) изменены",
                                      "Данные каналов I/O изменены",
                                      "Признаки доверия (СУ) изменены",
                                      "Ссылки (CУ) изменены",
                                      "ФБ СУ получил данные от НУ",
                                      "Внутренние данные (СУ) изменены",
                                      "Инициализировать ссылки при приёме внутренних данных на НУ",
                                      "Директивы-значения (СУ)изменены"};

// A function-local static, built on first use; every hook is optional and tested before each call.
FBHooks& BlockHooks() {
  static FBHooks hooks;
  return hooks;
}

namespace {
// Per thread, so blocks constructed or loaded on different threads do not see each other's block
// or device.
thread_local TFB* tCreatingFB = nullptr;
thread_local TDevice* tCreatingDevice = nullptr;

// Never returns, which lets the switch defaults below end without a return value.
[[noreturn]] void AssertType(const char* what, int type) {
  vante::AssertFailed((std::string(what) + ": тип " + DataTypeName(type)).c_str(), __FILE__, __LINE__);
}
}  // namespace

// Where a block keeps its GlobalId, to read it from an address not yet known to hold a block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kGlobalIdOffset = offsetof(TFB, GlobalId);
#pragma GCC diagnostic pop

// The id is copied out with memcpy rather than read through a TFB pointer, since the address is
// not yet known to hold a block. Example: bytes that read as id 12 while block 12 lives elsewhere
// give nullptr.
TFB* FindLiveBlock(uint32_t guest) {
  if (guest == 0) return nullptr;
  void* p = platform::FromGuest(guest);
  TProject* prj = CurrentProject();
  if (!platform::InBlockMemory(p, sizeof(TFB)) || !prj || prj->HighestGlobalId == 0) return nullptr;
  uint16_t id;
  std::memcpy(&id, static_cast<const char*>(p) + kGlobalIdOffset, sizeof id);
  return prj->FindFBByGlobalId(id) == p ? static_cast<TFB*>(p) : nullptr;
}

// A zero cell means no block and gives nullptr; any other value that is not a live block throws.
TFB* BlockFromCell(uint32_t guest) {
  if (guest == 0) return nullptr;
  TFB* fb = FindLiveBlock(guest);
  if (!fb) throw vante::EZul(FormatText("Неверный адрес ФБ %08X: это не ФБ проекта", guest));
  return fb;
}

TFB* CreatingFB() { return tCreatingFB; }
void SetCreatingFB(TFB* fb) { tCreatingFB = fb; }
TDevice* CreatingDevice() { return tCreatingDevice; }
void SetCreatingDevice(TDevice* dev) { tCreatingDevice = dev; }
// Reads the same thread-local as CreatingDevice.
TDevice* LoadingDevice() { return tCreatingDevice; }
// Saves the previous device and restores it on exit, so scopes nest.
LoadingDeviceScope::LoadingDeviceScope(TDevice* dev) : saved_(tCreatingDevice) { tCreatingDevice = dev; }
LoadingDeviceScope::~LoadingDeviceScope() { tCreatingDevice = saved_; }
// One global, unlike the thread-local creation pointers above.
TFB* CurrentFB = nullptr;

bool IsExtender(const TFB* fb) {
  if (!fb || fb->BaseType != catData) return false;
  const uint16_t s = fb->SubType;
  return (s >= 4 && s <= 13) || s == 21 || s == 25 || s == 26;
}

// A block at the device index kRefDevice is not counted as an aggregate.
bool IsAggregate(const TFB* fb) { return fb && fb->BaseType == catAggregate && fb->AgrIndex != kRefDevice; }

bool IsOutputBoard(const TFB* fb) {
  return fb && fb->BaseType == catIoBoard &&
         (fb->SubType == ioDiscreteOut || fb->SubType == ioAnalogOut || fb->SubType == ioRealOut);
}

// Block memory is what FindLiveBlock's InBlockMemory test and guest addresses rely on.
void* TFB::operator new(size_t size) { return platform::BlockAlloc(size); }
void TFB::operator delete(void* p) noexcept { platform::BlockFree(p); }

// The cast to TFB shows a device is itself a block; the new block takes the loading device's
// DevIndex.
TFB::TFB(uint8_t agr, uint16_t pos) : AgrIndex(agr), FBIndex(pos) {
  tCreatingFB = this;
  if (tCreatingDevice) DevIndex = static_cast<TFB*>(tCreatingDevice)->DevIndex;
}

// Accepts 0 through 255; field-lookup functions call it before any other test.
void TFB::CheckFieldNo(int i) {
  if (i < 0 || i > 255) throw vante::ERangeError();
}

// noexcept and swallowing everything because the destructor calls it.
void TFB::ReportDoneFault(const char* what) noexcept {
  try {
    ShowError(std::string("TFB.Done: ") + what + " (ФБ " + Name + ")");
  } catch (...) {}
}

// Each pass of the loop takes the last virtual entry and asks its extender, through
// RemoveFieldsOf, to take its fields back. If the hook left the list the same size, the entry is
// popped here, so the loop always ends. Errors are reported, never thrown, and the project forgets
// the block last.
TFB::~TFB() {
  if (tCreatingFB == this) tCreatingFB = nullptr;  // a constructor that raised: nothing left to destroy
  TProject* prj = CurrentProject();
  if (!VirtFields.empty()) {
    if (OwnFieldCount >= NFields) ReportDoneFault("OwnFieldCount >= NFields");
    if (prj && prj->LentVirtualFields > 0) {
      // Detach from the last down; an entry whose extender is gone only loses its strings.
      while (!VirtFields.empty()) {
        const size_t before = VirtFields.size();
        TFB* owner = nullptr;
        try {
          if (prj->HighestGlobalId != 0) owner = prj->FindFBByGlobalId(VirtFields.back().Owner);
        } catch (...) {
          owner = nullptr;
        }
        if (owner && owner != this) {
          if (!IsExtender(owner)) {
            ReportDoneFault("владелец виртуального поля - не расширитель");
          } else if (BlockHooks().RemoveFieldsOf) {
            try {
              BlockHooks().RemoveFieldsOf(owner, this);
            } catch (const std::exception& e) {
              ReportDoneFault(e.what());
            }
          }
        }
        if (VirtFields.size() == before) VirtFields.pop_back();
      }
    }
    VirtFields.clear();
  } else if (OwnFieldCount != NFields && OwnFieldCount != 0) {
    ReportDoneFault("OwnFieldCount <> NFields");
  }
  FieldStates.clear();
  if (prj) prj->ForgetDestroyedFB(this);
}

// --- slots ---

void* TFB::FieldByIndex(int i) {
  // The base version serves only virtual fields: i in (OwnFieldCount, NFields] maps to
  // VirtFields[i - OwnFieldCount - 1]. Example: OwnFieldCount 5 with three entries gives field 6
  // to entry 0 and field 8 to entry 2; field 5 gives nullptr here.
  CheckFieldNo(i);
  if (i > OwnFieldCount && i <= NFields && size_t(i - OwnFieldCount) <= VirtFields.size())
    return VirtFields[size_t(i - OwnFieldCount - 1)].Value;
  return nullptr;
}

TFieldInfoFull* TFB::FieldInfoByIndex(int i) {
  CheckFieldNo(i);
  if (i > OwnFieldCount && i <= NFields && size_t(i - OwnFieldCount) <= VirtFields.size())
    return &VirtFields[size_t(i - OwnFieldCount - 1)].Info;
  return nullptr;
}

bool TFB::IsTepField(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  return d && d->AccessKind == 19;
}

// Reaching the base version fails an assertion; blocks that use references or commands override
// both.
void* TFB::ResolveRef(uint32_t) {
  vante::AssertFailed("TFB.ResolveRef: абстрактный метод", __FILE__, __LINE__);
}
void TFB::UnpackCommand(int) {
  vante::AssertFailed("TFB.UnpackCommand: абстрактный метод", __FILE__, __LINE__);
}
void TFB::ForwardCommand(int) {}

// Writable outright when the device runs on SU, the block runs only on SU, or the program kind is
// 4. Otherwise a board's data with no descriptor is writable only for a discrete-in NU-only board
// while the device's NotLink is 0, or for an output board that is not NU-only. A described field
// is writable when the block is not NU-only or the access kind is read on SU; else only in a
// complex block, with NotLink 0, on a status or alarm channel.
bool TFB::FieldWritable(const TFieldInfoFull* d) {
  TDevice* dev = MyDevice();
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  bool ok;
  if ((dev && dev->RunsOnSU()) || FBRunsOnlyOnSU(this) || pk == 4) {
    ok = true;
  } else {
    ZUL_ASSERT(dev != nullptr);
    bool n = (Flags & fbOnlyNU) != 0;
    const bool c = (Flags & fbComplex) != 0;
    if (BaseType == catIoBoard && d == nullptr) {
      ZUL_ASSERT(c);
      if (SubType == ioDiscreteIn && n)
        ok = dev->NotLink == 0;
      else if (IsOutputBoard(this))
        ok = !n;
      else
        ok = false;
    } else {
      ZUL_ASSERT(d != nullptr);
      // Output boards are treated as NU-only whatever their flags.
      if (IsOutputBoard(this)) n = true;
      const uint32_t f = AccessKindFlags(d->AccessKind);
      if (!n || (f & akReadOnSU))
        ok = true;
      else
        ok = c && dev->NotLink == 0 && (f & (akStatusChannel | akAlarmChannel)) != 0;
    }
  }
  // Outside program kinds 1 and 2 a field also needs its send-up flag set or a designer-only
  // access kind, and a field without a descriptor never passes.
  if (ok && pk != 1 && pk != 2)
    ok = d && (FieldSendUpFlag(d->FldInd) != 0 || (AccessKindFlags(d->AccessKind) & akDesignerOnly));
  return ok;
}

bool TFB::HasExtra() { return false; }
TFieldInfoFull* TFB::CommandFieldInfo() { return nullptr; }
void TFB::PreInitRefs(TDevice*) {}
int TFB::RefCount() { return 0; }
int TFB::GetNRefs() { return 0; }
void TFB::SetNRefs(int n) { ZUL_ASSERT(n == 0); }
void TFB::Initialize() {}

// The base block takes itself off its device's pre-serve list.
void TFB::PreServe() {
  if (TDevice* dev = MyDevice()) dev->RemoveFromPreServeList(this);
}

void TFB::Serve() {}

// Reads the single zero word that SaveExtra writes, keeping the stream in step for blocks with no
// extra data.
void TFB::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t w = s.ReadWordValue();
  ZUL_ASSERT(w == 0);
}

void TFB::SaveExtra(TQVStream& s, uint32_t) { s.WriteWord(0); }
void TFB::LoadTypeData(TQVStream&, uint32_t) {}
void TFB::SaveTypeData(TQVStream&, uint32_t) {}
void TFB::LoadSettingsExtra(TQVStream&) {}
void TFB::SaveSettingsExtra(TQVStream&) {}
void TFB::ExportText(int, std::string& text) { text.clear(); }
void TFB::CheckSettings(std::string& text) { text.clear(); }
void TFB::AddTargetDefines(std::vector<std::string>&) {}
void TFB::InitTepField(int) {}

// Covers only the block's own fields, not the virtual ones.
void TFB::InitTepFields() {
  for (int i = 1; i <= OwnFieldCount; ++i)
    if (IsTepField(i)) InitTepField(i);
}

calc::TCalc* TFB::GetCalc() { return nullptr; }
void TFB::SetRefCount(int n) { ZUL_ASSERT(n == RefCount()); }

int TFB::FieldType(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  return d ? d->DataType : 0;
}

void TFB::GetMemberKind(uint8_t& kind, void*& p) {
  kind = 0;
  p = nullptr;
}

// Case-insensitive, giving the 1-based number or 0. It asserts every field up to NFields has a
// descriptor whose FldInd equals its position.
int TFB::FieldByName(std::string_view name) {
  for (int i = 1; i <= NFields; ++i) {
    const TFieldInfoFull* d = FieldInfoByIndex(i);
    ZUL_ASSERT(d != nullptr);
    ZUL_ASSERT(d->FldInd == i);
    if (vante::SameText(d->Name, name)) return i;
  }
  return 0;
}

// Only for alarm fields: a non-zero Boolean, byte or integer gives 5, a non-zero word 4, and zero
// gives 1.
uint8_t TFB::FieldStatus(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  const void* p = FieldByIndex(i);
  ZUL_ASSERT(p != nullptr);
  ZUL_ASSERT(AccessKindFlags(d->AccessKind) & akAlarms);
  switch (d->DataType) {
    case dtBoolean:
    case dtByte: return *static_cast<const uint8_t*>(p) != 0 ? 5 : 1;
    case dtWord: return *static_cast<const uint16_t*>(p) != 0 ? 4 : 1;
    case dtInteger: return *static_cast<const int32_t*>(p) != 0 ? 5 : 1;
    default: AssertType("FieldStatus", d->DataType);
  }
}

uint8_t TFB::GetFieldStatus(int i) {
  // FieldIsZero goes first, so a Boolean other than 1 gives 1 without reaching FieldStatus.
  uint8_t code = FieldIsZero(i) ? 1 : FieldStatus(i);
  if (BlockHooks().OnFieldStatus) BlockHooks().OnFieldStatus(this, i, FieldByIndex(i), code);
  return code;
}

std::string TFB::FieldComment(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  return d ? d->Comment : std::string();
}

std::string TFB::FormatFieldValue(int i) {
  const void* p = FieldByIndex(i);
  // A field with no slot shows as "<Nil>"; text from the overridable FieldValueText and its hook
  // wins over the type-based text below.
  if (!p) return "<Nil>";
  std::string t = GetFieldValueText(i, p);
  if (!t.empty()) return t;
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  const int type = d ? d->DataType : FieldType(i);
  switch (type) {
    case dtNone: return {};
    case dtBoolean: {
      const uint8_t b = *static_cast<const uint8_t*>(p);
      // Only 0 and 1 have texts; other byte values show as numbers.
      return b <= 1 ? kBooleanTexts[b] : std::to_string(b);
    }
    case dtByte: return std::to_string(*static_cast<const uint8_t*>(p));
    case dtWord: return std::to_string(*static_cast<const uint16_t*>(p));
    case dtSmallint: return std::to_string(*static_cast<const int16_t*>(p));
    case dtInteger: return std::to_string(*static_cast<const int32_t*>(p));
    case dtReal: return vante::FloatToText(*static_cast<const float*>(p));
    // The cell holds a string handle whose text is CP1251 and is converted to UTF-8.
    case dtString: return vante::Cp1251ToUtf8(StrView(*static_cast<const uint32_t*>(p)));
    case dtBlock: {
      const uint32_t guest = *static_cast<const uint32_t*>(p);
      TDevice* dev = guest ? MyDevice() : nullptr;
      if (!dev) return "<Nil>";
      // BlockFromCell throws when the cell holds a non-zero value that is not a live block.
      return dev->RefToText(PackRef(kRefByGlobalId, BlockFromCell(guest)->GlobalId, 0));
    }
    default: AssertType("FormatFieldValue", type);
  }
}

void TFB::CommandNames(int, std::string& text) { text.clear(); }
const TMsgInfo* TFB::GetMsgInfo(int) { return nullptr; }

std::string TFB::FieldValueText(int i, const void* value) {
  TFB* owner;
  int of;
  // A virtual field is answered by its extender with the extender's own field number.
  if (VirtualFieldOwner(i, owner, of)) return owner->GetFieldValueText(of, value);
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  if (!d || !value) return {};
  const TFieldInfoFull* cmd = CommandFieldInfo();
  if (cmd && cmd->FldInd == i) {
    if (d->DataType != dtInteger) return {};
    // The command field's integer value names its command from the variant 1 list.
    return CommandName(*static_cast<const int32_t*>(value), 1);
  }
  if ((AccessKindFlags(d->AccessKind) & akAlarms) && d->DataType == dtBoolean) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    if (b == 1) return d->Comment;
    // An alarm Boolean of 1 shows the comment, 0 shows it folded after "ОТСУТСТВУЕТ", and other
    // values give no text.
    if (b == 0) return "ОТСУТСТВУЕТ " + vante::FoldCase(d->Comment);
  }
  return {};
}

std::string TFB::FieldCommandText(int i, const void* value) {
  TFB* owner;
  int of;
  if (VirtualFieldOwner(i, owner, of)) return owner->GetFieldCommandText(of, value);
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  const TFieldInfoFull* cmd = CommandFieldInfo();
  if (d && value && cmd && cmd->FldInd == i && d->DataType == dtInteger)
    return CommandName(*static_cast<const int32_t*>(value), 2);
  return {};
}

uint8_t TFB::FieldKindCode(int i) {
  TFB* owner;
  int of;
  if (VirtualFieldOwner(i, owner, of)) return owner->FieldKindCode(of);
  return 0;
}

TRefInfo* TFB::RefInfoByIndex(int) { return nullptr; }
int TFB::EditableRefCount() { return -1; }

// FieldStates is 1-based by field number; a missing entry or an out-of-range number gives 0.
uint8_t TFB::FieldArchiveFlag(int i) {
  if (i < 1 || i > NFields || size_t(i) > FieldStates.size()) return 0;
  return FieldStates[size_t(i - 1)].Archive;
}

std::string TFB::FieldName(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  return d ? d->Name : std::string();
}

uint8_t TFB::FieldSendUpFlag(int i) {
  if (i < 1 || i > NFields || size_t(i) > FieldStates.size()) return 0;
  return FieldStates[size_t(i - 1)].SendUp;
}

bool TFB::CanEditFieldFlags() { return true; }
void TFB::FieldFlagsChanged(int) {}

// Overwrites the whole entry, including any overrides and archive handle, with the defaults of the
// field's access kind.
void TFB::InitFieldState(int i) {
  CheckFieldNo(i);
  ZUL_ASSERT(i >= 1 && size_t(i) <= FieldStates.size());
  FieldStates[size_t(i - 1)] = MakeFieldState(FieldAccessKind(i));
}

void TFB::GetSQLQuery(SqlStatement& statement) { statement = SqlStatement{}; }
void TFB::Spare() {}

void TFB::SetFieldValue(int i, const void* value) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  const int type = d ? d->DataType : FieldType(i);
  const uint32_t f = d ? AccessKindFlags(d->AccessKind) : 0;
  void* p = FieldByIndex(i);
  ZUL_ASSERT(p != nullptr);
  // The controller's True and False are the kernel's shared constants: a write would change them for
  // every controller and every trust-mode reference.
  if (IsSharedConstCell(p)) throw vante::EZulG("Поле " + FieldName(i) + " - константа, его нельзя изменить");
  switch (type) {
    case dtNone: break;
    case dtBoolean:
    case dtByte: std::memcpy(p, value, 1); break;
    case dtWord:
    case dtSmallint: std::memcpy(p, value, 2); break;
    case dtInteger:
    case dtReal: std::memcpy(p, value, 4); break;
    case dtString:
      StrAssign(*static_cast<uint32_t*>(p), value ? *static_cast<const uint32_t*>(value) : 0);
      break;
    case dtBlock: {
      // The value is checked to be a live block, then looked up again by GlobalId in the current
      // project; the cell stores that block's guest address, or 0 for no block.
      TFB* src = value ? BlockFromCell(*static_cast<const uint32_t*>(value)) : nullptr;
      TFB* dst = nullptr;
      if (src) {
        TProject* prj = CurrentProject();
        ZUL_ASSERT(prj != nullptr);
        dst = prj->FindFBByGlobalId(src->GlobalId);
      }
      *static_cast<uint32_t*>(p) = platform::ToGuest(dst);
      break;
    }
    default: AssertType("SetFieldValue", type);
  }
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  // The value is written first, so a command field's command reads the new value.
  if (pk != 4 && (f & akSUCommands)) ExecCommandField(d);
  // In program kinds 1 and 2 the write also raises the block's setpoint flag and its device's
  // saved-project flags.
  if (pk == 1 || pk == 2) {
    if (f & akSetpointChannel) Flags |= fbSetpointsChanged;
    if (f & (akSavedSU | akSavedNU)) {
      if (TDevice* dev = MyDevice()) {
        if (f & akSavedSU) dev->SuPrjChanged = 1;
        if (f & akSavedNU) dev->LowPrjChanged = 1;
      }
    }
  }
}

// --- non-virtual operations ---

void TFB::InitRefArray() {
  // Only when empty: the array is sized by RefCount and zeroed, and existing references stay.
  if (Refs.empty()) Refs.assign(size_t(RefCount()), 0);
}

// A new block gets one above the highest id; a loaded id above the highest raises it. Example:
// highest 10, a loaded block with 15 makes it 15, and the next new block gets 16. At 0xFFFF no new
// id exists.
void TFB::AssignGlobalId() {
  TProject* prj = CurrentProject();
  ZUL_ASSERT_MSG(prj != nullptr, "Не выбран текущий проект");
  if (GlobalId == 0) {
    if (prj->HighestGlobalId == 0xFFFF) throw vante::EIntOverflow();
    GlobalId = ++prj->HighestGlobalId;
  } else if (GlobalId > prj->HighestGlobalId) {
    prj->HighestGlobalId = GlobalId;
  }
  prj->FreeIndexes();
}

// Field states are made only once; setting OwnFieldCount to NFields here means virtual fields
// added later are numbered above it.
void TFB::InitFields() {
  AssignGlobalId();
  if (NFields > 0 && FieldStates.empty()) {
    FieldStates.resize(NFields);
    for (int i = 1; i <= NFields; ++i) InitFieldState(i);
  }
  OwnFieldCount = NFields;
}

void TFB::InitAllFieldStates() {
  for (int i = 1; i <= NFields; ++i) InitFieldState(i);
}

TFieldState TFB::MakeFieldState(int accessKind) const {
  const uint32_t f = AccessKindFlags(accessKind);
  // A status or alarm channel of an NU-only block that is neither SU-only nor complex gets no
  // archive or send-up default.
  const bool uncarried =
      (f & (akStatusChannel | akAlarmChannel)) && (Flags & fbOnlyNU) && !(Flags & (fbOnlySU | fbComplex));
  TFieldState s;
  s.Archive = (!uncarried && (f & akArchiveDefault)) ? 1 : 0;
  s.SendUp = (!uncarried && (f & akSendUpDefault)) ? 1 : 0;
  s.UserLevel = DefaultUserLevel(accessKind);
  return s;
}

void TFB::SetFieldAccessKind(int i, uint8_t kind) {
  TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  d->AccessKind = kind;
  // The descriptor always takes the new kind; the state updates only for fields with an entry.
  if (size_t(i) > FieldStates.size() || i < 1) return;
  const TFieldState def = MakeFieldState(kind);
  TFieldState& s = FieldStates[size_t(i - 1)];
  // Override bits 1, 2 and 4 keep the user's archive, send-up and user-level choices. Example:
  // Override 1 keeps archive and takes send-up and level from the new kind.
  if (!(s.Override & 4)) s.UserLevel = def.UserLevel;
  if (!(s.Override & 1)) s.Archive = def.Archive;
  if (!(s.Override & 2)) s.SendUp = def.SendUp;
}

uint8_t TFB::FieldAccessKind(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  return d ? d->AccessKind : 0;
}

TFieldInfoFull* TFB::FindFieldInfo(std::string_view name) {
  const int i = FieldByName(name);
  return i ? FieldInfoByIndex(i) : nullptr;
}

// Walks from the last entry; k is clamped after each call so the walk stays in range if
// InitRefsPtr shrank the list.
void TFB::InitVirtualFieldRefs() {
  TProject* prj = CurrentProject();
  if (VirtFields.empty() || !prj || prj->LentVirtualFields <= 0) return;
  TDevice* dev = MyDevice();
  for (size_t k = VirtFields.size(); k-- > 0;) {
    TFB* owner = prj->FindFBByGlobalId(VirtFields[k].Owner);
    ZUL_ASSERT(owner != nullptr);
    ZUL_ASSERT(IsExtender(owner));
    owner->InitRefsPtr(dev);
    if (k > VirtFields.size()) k = VirtFields.size();
  }
}

// The owner's field is the element's first field plus the count of earlier virtual entries of the
// same element. Example: OwnFieldCount 5, fields 6 to 8 all from element E; field 8 maps to
// ElementFirstField(owner, E) + 2.
bool TFB::VirtualFieldOwner(int i, TFB*& owner, int& ownerField) {
  owner = nullptr;
  ownerField = 0;
  if (i <= OwnFieldCount || i > NFields || size_t(i - OwnFieldCount) > VirtFields.size()) return false;
  const TVirtFieldInfo& e = VirtFields[size_t(i - OwnFieldCount - 1)];
  TProject* prj = CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  owner = prj->FindFBByGlobalId(e.Owner);
  ZUL_ASSERT(owner != nullptr);
  ZUL_ASSERT(BlockHooks().ElementFirstField != nullptr);
  int below = 0;
  for (int j = i - 1; j > OwnFieldCount; --j)
    if (VirtFields[size_t(j - OwnFieldCount - 1)].Element == e.Element) ++below;
  ownerField = BlockHooks().ElementFirstField(owner, e.Element) + below;
  return true;
}

// Two bits per reference, for references 1 to 16: reference 3 is bits 4 and 5. Higher references
// always give mode 0.
uint8_t TFB::GetRefMode(int r) const {
  if (r < 1 || r > 16) return 0;
  return uint8_t((TrustModes >> (2 * (r - 1))) & 3);
}

// An unchanged mode returns early; otherwise the references are bound again and the trust flag is
// raised.
void TFB::SetRefMode(int r, uint8_t mode) {
  ZUL_ASSERT(r >= 1 && r <= 16 && mode <= 3);
  if (GetRefMode(r) == mode) return;
  const int shift = 2 * (r - 1);
  TrustModes = (TrustModes & ~(3u << shift)) | (uint32_t(mode) << shift);
  InitRefsPtr(MyDevice());
  Flags |= fbTrustChanged;
}

// 1-based; an index past Refs throws instead of growing the array.
uint32_t& TFB::Ref(int r) {
  if (r < 1 || size_t(r) > Refs.size()) throw vante::ERangeError();
  return Refs[size_t(r - 1)];
}

void* TFB::GetRefFieldAddr(TDevice* dev, uint32_t ref) {
  if (RefField(ref) == 0) return nullptr;
  ZUL_ASSERT(dev != nullptr);
  return dev->ResolveRef(ref);
}

// Ref(r) runs first, so a bad index throws even in a fixed mode. Mode 1 gives no address, mode 2
// the shared zero dword, mode 3 the shared True cell; mode 0 resolves through the device.
void* TFB::GetRefValueAddr(int r, TDevice* dev) {
  const uint32_t ref = Ref(r);
  if (r <= 16) {
    switch (GetRefMode(r)) {
      case 1: return nullptr;
      case 2: return const_cast<uint32_t*>(ConstZeroDword());
      case 3: return const_cast<uint8_t*>(ConstTrueCell());
      default: break;
    }
  }
  return GetRefFieldAddr(dev, ref);
}

bool TFB::RefIsByteOrWord(int r, TDevice* dev) {
  const uint32_t ref = Ref(r);
  if (!dev || RefField(ref) == 0) return false;
  TFB* target = dev->GetFBByRef(ref);
  if (!target) return false;
  const int t = target->FieldType(RefField(ref));
  return t == dtByte || t == dtWord;
}

bool TFB::FieldIsZero(int i) {
  const void* p = FieldByIndex(i);
  if (!p) return true;
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  const int type = d ? d->DataType : FieldType(i);
  switch (type) {
    // A Boolean counts as zero unless it is exactly 1.
    case dtBoolean: return *static_cast<const uint8_t*>(p) != 1;
    case dtByte: return *static_cast<const uint8_t*>(p) == 0;
    case dtWord:
    // Smallint is read unsigned, which gives the same answer for a zero test.
    case dtSmallint: return *static_cast<const uint16_t*>(p) == 0;
    case dtInteger:
    case dtString: return *static_cast<const uint32_t*>(p) == 0;
    case dtReal: return *static_cast<const float*>(p) == 0.0f;
    case dtNone:
    // Untyped and block fields always count as zero.
    case dtBlock: return true;
    default: AssertType("FieldIsZero", type);
  }
}

std::string TFB::GetFieldValueText(int i, const void* value) {
  std::string t = FieldValueText(i, value);
  // The hook receives the text after the overridable method has built it.
  if (BlockHooks().OnFieldValueText) BlockHooks().OnFieldValueText(this, i, value, t);
  return t;
}

std::string TFB::GetFieldCommandText(int i, const void* value) {
  std::string t = FieldCommandText(i, value);
  if (BlockHooks().OnFieldCommandText) BlockHooks().OnFieldCommandText(this, i, value, t);
  return t;
}

// The list is ";"-separated and 1-based. Example: "Start;Stop" with n = 2 gives "Stop" and n = 3
// gives an empty text; 0 gives the fixed no-command texts, and a negative number gives an empty
// text.
std::string TFB::CommandName(int n, int variant) {
  if (n == 0) return variant == 2 ? "NoCmd" : "<Нет команды>";
  if (n < 0) return {};
  std::string list;
  CommandNames(variant, list);
  size_t start = 0;
  for (int k = 1;; ++k) {
    const size_t end = list.find(';', start);
    if (k == n) return list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

bool TFB::CanEditField(int i) { return CanEditField(i, AccessLevel.load(std::memory_order_relaxed)); }

// The tests run in order: shared constants are refused; a field with no descriptor is only an
// output board's data in program kinds 1 and 2; then the user level, the access kind, the data
// type and the send-up rule are checked before FieldWritable decides.
bool TFB::CanEditField(int i, uint8_t level) {
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  if (IsSharedConstCell(FieldByIndex(i))) return false;
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  if (!d) {
    if (pk != 1 && pk != 2) return false;
    if (!IsOutputBoard(this)) return false;
    TDevice* dev = MyDevice();
    if (!((dev && dev->RunsOnSU()) || !(Flags & fbOnlyNU))) return false;
    return FieldWritable(nullptr);
  }
  if (size_t(i) <= FieldStates.size() && i >= 1 && level < FieldStates[size_t(i - 1)].UserLevel) return false;
  if (!AccessKindSavedOrEditable(d->AccessKind)) return false;
  if (d->DataType == dtNone || d->DataType == dtBlock) return false;
  if (pk != 1 && pk != 2 && !FieldSendUpFlag(i) && !(AccessKindFlags(d->AccessKind) & akDesignerOnly))
    return false;
  return FieldWritable(d);
}

// Only program kinds 1 and 2, and with no user-level test, unlike CanEditField.
bool TFB::CanSetField(int i) {
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  if (pk != 1 && pk != 2) return false;
  if (IsSharedConstCell(FieldByIndex(i))) return false;
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  TDevice* dev = MyDevice();
  if (!d) {
    if (!IsOutputBoard(this)) return false;
    if (!((dev && dev->RunsOnSU()) || !(Flags & fbOnlyNU))) return false;
    return FieldWritable(nullptr);
  }
  if (d->DataType == dtNone || d->DataType == dtBlock) return false;
  if ((Flags & fbOnlyNU) && !(dev && dev->RunsOnSU()) &&
      (AccessKindFlags(d->AccessKind) & (akStatusChannel | akAlarmChannel)))
    return false;
  return FieldWritable(d);
}

void TFB::ExecCommandField(const TFieldInfoFull* d) {
  ZUL_ASSERT(d != nullptr);
  TDevice* dev = MyDevice();
  ZUL_ASSERT(dev != nullptr);
  const bool onSU = dev->RunsOnSU();
  // AllOnSUScope is set before either branch and undone when the scope ends.
  AllOnSUScope scope(onSU);  // restored also when the command raises
  // A command for an NU-only block off SU is sent on, unless its access kind is 8; every other
  // case is unpacked here.
  if (d->AccessKind != 8 && !onSU && (Flags & fbOnlyNU)) {
    ForwardCommand(d->FldInd);
    const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
    if (pk == 1 || pk == 2) {
      const uint32_t f = AccessKindFlags(d->AccessKind);
      if (f & akCommandChannel)
        Flags |= fbCommandsChanged;
      else if (f & akDirectiveValueChannel)
        Flags |= fbDirValuesChanged;
    }
  } else {
    UnpackCommand(d->FldInd);
  }
}

// Out-of-range numbers or missing states are ignored silently.
void TFB::SetFieldArchiveInfo(int i, uint32_t handle) {
  if (!FieldStates.empty() && i >= 1 && i <= NFields && size_t(i) <= FieldStates.size())
    FieldStates[size_t(i - 1)].ArchiveHandle = handle;
}

// Kinds 0 to 2 only; other kinds give nullptr.
uint16_t* TFB::MenuMaskAddr(int kind) {
  switch (kind) {
    case 0: return &MenuMask;
    case 1: return &MenuMaskTabl;
    case 2: return &SureMenuMask;
    default: return nullptr;
  }
}

void TFB::PostMsg(int msg) {
  // Passes the GlobalId, not the block pointer.
  if (BlockHooks().OnBlockMessage) BlockHooks().OnBlockMessage(GlobalId, msg);
}

// Only fields whose state has Archive set reach the hook, with their stored handle.
void TFB::ArchiveField(int i) {
  ZUL_ASSERT(i <= NFields);
  if (BlockHooks().OnArchiveField && i >= 1 && size_t(i) <= FieldStates.size() &&
      FieldStates[size_t(i - 1)].Archive != 0)
    BlockHooks().OnArchiveField(FieldStates[size_t(i - 1)].ArchiveHandle);
}

TDevice* TFB::MyDevice() {
  // A controller block at the device index is its own device; other blocks need DevIndex within 1
  // to kMaxDevices.
  if (AgrIndex == kRefDevice && BaseType == catController) return static_cast<TDevice*>(this);
  if (DevIndex < 1 || DevIndex > kMaxDevices) return nullptr;
  TProject* prj = CurrentProject();
  return prj ? prj->Devices[DevIndex] : nullptr;
}

// --- TFBCmd ---

namespace {
// One descriptor shared by every TFBCmd, so a change to it through SetFieldAccessKind reaches all
// of them.
TFieldInfoFull gCmdInfo{"Command", "Команда", 1, 7, dtInteger};
}

// Field 1 is Command; once InitFields runs, OwnFieldCount is 1 and virtual fields start at 2.
TFBCmd::TFBCmd(uint8_t agr, uint16_t pos) : TFB(agr, pos) { NFields = 1; }

void* TFBCmd::FieldByIndex(int i) { return i == 1 ? &Command : TFB::FieldByIndex(i); }
TFieldInfoFull* TFBCmd::FieldInfoByIndex(int i) { return i == 1 ? &gCmdInfo : TFB::FieldInfoByIndex(i); }
TFieldInfoFull* TFBCmd::CommandFieldInfo() { return FieldInfoByIndex(1); }

}  // namespace kolt
