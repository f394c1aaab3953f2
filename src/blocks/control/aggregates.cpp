/*
 * Provides three aggregate blocks and the architecture block of a controller without a lower
 * level. The technological aggregate exposes fields 3-7 through pointers set by InitRefsPtr. They
 * point at a main ULU's cells when reference 1 names one, otherwise at Boolean fields of
 * references 3-5 and a group-mode block's Mode, falling back to its own cells. Commands and menu
 * masks then pass between it and the main ULU. The basket counts its slow input/output boards on
 * each scan. The architecture block holds back local output until the device is ready and
 * OutputDelay extra aggregate passes have run.
 */
#include "blocks/control/aggregates.h"

#include <algorithm>

#include "blocks/control/group_mode.h"
#include "blocks/control/ref_guard.h"
#include "blocks/control/ulu.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed directly by field number: entries 0-2 are empty and FieldInfoByIndex uses 3-7.
TFieldInfoFull gUluAgrFields[8] = {
    {},
    {},
    {},
    {"ADir", "Директива программы в авторежиме", 3, 8, dtBoolean},
    {"Dir", "Текущая директива", 4, 14, dtBoolean},
    {"SSF", "Состояние", 5, 14, dtBoolean},
    {"GS", "Идет переключение", 6, 14, dtBoolean},
    {"Mode", "Текущий режим работы", 7, 14, dtByte},
};
// Entry 0 is empty, so reference r is entry r.
TRefInfo gUluAgrRefs[6] = {
    {},
    {1, "MasterUlu", "Главное УЛУ", catGroup, 2, 0, nullptr},
    {1, "GroupMode", "IL OR - сумматор состояний ФБ", catCalculator, kGroupModeSub, 0, nullptr},
    {6, "Dir", "Текущая директива", 0, 0, 0, nullptr},
    {6, "SSF", "Состояние", 0, 0, 0, nullptr},
    {6, "GS", "Идет переключение", 0, 0, 0, nullptr},
};

TFieldInfoFull gIOAgrFields[2] = {
    {"SlowServs", "Количество не работающих УСО", 3, 17, dtByte},
    {"IsHalfDown", "Половина УСО не работает", 4, 17, dtBoolean},
};

TFieldInfoFull gArchField{"OutputDelay", "Задержка локального вывода при запуске в сканах", 1, 5, dtWord};

// False only at access level 4; CheckSettings rebinds references only then.
bool ProjectRunning() { return AccessLevel.load(std::memory_order_relaxed) != 4; }

}  // namespace

// --- technological aggregate ---

TUluAgr::TUluAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) {
  SubType = kUluAgrSub;
  NFields = 7;
  // Until InitRefsPtr runs, every field points at a cell of this block.
  ADir = &OwnADir;
  Dir = &OwnDir;
  SSF = &OwnSSF;
  GS = &OwnGS;
  Mode = &OwnMode;
}

void* TUluAgr::FieldByIndex(int i) {
  switch (i) {
    case 3: return ADir;
    case 4: return Dir;
    case 5: return SSF;
    case 6: return GS;
    case 7: return Mode;
    default: return TAgr::FieldByIndex(i);
  }
}

TFieldInfoFull* TUluAgr::FieldInfoByIndex(int i) {
  if (i >= 3 && i <= 7) return &gUluAgrFields[i];
  return TAgr::FieldInfoByIndex(i);
}

TRefInfo* TUluAgr::RefInfoByIndex(int r) { return r >= 1 && r <= 5 ? &gUluAgrRefs[r] : nullptr; }

void TUluAgr::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Reference 1 counts only when it names a whole block that is a TUlu.
  MainUlu = RefField(Ref(1)) == 0 ? dynamic_cast<TUlu*>(static_cast<TFB*>(dev->ResolveRef(Ref(1)))) : nullptr;
  // With a main ULU all five fields alias its cells, so reads and writes go straight to it and
  // references 2-5 are ignored.
  if (MainUlu) {
    ADir = &MainUlu->ADir;
    Dir = &MainUlu->Dir;
    SSF = &MainUlu->SSF;
    GS = &MainUlu->GS;
    Mode = &MainUlu->Mode;
    return;
  }
  ADir = &OwnADir;
  // Own cells are reset so that values from an earlier binding do not remain; Mode defaults to
  // Auto.
  OwnDir = OwnSSF = OwnGS = 0;
  OwnMode = UluMode::Auto;
  auto boolRef = [&](int r, uint8_t& own) {
    // A reference that is absent or not Boolean leaves the field on its own cell.
    auto* p = static_cast<uint8_t*>(TypedRefFieldAddr(this, dev, Ref(r), {dtBoolean}));
    return p ? p : &own;
  };
  Dir = boolRef(3, OwnDir);
  SSF = boolRef(4, OwnSSF);
  GS = boolRef(5, OwnGS);
  auto* group = RefField(Ref(2)) == 0 ? dynamic_cast<TGroupMode*>(dev->GetFBByRef(Ref(2))) : nullptr;
  Mode = group ? &group->Mode : &OwnMode;
}

void TUluAgr::UnpackCommand(int) {
  if (!MainUlu) return;
  // The command is unpacked in the ULU as its field 1; without a main ULU it is ignored.
  MainUlu->Command = Command;
  MainUlu->UnpackCommand(1);
}

void TUluAgr::Serve() {
  TAgr::Serve();
  if (!MainUlu) return;
  // Copied back after the base Serve, so the aggregate shows the ULU's command and menus as of
  // this scan.
  Command = MainUlu->Command;
  MenuMask = MainUlu->MenuMask;
  SureMenuMask = MainUlu->SureMenuMask;
}

void TUluAgr::CommandNames(int variant, std::string& text) {
  if (MainUlu)
    MainUlu->CommandNames(variant, text);
  else
    text.clear();
}

std::string TUluAgr::FieldValueText(int i, const void* value) {
  if (value && i >= 3 && i <= 7) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    if (i <= 5) return v == 0 ? "Выкл." : v == 1 ? "Вкл." : "";
    if (i == 6) return v == 0 ? "Нет" : v == 1 ? "Да" : "";
    // Mode texts cover codes 0 up to UluMode::Auto; other codes show blank.
    return v <= UluMode::Auto ? kUluModeTexts[v] : "";
  }
  return TAgr::FieldValueText(i, value);
}

void TUluAgr::CheckSettings(std::string& text) {
  text.clear();
  TDevice* dev = MyDevice();
  if (!dev) return;
  if (!ProjectRunning()) InitRefsPtr(dev);
  // Valid settings have exactly one of the two: a main ULU, or any of references 2-5 resolving to
  // a group-mode block or a Boolean field. Both or neither give the message.
  bool others =
      dynamic_cast<TGroupMode*>(RefField(Ref(2)) == 0 ? dev->GetFBByRef(Ref(2)) : nullptr) != nullptr;
  for (int r = 3; r <= 5; ++r)
    others = others || TypedRefFieldAddr(this, dev, Ref(r), {dtBoolean}) != nullptr;
  if ((MainUlu && others) || (!MainUlu && !others))
    text = FormatText("В %s должна быть назначена либо сcылка на УЛУ, либо все остальные ссылки.",
                      DescribeFB(this).c_str());
}

// --- basket ---

TIOAgr::TIOAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) {
  SubType = kIOAgrSub;
  NFields = 4;
}

void* TIOAgr::FieldByIndex(int i) {
  switch (i) {
    case 3: return &SlowServs;
    case 4: return &IsHalfDown;
    default: return TAgr::FieldByIndex(i);
  }
}

TFieldInfoFull* TIOAgr::FieldInfoByIndex(int i) {
  if (i == 3 || i == 4) return &gIOAgrFields[i - 3];
  return TAgr::FieldInfoByIndex(i);
}

void TIOAgr::InitRefsPtr(TDevice* dev) {
  TAgr::InitRefsPtr(dev);
  Device = dev;
}

void TIOAgr::Serve() {
  TAgr::Serve();
  int boards = 0, slow = 0;
  // Boards are counted only while the device may drive its outputs; otherwise both fields fall to
  // 0.
  if (Device && Device->CanLocalOutput) {
    for (int p = 1; p <= Count(); ++p) {
      TFB* fb = FBAt(p);
      if (!fb || fb->BaseType != catIoBoard) continue;
      ++boards;
      if (auto* board = dynamic_cast<TFBIOBoard*>(fb); board && board->AL_SlowServ) ++slow;
    }
  }
  // Capped at 255 to fit the byte field.
  SlowServs = uint8_t(std::min(slow, 255));
  // Set when more than half the boards are slow: 3 of 4 sets it (3 > 2), 2 of 4 does not.
  IsHalfDown = SlowServs > 0 && SlowServs > boards / 2;
}

// --- designed aggregate ---

TDesignAgr::TDesignAgr(uint8_t agr, uint16_t pos) : TAgr(agr, pos) { SubType = kDesignAgrSub; }

std::string TDesignAgr::FieldValueText(int i, const void* value) {
  if (i == 3) return {};
  return TAgr::FieldValueText(i, value);
}

void TDesignAgr::CheckSettings(std::string& text) {
  text.clear();
  if (!ProjectRunning())
    if (TDevice* dev = MyDevice()) InitRefsPtr(dev);
}

// --- architecture without a lower level ---

TArchNoLow::TArchNoLow(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catArchitecture;
  SubType = kArchNoLowSub;
  NFields = 1;
  Flags |= fbOnlySU;
}

void* TArchNoLow::FieldByIndex(int i) { return i == 1 ? &OutputDelay : TFB::FieldByIndex(i); }

TFieldInfoFull* TArchNoLow::FieldInfoByIndex(int i) {
  return i == 1 ? &gArchField : TFB::FieldInfoByIndex(i);
}

void TArchNoLow::Initialize() {
  // Output stays blocked from start until PreServe sees the device ready.
  if (Device) Device->CanLocalOutput = 0;
}

void TArchNoLow::PreServe() {
  if (!Device) return;
  Device->IsMaster = 1;
  // The extra aggregate passes run once per change to ready, since CanLocalOutput then follows
  // Ready. If Ready falls, output is blocked again and the passes repeat at the next change.
  if (Device->Ready && !Device->CanLocalOutput)
    for (int k = 0; k < OutputDelay; ++k) Device->ServeAggregates();
  Device->CanLocalOutput = Device->Ready;
}

}  // namespace blocks
