/*
 * Implements the operator-interface blocks built on TInterf. Each one maps its extra field numbers
 * to members and to static description tables, and defers everything else to TInterf, whose Serve
 * turns a pending entry into Edited and sets the receipt bit. The button, real, integer and string
 * inputs refuse a write to field 5 while Ilock is set, except at access level 4. The button, real
 * and integer inputs also clear fbOnlySU and set fbComplex. The dynamic menu builds its item list
 * once and resolves the chosen item on each entry; the string menu copies its items and lock word
 * from references on every scan.
 */
#include "blocks/control/interf_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "blocks/control/ref_guard.h"
#include "blocks/control/table_agr.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// This is the flag EfficientLink removes, the same bit the TInterf constructor sets.
constexpr uint8_t kEfficientClear = fbOnlySU;

// Access kinds.
constexpr uint8_t akEditor = 1, akTuning = 5, akDirCmd = 7, akDirSU = 8, akSavedDir = 9, akSetpoint = 10,
                  akComputed = 12, akStatus = 14, akAlarm = 17;

TFieldInfoFull gBtnEdVal{"EdVal", "Была нажата кнопка", 5, akDirCmd, dtBoolean};
TFieldInfoFull gChs{"Chs", "Индекс выбранной строки", 5, akSetpoint, dtWord};
TFieldInfoFull gMenuDin[3] = {
    {"Items", "Пункты меню", 6, akStatus, dtString},
    {"ItemsPrj", "Проектируемые пункты меню", 7, akTuning, dtString},
    {"SelectedItem", "Выбранный пункт меню", 8, akComputed, dtString},
};
TRefInfo gMenuDinTable{1, "TableAgr", "Ссылка на табличный агрегат", catAggregate, 256, 0, nullptr};

TFieldInfoFull gInpFPCommand{"Command", "Ввод уставки", 1, akDirSU, dtInteger};
TFieldInfoFull gInpFP[7] = {
    {"EdVal", "Последнее введенное значение", 5, akSavedDir, dtReal},
    {"XBmin", "Минимум диапазона", 6, akTuning, dtReal},
    {"XBmax", "Максимум диапазона", 7, akTuning, dtReal},
    {"XBL", "Минимально допустимая граница", 8, akTuning, dtReal},
    {"XBH", "Максимально допустимая граница", 9, akTuning, dtReal},
    {"XAL", "Выход за нижнюю границу", 10, akAlarm, dtBoolean},
    {"XAH", "Выход за верхнюю границу", 11, akAlarm, dtBoolean},
};
TFieldInfoFull gInpInt[8] = {
    {"EdVal", "Последнее введенное значение", 5, akSavedDir, dtSmallint},
    {"XBmin", "Минимум диапазона", 6, akTuning, dtSmallint},
    {"XBmax", "Максимум диапазона", 7, akTuning, dtSmallint},
    {"XBL", "Минимально допустимая граница", 8, akTuning, dtSmallint},
    {"XBH", "Максимально допустимая граница", 9, akTuning, dtSmallint},
    {"XDI", "Допустимое динамическое отклонение от последнего введенного значения", 10, akTuning, dtSmallint},
    {"XAL", "Выход за нижнюю границу", 11, akAlarm, dtBoolean},
    {"XAH", "Выход за верхнюю границу", 12, akAlarm, dtBoolean},
};
TFieldInfoFull gInpStrEdVal{"EdVal", "Последнее введенное значение", 5, akSetpoint, dtString};
TFieldInfoFull gStrMenu[2] = {
    {"Items", "Строка со списком пунктов меню", 6, akTuning, dtString},
    {"Permit", "Слово блокировок пунктов меню", 7, akStatus, dtInteger},
};
TRefInfo gStrMenuRefs[2] = {
    {15, "Items", "Ссылка на строку со списком пунктов меню", 0, 0, 0, nullptr},
    {15, "Permit", "Ссылка на слово блокировок пунктов меню", 0, 0, 0, nullptr},
};

// A member that runs on the lower level too: the efficient link instead of the middle level only.
void EfficientLink(TFB* fb) { fb->Flags = uint16_t((fb->Flags & ~kEfficientClear) | fbComplex); }

// An entry made while the primitive is hidden is not taken, though the write reports success.
bool RefusedWhileLocked(int i, uint8_t ilock) {
  // Only field 5, the entry value, is guarded, and access level 4 bypasses the lock. A true result
  // makes SetFieldValue return without writing anything.
  return i == 5 && ilock && AccessLevel.load(std::memory_order_relaxed) != 4;
}

// Clamps a 32-bit value into int16 range; for example, 40000 becomes 32767 and -40000 becomes
// -32768.
int16_t SaturateSmall(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

std::string_view MenuItem(std::string_view list, int k) {
  std::string_view item, rest = list;
  // Each pass peels one item off rest, and the loop stops after k items or when rest runs out, so
  // item keeps the last one read. For list "A/B/C": k = 2 takes A, then B, and returns B; k = 5
  // returns C; "A//B" with k = 2 returns an empty item.
  for (int j = 1; j <= k && !rest.empty(); ++j) {
    const size_t slash = rest.find('/');
    // With no further slash, the remainder is the final item and rest becomes empty, ending the
    // loop.
    if (slash == std::string_view::npos) {
      item = rest;
      rest = {};
    } else {
      item = rest.substr(0, slash);
      rest = rest.substr(slash + 1);
    }
  }
  return item;
}

// --- button ---

TFBBtn::TFBBtn(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kBtnSub;
  NFields = 5;
  EfficientLink(this);
}

void* TFBBtn::FieldByIndex(int i) { return i == 5 ? &EdVal : TInterf::FieldByIndex(i); }

TFieldInfoFull* TFBBtn::FieldInfoByIndex(int i) { return i == 5 ? &gBtnEdVal : TInterf::FieldInfoByIndex(i); }

void TFBBtn::UnpackCommand(int i) {
  // Unlike TInterf, fields other than 1 never raise an event here.
  if (i != 1) return;
  // EdVal holds the press only during this call. Pending comes from bit 0 of Command, and then
  // Command and EdVal are both reset, so the field reads 0 between presses.
  EdVal = Command & 1;
  Pending = EdVal && !Ilock;
  if (Pending) Flags |= fbCommandsChanged;
  Command = 0;
  EdVal = 0;
}

std::string TFBBtn::FieldValueText(int i, const void* value) {
  if (i == 1 && value) {
    const int32_t c = *static_cast<const int32_t*>(value);
    // Command value 1 and command value 0 each get their own label; any other value gets empty
    // text.
    return c == 1 ? "Нажата" : c == 0 ? "Отжата" : "";
  }
  return TInterf::FieldValueText(i, value);
}

void TFBBtn::SetFieldValue(int i, const void* value) {
  if (RefusedWhileLocked(i, Ilock)) return;
  TInterf::SetFieldValue(i, value);
}

// --- static menu ---

TFBMenuSt::TFBMenuSt(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kMenuStSub;
  NFields = 5;
}

void* TFBMenuSt::FieldByIndex(int i) { return i == 5 ? &Chs : TInterf::FieldByIndex(i); }

TFieldInfoFull* TFBMenuSt::FieldInfoByIndex(int i) { return i == 5 ? &gChs : TInterf::FieldInfoByIndex(i); }

void TFBMenuSt::Initialize() {
  TInterf::Initialize();
  // The selection is reset to 0 on every initialization.
  Chs = 0;
}

// --- dynamic menu ---

TFBMenuDin::TFBMenuDin(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kMenuDinSub;
  NFields = 8;
}

TFBMenuDin::~TFBMenuDin() {
  // The three string handles belong to the block and are released here.
  StrClear(Items);
  StrClear(ItemsPrj);
  StrClear(SelectedItem);
}

void* TFBMenuDin::FieldByIndex(int i) {
  switch (i) {
    case 5: return &Chs;
    case 6: return &Items;
    case 7: return &ItemsPrj;
    case 8: return &SelectedItem;
    default: return TInterf::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBMenuDin::FieldInfoByIndex(int i) {
  if (i == 5) return &gChs;
  if (i >= 6 && i <= 8) return &gMenuDin[i - 6];
  return TInterf::FieldInfoByIndex(i);
}

TRefInfo* TFBMenuDin::RefInfoByIndex(int r) { return r == 3 ? &gMenuDinTable : TInterf::RefInfoByIndex(r); }

void TFBMenuDin::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  TInterf::InitRefsPtr(dev);
  Table = nullptr;
  // A reference to nothing, or to something that is not an aggregate, leaves Table null.
  auto* agr = dynamic_cast<TAgr*>(dev->GetFBByRef(Ref(3)));
  // An ordinary aggregate is as no table at all.
  if (agr && agr->IsTableAgr()) Table = dynamic_cast<TTableAgr*>(agr);
}

void TFBMenuDin::Serve() {
  // Ready must be read before TInterf::Serve, which sets it; otherwise the one-time list fill
  // below would never run.
  const bool first = !Ready;
  TInterf::Serve();
  if (first) {
    // The list is built once: from the table's row names converted to code page 1251, or otherwise
    // from the designed ItemsPrj.
    if (Table)
      StrSet(Items, vante::Utf8ToCp1251(Table->RowNames()));
    else
      StrAssign(Items, ItemsPrj);
    StrSet(SelectedItem, MenuItem(StrView(Items), Chs));
  }
  // Edited is set only on the scan where an entry was taken. The selected text is recomputed, and
  // the table's current row follows Chs.
  if (Edited) {
    StrSet(SelectedItem, MenuItem(StrView(Items), Chs));
    if (Table) Table->iRow = Chs;
  }
}

void TFBMenuDin::CheckSettings(std::string& text) {
  TInterf::CheckSettings(text);
  const std::string_view items = StrView(ItemsPrj);
  const char* finding = nullptr;
  // With no table, designed items are required. Otherwise, designed items must not contain an
  // empty item such as the one in "A//B". Any finding is appended to TInterf's SelfBit message.
  if (!Table && items.empty())
    finding = "Необходимо запроектировать пункты меню либо задать ссылку на табличный агрегат.";
  else if (items.find("//") != std::string_view::npos)
    finding = "Заданы пустые пункты меню.";
  if (finding) text = JoinLines(text, DescribeFB(this) + ": " + finding);
}

// --- real input ---

TFBInpFP::TFBInpFP(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kInpFPSub;
  NFields = 11;
  EfficientLink(this);
  // LastSeen starts equal to EdVal so that Serve does not recheck bounds without a change.
  LastSeen = EdVal;
}

void* TFBInpFP::FieldByIndex(int i) {
  switch (i) {
    case 5: return &EdVal;
    case 6: return &XBmin;
    case 7: return &XBmax;
    case 8: return &XBL;
    case 9: return &XBH;
    case 10: return &XAL;
    case 11: return &XAH;
    default: return TInterf::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBInpFP::FieldInfoByIndex(int i) {
  if (i == 1) return &gInpFPCommand;
  if (i >= 5 && i <= 11) return &gInpFP[i - 5];
  return TInterf::FieldInfoByIndex(i);
}

void TFBInpFP::CheckBounds() {
  // The comparisons are strict, so a value equal to a limit raises neither alarm. For example, XBL
  // 0, XBH 100 and EdVal 100 give XAL 0 and XAH 0.
  XAL = XBL > EdVal;
  XAH = EdVal > XBH;
}

void TFBInpFP::UnpackCommand(int i) {
  TInterf::UnpackCommand(i);
  CheckBounds();
}

void TFBInpFP::Initialize() {
  TInterf::Initialize();
  // LastSeen is taken before the clamp below, so a clamped EdVal differs from it and the next
  // Serve recomputes the alarms.
  LastSeen = EdVal;
  // The display range is widened to one tenth of the allowed span beyond a limit it fails to
  // cover. For example, XBL 10, XBH 50 and XBmin 20 give a tenth of 4, so XBmin becomes 6.
  const float tenth = std::fabs((XBH - XBL) / 10.0f);
  if (XBmin > XBL) XBmin = XBL - tenth;
  if (XBmax < XBH) XBmax = XBH + tenth;
  // Up to the low limit first, then down to the high one.
  if (EdVal < XBL) EdVal = XBL;
  if (EdVal > XBH) EdVal = XBH;
}

void TFBInpFP::Serve() {
  TInterf::Serve();
  if (EdVal != LastSeen) {
    LastSeen = EdVal;
    CheckBounds();
  }
}

uint8_t TFBInpFP::FieldStatus(int i) {
  // Alarm fields 10 and 11 report status 4 when set and 1 when clear.
  if (i == 10 || i == 11) return *static_cast<const uint8_t*>(FieldByIndex(i)) ? 4 : 1;
  return TInterf::FieldStatus(i);
}

void TFBInpFP::CommandNames(int variant, std::string& text) {
  switch (variant) {
    case 0: text = "Установка значения;"; break;
    case 1: text.clear(); break;
    // Only variants 0 and 1 exist; any other variant fails an assertion.
    default: vante::AssertFailed(("InpFP: вариант " + std::to_string(variant)).c_str(), "InpFP", 170);
  }
}

void TFBInpFP::InitFieldState(int i) {
  TInterf::InitFieldState(i);
  // FieldStates is indexed from 0, so field i sits at i - 1; fields 6 and 7 get SendUp.
  if (i == 6 || i == 7) FieldStates[size_t(i - 1)].SendUp = 1;
}

void TFBInpFP::SetFieldValue(int i, const void* value) {
  if (RefusedWhileLocked(i, Ilock)) return;
  TInterf::SetFieldValue(i, value);
}

// --- integer input ---

TFBInpInt::TFBInpInt(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kInpIntSub;
  NFields = 12;
  EfficientLink(this);
}

void* TFBInpInt::FieldByIndex(int i) {
  switch (i) {
    case 5: return &EdVal;
    case 6: return &XBmin;
    case 7: return &XBmax;
    case 8: return &XBL;
    case 9: return &XBH;
    case 10: return &XDI;
    case 11: return &XAL;
    case 12: return &XAH;
    default: return TInterf::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBInpInt::FieldInfoByIndex(int i) {
  if (i >= 5 && i <= 12) return &gInpInt[i - 5];
  return TInterf::FieldInfoByIndex(i);
}

void TFBInpInt::UnpackCommand(int i) {
  // The lower level sends its alarm bits with the command.
  XAL = (Command >> 1) & 1;
  XAH = (Command >> 2) & 1;
  TInterf::UnpackCommand(i);
}

void TFBInpInt::Initialize() {
  TInterf::Initialize();
  // The widened limits stop at the smallint range: a range error here would stop every start.
  const int32_t tenth = std::abs((int32_t(XBH) - int32_t(XBL)) / 10);
  if (XBL < XBmin) XBmin = SaturateSmall(int32_t(XBL) - tenth);
  if (XBH > XBmax) XBmax = SaturateSmall(int32_t(XBH) + tenth);
  if (EdVal < XBL) EdVal = XBL;
  if (EdVal > XBH) EdVal = XBH;
  // SendUp is set here only for field states that already exist.
  for (int f : {6, 7})
    if (size_t(f) <= FieldStates.size()) FieldStates[size_t(f - 1)].SendUp = 1;
}

void TFBInpInt::SetFieldValue(int i, const void* value) {
  if (RefusedWhileLocked(i, Ilock)) return;
  TInterf::SetFieldValue(i, value);
}

// --- string input ---

TFBInpStr::TFBInpStr(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kInpStrSub;
  NFields = 5;
}

TFBInpStr::~TFBInpStr() { StrClear(EdVal); }

void* TFBInpStr::FieldByIndex(int i) { return i == 5 ? &EdVal : TInterf::FieldByIndex(i); }

TFieldInfoFull* TFBInpStr::FieldInfoByIndex(int i) {
  return i == 5 ? &gInpStrEdVal : TInterf::FieldInfoByIndex(i);
}

void TFBInpStr::SetFieldValue(int i, const void* value) {
  if (RefusedWhileLocked(i, Ilock)) return;
  TInterf::SetFieldValue(i, value);
}

// --- string menu ---

TFBStrMenu::TFBStrMenu(uint8_t agr, uint16_t pos) : TInterf(agr, pos) {
  SubType = kStrMenuSub;
  NFields = 7;
}

TFBStrMenu::~TFBStrMenu() { StrClear(Items); }

void* TFBStrMenu::FieldByIndex(int i) {
  switch (i) {
    case 5: return &Chs;
    case 6: return &Items;
    case 7: return &Permit;
    default: return TInterf::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBStrMenu::FieldInfoByIndex(int i) {
  if (i == 5) return &gChs;
  if (i == 6 || i == 7) return &gStrMenu[i - 6];
  return TInterf::FieldInfoByIndex(i);
}

TRefInfo* TFBStrMenu::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gStrMenuRefs[r - 1] : nullptr; }

// TInterf's references are not resolved here, so InpQuits and ILock stay null: entries set no
// receipt bit, and Ilock reads 0 after the first Serve.
void TFBStrMenu::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  ItemsRef = static_cast<const uint32_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtString}));
  PermitRef = TypedRefFieldAddr(this, dev, Ref(2), {dtBoolean, dtByte, dtWord, dtSmallint, dtInteger});
  // PermitType records which of the accepted types the reference has, so that Serve reads the
  // right width.
  PermitType = PermitRef ? RefFieldType(dev, Ref(2)) : 0;
}

void TFBStrMenu::Initialize() { Chs = 0; }

void TFBStrMenu::Serve() {
  TInterf::Serve();
  // Items is copied from the referenced string on every scan, so the list follows its source.
  if (ItemsRef) StrAssign(Items, *ItemsRef);
  // Without a reference, Permit keeps its initial value of 0x7FFFFFFF.
  if (PermitRef) {
    switch (PermitType) {
      case dtBoolean:
      case dtByte: Permit = *static_cast<const uint8_t*>(PermitRef); break;
      case dtWord: Permit = *static_cast<const uint16_t*>(PermitRef); break;
      case dtSmallint: Permit = *static_cast<const int16_t*>(PermitRef); break;
      // A Boolean or byte is zero-extended and a smallint sign-extended (so -1 stays -1); a word
      // of 65535 stays 65535. An integer field is copied as four raw bytes.
      default: std::memcpy(&Permit, PermitRef, 4); break;
    }
  }
}

}  // namespace blocks
