/*
 * Drives modules that speak an ASCII command-and-reply protocol on one serial port, with one
 * command in flight at a time. Each PreServe collects the pending reply into reply_, decodes a
 * complete one through ProcessReply, and sends the command PrepareCommand built. That command is a
 * debug text from field 20, a reset, a data command for the point ChooseNextBoard finds most
 * overdue, or a Host OK. Points move between reset, idle, ready and awaiting; UpdateBoardStates
 * moves them by their timers and raises the no-serve and watchdog alarms. The module and format
 * tables feed both the command building and the designer's choice lists.
 */
#include "blocks/io/qvio7188.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/io/qvfbios.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

// Module types by row number from 1, as Module7000 and UnitType use them. The first four rows name
// no module. A row's Kind must equal the point's SubType for PointConfigured to accept the point.
const T7000Rec kModules[k7000Rows] = {
    {"<None>", 1, 0, 0, 0},  {"<None>", 2, 0, 0, 0},     {"<None>", 3, 0, 0, 0}, {"<None>", 4, 0, 0, 0},
    {"7012", 3, 1, 8, 0},    {"7012", 2, 2, 1, 0},       {"7012", 1, 1, 2, 0},   {"7014", 3, 1, 8, 0},
    {"7014", 2, 2, 1, 0},    {"7014", 1, 1, 2, 0},       {"7017", 3, 8, 7, 0},   {"7021", 4, 1, 0, 0},
    {"7022", 4, 1, 0, 1},    {"7024", 4, 1, 0, 2},       {"7041", 1, 14, 3, 0},  {"7042", 2, 13, 4, 0},
    {"7043", 2, 16, 4, 0},   {"7044", 2, 8, 5, 0},       {"7044", 1, 4, 3, 0},   {"7050", 1, 7, 3, 0},
    {"7050", 2, 8, 5, 0},    {"7052", 1, 8, 3, 8},       {"7053", 1, 16, 3, 0},  {"7060", 2, 4, 6, 0},
    {"7060", 1, 4, 3, 0},    {"7063", 2, 3, 6, 0},       {"7063", 1, 8, 3, 0},   {"7065", 2, 5, 5, 0},
    {"7065", 1, 4, 3, 0},    {"7066", 2, 7, 5, 0},       {"7067", 2, 7, 5, 0},   {"87013", 3, 4, 8, 0},
    {"87015", 3, 7, 8, 0},   {"87015T", 3, 8, 8, 0},     {"87017", 3, 8, 8, 0},  {"87018", 3, 8, 8, 0},
    {"87022", 4, 1, 0, 1},   {"87024", 4, 1, 0, 2},      {"87026", 4, 1, 0, 1},  {"87051", 1, 16, 3, 0},
    {"87052", 1, 8, 3, 0},   {"87053", 1, 16, 3, 0},     {"87054", 1, 8, 3, 0},  {"87054", 2, 8, 5, 0},
    {"87055", 1, 8, 3, 0},   {"87055", 2, 8, 5, 0},      {"87057", 2, 16, 4, 0}, {"87058", 1, 8, 3, 8},
    {"87063", 1, 4, 3, 0},   {"87063", 2, 8, 6, 0},      {"87064", 2, 8, 5, 0},  {"87065", 2, 8, 5, 0},
    {"87066", 2, 8, 5, 0},   {"87068", 2, 8, 5, 0},      {"87069", 2, 8, 5, 0},  {"7013", 3, 1, 8, 0},
    {"7015", 3, 6, 8, 0},    {"7018", 3, 8, 8, 0},       {"7019", 3, 8, 8, 0},   {"7033", 3, 3, 8, 0},
    {"СJCtemp", 3, 1, 9, 0}, {"CJCoffsset", 4, 1, 0, 3},
};

// Output formats by Prop1 number. The hex column is a mask of module classes, tested as bit
// row->Class in FillProp1List: 0x3 offers a format to classes 0 and 1, 0x4 to class 2 and 0x8 to
// class 3. The Boolean column gives InitBoard the unsigned range.
const TOutFmtRec kOutTable[kOutFormats] = {
    {"HEX", true, 0x3},        {"%", true, 0x3},       {"0-20 ma", true, 0x3}, {"4-20 ma", true, 0x3},
    {"0-10 V", true, 0x3},     {"0-20 ma", true, 0x4}, {"4-20 ma", true, 0x4}, {"0-10 V", true, 0x4},
    {"-10-+10 V", false, 0x4}, {"0-5 V", true, 0x4},   {"-5-+5V", false, 0x4}, {"signHEX", false, 0x8},
};

// Input formats by Prop1 number, with the Min and Max that InitBoard gives the point. Formats 4
// and 5 are the ones whose engineering values ParseDataReply divides by 10.
const TInFmtRec kInTable[kInFormats] = {
    {"iHEX", -32768, 32767, false}, {"wHEX", 0, 65535, true},         {"i10000", -10000, 10000, false},
    {"w10000", 0, 10000, true},     {"i99999", -10000, 10000, false}, {"w99999", 0, 10000, true},
};

// The reply kinds.
enum : uint8_t { rkNone = 0, rkReset = 1, rkAck = 2, rkAckGt = 3, rkData = 4, rkDataBang = 5, rkDebug = 6 };
// The exchange states of a point.
enum : uint8_t { stReset = 0, stIdle = 1, stReady = 2, stAwaiting = 3 };

// A Prop2 value meaning the output takes no subchannel digit; BuildOutputCommand then writes none.
constexpr int kNoSubchannel = 0xFFFF;

bool IsInput(const TFBIOBoard* b) {
  return b->SubType == ioDiscreteIn || b->SubType == ioAnalogIn || b->SubType == ioRealIn;
}

// Accepts either letter case, so replies and checksums written in lowercase match too.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Four hex digits at p; -1 when one is not a digit.
int32_t HexWord(const uint8_t* p) {
  // Example: "1A2F" gives 6703. No result exceeds 65535, so -1 cannot be mistaken for a value.
  int32_t w = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = HexValue(p[k]);
    if (d < 0) return -1;
    w = w * 16 + d;
  }
  return w;
}

// Writes exactly the given number of digits, right-aligned, with no terminator; higher bits are
// dropped. For example, 0x1F3 in two digits gives "F3".
void PutHex(char* out, uint32_t v, int digits) {
  for (int k = digits - 1; k >= 0; --k) {
    out[k] = HexDigit(v & 15u);
    v >>= 4;
  }
}

// e over lo..hi of an unsigned 16-bit value, as "dd.ddd".
void Milli(char*& o, int32_t e) { o += std::snprintf(o, 9, "%02d.%03d", int(e / 1000 % 100), int(e % 1000)); }

// A signed 64-bit count, so differences such as t - WathcDogTime in ChooseNextBoard can go below
// zero.
int64_t Elapsed(TTickTimer t) { return int64_t(TimerElapsed(t)); }

}  // namespace

// Rows outside 1..k7000Rows give nullptr, so a UnitType of 0 means no module and PointConfigured
// refuses the point.
const T7000Rec* Module7000(int row) { return row >= 1 && row <= k7000Rows ? &kModules[row - 1] : nullptr; }
const TOutFmtRec* OutFormat(int format) {
  return format >= 0 && format < kOutFormats ? &kOutTable[format] : nullptr;
}
const TInFmtRec* InFormat(int format) {
  return format >= 0 && format < kInFormats ? &kInTable[format] : nullptr;
}

// Class 1 has two subchannels and class 2 has four. Any other class has none, which FillProp2List
// turns into kNoSubchannel.
int OutClassSubchannels(int cls) { return cls == 1 ? 2 : cls == 2 ? 4 : 0; }

// Writes the text for a 16-bit output value in the given format into out, terminated. An unknown
// format, including 11, gives an empty text and false; BuildOutputCommand builds format 11 itself.
bool FormatOutputValue(int format, uint16_t value, char* out) {
  char* o = out;
  auto milli = [&](int32_t lo, int32_t hi, bool sign) {
    if (sign) *o++ = '+';
    // The value is scaled linearly from lo to hi in thousandths. Format 6 with 32768 gives 4000 +
    // 16000 × 32768 / 65535 = 12000, written as "+12.000"; format 3 writes it without the sign.
    Milli(o, lo + int32_t(int64_t(hi - lo) * value / 65535));
  };
  // The value is read as int16_t, and its magnitude is scaled so that 32767 gives full. Format 8
  // with 0xC000 (-16384) gives 10000 × 16384 / 32767 = 5000, written as "-05.000".
  auto signedMilli = [&](int32_t full) {
    const int32_t s = int16_t(value);
    *o++ = s < 0 ? '-' : '+';
    Milli(o, int32_t(int64_t(full) * (s < 0 ? -s : s) / 32767));
  };
  switch (format) {
    case 0:
      // The value divided by 16 is at most 4095, so the first of the four digits is always 0. For
      // example, 0xABCD gives "0ABC".
      PutHex(o, value / 16u, 4);
      o += 4;
      break;
    case 1: {
      // Hundredths of a percent: 65535 gives 10000, written as "+100.00", and 32768 gives 5000,
      // written as "+050.00".
      const int32_t v = int32_t(int64_t(value) * 10000 / 65535);
      o += std::snprintf(o, 9, "+%03d.%02d", int(v / 100), int(v % 100));
      break;
    }
    // Both "0-20 ma" formats start at 0 mA; "4-20 ma" at 4 mA.
    case 2: milli(0, 20000, false); break;
    case 3: milli(4000, 20000, false); break;
    case 4: milli(0, 10000, false); break;
    case 5: milli(0, 20000, true); break;
    case 6: milli(4000, 20000, true); break;
    case 7: milli(0, 10000, true); break;
    case 8: signedMilli(10000); break;
    case 9: milli(0, 5000, true); break;
    case 10: signedMilli(5000); break;
    default: *out = 0; return false;
  }
  *o = 0;
  return true;
}

// Splits text into signed numbers that each begin with '+' or '-'. Points and commas are skipped,
// so the digits read as one integer: "+12.345-00.500" gives 12345 and -500. The text fails on a
// number without digits, on more than max numbers, and when it is empty.
bool ParseEngineeringValues(const char* text, int len, bool divideBy10, int32_t* values, int max,
                            int& count) {
  count = 0;
  int i = 0;
  while (i < len) {
    const char sign = text[i];
    if (sign != '+' && sign != '-') return false;
    ++i;
    int64_t v = 0;
    int digits = 0;
    for (; i < len && text[i] != '+' && text[i] != '-'; ++i) {
      const char c = text[i];
      if (c == ',' || c == '.') continue;
      // At most nine digits keep v within int32_t.
      if (c < '0' || c > '9' || ++digits > 9) return false;
      v = v * 10 + (c - '0');
    }
    if (digits == 0 || count >= max) return false;
    if (sign == '-') v = -v;
    // Rounds half away from zero: 12345 becomes 1235, and -505 becomes -51.
    if (divideBy10) v = v >= 0 ? (v + 5) / 10 : (v - 5) / 10;
    values[count++] = int32_t(v);
  }
  return count > 0;
}

// --- fields ---

namespace {

// Descriptions of fields 14 to 23 in FieldByIndex order; FieldInfoByIndex finds them at i - 14.
TFieldInfoFull gFields[] = {
    {"AveReady", "Среднее количество модулей УСО, готовых к обмену", 14, 12, dtSmallint},
    {"AveWait", "Среднее время ожидания обмена", 15, 12, dtSmallint},
    {"UseCheckSum", "Использовать контрольную сумму", 16, 1, dtBoolean},
    {"HostOKPause", "Минимальная пауза между посылками команды Host OK", 17, 5, dtInteger},
    {"Main8000", "Основная коризина на 8000", 18, 1, dtBoolean},
    {"IsAnotherMaster", "Обнаружено присутствие другого мастера", 19, 17, dtBoolean},
    {"SendDebugStr", "Команда для наладки УСО", 20, 7, dtString},
    {"RecvDebugStr", "Ответ на команду для наладки УСО", 21, 14, dtString},
    {"DebugTimeout", "Таймаут команд для наладки УСО", 22, 5, dtWord},
    {"DebugParam", "Скорость порта (или номер слота) для команд наладки УСО", 23, 10, dtInteger},
};

// Reference 1 is the port and reference 2 the execution flag; RefInfoByIndex returns gRefs[r - 1].
TRefInfo gRefs[] = {
    {1, "Port", "Порт ввода-вывода", catPort, 0, 3, nullptr},
    {6, "Cond", "Флаг выполнения", 0, 0, 0, nullptr},
};

}  // namespace

TFBDisp7188::TFBDisp7188(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) {
  SubType = kDisp7188Sub;
  NFields = 23;
  // Runs on the middle level: the complex type must not be placed below by default.
  Flags |= fbOnlySU;
}

TFBDisp7188::~TFBDisp7188() {
  StrClear(SendDebugStr);
  StrClear(RecvDebugStr);
  cmdLen_ = 0;
}

void* TFBDisp7188::FieldByIndex(int i) {
  switch (i) {
    case 14: return &AveReady;
    case 15: return &AveWait;
    case 16: return &UseCheckSum;
    case 17: return &HostOKPause;
    case 18: return &Main8000;
    case 19: return &IsAnotherMaster;
    case 20: return &SendDebugStr;
    case 21: return &RecvDebugStr;
    case 22: return &DebugTimeout;
    case 23: return &DebugParam;
    default: return TFBIODisp::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBDisp7188::FieldInfoByIndex(int i) {
  if (i >= 14 && i <= 23) return &gFields[i - 14];
  return TFBIODisp::FieldInfoByIndex(i);
}

TRefInfo* TFBDisp7188::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gRefs[r - 1] : nullptr; }

void TFBDisp7188::InitRefsPtr(TDevice* dev) {
  TFBIODisp::InitRefsPtr(dev);
  // A reference to a block that is no port leaves the dispatcher without one (the design check of
  // the references reports it).
  port_ = dev ? dynamic_cast<TFBPort*>(dev->GetFBByRef(Ref(1))) : nullptr;
  // cond_ points at reference 2's Boolean. PreServe treats a null cond_ as always on.
  cond_ = static_cast<const uint8_t*>(GetRefValueAddr(2, dev));
}

// Runs only for field 20 and clears the last debug reply first. While the project runs, the
// command stays in the field for PrepareCommand to send between point commands. A stopped project
// sends it here at once and empties the field.
void TFBDisp7188::UnpackCommand(int i) {
  if (i != 20) return;
  ProjectLockGuard lock;
  StrClear(RecvDebugStr);
  if (StrView(SendDebugStr).empty() || ProjectRunning.load(std::memory_order_relaxed)) return;
  SendDebugNow();
  StrClear(SendDebugStr);
}

void TFBDisp7188::ForwardCommand(int i) {
  if (i != 20) return;
  const std::string_view text = StrView(SendDebugStr);
  // Cuts field 20 to kDconCommandMax bytes; shorter text stays as it is.
  if (text.size() > size_t(kDconCommandMax)) StrSet(SendDebugStr, text.substr(0, kDconCommandMax));
}

// Writes the debug text with its checksum and CR straight to the port. No reply is awaited here,
// and cmdLen_ is emptied afterwards.
void TFBDisp7188::SendDebugNow() {
  if (!port_) return;
  const std::string_view text = StrView(SendDebugStr).substr(0, kDconCommandMax);
  std::memcpy(cmd_, text.data(), text.size());
  cmdLen_ = int(text.size());
  AppendChecksum();
  port_->Write(cmd_, uint16_t(cmdLen_));
  cmdLen_ = 0;
}

void TFBDisp7188::Initialize() {
  TFBIODisp::Initialize();
  // The counters below are uint8_t, so 256 or more points raise an error instead of wrapping.
  if (Boards.size() >= 256) throw vante::ERangeError();
  const auto n = uint8_t(Boards.size());
  // Every point starts counted as without service, watchdog and data; UpdateBoardStates later
  // recounts NoDatas.
  NoServs = WatchDogs = NoDatas = n;
  cur_ = recv_ = nullptr;
  cmdLen_ = 0;
  debugCmd_ = false;
  replyFill_ = 0;
  replyLen_ = -1;
  nextKind_ = expKind_ = rkNone;
  notSent_ = hostOKSent_ = releaseOutputs_ = false;
  lastSend_ = pointCheck_ = startup_ = 0;
  budget_ = 0;
  pos_ = 0;
  readyCount_ = 0;
  accWait_ = accReady_ = 0;
  waitStarted_ = false;
  IsAnotherMaster = 0;
  AveReady = AveWait = 0;
  // With firstStep_ set, the next PreServe runs FirstStep before anything else.
  prepare_ = true;
  firstStep_ = true;
  exch_.assign(Boards.size(), PointExch{});
  logged_.clear();
}

bool TFBDisp7188::RunsBelow() const {
  const TDevice* dev = Device;
  // A dispatcher without a device counts as running below.
  return !(dev && dev->RunsOnSU());
}

TTickTimer& TFBDisp7188::LastExchange(size_t i) {
  // Resizes exch_ to the point count first, because points may be added after Initialize. i must
  // still be less than Boards.size().
  if (exch_.size() != Boards.size()) exch_.resize(Boards.size());
  return exch_[i].LastExchange;
}

TTickTimer TFBDisp7188::LastExchangeOf(const TFBIOBoard* p) {
  const auto it = std::find(Boards.begin(), Boards.end(), p);
  // A point that is not in the list gets 0.
  return it == Boards.end() ? 0 : LastExchange(size_t(it - Boards.begin()));
}

// Puts every point into reset with all its alarms raised and its last-exchange timer started. Only
// a point that runs only below, on a dispatcher that also runs below, counts as ready at once.
void TFBDisp7188::FirstStep() {
  firstStep_ = false;
  budget_ = 0;
  const bool below = RunsBelow();
  for (size_t i = 0; i < Boards.size(); ++i) {
    TFBIOBoard* p = Boards[i];
    p->SetState(stReset);
    StartTimer(LastExchange(i));
    p->Al_NoServ = p->Al_WatchDog = p->Al_NoData = 1;
    p->Ready = ((p->Flags & fbOnlyNU) && below) ? 1 : 0;
    // budget_ bounds how long UpdateBoardStates waits for all points before declaring the
    // dispatcher ready. Example: two points with MaxNoServe 100 and MaxTimeout 50 give 2 × 150
    // each, 600 in all.
    budget_ += 2 * (int64_t(p->MaxNoServe) + int64_t(p->MaxTimeout));
  }
  StartTimer(startup_);
  // The points are checked in this very step: without points the dispatcher starts at once.
  ResetTimer(pointCheck_);
}

void TFBDisp7188::PreServe() {
  // A point deleted from the project while a command of its was on the way leaves nothing behind.
  if (recv_ && std::find(Boards.begin(), Boards.end(), recv_) == Boards.end()) recv_ = nullptr;
  if (cur_ && std::find(Boards.begin(), Boards.end(), cur_) == Boards.end()) cur_ = nullptr;
  // A cleared execution flag stops the exchange but still counts as ready.
  if (cond_ && *cond_ == 0) {
    Ready = 1;
    return;
  }
  if (firstStep_) FirstStep();
  if ((Flags & fbOnlyNU) && RunsBelow()) {
    Ready = 1;
    TFB::PreServe();  // leaves the pre-serve list
    return;
  }
  // Another master is assumed when the errors reach a third of the points or exceed 2. With 6
  // points, 2 errors suffice; with 12 points, 3 do; with fewer than 3 points, any error does.
  if (!IsAnotherMaster && Errors != 0) {
    const size_t n = Boards.size();
    if (Errors >= n / 3 || Errors > 2) {
      IsAnotherMaster = 1;
      // The partial reply is discarded.
      replyFill_ = 0;
    }
  }
  // Without a port the states still advance, so alarms rise, and the block counts as ready.
  if (!port_) {
    UpdateBoardStates();
    Ready = 1;
    return;
  }
  // While the port cannot connect, the states still advance but Ready is left as it is.
  if (!EnsureConnected(port_)) {
    UpdateBoardStates();
    return;
  }
  // A reply is awaited only after the last command went out. A command that was not sent is tried
  // again by SendCommand below.
  if (expKind_ != rkNone && !notSent_) {
    const uint8_t kind = expKind_;
    const Reply r = ReceiveReply();
    if (r == Reply::Complete) {
      CompleteReply(kind);
      // After a reset the next command must be prepared anew, so control falls through to
      // SendCommand. In every other case CompleteReply has already sent the next command.
      if (kind != rkReset) return;
    } else if (r == Reply::Overflow) {
      // 64 bytes without a CR: the reply has failed like a garbled one.
      replyFill_ = 0;
      if (recv_) {
        recv_->SetErrorAlarm(true);
        ReplyFailed(recv_, kind);
      }
      recv_ = nullptr;
      expKind_ = rkNone;
    } else if (!recv_ || !recv_->CheckTimeout()) {
      // The wait is used to build the next command ahead. prepare_ stays true only when nothing
      // was built, so SendCommand builds again later.
      if (prepare_) {
        PrepareCommand();
        prepare_ = cmdLen_ == 0;
      }
      // A wait without a point (a debug command, a point deleted meanwhile) ends after DebugTimeout.
      if (!recv_ && Elapsed(lastSend_) > int64_t(DebugTimeout)) expKind_ = rkNone;
      return;
    } else {
      // A timed-out reply counts as failed, and the next command goes out below in the same step.
      recv_->SetTimeoutAlarm(true);
      ReplyFailed(recv_, kind);
      recv_ = nullptr;
    }
  }
  SendCommand();
  ArmReceive();
}

// The reply is decoded after the next command is written but before ArmReceive. ArmReceive empties
// replyFill_ and replyLen_, which ProcessReply reads.
void TFBDisp7188::CompleteReply(uint8_t kind) {
  TFBIOBoard* p = recv_;
  // The line is kept busy: the next command goes before this reply is decoded, except after a reset,
  // which changes what is due.
  if (kind != rkReset) SendCommand();
  if (kind == rkDebug) {
    // A debug reply is stored as received, including the CR and any bytes after it.
    StrSet(RecvDebugStr, std::string_view(reinterpret_cast<const char*>(reply_), size_t(replyFill_)));
  } else if (p) {
    ProcessReply(p, kind);
  }
  recv_ = nullptr;
  // After a reset nothing is armed; prepare_ makes PreServe build and send the next command
  // itself.
  if (kind != rkReset)
    ArmReceive();
  else
    prepare_ = true;
}

TFBDisp7188::Reply TFBDisp7188::ReceiveReply() {
  // Reads only as much as reply_ still has room for and appends it. A full buffer counts as
  // Overflow before anything is read.
  const int cap = kDconReplyMax - replyFill_;
  if (cap <= 0) return Reply::Overflow;
  const int from = replyFill_;
  const uint16_t n = port_->Read(reply_ + from, uint16_t(cap));
  replyFill_ += n;
  // Only the new bytes are scanned for the CR.
  return Scan(from);
}

TFBDisp7188::Reply TFBDisp7188::Scan(int from) {
  // The noise is stripped only while the reply has not begun. A read of pure noise empties the
  // buffer, so the next read starts over at 0.
  if (from == 0) {
    // Noise before the reply: it begins at its first "!", ">" or "?".
    int k = 0;
    while (k < replyFill_ && reply_[k] != '!' && reply_[k] != '>' && reply_[k] != '?') ++k;
    if (k > 0) {
      std::memmove(reply_, reply_ + k, size_t(replyFill_ - k));
      replyFill_ -= k;
    }
  }
  for (int k = from; k < replyFill_; ++k)
    if (reply_[k] == '\r') {
      // replyLen_ is the reply's length without the CR. For example, "xx>+1.2\r" becomes ">+1.2\r"
      // with replyLen_ 5.
      replyLen_ = k;
      return Reply::Complete;
    }
  return replyFill_ >= kDconReplyMax ? Reply::Overflow : Reply::Incomplete;
}

// Takes reply bytes handed in by the caller instead of read from the port; bytes beyond the
// buffer's room are dropped. Unlike CompleteReply, it sends no command. It returns true only for a
// complete reply.
bool TFBDisp7188::TakeReply(const uint8_t* bytes, int len) {
  const int from = replyFill_;
  const int n = std::min(len, kDconReplyMax - replyFill_);
  std::memcpy(reply_ + from, bytes, size_t(std::max(n, 0)));
  replyFill_ += std::max(n, 0);
  const uint8_t kind = expKind_;
  const Reply r = Scan(from);
  if (r == Reply::Incomplete) return false;
  TFBIOBoard* p = recv_;
  if (r == Reply::Overflow) {
    if (p) {
      p->SetErrorAlarm(true);
      ReplyFailed(p, kind);
    }
  } else if (kind == rkDebug) {
    StrSet(RecvDebugStr, std::string_view(reinterpret_cast<const char*>(reply_), size_t(replyFill_)));
  } else if (p) {
    ProcessReply(p, kind);
  }
  // Whether the reply was complete or overflowed, the exchange ends here. expKind_ is then none,
  // so the next PreServe sends the next command without waiting.
  replyFill_ = 0;
  replyLen_ = -1;
  recv_ = nullptr;
  expKind_ = rkNone;
  return r == Reply::Complete;
}

void TFBDisp7188::AwaitReply(TFBIOBoard* board, uint8_t kind) {
  // Sets up the wait for a reply of the given kind to a command already out. board may be null;
  // PreServe then ends the wait after DebugTimeout.
  if (board) board->SetState(stAwaiting);
  recv_ = board;
  expKind_ = kind;
  replyFill_ = 0;
  replyLen_ = -1;
  notSent_ = false;
}

// --- the point states ---

void TFBDisp7188::UpdateBoardStates() {
  // The dispatcher stays not ready until each point is ready or in timeout, error or checksum
  // alarm, or until the startup budget has run out.
  if (!Ready) {
    releaseOutputs_ = true;
    bool all = true;
    for (const TFBIOBoard* p : Boards)
      if (!(p->Ready || p->Al_TimeOut || p->Al_Error || p->Al_Checksum)) all = false;
    if (all || Elapsed(startup_) > budget_) {
      Ready = 1;
      StopTimer(startup_);
    }
  }
  // Once the device may drive local outputs, idle outputs are made ready one time so that their
  // images go out.
  if (Ready && releaseOutputs_ && Device && Device->CanLocalOutput) {
    releaseOutputs_ = false;
    for (TFBIOBoard* p : Boards)
      if (!IsInput(p) && p->ExchState == stIdle) p->SetState(stReady);
  }
  uint8_t noData = 0;
  for (size_t i = 0; i < Boards.size(); ++i) {
    TFBIOBoard* p = Boards[i];
    // An analog input's DataArrived flag lasts only until the next update, unless the point's
    // reply is being received.
    if (p->SubType == ioAnalogIn && p != recv_) p->DataArrived = 0;
    // A point that is not awaiting, whose module has not exchanged for MaxWatchDog, resets every
    // point of its address with the watchdog alarm. No further reset follows while the alarm
    // stands.
    if (p->ExchState != stAwaiting && Elapsed(LastExchange(i)) > int64_t(p->MaxWatchDog) && !p->Al_WatchDog)
      ResetModuleBoards(p->UnitNo);
    const int64_t t = Elapsed(p->StateTimer);
    switch (p->ExchState) {
      case stIdle:
        // Example: with MinNoServe 200, an input idle for 201 becomes ready. An output becomes
        // ready only if its image changed.
        if (t > int64_t(p->MinNoServe) && (IsInput(p) || p->ImageChanged())) p->SetState(stReady);
        break;
      // An awaiting point is only flagged as TimedOut after MaxTimeout; PreServe ends the wait.
      case stAwaiting: p->TimedOut = t > int64_t(p->MaxTimeout); break;
      case stReset:
      case stReady: {
        int64_t limit = p->MaxNoServe;
        if (p->AL_SlowServ) {
          // A slow output begins again with a reset.
          if (!IsInput(p) && p->ExchState == stReady) p->SetState(stReset);
          limit = p->WathcDogTime;
        }
        // The no-serve alarm rises once a point has waited in reset or ready longer than
        // MaxNoServe, or WathcDogTime for a slow point.
        if (Elapsed(p->StateTimer) > limit && !p->Al_NoServ) p->RaiseNoServeAlarm();
        break;
      }
      // Any other state value is forced back to reset.
      default: p->SetState(stReset); break;
    }
    p->Al_NoData = (p->Al_NoServ || p->Al_TimeOut || p->Al_WatchDog || p->Al_Error || p->Al_Checksum) ? 1 : 0;
    if (p->Al_NoData) ++noData;
  }
  NoDatas = noData;
}

// Scans every point once, starting after pos_, and picks the most overdue by u, its time past the
// due point. Awaiting points are skipped, and on a tie the first one scanned wins. Example: a
// reset point waiting 50 has u 50, and a ready point waiting 300 with MaxNoServe 200 has u 100, so
// the ready point is chosen.
TFBIOBoard* TFBDisp7188::ChooseNextBoard() {
  readyCount_ = 0;
  const size_t n = Boards.size();
  if (n == 0) return nullptr;
  TFBIOBoard* best = nullptr;
  size_t bestAt = 0;
  int64_t bestU = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (pos_ + 1 + k) % n;
    TFBIOBoard* p = Boards[i];
    const int64_t t = Elapsed(p->StateTimer);
    int64_t u;
    switch (p->ExchState) {
      case stReset: u = t - (p->AL_SlowServ ? int64_t(p->WathcDogTime) : 0); break;
      // An idle point competes by time since its module's last exchange beyond WathcDogTime;
      // PrepareCommand answers it with a Host OK.
      case stIdle: u = Elapsed(LastExchange(i)) - int64_t(p->WathcDogTime); break;
      case stReady:
        u = t - (p->AL_SlowServ ? int64_t(p->WathcDogTime) : int64_t(p->MaxNoServe));
        // readyCount_ feeds the AveReady average in BoardStateChanged.
        ++readyCount_;
        break;
      default: continue;
    }
    if (!best || u > bestU) {
      best = p;
      bestAt = i;
      bestU = u;
    }
  }
  // pos_ moves past the chosen point, or by one when there is none, so that ties rotate.
  if (best) pos_ = bestAt;
  pos_ = (pos_ + 1) % n;
  return best;
}

void TFBDisp7188::BoardStateChanged(TFBIOBoard* board, uint8_t state) {
  // Only a point leaving the ready state counts. Its time spent ready is one sample of the wait
  // average.
  if (board->ExchState != stReady || state == stReady) return;
  const int64_t t = Elapsed(board->StateTimer);
  if (!waitStarted_) {
    accWait_ = t * 100;
    waitStarted_ = true;
  } else {
    // accWait_ holds 100 times the average, and each sample moves the average by a hundredth of
    // its distance from it.
    accWait_ += t - accWait_ / 100;
  }
  // AveWait is ten times the average, rounded. A first sample of 40 gives accWait_ 4000 and
  // AveWait 400.
  StoreClamped(int32_t(std::clamp<int64_t>((accWait_ * 10 + 50) / 100, INT32_MIN, INT32_MAX)), dtSmallint,
               &AveWait);
  // While AveReady is 0 the ready-count average starts over from the current count; AveReady is
  // that average rounded.
  if (AveReady == 0)
    accReady_ = int64_t(readyCount_) * 100;
  else
    accReady_ += readyCount_ - accReady_ / 100;
  StoreClamped(int32_t(std::clamp<int64_t>((accReady_ + 50) / 100, INT32_MIN, INT32_MAX)), dtSmallint,
               &AveReady);
}

// A failed reset or a watchdog expiry thus restarts every point that shares the module's address.
void TFBDisp7188::ResetModuleBoards(uint8_t unit) {
  for (TFBIOBoard* p : Boards)
    if (p->UnitNo == unit) {
      p->SetState(stReset);
      p->RaiseWatchDogAlarm();
    }
}

void TFBDisp7188::MarkModuleExchanged(const TFBIOBoard* q) {
  // Points of one address on different speeds are different modules (the design check reports them).
  for (size_t i = 0; i < Boards.size(); ++i)
    if (Boards[i]->UnitNo == q->UnitNo && Boards[i]->Speed == q->Speed) StartTimer(LastExchange(i));
}

void TFBDisp7188::MarkPortExchanged() {
  for (size_t i = 0; i < Boards.size(); ++i) {
    const TFBIOBoard* p = Boards[i];
    // With Main8000, the port's Speed holds the address that SendCommand set for it, so it is
    // compared with UnitNo; otherwise it is compared with the point's speed.
    if ((Main8000 ? int32_t(p->UnitNo) : p->Speed) == port_->Speed) StartTimer(LastExchange(i));
  }
}

// --- commands ---

void TFBDisp7188::AppendText(const char* s) {
  while (*s && cmdLen_ < kDconCommandMax) cmd_[cmdLen_++] = *s++;
}

void TFBDisp7188::AppendAddress(uint8_t unit) {
  // With Main8000 every command carries the address "00".
  PutHex(cmd_ + cmdLen_, Main8000 ? 0u : unit, 2);
  cmdLen_ += 2;
}

// An empty command stays empty, so SendCommand treats it as not sent.
void TFBDisp7188::AppendChecksum() {
  if (cmdLen_ == 0) return;
  if (UseCheckSum) {
    unsigned sum = 0;
    // The checksum is the byte sum modulo 256 as two hex digits. For example, "~011" sums to 272,
    // giving "~01110\r".
    for (int k = 0; k < cmdLen_; ++k) sum += uint8_t(cmd_[k]);
    PutHex(cmd_ + cmdLen_, sum & 0xFF, 2);
    cmdLen_ += 2;
  }
  cmd_[cmdLen_++] = '\r';
}

void TFBDisp7188::PrepareCommand() {
  cmdLen_ = 0;
  nextKind_ = rkNone;
  debugCmd_ = false;
  cur_ = nullptr;
  // The point states are updated at most once per timer unit.
  if (!TimerRunning(pointCheck_) || Elapsed(pointCheck_) >= 1) {
    UpdateBoardStates();
    StartTimer(pointCheck_);
  }
  const std::string_view debug = StrView(SendDebugStr);
  // A debug command goes before any point command and is taken out of field 20 as it is built.
  if (!debug.empty()) {
    const std::string_view text = debug.substr(0, kDconCommandMax);
    std::memcpy(cmd_, text.data(), text.size());
    cmdLen_ = int(text.size());
    nextKind_ = rkDebug;
    debugCmd_ = true;
    StrClear(SendDebugStr);
    AppendChecksum();
    return;
  }
  cur_ = ChooseNextBoard();
  if (!cur_) {
    // With no point due, SendHostOK measures the pause from the last send.
    if (Elapsed(lastSend_) >= int64_t(HostOKPause)) SendHostOK();
    return;
  }
  switch (cur_->ExchState) {
    case stReset: BuildResetCommand(); break;
    // An idle point gets a Host OK instead of a data command, and the pause is measured from that
    // point's last exchange.
    case stIdle: SendHostOK(); break;
    default: BuildDataCommand(cur_); break;
  }
}

// Builds "~AA1"; ProcessResetReply accepts only "!AA".
void TFBDisp7188::BuildResetCommand() {
  AppendText("~");
  AppendAddress(cur_->UnitNo);
  AppendText("1");
  nextKind_ = rkReset;
  AppendChecksum();
}

void TFBDisp7188::SendHostOK() {
  const TTickTimer since = cur_ ? LastExchangeOf(cur_) : lastSend_;
  // Before the pause has passed, nothing is built. cmdLen_ stays 0, and cur_ is cleared so that no
  // point is awaited.
  if (Elapsed(since) < int64_t(HostOKPause)) {
    cur_ = nullptr;
    return;
  }
  // A Host OK expects no reply; hostOKSent_ makes SendCommand restart the watchdog timers of the
  // points on the port.
  AppendText("~**");
  nextKind_ = rkNone;
  hostOKSent_ = true;
  AppendChecksum();
}

bool TFBDisp7188::PointConfigured(const TFBIOBoard* p) {
  // The module row's Kind must equal the point's SubType, and each point kind then accepts only
  // the settings BuildDataCommand can serve.
  const T7000Rec* row = Module7000(p->UnitType);
  if (!row || row->Kind != p->SubType) return false;
  switch (p->SubType) {
    // For analog inputs, Prop2 7 to 9 selects the command BuildDataCommand sends.
    case ioAnalogIn: return p->Prop2 >= 7 && p->Prop2 <= 9 && InFormat(p->Prop1);
    case ioAnalogOut:
      // Format 11 ignores the subchannel. Every other output format needs no subchannel or a
      // subchannel digit up to 9.
      return OutFormat(p->Prop1) && (p->Prop1 == 11 || p->Prop2 == kNoSubchannel || p->Prop2 <= 9);
    case ioDiscreteOut: return p->Prop1 == 1 || p->Prop1 == 4 || p->Prop1 == 5 || p->Prop1 == 6;
    case ioDiscreteIn: return p->Prop1 == 2 || p->Prop1 == 3;
    default: return false;
  }
}

void TFBDisp7188::Misconfigured(TFBIOBoard* p) {
  p->SetErrorAlarm(true);
  p->SetState(stIdle);
  // The error is logged once per point; Initialize empties logged_.
  if (std::find(logged_.begin(), logged_.end(), p) != logged_.end()) return;
  logged_.push_back(p);
  vante::Log(
      FormatText("В %s неверно настроены тип модуля, свойства или формат обмена", DescribeFB(p).c_str()), 3);
}

void TFBDisp7188::BuildDataCommand(TFBIOBoard* p) {
  if (!PointConfigured(p)) {
    // A setting no command serves: the point is in error each turn, the others go on.
    Misconfigured(p);
    cur_ = nullptr;
    return;
  }
  switch (p->SubType) {
    case ioAnalogOut: BuildOutputCommand(p); break;
    case ioAnalogIn:
      // Prop2 9 sends "$AA3", and Prop2 7 with Prop1 0 or 1 sends "$AAA". Any other input sends
      // "#AA". Each of these replies begins with '>'.
      if (p->Prop2 == 9) {
        AppendText("$");
        AppendAddress(p->UnitNo);
        AppendText("3");
      } else if (p->Prop2 == 7 && p->Prop1 <= 1) {
        AppendText("$");
        AppendAddress(p->UnitNo);
        AppendText("A");
      } else {
        AppendText("#");
        AppendAddress(p->UnitNo);
      }
      nextKind_ = rkData;
      break;
    case ioDiscreteOut: {
      auto* d = static_cast<TFBIOBoolOut*>(p);
      d->PackChannels();
      // Only the module's channels, and only what the command's digits carry.
      const int digits = p->Prop1 == 4 ? 4 : p->Prop1 == 5 ? 2 : 1;
      const int channels = std::min<int>(Module7000(p->UnitType)->Channels, 4 * digits);
      // Example: an 8-channel module with Prop1 5 has two digits and mask 0xFF. Packed 0x15 with
      // Inverse 0x01 sends 0x14, as "@0114" for address 01.
      const auto mask = uint16_t(channels >= 16 ? 0xFFFF : (1u << channels) - 1u);
      const auto b = uint16_t((d->Packed ^ d->Inverse) & mask);
      d->RawIO = b;
      AppendText("@");
      AppendAddress(p->UnitNo);
      if (p->Prop1 == 1) AppendText("0");
      PutHex(cmd_ + cmdLen_, b, digits);
      cmdLen_ += digits;
      if (p->Prop1 == 1) AppendText("DI");
      // The 7012 and 7014 acknowledge with "!AA", which ends the exchange as for every output.
      nextKind_ = p->Prop1 == 1 ? rkAck : rkAckGt;
      break;
    }
    default:  // discrete input
      AppendText("@");
      AppendAddress(p->UnitNo);
      // Prop1 2 reads with "@AADI", whose reply begins with '!'; otherwise "@AA" is answered with
      // '>'.
      if (p->Prop1 == 2) {
        AppendText("DI");
        nextKind_ = rkDataBang;
      } else {
        nextKind_ = rkData;
      }
      break;
  }
  AppendChecksum();
  // The image counts as sent once the command is built.
  p->CommitImage();
}

void TFBDisp7188::BuildOutputCommand(TFBIOBoard* p) {
  const auto* a = static_cast<const TFBIOFlt*>(p);
  // Only the first channel's value is sent; a point without channels sends 0.
  const uint16_t value = p->Channels ? a->Values[0] : 0;
  // Format 11 is built here because FormatOutputValue has no text for it. Value 0xFF38 reads as
  // -200 and gives "$019-00C8" for address 01.
  if (p->Prop1 == 11) {
    const int32_t s = int16_t(value);
    AppendText("$");
    AppendAddress(p->UnitNo);
    AppendText(s < 0 ? "9-" : "9+");
    PutHex(cmd_ + cmdLen_, uint32_t(s < 0 ? -s : s), 4);
    cmdLen_ += 4;
    nextKind_ = rkAck;
    return;
  }
  AppendText("#");
  AppendAddress(p->UnitNo);
  if (p->Prop2 != kNoSubchannel) {
    const char sub[2] = {char('0' + p->Prop2), 0};
    AppendText(sub);
  }
  char text[12];
  FormatOutputValue(p->Prop1, value, text);
  // Example: format 6, subchannel 1, value 32768 and address 01 give "#011+12.000".
  AppendText(text);
  nextKind_ = rkAckGt;
}

void TFBDisp7188::SendCommand() {
  if (prepare_) {
    PrepareCommand();
    // An empty command is prepared again next time.
    prepare_ = cmdLen_ == 0;
  }
  // An empty command sets notSent_, so the next PreServe tries again instead of waiting.
  if (cmdLen_ == 0) {
    notSent_ = true;
    return;
  }
  int32_t target;
  // The line setting is chosen in order: DebugParam for a debug command when Main8000 is set or
  // DebugParam is not 0, then the point's address under Main8000, then the point's own speed, and
  // otherwise the port's current speed.
  if (debugCmd_ && (Main8000 || DebugParam != 0))
    target = DebugParam;
  else if (cur_ && Main8000)
    target = cur_->UnitNo;
  else if (cur_ && cur_->Speed > 0)
    target = cur_->Speed;
  else
    target = port_->Speed;
  // A changed setting reopens the port. If it fails to connect, the prepared command is kept,
  // since prepare_ stays false, and is sent on a later step.
  if (target != port_->Speed) {
    port_->Speed = target;
    port_->Open();
    if (port_->Connected != psConnected) {
      notSent_ = true;
      return;
    }
  }
  port_->Write(cmd_, uint16_t(cmdLen_));
  notSent_ = false;
  // After a Host OK, cur_ is cleared so that no point is awaited.
  if (hostOKSent_) {
    MarkPortExchanged();
    hostOKSent_ = false;
    cur_ = nullptr;
  }
  // The point now awaits its reply, and its no-serve alarm is cleared.
  if (cur_ && cur_->ExchState != stIdle) {
    cur_->SetState(stAwaiting);
    cur_->ClearNoServeAlarm();
  }
  StartTimer(lastSend_);
}

void TFBDisp7188::ArmReceive() {
  // Nothing is armed for a command that was not sent; expKind_ and prepare_ keep their values for
  // the retry.
  if (notSent_) {
    recv_ = nullptr;
    return;
  }
  replyFill_ = 0;
  replyLen_ = -1;
  recv_ = cur_;
  // A Host OK leaves expKind_ at none, so the next step sends again without waiting; prepare_ lets
  // the wait build the next command.
  expKind_ = nextKind_;
  prepare_ = true;
}

// --- replies ---

void TFBDisp7188::ProcessReply(TFBIOBoard* p, uint8_t kind) {
  if (p->Al_TimeOut) p->SetTimeoutAlarm(false);
  int len = replyLen_;
  // The last two characters before the CR must be the hex byte sum of the characters before them.
  // For example, "!01" needs "82", giving "!0182".
  if (UseCheckSum) {
    bool ok = len >= 3;
    if (ok) {
      unsigned sum = 0;
      for (int k = 0; k < len - 2; ++k) sum += reply_[k];
      const int hi = HexValue(reply_[len - 2]), lo = HexValue(reply_[len - 1]);
      ok = hi >= 0 && lo >= 0 && unsigned(hi * 16 + lo) == (sum & 0xFF);
    }
    // The checksum characters are taken off the length, so the checks below see "!0182" as 3
    // characters.
    len = len >= 3 ? len - 2 : 0;
    p->SetChecksumAlarm(!ok);
    if (!ok) {
      ReplyFailed(p, kind);
      return;
    }
  }
  replyLen_ = len;
  // Replies to a reset, to an acknowledged "$" command and to a "DI" read begin with '!'; all
  // others begin with '>'.
  const bool bang = kind == rkReset || kind == rkAck || kind == rkDataBang;
  const uint8_t first = bang ? '!' : '>';
  if (len >= 1 && reply_[0] == first) {
    // The address digits are compared by hex value, so "!0a" matches address 0A. With Main8000
    // they are not checked, since every command carries "00".
    if (bang && !Main8000) {
      char addr[2];
      PutHex(addr, p->UnitNo, 2);
      if (len < 3 || HexValue(reply_[1]) != HexValue(uint8_t(addr[0])) ||
          HexValue(reply_[2]) != HexValue(uint8_t(addr[1]))) {
        p->SetErrorAlarm(true);
        ReplyFailed(p, kind);
        return;
      }
    }
  } else {
    p->SetErrorAlarm(true);
    if (len >= 1 && reply_[0] == '!' && kind == rkAckGt && !IsInput(p)) {
      // The module refuses output commands: it has gone through its own reset.
      ResetModuleBoards(p->UnitNo);
      return;
    }
    ReplyFailed(p, kind);
    return;
  }
  if (kind == rkReset)
    ProcessResetReply(p);
  else
    ParseDataReply(p, kind);
}

void TFBDisp7188::ProcessResetReply(TFBIOBoard* p) {
  // Only exactly "!AA", three characters after the checksum is removed, is accepted.
  const bool ok = replyLen_ == 3;
  p->SetErrorAlarm(!ok);
  if (!ok) {
    ReplyFailed(p, rkReset);
    return;
  }
  const bool outputs = Device && Device->CanLocalOutput;
  for (size_t i = 0; i < Boards.size(); ++i) {
    TFBIOBoard* q = Boards[i];
    if (q->UnitNo != p->UnitNo) continue;
    q->ClearWatchDogAndError();
    StartTimer(LastExchange(i));
    // Every point of the address clears its watchdog and error alarms, but only those still in
    // reset or awaiting change state.
    if (q->ExchState != stReset && q->ExchState != stAwaiting) continue;
    // When the device may not drive local outputs, an output is parked idle and counted as ready.
    if (!IsInput(q) && !outputs) {
      q->SetState(stIdle);
      q->Ready = 1;
    } else {
      q->SetState(stReady);
    }
  }
}

void TFBDisp7188::ParseDataReply(TFBIOBoard* p, uint8_t kind) {
  const int len = replyLen_;
  const uint8_t* r = reply_;
  bool good = false;
  // A point whose settings became invalid fails its reply.
  if (!PointConfigured(p)) {
    good = false;
  } else if (p->SubType == ioAnalogIn) {
    auto* a = static_cast<TFBIOFlt*>(p);
    const int type = a->ChannelType(1);
    // A sign after '>' marks engineering values, whose count must equal the channel count. Prop1 4
    // and 5 are divided by 10.
    if (len >= 2 && (r[1] == '+' || r[1] == '-')) {
      int32_t values[kDconReplyMax];
      int count = 0;
      good = ParseEngineeringValues(reinterpret_cast<const char*>(r) + 1, len - 1,
                                    p->Prop1 == 4 || p->Prop1 == 5, values, kDconReplyMax, count) &&
             count == p->Channels;
      if (good)
        for (int k = 0; k < count; ++k) StoreClamped(values[k], type, &a->Values[k]);
    } else if (len == 4 * p->Channels + 1) {
      good = true;
      // Every word is checked before any value is stored, so a bad reply leaves all values as they
      // were.
      for (int k = 0; k < p->Channels && good; ++k) good = HexWord(r + 1 + 4 * k) >= 0;
      if (good)
        for (int k = 0; k < p->Channels; ++k) a->Values[k] = uint16_t(HexWord(r + 1 + 4 * k));
    }
    if (good) p->DataArrived = 1;
  } else if (p->SubType == ioDiscreteIn) {
    auto* d = static_cast<TFBIOBoolInp*>(p);
    if (p->Prop1 == 2) {
      // A "DI" read gives one channel: the eighth character, '0' or '1'.
      good = len == 8 && (r[7] == '0' || r[7] == '1');
      if (good) d->UnpackChannels(r[7] == '1' ? 1 : 0);
    } else {
      const int32_t w = len == 5 ? HexWord(r + 1) : -1;
      good = w >= 0;
      if (good) {
        // Prop2 shifts the word so that the point's first channel is bit 0; a shift of 16 or more
        // leaves no bits. For example, 0x0F05 with Prop2 0 gives inputs from 0x05 and a paired
        // output state of 0x0F.
        const uint32_t shifted = p->Prop2 < 16 ? uint32_t(w) >> p->Prop2 : 0u;
        d->UnpackChannels(uint16_t(shifted & d->ChannelMask()));
        // Only with at most 8 channels and no shift is the high byte read as the paired output's
        // states.
        TFBIOBoolOut* out = p->Channels <= 8 && p->Prop2 == 0 ? d->PairedOutput() : nullptr;
        if (out) {
          // The module's outputs as they are: what was last sent, and at start what the outputs hold.
          const auto v = uint16_t(((uint32_t(w) >> 8) ^ out->Inverse) & out->ChannelMask());
          for (int k = 1; k <= std::min<int>(out->Channels, kPackedChannels); ++k)
            out->Image[k - 1] = uint8_t((v >> (k - 1)) & 1u);
          out->PackedImage = v;
          // Until the input point is ready, the output's values take the module's state as well.
          if (!p->Ready) {
            out->Packed = v;
            out->UnpackWord(v);
          }
        }
      }
    }
  } else {
    // An output's reply is ">" alone after a '>' command, or "!AA" after a '!' command.
    good = (kind == rkAckGt && len == 1) || (kind == rkAck && len == 3);
  }
  p->SetErrorAlarm(!good);
  if (!good) {
    ReplyFailed(p, kind);
    return;
  }
  if (p->SubType == ioDiscreteIn && p->ImageChanged()) p->CommitImage();
  // A good reply makes the point idle and ready, and the watchdog timers of the points on the same
  // module restart.
  p->SetState(stIdle);
  p->Ready = 1;
  MarkModuleExchanged(p);
}

void TFBDisp7188::ReplyFailed(TFBIOBoard* p, uint8_t kind) {
  // Only an awaiting point is touched. A failed reset resets the whole module; any other failure
  // returns the point to ready, so it is retried.
  if (p->ExchState != stAwaiting) return;
  if (kind == rkReset)
    ResetModuleBoards(p->UnitNo);
  else
    p->SetState(stReady);
}

// --- settings ---

int TFBDisp7188::AddBoard(TFBIOBoard* board) {
  const int n = TFBIODisp::AddBoard(board);
  // A new point without a speed takes the port's current one.
  if (board->Speed == 0 && port_) board->Speed = port_->Speed;
  return n;
}

// Without a port the address is 0.
int TFBDisp7188::DispatcherPort() { return port_ ? port_->COMPort : 0; }

void TFBDisp7188::FillTypeList(TChoiceList& list, TFBIOBoard* board) {
  list.clear();
  // With no point every row is offered, in row order; the value offered is the row number that
  // UnitType takes.
  for (int row = 1; row <= k7000Rows; ++row)
    if (!board || kModules[row - 1].Kind == board->SubType) list.push_back({row, kModules[row - 1].Name});
  // For a point, only rows of its kind are offered, sorted by name; stable_sort keeps rows with
  // the same name in row order.
  if (board)
    std::stable_sort(list.begin(), list.end(),
                     [](const TChoice& a, const TChoice& b) { return a.Text < b.Text; });
}

void TFBDisp7188::FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp1List(caption, def, board, list);
  const T7000Rec* row = board ? Module7000(board->UnitType) : nullptr;
  if (!row) return;
  switch (board->SubType) {
    case ioDiscreteIn:
    // Discrete points only take the row's default.
    case ioDiscreteOut: def = row->Command; break;
    case ioAnalogIn:
      caption = "Формат обмена";
      for (int f = 0; f < kInFormats; ++f) list.push_back({f, kInTable[f].Name});
      break;
    case ioAnalogOut: {
      caption = "Формат обмена";
      // Only formats whose class mask holds the row's class are offered, and the first one is the
      // default. For example, a class 2 row gets formats 5 to 10.
      for (int f = 0; f < kOutFormats; ++f)
        if ((kOutTable[f].Classes >> row->Class) & 1u) list.push_back({f, kOutTable[f].Name});
      if (!list.empty()) def = list.front().Value;
      break;
    }
    default: break;
  }
}

void TFBDisp7188::FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list) {
  TFBIODisp::FillProp2List(caption, def, board, list);
  const T7000Rec* row = board ? Module7000(board->UnitType) : nullptr;
  if (!row) return;
  switch (board->SubType) {
    case ioDiscreteIn: def = row->Class; break;
    case ioAnalogIn: def = row->Command; break;
    case ioAnalogOut: {
      const int n = OutClassSubchannels(row->Class);
      // A class without subchannels defaults to kNoSubchannel and offers no list.
      if (n == 0) {
        def = kNoSubchannel;
        break;
      }
      caption = "Выбор подканала";
      for (int k = 0; k < n; ++k) list.push_back({k, "Подканал " + std::to_string(k)});
      break;
    }
    default: break;
  }
}

void TFBDisp7188::InitBoard(TFBIOBoard* board) {
  // Only analog points get a range; others, and unknown formats, are left unchanged.
  auto* a = dynamic_cast<TFBIOFlt*>(board);
  if (!a) return;
  int32_t lo, hi;
  bool isUnsigned;
  if (board->SubType == ioAnalogOut) {
    const TOutFmtRec* f = OutFormat(board->Prop1);
    if (!f) return;
    isUnsigned = f->Unsigned;
    // Format 11 sends a signed magnitude of up to four hex digits, and its range is -4096 to 4096.
    if (board->Prop1 == 11) {
      lo = -4096;
      hi = 4096;
    } else {
      lo = isUnsigned ? 0 : -32768;
      hi = isUnsigned ? 65535 : 32767;
    }
  } else {
    const TInFmtRec* f = InFormat(board->Prop1);
    if (!f) return;
    lo = f->Min;
    hi = f->Max;
    isUnsigned = f->Unsigned;
  }
  a->IsWord = isUnsigned ? 1 : 0;
  // The limits are stored as uint16_t bit patterns, so -32768 becomes 0x8000; IsWord tells which
  // reading applies.
  a->MinValue = uint16_t(lo);
  a->MaxValue = uint16_t(hi);
}

int TFBDisp7188::BoardChannels(TFBIOBoard* board) {
  const T7000Rec* row = board ? Module7000(board->UnitType) : nullptr;
  // A point without a known module has 0 channels.
  return row ? row->Channels : 0;
}

void TFBDisp7188::CheckSettings(std::string& text) {
  TFBIODisp::CheckSettings(text);
  // Every pair of points with the same address and different speeds is reported once.
  for (size_t i = 0; i < Boards.size(); ++i)
    for (size_t j = i + 1; j < Boards.size(); ++j)
      if (Boards[i]->UnitNo == Boards[j]->UnitNo && Boards[i]->Speed != Boards[j]->Speed)
        text = JoinLines(text, FormatText("%s и %s должны быть настроены на одинаковую скорость обмена",
                                          DescribeFB(Boards[i]).c_str(), DescribeFB(Boards[j]).c_str()));
  // Main8000 and the checksum are reported together as a conflict.
  if (Main8000 && UseCheckSum)
    text =
        JoinLines(text, FormatText("В %s нельзя одновременно устанавливать использование контрольной суммы и "
                                   "работу с основной корзиной 8000",
                                   DescribeFB(this).c_str()));
  // Each point PointConfigured refuses is reported, with the same text Misconfigured logs while
  // running.
  for (const TFBIOBoard* p : Boards)
    if (!PointConfigured(p))
      text = JoinLines(text, FormatText("В %s неверно настроены тип модуля, свойства или формат обмена",
                                        DescribeFB(p).c_str()));
}

}  // namespace blocks
