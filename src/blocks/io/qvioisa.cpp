/*
 * Implements the ISA board dispatchers declared in qvioisa.h, which hold settings and answer the
 * editor's questions while the lower level's run time does the actual exchange. Each dispatcher
 * exposes its settings by field index: 14 is the base address, and subclasses add 15 to 18 by
 * raising NFields and answering FieldByIndex and FieldInfoByIndex in pairs. Points come from a
 * caller's creation callback through Make, which sets a point's unit, type and properties and then
 * its channel references from BoardChannels. CheckSettings appends its messages to the given text
 * with JoinLines. Most boards use the shared CheckBoards; the AI16-5A has its own rules for its
 * multiplexers.
 */
#include "blocks/io/qvioisa.h"

#include <algorithm>
#include <cstdio>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"

namespace blocks {

using namespace kolt;

namespace {

// Descriptors for the index-addressed fields. gPetType and gAclType describe the same field 15
// (Size), and FieldInfoByIndex picks one by SubType.
TFieldInfoFull gBaseAddr{"BaseAddr", "Базовый адрес портов ввода-вывода", 14, 1, dtWord};
TFieldInfoFull gPetType{"PetType", "Тип платы", 15, 3, dtWord};
TFieldInfoFull gAclType{"AclType", "Тип платы", 15, 3, dtWord};
TFieldInfoFull gAntiFlood{"AntiFlood", "Уровень анти-дребезга", 15, 1, dtWord};
// Indexed by field index minus 15, so the order must match the cases 15-18 in
// TFBDispAI16::FieldByIndex.
TFieldInfoFull gAI16Fields[] = {
    {"Amp1", "Коэфициэнты усиления АЦП часть 1", 15, 3, dtWord},
    {"Amp2", "Коэфициэнты усиления АЦП часть 2", 16, 3, dtWord},
    {"AType", "Тип платы", 17, 3, dtWord},
    {"MuxDiff", "Дифференциальное подключение AIMUX", 18, 3, dtBoolean},
};

// Each value is both a Prop1 choice and the resulting channel count, because BoardChannels answers
// the Prop1 value itself: 16 for single-ended, 8 for differential.
constexpr uint16_t kSingleEnded = 16, kDifferential = 8;
constexpr int kAI16Units = 16;
// The row is chosen by AType parity and the column by a 2-bit gain code; for example, AType 1 with
// code 2 gives 100.
const int kGainRows[2][4] = {{1, 2, 4, 8}, {1, 10, 100, 1000}};

// Replaces the list's whole contents, so whatever a base fill put there is dropped.
void Items(TChoiceList& list, std::initializer_list<TChoice> items) {
  list.assign(items.begin(), items.end());
}

std::string Desc(const TFB* fb) { return DescribeFB(fb); }

std::string TypeName(const TFB* fb) { return FBTypeNameOf(fb); }

// Values run 1 to units*8 in unit order: unit 2, channel 3 gets value 11.
void Unit8Channels(TChoiceList& list, int units) {
  list.clear();
  for (int u = 1; u <= units; ++u)
    for (int c = 1; c <= 8; ++c) list.push_back({(u - 1) * 8 + c, FormatText("Unit %d Ch %d", u, c)});
}

// Only points of type TFBIOFlt are changed; other points keep their range. A negative lo is stored
// as its 16-bit pattern (-8192 becomes 0xE000), and IsWord carries the signedness.
void SetRange(TFBIOBoard* board, int32_t lo, int32_t hi, bool isUnsigned) {
  if (auto* a = dynamic_cast<TFBIOFlt*>(board)) {
    a->IsWord = isUnsigned ? 1 : 0;
    a->MinValue = uint16_t(lo);
    a->MaxValue = uint16_t(hi);
  }
}

bool IsDiscrete(const TFBIOBoard* b) { return b->SubType == ioDiscreteIn || b->SubType == ioDiscreteOut; }

// A number of thousandths with its trailing zeros and a trailing separator removed.
std::string Thousandths(int64_t v) {
  std::string s =
      FormatText("%lld.%03lld", static_cast<long long>(v / 1000), static_cast<long long>(v % 1000));
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// --- base ---

TFBISADisp::TFBISADisp(uint8_t agr, uint16_t pos, uint16_t subType, uint16_t baseAddr) : TFBIODisp(agr, pos) {
  // With NFields at 14, BaseAddr is the last field. fbOnlyNU is set here, and CheckPlacement
  // reports it if it has been cleared.
  SubType = subType;
  NFields = 14;
  BaseAddr = baseAddr;
  Flags |= fbOnlyNU;  // the lower level's run time serves the board
}

// Must stay in step with FieldInfoByIndex so that a field's value and its descriptor share one
// index.
void* TFBISADisp::FieldByIndex(int i) {
  if (i == 14) return &BaseAddr;
  return TFBIODisp::FieldByIndex(i);
}

TFieldInfoFull* TFBISADisp::FieldInfoByIndex(int i) {
  if (i == 14) return &gBaseAddr;
  return TFBIODisp::FieldInfoByIndex(i);
}

void TFBISADisp::Initialize() {
  TFBIODisp::Initialize();
  Ready = 1;
}

// Empty caption and list, with value 0, mean the dispatcher has no board property of its own.
void TFBISADisp::FillBoardProps(std::string& caption, TChoiceList& list, int32_t& value) {
  caption.clear();
  list.clear();
  value = 0;
}

// Always three hex digits after "$": 0x220 gives "$220".
std::string TFBISADisp::AddressText(uint16_t addr) { return FormatText("$%03X", unsigned(addr)); }

// The counter is 32-bit, so a range that ends near 0xFFFF still terminates instead of wrapping. If
// def is not on the grid, defIndex stays 0.
void TFBISADisp::Addresses(TChoiceList& list, int& defIndex, uint16_t from, uint16_t to, uint16_t step,
                           uint16_t def) {
  list.clear();
  defIndex = 0;
  for (uint32_t a = from; a <= to; a += step) {
    if (a == def) defIndex = int(list.size());
    list.push_back({int32_t(a), AddressText(uint16_t(a))});
  }
}

// Returns null if the callback makes no point. UnitNo, UnitType and the properties are set before
// BoardChannels is called because the counts depend on them. The reference count packs the
// channels in the low byte plus 256 times the first channel number: 16 channels with first 0 gives
// 16.
TFBIOBoard* TFBISADisp::Make(const TCreateBoard& create, uint16_t sub, uint8_t unit, uint8_t unitType,
                             uint16_t prop1, uint16_t prop2) {
  TFBIOBoard* p = create(sub, unit);
  if (!p) return nullptr;
  p->UnitNo = unit;
  p->UnitType = unitType;
  p->Prop1 = prop1;
  p->Prop2 = prop2;
  uint8_t first = p->FstChanNum;
  p->SetNRefs((BoardChannels(p) & 0xFF) + 256 * first);
  return p;
}

// The two checks are independent, so both messages can be added.
void TFBISADisp::CheckPlacement(std::string& text) {
  const std::string desc = Desc(this);
  if (!(Flags & fbOnlyNU))
    text = JoinLines(
        text,
        FormatText("%s может выполняться только на НУ. Установите ошибочно сброшенный флаг.", desc.c_str()));
  if (AllOnSU())
    text = JoinLines(
        text,
        FormatText("%s не может выполняться на СУ. Отключите режим \"Выполнять все на СУ\".", desc.c_str()));
}

// Testing SubType >= 32 first keeps the shift below 32 bits. Example: allowed 0x6 accepts only
// subtypes 1 and 2.
void TFBISADisp::CheckBoards(uint32_t allowed, int maxUnit, const std::string& board, std::string& text) {
  CheckPlacement(text);
  for (size_t i = 0; i < Boards.size(); ++i) {
    const TFBIOBoard* p = Boards[i];
    const std::string desc = Desc(p);
    if (p->SubType >= 32 || !((allowed >> p->SubType) & 1u))
      text = JoinLines(text, FormatText("%s для %s не может быть типа %s", desc.c_str(), board.c_str(),
                                        TypeName(p).c_str()));
    // Each pair is compared once (j > i), so three points sharing a unit give three messages.
    if (maxUnit > 0) {
      if (p->UnitNo < 1 || p->UnitNo > maxUnit)
        text = JoinLines(text, FormatText("У %s номер канала для %s должен быть от 1 до %d, а не %d",
                                          desc.c_str(), board.c_str(), maxUnit, int(p->UnitNo)));
      for (size_t j = i + 1; j < Boards.size(); ++j)
        if (Boards[j]->UnitNo == p->UnitNo)
          text = JoinLines(text,
                           FormatText("%s и %s для %s должны иметь разные номера устройств (сейчас оба %d).",
                                      desc.c_str(), Desc(Boards[j]).c_str(), board.c_str(), int(p->UnitNo)));
    } else if (p->UnitNo != 0) {
      // With maxUnit 0, every point must have unit 0, and duplicates are not checked.
      text =
          JoinLines(text, FormatText("Номер канала для %s в %s должен быть 0", board.c_str(), desc.c_str()));
    }
  }
}

// --- A-821 ---

TFBDispA821::TFBDispA821(uint8_t agr, uint16_t pos) : TFBISADisp(agr, pos, kDispA821Sub, 0x220) {}

void TFBDispA821::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  // 32 addresses, 0x200 to 0x3F0; the default 0x220 is index 2.
  Addresses(list, defIndex, 0x200, 0x3F0, 0x10, 0x220);
}

void TFBDispA821::CreateDefaultBoards(const TCreateBoard& create) {
  // Four points, all at unit 0. The analogue input gets type 1 and single-ended mode, which gives
  // it 16 channels.
  Make(create, ioDiscreteIn, 0);
  Make(create, ioDiscreteOut, 0);
  Make(create, ioAnalogIn, 0, 1, kSingleEnded, 0);
  Make(create, ioAnalogOut, 0);
}

void TFBDispA821::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  // Type choices exist only for analogue inputs; a null board is answered as if it were one.
  if (!board || board->SubType == ioAnalogIn) Items(list, {{1, "A821L"}, {2, "A821H"}});
}

void TFBDispA821::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  // The base fill runs first and is overwritten only for an analogue input.
  TFBIODisp::FillProp1List(caption, def, board, list);
  if (!board || board->SubType != ioAnalogIn) return;
  caption = "Тип входов";
  def = kSingleEnded;
  Items(list, {{kSingleEnded, "Однопроводной"}, {kDifferential, "Диференциальный"}});
}

void TFBDispA821::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp2List(caption, def, board, list);
  if (!board || board->SubType != ioAnalogIn) return;
  caption = "Диапазон измерений";
  // UnitType 2 (A821H) gets its own set of ranges; every other type gets the second list.
  if (board->UnitType == 2)
    Items(list, {{0, "-5-+5V"}, {1, "-0.5-+0.5V"}, {2, "-50-+50mV"}, {3, "-5-+5mV"}});
  else
    Items(list, {{0, "-5-+5V"}, {1, "-2.5-+2.5V"}, {2, "-1.25-+1.25V"}, {3, "-625-+625mV"}});
}

void TFBDispA821::InitBoard(TFBIOBoard* board) {
  // Both analogue directions use the unsigned range 0-4095.
  if (board->SubType == ioAnalogIn || board->SubType == ioAnalogOut) SetRange(board, 0, 4095, true);
}

int TFBDispA821::BoardChannels(TFBIOBoard* board) {
  // Every A821 point must have unit 0; any other unit gets no channels.
  if (!board || board->UnitNo != 0) return 0;
  switch (board->SubType) {
    case ioDiscreteIn:
    case ioDiscreteOut: return 16;
    // Any Prop1 other than kDifferential counts as single-ended, giving 16 channels.
    case ioAnalogIn: return board->Prop1 == kDifferential ? kDifferential : kSingleEnded;
    case ioAnalogOut: return 1;
    default: return 0;  // the design check reports the type
  }
}

void TFBDispA821::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // 0x1E allows subtypes 1-4, and maxUnit 0 forces unit 0.
  CheckBoards(0x1E, 0, "A821", text);
}

// --- discrete boards in groups of three ---

TFBDispDIOGroups::TFBDispDIOGroups(uint8_t agr, uint16_t pos, uint16_t subType, uint16_t baseAddr,
                                   uint16_t size)
    : TFBISADisp(agr, pos, subType, baseAddr), Size(size) {
  // Raised to 15 so that Size becomes visible as field 15.
  NFields = 15;
}

void* TFBDispDIOGroups::FieldByIndex(int i) {
  if (i == 15) return &Size;
  return TFBISADisp::FieldByIndex(i);
}

TFieldInfoFull* TFBDispDIOGroups::FieldInfoByIndex(int i) {
  if (i == 15) return SubType == kDisp7122Sub ? &gAclType : &gPetType;
  return TFBISADisp::FieldInfoByIndex(i);
}

// Ports alternate in runs of three. With Size 2 there are six points: units 1-3 output and 4-6
// input.
void TFBDispDIOGroups::CreateDefaultBoards(const TCreateBoard& create) {
  // Groups of three ports: outputs, inputs, outputs, ...
  for (int unit = 1; unit <= MaxUnit(); ++unit)
    Make(create, ((unit - 1) / 3) % 2 == 0 ? ioDiscreteOut : ioDiscreteIn, uint8_t(unit));
}

// Analogue points, and units outside 1 to 3*Size, get no channels.
int TFBDispDIOGroups::BoardChannels(TFBIOBoard* board) {
  // Every port of the board, up to 3 × its size, has eight channels.
  return board && IsDiscrete(board) && board->UnitNo >= 1 && board->UnitNo <= MaxUnit() ? 8 : 0;
}

TFBDispP48D::TFBDispP48D(uint8_t agr, uint16_t pos) : TFBDispDIOGroups(agr, pos, kDispP48DSub, 0x300, 2) {}

void TFBDispP48D::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  // 512 addresses from 0x000 to 0x3FE; the default 0x300 is index 384.
  Addresses(list, defIndex, 0x000, 0x3FE, 2, 0x300);
}

void TFBDispP48D::FillBoardProps(std::string& caption, TChoiceList& list, int32_t& value) {
  caption = "Тип платы";
  Items(list, {{1, "PET-24DIO"},
               {2, "PET-48DIO"},
               {3, "PET-72DIO"},
               {4, "PET-96DIO"},
               {5, "PET-120DIO"},
               {6, "PET-144DIO"}});
  // The list values 1-6 match Size directly, so Size is the selected value.
  value = Size;
}

void TFBDispP48D::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // The board name comes from Size: Size 2 gives "PET-48DIO".
  CheckBoards(0x6, MaxUnit(), FormatText("PET-%dDIO", 24 * int(Size)), text);
}

TFBDisp7122::TFBDisp7122(uint8_t agr, uint16_t pos) : TFBDispDIOGroups(agr, pos, kDisp7122Sub, 0x2C0, 6) {}

void TFBDisp7122::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  // 128 addresses, 0x200 to 0x3FC in steps of 4; the default 0x2C0 is index 48.
  Addresses(list, defIndex, 0x200, 0x3FC, 4, 0x2C0);
}

void TFBDisp7122::FillBoardProps(std::string& caption, TChoiceList& list, int32_t& value) {
  caption = "Тип платы";
  Items(list, {{1, "ACL-7124 24DIO"},
               {2, "ACL-712x 48 DIO"},
               {3, "ACL-712x 72 DIO"},
               {4, "ACL-7122 96 DIO"},
               {5, "ACL-712x 120 DIO"},
               {6, "ACL-7122 144 DIO"}});
  value = Size;
}

void TFBDisp7122::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // The board name is looked up from the same list the editor shows; if Size is outside 1-6, the
  // name stays empty.
  TChoiceList list;
  std::string caption;
  int32_t value = 0;
  FillBoardProps(caption, list, value);
  std::string board;
  for (const TChoice& c : list)
    if (c.Value == Size) board = c.Text;
  CheckBoards(0x6, MaxUnit(), board, text);
  // Alignment depends on Size; the guard on the next line keeps the index in bounds. With Size 4,
  // 0x2C0 passes and 0x2C4 fails the multiple-of-16 test.
  static const uint16_t kAlign[6] = {4, 8, 16, 16, 32, 32};
  if (Size >= 1 && Size <= 6 && BaseAddr % kAlign[Size - 1] != 0)
    text = JoinLines(text, FormatText("Базовый адрес для %s должен быть кратен $%x", Desc(this).c_str(),
                                      unsigned(kAlign[Size - 1])));
}

// --- DO32-5 ---

TFBDispDO32::TFBDispDO32(uint8_t agr, uint16_t pos) : TFBISADisp(agr, pos, kDispDO32Sub, 0x110) {}

void TFBDispDO32::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  // 64 addresses; the default 0x110 is index 17.
  Addresses(list, defIndex, 0x000, 0x3F0, 0x10, 0x110);
}

void TFBDispDO32::CreateDefaultBoards(const TCreateBoard& create) {
  for (uint8_t unit = 1; unit <= 4; ++unit) Make(create, ioDiscreteOut, unit);
}

int TFBDispDO32::BoardChannels(TFBIOBoard* board) {
  return board && board->SubType == ioDiscreteOut && board->UnitNo >= 1 && board->UnitNo <= 4 ? 8 : 0;
}

void TFBDispDO32::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // 0x4 allows subtype 2 alone, at units 1-4.
  CheckBoards(0x4, 4, "DO32-5", text);
}

// --- DI32-5 D00 ---

TFBDispDI32::TFBDispDI32(uint8_t agr, uint16_t pos) : TFBISADisp(agr, pos, kDispDI32Sub, 0x110) {}

void TFBDispDI32::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  Addresses(list, defIndex, 0x000, 0x3F0, 0x10, 0x110);
}

void TFBDispDI32::CreateDefaultBoards(const TCreateBoard& create) {
  for (uint8_t unit = 1; unit <= 4; ++unit) Make(create, ioDiscreteIn, unit);
  // Prop1 10 and Prop2 24 match the defaults that FillProp1List and FillProp2List offer for an
  // analogue input.
  Make(create, ioAnalogIn, 5, 1, 10, 24);
}

void TFBDispDI32::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  // 32 choices: units 1-4, each with channels 1-8.
  if (!board || board->SubType == ioAnalogIn) Unit8Channels(list, 4);
}

void TFBDispDI32::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp1List(caption, def, board, list);
  if (!board) return;
  if (board->SubType == ioDiscreteIn) {
    caption = "Время антидребезга";
    // def is left as the base fill set it.
    Items(list, {{0, "40 нс"}, {1, "400 нс"}, {2, "4.5 мс"}, {3, "140 мс"}});
  } else if (board->SubType == ioAnalogIn) {
    caption = "Длительность измерения";
    def = 10;
    Items(list, {{0, "1 период"},
                 {10, "10 периодов"},
                 {25, "25 периодов"},
                 {50, "50 периодов"},
                 {100, "100 периодов"},
                 {150, "150 периодов"},
                 {200, "200 периодов"},
                 {255, "255 периодов"}});
  }
}

void TFBDispDI32::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp2List(caption, def, board, list);
  if (!board || board->SubType != ioAnalogIn) return;
  caption = "Единица измерения";
  def = 24;
  // The entries are appended after whatever the base fill left. Text is 25/(n+1): n 24 gives "
  // 1.00" and n 1 gives "12.50".
  for (int n = 1; n <= 255; ++n) list.push_back({n, FormatText("%5.2f Мгц", 25.0 / (n + 1))});
}

void TFBDispDI32::InitBoard(TFBIOBoard* board) {
  // Unsigned range 0-65535.
  if (board->SubType == ioAnalogIn) SetRange(board, 0, 65535, true);
}

int TFBDispDI32::BoardChannels(TFBIOBoard* board) {
  if (!board) return 0;
  if (board->SubType == ioDiscreteIn && board->UnitNo >= 1 && board->UnitNo <= 4) return 8;
  if (board->SubType == ioAnalogIn && board->UnitNo == 5) return 1;
  return 0;
}

void TFBDispDI32::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // 0xA allows subtypes 1 and 3 at units 1-5; the loop below also pins the analogue input to unit
  // 5.
  CheckBoards(0xA, 5, "DI32-5 D00", text);
  for (const TFBIOBoard* p : Boards)
    if (p->SubType == ioAnalogIn && p->UnitNo != 5)
      text = JoinLines(text, FormatText("Номер устройства %s для DI32-5 D00 должен быть 5", Desc(p).c_str()));
}

// --- UNIO96-1 ---

TFBDispU96::TFBDispU96(uint8_t agr, uint16_t pos) : TFBISADisp(agr, pos, kDispU96Sub, 0x110) { NFields = 15; }

void* TFBDispU96::FieldByIndex(int i) {
  // Pairs with FieldInfoByIndex: field 15 is AntiFlood and its descriptor is gAntiFlood.
  if (i == 15) return &AntiFlood;
  return TFBISADisp::FieldByIndex(i);
}

TFieldInfoFull* TFBDispU96::FieldInfoByIndex(int i) {
  if (i == 15) return &gAntiFlood;
  return TFBISADisp::FieldInfoByIndex(i);
}

void TFBDispU96::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  Addresses(list, defIndex, 0x000, 0x3F0, 0x10, 0x110);
}

void TFBDispU96::FillBoardProps(std::string& caption, TChoiceList& list, int32_t& value) {
  caption = "Время анти-дребезга";
  Items(list, {{0, "40 нс"}, {1, "320 нс"}, {2, "2 мс"}, {3, "60 мс"}});
  // The list values 0-3 are stored directly in AntiFlood.
  value = AntiFlood;
}

void TFBDispU96::CreateDefaultBoards(const TCreateBoard& create) {
  // Units 1-6 are outputs, 7-12 inputs, and unit 13 a single analogue point of type 1.
  for (uint8_t unit = 1; unit <= 6; ++unit) Make(create, ioDiscreteOut, unit);
  for (uint8_t unit = 7; unit <= 12; ++unit) Make(create, ioDiscreteIn, unit);
  Make(create, ioAnalogIn, 13, 1);
}

void TFBDispU96::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  // 96 choices: units 1-12 with eight channels each.
  if (!board || board->SubType == ioAnalogIn) Unit8Channels(list, 12);
}

void TFBDispU96::InitBoard(TFBIOBoard* board) {
  // Unsigned range 0-32767.
  if (board->SubType == ioAnalogIn) SetRange(board, 0, 32767, true);
}

int TFBDispU96::BoardChannels(TFBIOBoard* board) {
  if (!board) return 0;
  if (IsDiscrete(board) && board->UnitNo >= 1 && board->UnitNo <= 12) return 8;
  if (board->SubType == ioAnalogIn && board->UnitNo == 13) return 1;
  return 0;
}

void TFBDispU96::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // 0xE allows subtypes 1-3 at units 1-13; the loop then requires the analogue point to be at 13.
  CheckBoards(0xE, 13, "UNIO96-1", text);
  for (const TFBIOBoard* p : Boards)
    if (p->SubType == ioAnalogIn && p->UnitNo != 13)
      text = JoinLines(text, FormatText("Номер устройства %s для UNIO96-1 должен быть 13", Desc(p).c_str()));
}

// --- AI16-5A ---

namespace {

// The two tests split analogue inputs by UnitType: 0 and 1 are the board's own input, 2 and above
// are multiplexers.
bool IsMux(const TFBIOBoard* p) { return p->SubType == ioAnalogIn && p->UnitType >= 2; }
bool IsOwnInput(const TFBIOBoard* p) { return p->SubType == ioAnalogIn && p->UnitType <= 1; }

}  // namespace

TFBDispAI16::TFBDispAI16(uint8_t agr, uint16_t pos) : TFBISADisp(agr, pos, kDispAI16Sub, 0x150) {
  // Exposes fields 15-18: Amp1, Amp2, AType and MuxDiff.
  NFields = 18;
}

void* TFBDispAI16::FieldByIndex(int i) {
  switch (i) {
    case 15: return &Amp1;
    case 16: return &Amp2;
    case 17: return &AType;
    case 18: return &MuxDiff;
    default: return TFBISADisp::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBDispAI16::FieldInfoByIndex(int i) {
  // Maps fields 15-18 onto gAI16Fields[0..3].
  if (i >= 15 && i <= 18) return &gAI16Fields[i - 15];
  return TFBISADisp::FieldInfoByIndex(i);
}

void TFBDispAI16::Initialize() {
  TFBISADisp::Initialize();
  // Unpacking after the base initialization makes Gains match Amp1 and Amp2 as they stand then.
  UnpackGains();
}

void TFBDispAI16::UnpackGains() {
  // Channel c (from 0) holds its code in bits 2c and 2c+1 of the joined word. Example: Amp1 0x0006
  // gives channel 1 code 2 and channel 2 code 1.
  const uint32_t w = uint32_t(Amp1) | uint32_t(Amp2) << 16;
  for (int c = 0; c < kAI16Units; ++c) Gains[c] = uint8_t((w >> (2 * c)) & 3u);
}

void TFBDispAI16::PackGains() {
  uint32_t w = 0;
  // Each code is masked to two bits, so values above 3 lose their high bits.
  for (int c = 0; c < kAI16Units; ++c) w |= uint32_t(Gains[c] & 3u) << (2 * c);
  Amp1 = uint16_t(w);
  Amp2 = uint16_t(w >> 16);
}

std::string TFBDispAI16::MuxRange(int muxType, int item, int code) const {
  const int g = kGainRows[AType % 2][code & 3];
  const int f = muxType == 3 ? kGainRows[0][item & 3] : muxType == 4 ? kGainRows[1][item & 3] : 1;
  // Traced: AType 0, code 3 (g 8), muxType 3 with item 3 (f 8) gives 10000000/64 = 156250, which
  // becomes "156.25mV".
  const int64_t h = 10000000 / (int64_t(f) * g);  // microvolts
  // Example: AType 1, code 3 (g 1000), muxType 4 with item 2 (f 100) gives 100, which becomes
  // "100mkV".
  if (h < 1000) return std::to_string(h) + "mkV";
  if (h < 1000000) return Thousandths(h) + "mV";
  // Rounds microvolts to the nearest millivolt, then prints the millivolts as volts. With f and g
  // both 1, 10000000 becomes 10000 and prints "10V".
  return Thousandths((h + 500) / 1000) + "V";
}

void TFBDispAI16::FillBaseAddresses(TChoiceList& list, int& defIndex) {
  // 64 addresses; the default 0x150 is index 21.
  Addresses(list, defIndex, 0x000, 0x3F0, 0x10, 0x150);
}

void TFBDispAI16::FillBoardProps(std::string& caption, TChoiceList& list, int32_t& value) {
  caption = "Тип платы";
  Items(list, {{0, "AI16-5A-1"}, {1, "AI16-5A-2"}, {2, "AI16-5A-3"}, {3, "AI16-5A-4"}});
  value = AType;
}

void TFBDispAI16::CreateDefaultBoards(const TCreateBoard& create) {
  // The board's own input at unit 0 (16 channels), the analogue output, and one type-3 multiplexer
  // on channel 1 with 32 channels.
  Make(create, ioAnalogIn, 0, 1, kSingleEnded);
  Make(create, ioAnalogOut, 0);
  Make(create, ioAnalogIn, 1, 3, 32);
}

void TFBDispAI16::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  if (!board || board->SubType == ioAnalogIn)
    Items(list, {{1, "AI16-5A"}, {2, "AIMUX-32C-1"}, {3, "AIMUX-32C-2"}, {4, "AIMUX-32C-3"}});
}

void TFBDispAI16::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp1List(caption, def, board, list);
  if (!board || board->SubType != ioAnalogIn) return;
  if (IsMux(board)) {
    // A multiplexer gets no list, only a default: 16 when MuxDiff is set, otherwise 32. Caption
    // and list stay as the base fill left them.
    def = MuxDiff ? 16 : 32;
    return;
  }
  caption = "Тип входов";
  def = kSingleEnded;
  Items(list, {{kSingleEnded, "Однопроводной"}, {kDifferential, "Диференциальный"}});
}

void TFBDispAI16::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp2List(caption, def, board, list);
  if (!board || board->SubType != ioAnalogIn) return;
  if (!IsMux(board)) {
    caption = "Усреднение выборок";
    Items(list,
          {{0, "Без усреднения"}, {1, "2 выборки"}, {2, "4 выборки"}, {3, "8 выборок"}, {4, "16 выборок"}});
    return;
  }
  // Gain codes exist only for board channels 1-16. Unpacking first makes the list follow the
  // current Amp1 and Amp2.
  if (board->UnitNo < 1 || board->UnitNo > kAI16Units) return;
  UnpackGains();
  caption = "Диапазон измерений";
  for (int i = 0; i < 4; ++i) {
    const std::string r = MuxRange(board->UnitType, i, Gains[board->UnitNo - 1]);
    list.push_back({i, "-" + r + "  -  +" + r});
  }
}

void TFBDispAI16::InitBoard(TFBIOBoard* board) {
  if (board->SubType == ioAnalogIn) SetRange(board, -8192, 8191, false);
  if (board->SubType == ioAnalogOut) SetRange(board, 0, 4095, true);
}

int TFBDispAI16::BoardChannels(TFBIOBoard* board) {
  if (!board) return 0;
  // Any analogue input at unit 16 or below gets Prop1 channels, capped at 255: 16 or 8 for the own
  // input, 32 or 16 for a multiplexer.
  if (board->SubType == ioAnalogIn && board->UnitNo <= kAI16Units) return std::min<int>(board->Prop1, 255);
  // The output points must be at unit 0.
  if (board->UnitNo != 0) return 0;
  if (board->SubType == ioAnalogOut) return 2;
  if (board->SubType == ioDiscreteOut) return 8;
  return 0;
}

// A null board is answered true.
bool TFBDispAI16::HasUnitNumbers(TFBIOBoard* board) { return !board || board->SubType == ioAnalogIn; }

std::string TFBDispAI16::ChannelName(TFBIOBoard* board, int k) {
  // A channel of the board's own input that a multiplexer takes over has no name of its own.
  if (board && IsOwnInput(board) && board->UnitNo == 0 && k >= 1 && k <= kAI16Units)
    for (const TFBIOBoard* p : Boards)
      if (IsMux(p) && p->UnitNo == k) return {};
  return TFBIODisp::ChannelName(board, k);
}

void TFBDispAI16::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // CheckBoards is not used, so placement is checked here directly.
  CheckPlacement(text);
  bool muxes = false;
  const TFBIOBoard* own = nullptr;
  bool discreteOut = false;
  // The first pass gathers flags; own is the first own-input point found at unit 0.
  for (const TFBIOBoard* p : Boards) {
    if (IsMux(p)) muxes = true;
    if (!own && IsOwnInput(p) && p->UnitNo == 0) own = p;
    if (p->SubType == ioDiscreteOut) discreteOut = true;
  }
  if (muxes) {
    if (!own)
      text = JoinLines(text, "Один из ФБ АЦП для AI16-5A должен иметь номер 0");
    else if (own->Prop1 != kSingleEnded)
      text = JoinLines(
          text, FormatText("При наличии AIMUX для AI16-5A у %s должен быть установлен однопроводной (а "
                           "не дифференциальный) режим",
                           Desc(own).c_str()));
    if (discreteOut)
      text = JoinLines(text, "При наличии AIMUX нельзя иметь ФБ дискретного вывода для AI16-5A");
  }
  for (size_t i = 0; i < Boards.size(); ++i) {
    const TFBIOBoard* p = Boards[i];
    const std::string desc = Desc(p);
    // Subtypes are accepted only if they fall numerically between ioDiscreteOut and ioAnalogOut.
    if (p->SubType < ioDiscreteOut || p->SubType > ioAnalogOut)
      text = JoinLines(text,
                       FormatText("%s для AI16-5A не может быть типа %s", desc.c_str(), TypeName(p).c_str()));
    if ((p->SubType == ioDiscreteOut || p->SubType == ioAnalogOut) && p->UnitNo != 0)
      text = JoinLines(text, FormatText("Номер канала для AI16-5A в %s должен быть 0", desc.c_str()));
    if (IsOwnInput(p)) {
      if (p->UnitNo != 0)
        text = JoinLines(text, FormatText("У %s номер канала для AI16-5A должен быть от 0, а не %d",
                                          desc.c_str(), int(p->UnitNo)));
      // Applies to every own-input point, not only the one picked as own above.
      if (muxes && p->Prop1 != kSingleEnded)
        text =
            JoinLines(text, FormatText("%s для подключения дочерних AIMUX к AI16-5A должна быть настроена на "
                                       "однопроводное, а не на дифференциальное подключение.",
                                       desc.c_str()));
    }
    if (IsMux(p) && (p->UnitNo < 1 || p->UnitNo > kAI16Units))
      text = JoinLines(text, FormatText("У %s номер канала для AIMUX-32C должен быть от 1 до %d, а не %d",
                                        desc.c_str(), kAI16Units, int(p->UnitNo)));
    // Duplicate nonzero units are errors. At unit 0, points may coexist if their subtypes differ,
    // so the own input, the analogue output and the discrete output can all share unit 0.
    for (size_t j = i + 1; j < Boards.size(); ++j) {
      const TFBIOBoard* q = Boards[j];
      if (q->UnitNo != p->UnitNo) continue;
      if (p->UnitNo != 0)
        text = JoinLines(
            text, FormatText("%s и %s для AI16-5A должны иметь разные номера устройств (сейчас оба %d).",
                             desc.c_str(), Desc(q).c_str(), int(p->UnitNo)));
      else if (q->SubType == p->SubType)
        text = JoinLines(text, FormatText("%s и %s для AI16-5A должны иметь разные типы ФБ (сейчас оба %s).",
                                          desc.c_str(), Desc(q).c_str(), TypeName(p).c_str()));
    }
  }
}

}  // namespace blocks
