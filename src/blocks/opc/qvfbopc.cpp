/*
 * Implements the OPC read, write and reference-write function blocks on top of TOPCPomClient.
 * Every block has five fixed fields (refresh rate, two timeouts, group state, link flag) followed
 * by user fields, each of which may carry an OPC tag name; reference 1 must point to an OPC
 * parameter block that names the server. Serve runs each scan: without a group it retries Connect
 * on the reconnect timer, and Connect gets a group and adds one tag per tagged user field, passing
 * that field's address. Once connected, Serve starts the client and copies the group's state into
 * the fixed fields. Write blocks call MarkDirty on a tag when a directive or setpoint field
 * changes, and the reference-write block takes its field addresses from references instead of its
 * own cells.
 */
#include "blocks/opc/qvfbopc.h"

#include <algorithm>

#include "blocks/opc/qvfbopcparam.h"
#include "blocks/opc/qvopcpom.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvflutil.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

// Access kinds and reference codes compared against field infos and TRefInfo below; only their
// equality with those values matters here.
constexpr uint8_t akEditorSU = 2, akDirectiveSU = 8, akStatusSU = 15, akRWSetpoint = 21;
constexpr uint8_t kRefAnyFB = 1, kRefAny = 15, kReqRO = 3;

// Each entry's field index must equal its position plus one, which the constructor asserts.
const TFieldInfoFull kFixedFields[kOpcFixedFields] = {
    {"RefreshRate", "Период обновления", 1, akEditorSU, dtInteger},
    {"WriteTimeout", "Таймаут на запись", 2, akEditorSU, dtInteger},
    {"RefreshTimeout", "Таймаут на чтение", 3, akEditorSU, dtInteger},
    {"State", "Состояние группы", 4, akStatusSU, dtByte},
    {"Inited", "Есть связь с сервером", 5, akStatusSU, dtBoolean},
};

// Descriptor of reference 1, the parameter block; InitRefsPtr also checks the block's type and
// subtype before using it.
TRefInfo gParamRef{kRefAnyFB, "OPCparam", "Блок параметров OPC", catMiddleLevel, kOpcParamSub,
                   kReqRO,    nullptr};

}  // namespace

// --- the common base ---------------------------------------------------------------------------------

TFBOPC::TFBOPC(uint8_t agr, uint16_t pos, uint16_t subType) : TFBData(agr, pos) {
  // The refresh rate is set by the derived constructors (100 for read, 10 for write); the timeouts
  // start at 1000.
  SubType = subType;
  Flags = uint16_t((Flags & ~fbComplex) | fbOnlySU);
  SetNRefs(kOpcFixedFields);
  for (int i = 1; i <= kOpcFixedFields; ++i) ZUL_ASSERT(kFixedFields[i - 1].FldInd == i);
  RestoreFixedFields();
  Fixed(kOpcWriteTimeout) = 1000;
  Fixed(kOpcRefreshTimeout) = 1000;
  Fixed(kOpcState) = 0;
  Fixed(kOpcInited) = 0;
}

TFBOPC::~TFBOPC() {
  try {
    // Any exception from Disconnect is logged at level 4 so that none leaves the destructor.
    Disconnect();
  } catch (const std::exception& e) {
    vante::Log(std::string("TFBOPC.Done: ") + e.what(), 4);
  }
}

void TFBOPC::RestoreFixedFields() {
  // Only fields that exist are reset, and fixed fields never keep a tag name.
  for (int i = 1; i <= kOpcFixedFields && i <= OwnFieldCount; ++i) {
    SetFieldType(i, kFixedFields[i - 1].DataType);
    Infos[size_t(i - 1)] = kFixedFields[i - 1];
    if (size_t(i) <= TagNames.size()) TagNames[size_t(i - 1)].clear();
  }
}

uint8_t TFBOPC::GroupKind() const {
  if (SubType == kOpcReadSub) return opc::gkRead;
  ZUL_ASSERT_MSG(SubType == kOpcWriteSub || SubType == kOpcRefWriteSub, "QVFBOPC: неизвестный подтип");
  return opc::gkCustom;
}

// User fields map to themselves, and of the fixed fields only field 1 maps to a reference: for
// example 7 gives 7, 1 gives 1 and 3 gives 0.
int TFBOPC::FieldRefIndex(int n) {
  if (n > kOpcFixedFields) return n;
  return n == 1 ? 1 : 0;
}

// The base block accepts only its current count.
void TFBOPC::SetRefCount(int n) { ZUL_ASSERT_MSG(n == RefCount(), "QVFBOPC: неверное число ссылок"); }

void TFBOPC::InitRefsPtr(TDevice* dev) {
  // Param stays nil unless reference 0 resolves to a middle-level block of the parameter subtype;
  // Serve then holds the status fields at zero.
  TFB* fb = dev && !Refs.empty() ? dev->GetFBByRef(Refs[0]) : nullptr;
  Param = fb && fb->BaseType == catMiddleLevel && fb->SubType == kOpcParamSub ? static_cast<TFBOPCParam*>(fb)
                                                                              : nullptr;
}

TRefInfo* TFBOPC::RefInfoByIndex(int r) { return r == 1 ? &gParamRef : nullptr; }

void TFBOPC::FieldCountChanged(int n) { TagNames.resize(size_t(std::max(n, 0))); }

int TFBOPC::FieldExtraSize(int i) {
  // The extra data of each field is its tag name; a field past the end of TagNames counts as an
  // empty name.
  return int(StringSize(size_t(i) <= TagNames.size() ? TagNames[size_t(i - 1)] : std::string()));
}

void TFBOPC::WriteFieldExtra(TQVStream& s, int i) {
  WriteString(s, size_t(i) <= TagNames.size() ? TagNames[size_t(i - 1)] : std::string());
}

void TFBOPC::ReadFieldExtra(TQVStream& s, int i) {
  std::string tag = ReadString(s);
  // A tag stored for a fixed field is read off the stream and dropped.
  if (i <= kOpcFixedFields) tag.clear();
  if (size_t(i) > TagNames.size()) TagNames.resize(size_t(i));
  TagNames[size_t(i - 1)] = std::move(tag);
}

void TFBOPC::LoadTypeData(TQVStream& s, uint32_t streamFlags) {
  // Connect gave the group field addresses, so the group is freed before loading can change the
  // field layout.
  Disconnect();
  TFBData::LoadTypeData(s, streamFlags);
  // Whatever the file says of the fixed fields, they are the type's.
  if (OwnFieldCount < kOpcFixedFields) SetNRefs(kOpcFixedFields);
  RestoreFixedFields();
}

void TFBOPC::DeleteField(int n) {
  TFBData::DeleteField(n);
  if (size_t(n) <= TagNames.size()) {
    // Tag names shift with the fields while the list keeps its size: erasing at 2 turns [a,b,c]
    // into [a,c,""].
    TagNames.erase(TagNames.begin() + (n - 1));
    TagNames.emplace_back();
  }
}

void TFBOPC::InsertField(int n) {
  TFBData::InsertField(n);
  if (size_t(n) <= TagNames.size()) {
    // Inserting at 2 turns [a,b,c] into [a,"",b], so the last name is dropped.
    TagNames.insert(TagNames.begin() + (n - 1), std::string());
    TagNames.pop_back();
  }
}

bool TFBOPC::Connect(const ErrorHandler& handler) {
  opc::TOPCPomClient* c = opc::TOPCPomClient::Instance();
  const uint8_t kind = GroupKind();
  ZUL_ASSERT_MSG(Param != nullptr, "QVFBOPC: нет блока параметров");
  ZUL_ASSERT_MSG(Group == nullptr, "QVFBOPC: блок уже подключён");
  bool ok = true;
  // With no handler, `throw;` rethrows the exception being handled, since the lambda is only
  // called from inside a catch. With a handler, the message is reported and work goes on.
  auto fail = [&](const std::exception& e) {
    ok = false;
    if (!handler) throw;
    handler(e.what());
  };
  try {
    // The three fixed fields are passed on multiplied by ten. If getting the group fails, no tags
    // are tried.
    Group = c->GetGroup(Param->ServerKey(), Name, Fixed(kOpcRefreshRate) * 10, kind);
    Group->WriteTimeout = Fixed(kOpcWriteTimeout) * 10;
    Group->ReadTimeout = Fixed(kOpcRefreshTimeout) * 10;
  } catch (const std::exception& e) {
    fail(e);
    return false;
  }
  // TagIndexes is indexed by field number with slot 0 unused. It holds -1 for fixed fields,
  // untagged fields and fields whose tag failed.
  TagIndexes.assign(size_t(OwnFieldCount) + 1, -1);
  for (int i = kOpcFixedFields + 1; i <= OwnFieldCount; ++i) {
    const std::string& tag = TagNames[size_t(i - 1)];
    if (tag.empty()) continue;
    try {
      const TFieldInfoFull& d = Infos[size_t(i - 1)];
      TagIndexes[size_t(i)] =
          c->AddTag(Group, tag, FieldByIndex(i), opc::TagTypeOfAccess(d.AccessKind), d.DataType);
    } catch (const std::exception& e) {
      fail(e);
    }
  }
  return ok;
}

void TFBOPC::Disconnect() {
  // The status fields are zeroed only when the block has them.
  if (OwnFieldCount >= kOpcInited) {
    Fixed(kOpcState) = 0;
    Fixed(kOpcInited) = 0;
  }
  if (opc::TOPCPomClient* c = opc::TOPCPomClient::Existing()) {
    // Stopping affects the shared client, not only this block's group.
    if (c->Started) c->Stop();
    if (Group) {
      // A shared group keeps the other blocks' tags.
      if (Group->Shares > 1)
        for (int idx : TagIndexes)
          if (idx >= 0) Group->RemoveTag(idx);
      c->FreeGroup(Group);
    }
  }
  // Clearing Ready makes the next connection skip the connection check on its first scan.
  Group = nullptr;
  TagIndexes.clear();
  Ready = 0;
  ResetTimer(ReconnectTimer);
}

void TFBOPC::Initialize() {
  TFBData::Initialize();
  Disconnect();
}

void TFBOPC::Serve() {
  if (!Param) {
    Fixed(kOpcState) = 0;
    Fixed(kOpcInited) = 0;
    return;
  }
  if (!Group) {
    Ready = 0;
    // Reconnects when the timer is idle or has run longer than ConnectTimeout; a negative time-out
    // counts as zero.
    if (!TimerRunning(ReconnectTimer) ||
        TimerElapsed(ReconnectTimer) > uint32_t(std::max(Param->ConnectTimeout, 0))) {
      // The timer starts before the attempt, so a failed attempt waits a full period, while a
      // success resets it.
      StartTimer(ReconnectTimer);
      const std::string who = DescribeFB(this);
      if (Connect([&](const std::string& m) {
            ShowError(FormatText("В %s ошибка OPC - %s", who.c_str(), m.c_str()));
          }))
        ResetTimer(ReconnectTimer);
    }
    // Even after a successful connect the status stays zero for this scan; the next scan fills it
    // in.
    Fixed(kOpcState) = 0;
    Fixed(kOpcInited) = 0;
    return;
  }
  // The connection is checked only once a previous scan has finished with Ready set.
  if (Ready && !Group->CheckConnection(Param->ConnectTimeout)) {
    Disconnect();
    return;
  }
  opc::TOPCPomClient* c = opc::TOPCPomClient::Existing();
  if (c && !c->Started) {
    StartTimer(ReconnectTimer);
    c->Start();
  } else {
    ResetTimer(ReconnectTimer);
  }
  Fixed(kOpcState) = Group->State;
  Fixed(kOpcInited) = Group->AllInitialised ? 1 : 0;
  Ready = 1;
}

std::string TFBOPC::FieldValueText(int i, const void* value) {
  // The state field is shown by the group state's name rather than its number.
  if (i == kOpcState && value) return opc::GroupStateName(*static_cast<const uint8_t*>(value));
  return TFBData::FieldValueText(i, value);
}

void TFBOPC::ExportText(int, std::string& text) {
  text.clear();
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const TFieldInfoFull& d = Infos[size_t(i - 1)];
    // One line per field: name, quoted comment, quoted type name and tag name.
    text = JoinLines(
        text, FormatText("%s (%s) Тип=%s OPCтэг=%s", d.Name.c_str(), calc::Quoted(d.Comment).c_str(),
                         calc::Quoted(DataTypeName(d.DataType)).c_str(), TagNames[size_t(i - 1)].c_str()));
  }
}

void TFBOPC::CheckSettings(std::string& text) {
  TFBData::CheckSettings(text);
  const std::string who = DescribeFB(this);
  // While the project runs, only the base check is done, because the trial connection below would
  // disconnect the live block.
  if (ProjectRunning.load()) {
    text = JoinLines(
        text, FormatText("Проверка %s не может быть выполнена полностью при запущеннм проекте", who.c_str()));
    return;
  }
  Disconnect();
  if (!Param) {
    text = JoinLines(text, FormatText("В %s не задана ссылка на блок параметров OPC-сервера", who.c_str()));
    return;
  }
  if (Param->NoServer()) {
    text = JoinLines(text, FormatText("В %s не задано имя OPC-сервера", DescribeFB(Param).c_str()));
    return;
  }
  // ErrorText collects every error from the trial: Connect, then a Start and a Stop of the client,
  // each caught separately.
  ErrorText.clear();
  auto note = [&](const std::string& m) {
    ErrorText = JoinLines(ErrorText, FormatText("В %s ошибка OPC - %s", who.c_str(), m.c_str()));
  };
  Connect(note);
  if (opc::TOPCPomClient* c = opc::TOPCPomClient::Existing()) {
    try {
      c->Start();
    } catch (const std::exception& e) {
      note(e.what());
    }
    try {
      c->Stop();
    } catch (const std::exception& e) {
      note(e.what());
    }
  }
  // The trial leaves the block disconnected, so Serve connects again afresh.
  Disconnect();
  text = JoinLines(text, ErrorText);
}

// --- read and write blocks ---------------------------------------------------------------------------

TFBOPCRead::TFBOPCRead(uint8_t agr, uint16_t pos) : TFBOPC(agr, pos, kOpcReadSub) {
  Fixed(kOpcRefreshRate) = 100;
}

TFBOPCWrite::TFBOPCWrite(uint8_t agr, uint16_t pos, uint16_t subType) : TFBOPC(agr, pos, subType) {
  Fixed(kOpcRefreshRate) = 10;
}

void TFBOPCWrite::UnpackCommand(int i) {
  // Ignored while not connected; only fields with the directive access kind may send commands,
  // which is asserted.
  if (!Connected() || !Group) return;
  ZUL_ASSERT_MSG(i >= 1 && i <= OwnFieldCount && Infos[size_t(i - 1)].AccessKind == akDirectiveSU,
                 "QVFBOPC: команда в поле без доступа \"Директива СУ\"");
  if (size_t(i) < TagIndexes.size() && TagIndexes[size_t(i)] >= 0) Group->MarkDirty(TagIndexes[size_t(i)]);
}

void TFBOPCWrite::SetFieldValue(int i, const void* value) {
  // The value is stored first; only a setpoint field with a tag then has its tag index passed to
  // MarkDirty.
  TFBData::SetFieldValue(i, value);
  if (!Connected() || !Group || i < 1 || i > OwnFieldCount) return;
  if (Infos[size_t(i - 1)].AccessKind == akRWSetpoint && size_t(i) < TagIndexes.size() &&
      TagIndexes[size_t(i)] >= 0)
    Group->MarkDirty(TagIndexes[size_t(i)]);
}

// --- the reference-write block -----------------------------------------------------------------------

TFBOPCRefWrite::TFBOPCRefWrite(uint8_t agr, uint16_t pos) : TFBOPCWrite(agr, pos, kOpcRefWriteSub) {
  // Sizes Refs and Targets for the initial field count; within this constructor the call runs this
  // class's override.
  FieldCountChanged(OwnFieldCount);
}

void TFBOPCRefWrite::FieldCountChanged(int n) {
  TFBOPC::FieldCountChanged(n);
  // At least one slot is always kept, for the parameter reference.
  Refs.resize(size_t(std::max(n, 1)), 0);
  ResizeTargets(std::max(n, 1));
}

void TFBOPCRefWrite::SetRefCount(int n) {
  // The number of references always equals the number of fields, from five up to kMaxDataFields.
  if (RefsMismatch && n != RefCount()) return;  // the definitions were stored for another count
  ZUL_ASSERT(n >= kOpcFixedFields && n <= calc::kMaxDataFields);
  if (n != OwnFieldCount) SetNRefs(n);
}

TRefInfo* TFBOPCRefWrite::RefInfoByIndex(int r) {
  if (r == 1) return &gParamRef;
  if (r < 2 || r > OwnFieldCount) return nullptr;
  // References 2 through 5 belong to fixed fields and are marked unused. A user field's reference
  // is read-only, and its kind follows the field's data type once the field has a tag.
  refInfos_.resize(size_t(OwnFieldCount) + 1);
  TRefInfo& info = refInfos_[size_t(r)];
  info.Name = std::to_string(r);
  if (r <= kOpcFixedFields) {
    info.Kind = kRefAny;
    info.Comment = "Не используется";
    info.ReqKind = 0;
  } else {
    const bool tagged = size_t(r) <= TagNames.size() && !TagNames[size_t(r - 1)].empty();
    info.Kind = tagged ? calc::RefKindOfDataType(Infos[size_t(r - 1)].DataType) : kRefAny;
    info.Comment = "Передаваемое поле";
    info.ReqKind = kReqRO;
  }
  return &info;
}

void TFBOPCRefWrite::InitRefsPtr(TDevice* dev) {
  TFBOPC::InitRefsPtr(dev);
  if (!Targets) ResizeTargets(RefCount());
  // Each user field's reference is resolved to a target address, stored as a guest pointer. A
  // reference whose RefField is zero, or which fails to resolve, leaves nil, and FieldByIndex then
  // falls back to the block's own field.
  for (int r = kOpcFixedFields + 1; r <= RefCount() && size_t(r) <= Refs.size(); ++r) {
    void* t = nullptr;
    if (RefField(Refs[size_t(r - 1)]) != 0) {
      try {
        t = GetRefTarget(r);
      } catch (const std::exception&) {
        t = nullptr;  // GetRefTarget dropped the reference
      }
    }
    Targets[r - 1] = platform::ToGuest(t);
  }
  // After binding, FieldByIndex uses the cached targets instead of resolving each time.
  Bound = 1;
}

void* TFBOPCRefWrite::FieldByIndex(int i) {
  // Because Connect passes this address to AddTag, a tagged field's tag works on the referenced
  // field when a target exists. Before binding, the target is resolved on each call.
  if (i > kOpcFixedFields && i <= OwnFieldCount && Targets && size_t(i) <= Refs.size()) {
    if (!Bound) {
      void* t = nullptr;
      if (RefField(Refs[size_t(i - 1)]) != 0) {
        try {
          t = GetRefTarget(i);
        } catch (const std::exception&) {
          t = nullptr;
        }
      }
      Targets[i - 1] = platform::ToGuest(t);
    }
    if (Targets[i - 1]) return platform::FromGuest(Targets[i - 1]);
  }
  return TFBData::FieldByIndex(i);
}

}  // namespace blocks
