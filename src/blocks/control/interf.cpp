/*
 * Implements TInterf's field and reference tables and its scan logic. A write to Command passes
 * SetFieldValue only while Ilock is clear. UnpackCommand turns an accepted command into Pending
 * and sets fbCommandsChanged. The next Serve consumes Pending, raises Edited for that one scan,
 * ORs SelfBit into the word InpQuits points at, and then refreshes Ilock from the ILock reference.
 * InitRefsPtr resolves both references before Serve can use them; if a reference is absent, no
 * receipt bit is written, or Ilock reads as clear. CheckSettings requires SelfBit to hold exactly
 * one set bit.
 */
#include "blocks/control/interf.h"

#include <bit>

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// "Cобытие" begins with a Latin C: the system's own text.
TFieldInfoFull gInterfFields[] = {
    {},
    {"Command", "Команда", 1, 8, dtInteger},
    {"Edited", "Cобытие ввода данных", 2, 12, dtBoolean},
    {"Ilock", "Признак блокировки ввода, делает примитив невидимым", 3, 14, dtBoolean},
    {"SelfBit", "Бит-идентификатор события ввода", 4, 2, dtInteger},
};

// Slot 0 is empty, so RefInfoByIndex can index this table directly by reference number 1 or 2.
TRefInfo gInterfRefs[] = {
    {},
    {15, "InpQuits", "Ссылка на квитанцию о событиях ввода", 0, 0, 5, nullptr},
    {6, "ILock", "Признак блокировки ввода", 0, 0, 0, nullptr},
};

}  // namespace

TInterf::TInterf(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catOperatorUi;
  SubType = kInterfSub;
  NFields = kInterfFieldCount;
  Flags |= fbOnlySU;
}

void* TInterf::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Edited;
    case 3: return &Ilock;
    case 4: return &SelfBit;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TInterf::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kInterfFieldCount) return &gInterfFields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TInterf::RefInfoByIndex(int r) { return r >= 1 && r <= 2 ? &gInterfRefs[r] : nullptr; }

void TInterf::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // The receipt word is written through: only a 32-bit integer field may take it.
  InpQuits = static_cast<uint32_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtInteger}));
  ILock = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(2)));
}

void TInterf::UnpackCommand(int i) {
  if (i == 1) {
    // Only bit 0 of the written command counts, and only while unlocked. Command is zeroed so the
    // same write is not taken twice. For example, Command = 3 with Ilock = 0 gives Pending = 1.
    Pending = !Ilock && (Command & 1);
    Command = 0;
  } else {
    // Any other field unpacked as a command raises an event whenever the block is not locked.
    Pending = !Ilock;
  }
  if (Pending) Flags |= fbCommandsChanged;
}

void TInterf::Initialize() {
  TFBCmd::Initialize();
  Pending = 0;
}

void TInterf::Serve() {
  // On the first scan, a command unpacked before the block was ready is dropped rather than
  // reported.
  if (!Ready) {
    Pending = 0;
    Ready = 1;
  }
  const bool su = Flags & fbOnlySU, nu = Flags & fbOnlyNU;
  // Exactly one of fbOnlySU and fbOnlyNU must be set, or the assertion fires on every scan.
  ZUL_ASSERT_MSG(su != nu, "Интерфейсные ФБ пока могут работать ТОЛЬКО на НУ или ТОЛЬКО на СУ");
  TDevice* dev = MyDevice();
  if (!(dev && dev->RunsOnSU()) && nu) {
    // The lower level runs the block; the middle level only mirrors the receipt, once per entry, so
    // that a receipt its owner cleared stays clear.
    if (!Ilock && Pending) {
      if (InpQuits) *InpQuits |= uint32_t(SelfBit);
      Pending = 0;
    }
    return;
  }
  if (!Ilock && Pending) {
    Pending = 0;
    Edited = 1;
    if (InpQuits) *InpQuits |= uint32_t(SelfBit);
  } else {
    Pending = 0;
    Edited = 0;
  }
  // Ilock is refreshed last, so a pending entry is judged against the previous scan's interlock.
  // Ilock starts at 1, so entries are refused until the first Serve. With no ILock reference, the
  // block stays unlocked from then on.
  Ilock = ILock ? *ILock != 0 : 0;
}

void TInterf::CheckSettings(std::string& text) {
  text.clear();
  // Exactly one set bit yields empty text. Zero bits, or several bits (for example 6), produce a
  // two-line message naming the block.
  const int bits = std::popcount(uint32_t(SelfBit));
  if (bits == 1) return;
  TProject* prj = CurrentProject();
  const std::string name = prj ? prj->GetFullFBName(this, false) : DescribeFB(this);
  text = name + "\r\n" +
         (bits == 0 ? "Не установлено значение бита идентификации" : "Неверное значение бита идентификации") +
         "\r\n";
}

void TInterf::SetFieldValue(int i, const void* value) {
  if (i == 1 && Ilock) return;  // refused quietly: the entry is hidden while locked
  TFBCmd::SetFieldValue(i, value);
}

}  // namespace blocks
