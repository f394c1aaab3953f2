/*
 * Describes the point settings of three rack dispatchers whose points sit in numbered slots:
 * discrete boards taken from a table of rows, an analogue-output board and an analogue-input
 * board. Each dispatcher fills the editor's choice lists for a point and derives the point's
 * channel count from its slot, type and properties. It also checks all its points after the base
 * class's own checks, appending one message per fault to the text it is given. A discrete board
 * wider than 16 channels is served by two points, one per channel group, told apart by Prop1.
 */
#include "blocks/io/qvio8000.h"

#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"

namespace blocks {

using namespace kolt;

namespace {

// Rows are addressed 1-based by a point's UnitType, and Kind is matched against a point's SubType.
// A board name may appear in two rows of different kinds. The Second flag sets the default group
// of a board of 16 channels or fewer.
const T8000Rec kRows[k8000Rows] = {
    {"<None>", 1, 0, false}, {"<None>", 2, 0, false}, {"8040", 1, 32, false}, {"8041", 2, 32, false},
    {"8042", 1, 16, false},  {"8042", 2, 16, true},   {"8051", 1, 16, false}, {"8052", 1, 8, false},
    {"8053", 1, 16, false},  {"8054", 2, 8, false},   {"8055", 1, 8, false},  {"8055", 2, 8, true},
    {"8056", 2, 16, false},  {"8057", 2, 16, false},  {"8058", 1, 8, false},  {"8060", 2, 6, false},
    {"8063", 1, 4, false},   {"8063", 2, 4, true},    {"8064", 2, 8, false},  {"8065", 2, 8, false},
    {"8066", 2, 8, false},   {"8068", 2, 8, false},   {"8069", 2, 8, false},
};

constexpr int kGroupSize = 16;

bool IsDiscrete(const TFBIOBoard* b) { return b->SubType == ioDiscreteIn || b->SubType == ioDiscreteOut; }

std::string BoardName(const TFBIOBoard* b) {
  const T8000Rec* r = Board8000(b->UnitType);
  return r ? r->Name : "";
}

std::string SlotMessage(const TFBIOBoard* b) {
  return FormatText("В %s не настроен номер слота (0-7)", DescribeFB(b).c_str());
}

std::string DuplicateMessage(const TFBIOBoard* b) {
  return FormatText("В %s указан неверный (дубликатный) номер слота (%d). Проверьте все УСО для этого слота",
                    DescribeFB(b).c_str(), int(b->UnitNo));
}

// The analogue rack boards: one point per slot, of one kind.
void CheckAnalogRack(const TFBIODisp* d, uint16_t kind, const char* board, const char* points,
                     std::string& text) {
  // Indexed by slot: the first point found for a slot holds it, and each later one is reported as
  // a duplicate. The slot range check comes before the lookup, so the index always stays within
  // the array.
  const TFBIOBoard* slots[kRackSlots] = {};
  for (TFBIOBoard* b : d->Boards) {
    if (b->SubType != kind) {
      text = JoinLines(text, FormatText("%s неверного типа. Диспетчер %s обсуживает только УСО %s",
                                        DescribeFB(b).c_str(), board, points));
    } else if (b->UnitNo >= kRackSlots) {
      text = JoinLines(text, SlotMessage(b));
    } else if (slots[b->UnitNo]) {
      text = JoinLines(text, DuplicateMessage(b));
    } else {
      slots[b->UnitNo] = b;
    }
  }
}

void Choices(TChoiceList& list, std::initializer_list<const char*> items) {
  list.clear();
  // Choice values count from 0 in list order.
  int32_t v = 0;
  for (const char* t : items) list.push_back({v++, t});
}

// The point's channel count and, on a board split in groups, its first channel number.
int GroupChannels(const TFBIOBoard* board, uint8_t& first) {
  // Zero for a missing point, a slot out of range, a point that is not discrete or an unknown row.
  if (!board || board->UnitNo >= kRackSlots || !IsDiscrete(board)) return 0;
  const T8000Rec* r = Board8000(board->UnitType);
  if (!r) return 0;
  // Up to 16 channels the board is one point, and first is left as the caller passed it. Wider,
  // Prop1 picks the group: for a 32-channel row, Prop1 0 gives first 0 and count 16, and Prop1 1
  // gives first 16 and count 32-16 = 16.
  if (r->Channels <= kGroupSize) return r->Channels;
  const bool second = board->Prop1 != 0;
  first = second ? kGroupSize : 0;
  return second ? r->Channels - kGroupSize : kGroupSize;
}

}  // namespace

const T8000Rec* Board8000(int row) { return row >= 1 && row <= k8000Rows ? &kRows[row - 1] : nullptr; }

// --- discrete boards ---

TFBDisp8000::TFBDisp8000(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kDisp8000Sub; }

// With no point every row is offered; otherwise only the rows of the point's kind. Each choice
// carries its row number, so the chosen value is the UnitType.
void TFBDisp8000::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  for (int row = 1; row <= k8000Rows; ++row)
    if (!board || kRows[row - 1].Kind == board->SubType) list.push_back({row, kRows[row - 1].Name});
}

void TFBDisp8000::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp1List(caption, def, board, list);
  const T8000Rec* r = board ? Board8000(board->UnitType) : nullptr;
  if (!r) return;
  // The group is choosable only on a board wider than one group. The second label ends at the
  // row's channel count, as 17-32 for 32 channels.
  if (r->Channels > kGroupSize) {
    caption = "Каналы";
    list = {{0, "1-16"}, {1, FormatText("17-%d", int(r->Channels))}};
  } else {
    def = r->Second ? 1 : 0;
  }
}

int TFBDisp8000::BoardChannels(TFBIOBoard* board) {
  // first starts from the stored value so that a single-group board keeps it; it is written back
  // only when the point has channels.
  uint8_t first = board ? board->FstChanNum : 0;
  const int count = GroupChannels(board, first);
  if (count > 0) board->FstChanNum = first;
  return count;
}

bool TFBDisp8000::HasPollPause(TFBIOBoard* board) {
  // True with no point, otherwise only for a discrete-input point in group 0.
  return !board || (board->SubType == ioDiscreteIn && board->Prop1 == 0);
}

void TFBDisp8000::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // One entry per slot and channel group.
  const TFBIOBoard* table[kRackSlots][2] = {};
  for (TFBIOBoard* b : Boards) {
    const std::string desc = DescribeFB(b);
    if (!IsDiscrete(b)) {
      text = JoinLines(
          text, FormatText("%s неверного типа. Диспетчер 80xx DIO обсуживает только логический ввод-вывод",
                           desc.c_str()));
    } else if (b->UnitNo >= kRackSlots) {
      text = JoinLines(text, SlotMessage(b));
    } else if (uint8_t first = 0; GroupChannels(b, first) == 0) {
      text = JoinLines(text, FormatText("В %s не настроен тип платы", desc.c_str()));
    } else if (b->Prop1 > 1) {
      text = JoinLines(text, FormatText("В %s указан неверный номер группы каналов.", desc.c_str()));
    } else if (table[b->UnitNo][b->Prop1]) {
      text = JoinLines(text, DuplicateMessage(b));
    } else {
      table[b->UnitNo][b->Prop1] = b;
    }
  }
  for (int slot = 0; slot < kRackSlots; ++slot) {
    const TFBIOBoard* g0 = table[slot][0];
    const TFBIOBoard* g1 = table[slot][1];
    // Board names are compared rather than rows, so the two groups of one slot may come from rows
    // of different kinds that share a name. A group-1 point needs a group-0 point in its slot,
    // while group 0 alone passes.
    if (g0 && g1 && BoardName(g0) != BoardName(g1))
      text = JoinLines(text,
                       FormatText("В %s указан неверный номер слота (%d) или тип платы (%s). Проверьте все "
                                  "УСО для этого слота",
                                  DescribeFB(g1).c_str(), slot, BoardName(g1).c_str()));
    else if (g1 && !g0)
      text = JoinLines(
          text, FormatText("Для слота %d (%s) не найдено одно из УСО. Проверьте все УСО для этого слота",
                           slot, BoardName(g1).c_str()));
  }
}

// --- analogue output board ---

TFBDisp8024::TFBDisp8024(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kDisp8024Sub; }

void TFBDisp8024::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard*, TChoiceList& list) {
  caption = "Выход";
  def = 0;
  Choices(list, {"Напряжение", "Ток"});
}

int TFBDisp8024::BoardChannels(TFBIOBoard* board) {
  // Four channels for an analogue-output point in a valid slot, none otherwise.
  return board && board->SubType == ioAnalogOut && board->UnitNo < kRackSlots ? 4 : 0;
}

void TFBDisp8024::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  CheckAnalogRack(this, ioAnalogOut, "8024", "ЦАП", text);
}

// --- analogue input board ---

TFBDisp8017::TFBDisp8017(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kDisp8017Sub; }

void TFBDisp8017::FillTypeList(TChoiceList& list, TFBIOBoard*) { Choices(list, {"8017H", "8017HS"}); }

void TFBDisp8017::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard*, TChoiceList& list) {
  caption = "Диапазон";
  def = 0;
  Choices(list, {"+/-10.0  V", "+/- 5.0  V", "+/- 2.5  V", "+/- 1.25 V", "+/- 20.0 mA"});
}

void TFBDisp8017::InitBoard(TFBIOBoard* board) {
  if (auto* a = dynamic_cast<TFBIOFlt*>(board)) {
    a->IsWord = 0;
    // The range -8192 to 8191 is kept in unsigned fields, the minimum as the 16-bit pattern of the
    // signed value. Points that are not TFBIOFlt are left unchanged.
    a->MinValue = uint16_t(int16_t(-8192));
    a->MaxValue = 8191;
  }
}

int TFBDisp8017::BoardChannels(TFBIOBoard* board) {
  if (!board || board->SubType != ioAnalogIn || board->UnitNo >= kRackSlots) return 0;
  // UnitType 1 gives 16 channels, any other value gives 8.
  return board->UnitType == 1 ? 16 : 8;
}

void TFBDisp8017::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  CheckAnalogRack(this, ioAnalogIn, "8017", "АЦП", text);
}

}  // namespace blocks
