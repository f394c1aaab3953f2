/*
 * Implements what I/O boards and dispatchers share: field tables and addresses, channel fields
 * numbered down from 255, channel names split from a comma list, type data in the project stream,
 * and alarm bookkeeping. A board's alarm setters change its own flag and counter and, when it has
 * a dispatcher, that dispatcher's count of boards in the state and its total. The dispatcher's
 * counts therefore stay consistent only if every change goes through these setters. A board joins
 * a dispatcher in InitRefsPtr, leaves it on re-init or destruction, and is cut loose when the
 * dispatcher goes.
 */
#include "kolt/io/qvfbio.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/project/device.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

// Entry 0 is empty so that field numbers index the table directly; each entry's number equals its
// index.
TFieldInfoFull gBoardFields[kIOBoardFields + 1] = {
    {},
    {"UnitType", "Тип УСО", 1, 3, dtByte},
    {"UnitNo", "Номер УСО", 2, 5, dtByte},
    {"Prop1", "Первое свойство УСО", 3, 3, dtWord},
    {"Prop2", "Второе свойство УСО", 4, 3, dtWord},
    {"Speed", "Скорость порта", 5, 3, dtInteger},
    {"Channels", "Количество каналов", 6, 13, dtByte},
    {"MinNoServe", "Пауза между опросами", 7, 5, dtInteger},
    {"MaxNoServe", "Максимальное время между опросами", 8, 5, dtInteger},
    {"MaxTimeout", "Время ожидания ответа УСО", 9, 5, dtInteger},
    {"WathcDogTime", "Время между оповещениями WatchDog", 10, 5, dtInteger},
    {"MaxWatchDog", "Время срабатывания WatchDog на УСО", 11, 5, dtInteger},
    {"Al_NoServ", "Нет опроса УСО", 12, 17, dtBoolean},
    {"Al_TimeOut", "Таймаут от УСО", 13, 17, dtBoolean},
    {"Al_WatchDog", "Мог сработать WatchDog в УСО", 14, 17, dtBoolean},
    {"Al_Error", "Ошибка в команде УСО", 15, 17, dtBoolean},
    {"Al_Checksum", "Ошибка контрольной суммы", 16, 17, dtBoolean},
    {"Al_NoData", "Нет данных (по разным причинам)", 17, 17, dtBoolean},
    {"AL_SlowServ", "Редкий опрос", 18, 17, dtBoolean},
    {"SeqErrors", "Количество последовательных отказов", 19, 17, dtWord},
    {"NNoServ", "Количество запаздываний опроса", 20, 17, dtWord},
    {"NTimeOut", "Количество таймаутов", 21, 17, dtWord},
    {"NWatchDog", "Количество возможных срабатываний WatchDоg", 22, 17, dtWord},
    {"NError", "Количество ошибок ввода-вывода", 23, 17, dtWord},
    {"NChecksum", "Количество ошибок контрольной суммы", 24, 17, dtWord},
    {"FstChanNum", "Сдвиг номеров каналов", 25, 4, dtByte},
    {"ChanNames", "Имена каналов (через запятую)", 26, 2, dtString},
};

TFieldInfoFull gDispFields[kIODispFields + 1] = {
    {},
    {"NoServs", "Количество УСО, опрос которых запаздывает", 1, 17, dtByte},
    {"TimeOuts", "Количество УСО с таймаутом", 2, 17, dtByte},
    {"WatchDogs", "Количество УСО с возможным срабатыванием WatchDоg", 3, 17, dtByte},
    {"Errors", "Количество УСО с ошибками ввода-вывода", 4, 17, dtByte},
    {"Checksums", "Количество УСО с ошибками контрольной суммы", 5, 17, dtByte},
    {"NoDatas", "Количество УСО с неверными данными", 6, 17, dtByte},
    {"SlowServs", "Количество УСО с медленным опросом", 7, 17, dtByte},
    {"Started", "Произошла первичная вычитка данных", 8, 14, dtBoolean},
    {"NNoServ", "Количество запаздываний опроса по всем УСО", 9, 17, dtWord},
    {"NTimeOut", "Количество таймаутов по всем УСО", 10, 17, dtWord},
    {"NWatchDog", "Количество возможных срабатываний WatchDоg по всем УСО", 11, 17, dtWord},
    {"NError", "Количество ошибок ввода-вывода по всем УСО", 12, 17, dtWord},
    {"NChecksum", "Количество ошибок контрольной суммы по всем УСО", 13, 17, dtWord},
};

// Counters stop at 0xFFFF instead of wrapping to 0.
uint16_t Inc(uint16_t v) { return v == 0xFFFF ? v : uint16_t(v + 1); }

// A dispatcher count one up or down; a board that joined with its alarm set never takes it below 0.
void Count(uint8_t& c, bool up) {
  if (up)
    c = uint8_t(c + 1);
  else if (c > 0)
    c = uint8_t(c - 1);
}

}  // namespace

// Field and channel map to each other as 256 - n, so field 255 is channel 1 and field 250 is
// channel 6. An n of 0 or less, or above 255, is refused.
uint8_t ChannelOfField(int n) {
  if (n <= 0 || n > 255) throw vante::ERangeError();
  return uint8_t(256 - n);
}

int ChannelFieldCount(const TFB* fb) {
  const auto* board = dynamic_cast<const TFBIOBoard*>(fb);
  return board ? board->Channels : 0;
}

// --- board ---

TFBIOBoard::TFBIOBoard(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catIoBoard;
  NFields = kIOBoardFields;
  Flags |= fbComplex;
}

// The fault is only reported, so the names and the channel count below are still cleared.
TFBIOBoard::~TFBIOBoard() {
  try {
    DetachFromDispatcher();
  } catch (const std::exception& e) {
    ReportDoneFault(e.what());
  }
  StrClear(ChanNames);
  Channels = 0;
}

void TFBIOBoard::DetachFromDispatcher() {
  if (TFBIODisp* d = Dispatcher) d->RemoveBoard(this);
}

void* TFBIOBoard::FieldByIndex(int i) {
  CheckFieldNo(i);
  ZUL_ASSERT_MSG(i != 0, "УСО: запрошено поле 0");
  switch (i) {
    case 1: return &UnitType;
    case 2: return &UnitNo;
    case 3: return &Prop1;
    case 4: return &Prop2;
    case 5: return &Speed;
    case 6: return &Channels;
    case 7: return &MinNoServe;
    case 8: return &MaxNoServe;
    case 9: return &MaxTimeout;
    case 10: return &WathcDogTime;
    case 11: return &MaxWatchDog;
    case 12: return &Al_NoServ;
    case 13: return &Al_TimeOut;
    case 14: return &Al_WatchDog;
    case 15: return &Al_Error;
    case 16: return &Al_Checksum;
    case 17: return &Al_NoData;
    case 18: return &AL_SlowServ;
    case 19: return &SeqErrors;
    case 20: return &NNoServ;
    case 21: return &NTimeOut;
    case 22: return &NWatchDog;
    case 23: return &NError;
    case 24: return &NChecksum;
    case 25: return &FstChanNum;
    case 26: return &ChanNames;
    default: break;
  }
  // Above the board's own fields, only the channel band goes to the concrete board's storage (with
  // 8 channels, fields 248 to 255). Any other number falls to the base block.
  if (IsChannelField(i)) return ChannelAddress(256 - i);
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TFBIOBoard::FieldInfoByIndex(int i) {
  CheckFieldNo(i);
  ZUL_ASSERT_MSG(i != 0, "УСО: запрошено поле 0");
  if (i <= kIOBoardFields) return &gBoardFields[i];
  // Channel fields have no descriptor; their name and type come from FieldName and FieldType.
  if (IsChannelField(i)) return nullptr;
  return TFB::FieldInfoByIndex(i);
}

int TFBIOBoard::FieldType(int i) {
  if (IsChannelField(i)) return ChannelType(256 - i);
  return TFB::FieldType(i);
}

std::string TFBIOBoard::FieldName(int i) {
  if (IsChannelField(i)) return ChannelName(256 - i);
  if (i > NFields) return {};
  return TFB::FieldName(i);
}

int TFBIOBoard::FieldByName(std::string_view name) {
  // Block fields take precedence over channel names. The first channel whose name matches yields
  // field 256 - k, and 0 means not found.
  if (const int i = TFB::FieldByName(name)) return i;
  for (int k = 1; k <= Channels; ++k)
    if (vante::SameText(ChannelName(k), name)) return 256 - k;
  return 0;
}

TChoiceList TFBIOBoard::ChoiceList(int field) {
  TChoiceList list;
  if (!Dispatcher) return list;
  std::string caption;
  int32_t def = 0;
  switch (field) {
    case 1: Dispatcher->FillTypeList(list, this); break;
    case 3: Dispatcher->FillProp1List(caption, def, this, list); break;
    case 4: Dispatcher->FillProp2List(caption, def, this, list); break;
    default: break;
  }
  return list;
}

std::string TFBIOBoard::FieldValueText(int i, const void* value) {
  // Field 1 is read as a byte and fields 3 and 4 as words, then shown as the dispatcher's choice
  // text. A value not in the list falls back to the base text.
  if ((i == 1 || i == 3 || i == 4) && value && Dispatcher) {
    const int32_t v = i == 1 ? *static_cast<const uint8_t*>(value) : *static_cast<const uint16_t*>(value);
    for (const TChoice& c : ChoiceList(i))
      if (c.Value == v) return c.Text;
  }
  return TFB::FieldValueText(i, value);
}

uint8_t TFBIOBoard::FieldStatus(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  const void* p = FieldByIndex(i);
  ZUL_ASSERT(p != nullptr);
  ZUL_ASSERT(AccessKindFlags(d->AccessKind) & akAlarms);
  // A set no-service alarm gives 5, any other set flag 4, a nonzero counter 2, and anything clear
  // 1.
  if (i == 12 && Al_NoServ) return 5;
  switch (d->DataType) {
    case dtBoolean: return *static_cast<const uint8_t*>(p) ? 4 : 1;
    case dtWord: return *static_cast<const uint16_t*>(p) ? 2 : 1;
    default: return 1;
  }
}

TRefInfo* TFBIOBoard::RefInfoByIndex(int r) {
  static TRefInfo disp{1, "Disp", "Диспетчер ввода-вывода", catIoDispatcher, 0, 3, nullptr};
  return r == 1 ? &disp : nullptr;
}

void TFBIOBoard::InitRefsPtr(TDevice* dev) {
  // Leaving first keeps the board in at most one dispatcher's list when references are resolved
  // again. A target that is not a dispatcher leaves the board without one.
  DetachFromDispatcher();
  TFB* target = dev ? dev->GetFBByRef(Ref(1)) : nullptr;
  if (auto* d = dynamic_cast<TFBIODisp*>(target)) d->AddBoard(this);
}

void TFBIOBoard::Initialize() {
  TFB::Initialize();
  if (Dispatcher) Dispatcher->InitBoard(this);
  ChannelNameList();
  // The dispatcher sets the board up first. Then the names are split again, the current channels
  // are committed as the handed-over image, and the alarms are cleared.
  CommitImage();
  ClearAlarms();
}

void TFBIOBoard::ClearAlarms() {
  Al_NoServ = Al_TimeOut = Al_WatchDog = Al_Error = Al_Checksum = Al_NoData = AL_SlowServ = 0;
  TimedOut = false;
  SeqErrors = NNoServ = NTimeOut = NWatchDog = NError = NChecksum = 0;
}

void TFBIOBoard::SetNRefs(int n) {
  // The low byte is the count and the high byte the shift. E.g. n = 0x0308 gives 8 channels whose
  // default names start at Prefix4.
  const int count = n & 0xFF;
  // The limit keeps channel fields above the board's own: with NFields 26, at most 229 channels,
  // in fields 27 to 255.
  if (count > 255 - NFields) {
    const std::string text = FormatText("В %s не может быть %d каналов: их поля заняли бы поля ФБ (полей %d)",
                                        DescribeFB(this).c_str(), count, int(NFields));
    vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
  }
  FstChanNum = uint8_t((n >> 8) & 0xFF);
  ResizeChannels(count);
  Channels = uint8_t(count);
}

const std::vector<std::string>& TFBIOBoard::ChannelNameList() {
  const std::string_view text = StrView(ChanNames);
  // The split list is cached by the exact ChanNames text and is rebuilt only when that text
  // changes.
  if (text == namesSource_) return names_;
  namesSource_ = std::string(text);
  names_.clear();
  std::string line;
  for (char c : text) {
    if (c == ',') {
      names_.push_back(vante::Cp1251ToUtf8(line));
      line.clear();
    } else {
      // Spaces become underscores, so "Pump 1" reads Pump_1. Two commas in a row give an empty
      // name, which ChannelName replaces with a default.
      line += c == ' ' ? '_' : c;
    }
  }
  // A text ending in "," gives no empty last line, as a line break at the end gives none.
  if (!line.empty()) names_.push_back(vante::Cp1251ToUtf8(line));
  return names_;
}

std::string TFBIOBoard::ChannelName(int k) {
  const std::vector<std::string>& names = ChannelNameList();
  // A non-empty given name wins; otherwise the dispatcher's name is used, and without a dispatcher
  // the prefix with the shifted number.
  if (k >= 1 && size_t(k) <= names.size() && !names[size_t(k - 1)].empty()) return names[size_t(k - 1)];
  if (Dispatcher) return Dispatcher->ChannelName(this, k);
  return Prefix + std::to_string(k + FstChanNum);
}

void TFBIOBoard::CheckSettings(std::string& text) {
  TFB::CheckSettings(text);
  const int names = int(ChannelNameList().size());
  const std::string desc = DescribeFB(this);
  // Too few names is only a warning, since the remaining channels get defaults. Too many is
  // reported without the warning mark.
  if (names < Channels)
    text = JoinLines(text,
                     FormatText("ПРЕДУПРЕЖДЕНИЕ: в %s заданы имена не для всех %d каналов, а только для %d",
                                desc.c_str(), int(Channels), names));
  else if (names > Channels)
    text = JoinLines(text, FormatText("В %s задано %d имён, хотя есть только %d каналов", desc.c_str(), names,
                                      int(Channels)));
}

void TFBIOBoard::SetFieldValue(int i, const void* value) {
  // Setting field 26 splits the names again at once.
  if (i != 6 && i != 25) {
    TFB::SetFieldValue(i, value);
    if (i == 26) ChannelNameList();
    return;
  }
  // The count and the shift take effect through SetNRefs; a count it refuses leaves both as they were.
  const uint8_t count = Channels, shift = FstChanNum;
  vante::ScopeExit undo([&] {
    Channels = count;
    FstChanNum = shift;
  });
  TFB::SetFieldValue(i, value);
  // The new value is already stored, so GetNRefs packs it together with the unchanged other value.
  SetNRefs(GetNRefs());
  undo.Release();
}

void TFBIOBoard::SaveTypeData(TQVStream& s, uint32_t streamFlags) {
  // Both save and load check the same flag, so the layouts match.
  if (!(streamFlags & sfMiddleLevel)) return;
  const std::string_view names = StrView(ChanNames);
  if (names.empty()) {
    // A marker of 254 or 255 is needed because LoadTypeData treats any smaller first byte as not
    // its own and steps back over it.
    s.WriteByte(255);
  } else {
    s.WriteByte(254);
    WriteStringCp1251(s, names);
  }
  SaveBoardTypeData(s);
}

void TFBIOBoard::LoadTypeData(TQVStream& s, uint32_t streamFlags) {
  if (!(streamFlags & sfMiddleLevel)) return;
  const uint8_t first = s.ReadByteValue();
  if (first < 254) {
    s.SkipBack(1);  // written before boards had type data
    return;
  }
  if (first == 254)
    StrSet(ChanNames, ReadStringCp1251(s));
  else
    StrClear(ChanNames);
  LoadBoardTypeData(s);
}

// --- exchange state and alarms ---

void TFBIOBoard::SetState(uint8_t state) {
  // The dispatcher is told while ExchState still holds the old state.
  if (Dispatcher) Dispatcher->BoardStateChanged(this, state);
  ExchState = state;
  StartTimer(StateTimer);
}

bool TFBIOBoard::CheckTimeout() {
  ZUL_ASSERT(ExchState == kExchAwaitingReply);
  // Elapsed time equal to MaxTimeout is still in time; with MaxTimeout 5, the timeout comes from
  // the sixth tick. Comparing as int64_t keeps a negative MaxTimeout from becoming a huge unsigned
  // limit.
  if (int64_t(TimerElapsed(StateTimer)) <= int64_t(MaxTimeout)) return false;
  TimedOut = true;
  return true;
}

void TFBIOBoard::SetAlarm(uint8_t& alarm, uint16_t& counter, uint8_t TFBIODisp::*count,
                          uint16_t TFBIODisp::*total, bool on) {
  TFBIODisp* d = Dispatcher;
  bool slow;
  if (on) {
    // Each raise lengthens the run of errors, and slow service starts at the third. E.g. timeout,
    // timeout, checksum sets AL_SlowServ on the third call.
    SeqErrors = Inc(SeqErrors);
    slow = SeqErrors >= 3;
  } else {
    // The alarm this call clears still counts here: slow service ends with the first success that finds
    // no error alarm set.
    slow = Al_TimeOut || Al_Checksum || Al_Error;
    // AL_SlowServ still holds its old value here, so the run restarts only while slow service is
    // off.
    if (!AL_SlowServ) SeqErrors = 0;
  }
  // The dispatcher's count of slow boards moves only when this board's slow state flips, so each
  // board counts at most once.
  if (slow != (AL_SlowServ != 0) && d) Count(d->SlowServs, slow);
  AL_SlowServ = slow ? 1 : 0;
  if (on) {
    counter = Inc(counter);
    if (d) d->*total = Inc(d->*total);
  }
  // The count of boards in the state likewise moves only when the alarm changes, whereas the
  // counter and total grow on every raise, repeats included.
  if (on != (alarm != 0) && d) Count(d->*count, on);
  alarm = on ? 1 : 0;
}

void TFBIOBoard::SetTimeoutAlarm(bool on) {
  SetAlarm(Al_TimeOut, NTimeOut, &TFBIODisp::TimeOuts, &TFBIODisp::NTimeOut, on);
}

void TFBIOBoard::SetChecksumAlarm(bool on) {
  SetAlarm(Al_Checksum, NChecksum, &TFBIODisp::Checksums, &TFBIODisp::NChecksum, on);
}

void TFBIOBoard::SetErrorAlarm(bool on) {
  SetAlarm(Al_Error, NError, &TFBIODisp::Errors, &TFBIODisp::NError, on);
}

// A repeated raise adds to both counters but not to the dispatcher's count of boards in this
// state.
void TFBIOBoard::RaiseNoServeAlarm() {
  NNoServ = Inc(NNoServ);
  if (Dispatcher) {
    Dispatcher->NNoServ = Inc(Dispatcher->NNoServ);
    if (!Al_NoServ) Count(Dispatcher->NoServs, true);
  }
  Al_NoServ = 1;
}

void TFBIOBoard::RaiseWatchDogAlarm() {
  NWatchDog = Inc(NWatchDog);
  if (Dispatcher) {
    Dispatcher->NWatchDog = Inc(Dispatcher->NWatchDog);
    if (!Al_WatchDog) Count(Dispatcher->WatchDogs, true);
  }
  Al_WatchDog = 1;
}

void TFBIOBoard::ClearNoServeAlarm() {
  if (Al_NoServ && Dispatcher) Count(Dispatcher->NoServs, false);
  Al_NoServ = 0;
  TimedOut = false;
}

void TFBIOBoard::ClearWatchDogAndError() {
  if (Dispatcher) {
    if (Al_WatchDog) Count(Dispatcher->WatchDogs, false);
    if (Al_Error) Count(Dispatcher->Errors, false);
  }
  Al_WatchDog = 0;
  Al_Error = 0;
}

void TFBIOBoard::UpdateChannels() {
  int count = 0;
  if (Dispatcher) {
    count = Dispatcher->BoardChannels(this);
  } else {
    Prop1 = 0;
    Prop2 = 0;
  }
  // Without a dispatcher the count is 0; in both cases the current shift is kept in the high byte.
  SetNRefs((count & 0xFF) + 256 * FstChanNum);
}

// --- dispatcher ---

TFBIODisp::TFBIODisp(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catIoDispatcher;
  NFields = kIODispFields;
  Flags |= fbComplex;
}

TFBIODisp::~TFBIODisp() {
  // Boards are not owned: only their back pointers are cleared, so a board destroyed later has no
  // dispatcher to leave.
  for (TFBIOBoard* b : Boards) b->Dispatcher = nullptr;
  Boards.clear();
}

void* TFBIODisp::FieldByIndex(int i) {
  switch (i) {
    case 1: return &NoServs;
    case 2: return &TimeOuts;
    case 3: return &WatchDogs;
    case 4: return &Errors;
    case 5: return &Checksums;
    case 6: return &NoDatas;
    case 7: return &SlowServs;
    case 8: return &Ready;
    case 9: return &NNoServ;
    case 10: return &NTimeOut;
    case 11: return &NWatchDog;
    case 12: return &NError;
    case 13: return &NChecksum;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBIODisp::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kIODispFields) return &gDispFields[i];
  return TFB::FieldInfoByIndex(i);
}

void TFBIODisp::ClearCounters() {
  NoServs = TimeOuts = WatchDogs = Errors = Checksums = NoDatas = SlowServs = 0;
  NNoServ = NTimeOut = NWatchDog = NError = NChecksum = 0;
}

void TFBIODisp::Initialize() {
  TFB::Initialize();
  ClearCounters();
  // A dispatcher that runs on the lower level only has nothing to read first on the middle level.
  Ready = ((Flags & fbOnlyNU) && !AllOnSU()) ? 1 : 0;
}

uint8_t TFBIODisp::FieldStatus(int i) {
  const TFieldInfoFull* d = FieldInfoByIndex(i);
  ZUL_ASSERT(d != nullptr);
  const void* p = FieldByIndex(i);
  ZUL_ASSERT(p != nullptr);
  switch (d->DataType) {
    case dtBoolean:
    case dtByte: {
      const uint8_t v = *static_cast<const uint8_t*>(p);
      if (!v) return 1;
      // Set fields give 3, except NoDatas (5) and SlowServs (6); the Boolean Ready field gives 4.
      if (i == 6) return 5;
      if (i == 7) return 6;
      return d->DataType == dtBoolean ? 4 : 3;
    }
    case dtWord: return *static_cast<const uint16_t*>(p) ? 2 : 1;
    default: return 1;
  }
}

int TFBIODisp::AddBoard(TFBIOBoard* board) {
  ZUL_ASSERT(board != nullptr);
  Boards.push_back(board);
  board->Dispatcher = this;
  // Returns the board's 1-based position in the list.
  return int(Boards.size());
}

void TFBIODisp::RemoveBoard(TFBIOBoard* board) {
  auto it = std::find(Boards.begin(), Boards.end(), board);
  ZUL_ASSERT_MSG(it != Boards.end(), "УСО нет в списке своего диспетчера");
  Boards.erase(it);
  board->Dispatcher = nullptr;
}

void TFBIODisp::FillTypeList(TChoiceList& list, TFBIOBoard*) { list.clear(); }

void TFBIODisp::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard*, TChoiceList& list) {
  caption.clear();
  def = 0;
  list.clear();
}

void TFBIODisp::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard*, TChoiceList& list) {
  caption.clear();
  def = 0;
  list.clear();
}

std::string TFBIODisp::ChannelName(TFBIOBoard* board, int k) {
  // Default names count from the board's shift plus 1: with shift 3, channel 1 is Prefix followed
  // by 4.
  return board->Prefix + std::to_string(k + board->FstChanNum);
}

}  // namespace kolt
