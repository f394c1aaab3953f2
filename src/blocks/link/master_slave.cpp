/*
 * Implements four middle-level helper blocks that follow the usual field protocol: FieldByIndex
 * returns a field's address, and FieldInfoByIndex returns its description from a static table
 * whose entry 0 is empty, so field numbers start at 1. The settings link runs each scan. On the
 * master it serializes the controller's settings into one block of at most kSettingsBlockMax bytes
 * and writes it to the referenced port every Interval ticks. On the slave it gathers incoming
 * bytes until a scan brings none, then loads them and rolls back if loading fails. The IP parity
 * block writes area names into the two DataLink blocks it references, choosing by Odd which name
 * goes where.
 */
#include "blocks/link/master_slave.h"

#include <algorithm>
#include <string>

#include "blocks/link/datalink_area.h"
#include "blocks/ports/ref_port.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gLinkFields[] = {
    {},
    {"Interval", "Интервал передачи", 1, 5, dtInteger},
    {"Sended", "На скане посланы данные", 2, 12, dtBoolean},
    {"Mode", "Режим работы", 3, 12, dtByte},
};
const char* const kModeTexts[4] = {"Нет связи", "Приём", "Передача", "Ждём инициализации IO"};
TRefInfo gPortRef{1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr};

TFieldInfoFull gParityFields[] = {
    {},
    {"Odd", "IP-адрес нечётный", 1, 12, dtBoolean},
    {"Even", "IP-адрес чётный", 2, 12, dtBoolean},
    {"OddName", "Имя для главного контроллера", 3, 1, dtString},
    {"EvenName", "Имя для вспомогательного контроллера", 4, 1, dtString},
};
TRefInfo gParityRefs[2] = {{1, "MyDataLink", "Наша область DataLink", catData, 0, 0, nullptr},
                           {1, "PartnerDataLink", "Область DataLink партнёра", catData, 0, 0, nullptr}};

TFieldInfoFull g7188Fields[] = {
    {},
    {"Is7188", "Выполняется на 7188", 1, 12, dtBoolean},
    {"Is8000", "Выполняется на 8000", 2, 12, dtBoolean},
};

TFieldInfoFull gLedFields[] = {
    {},
    {"Auto", "Автоматическая индикация", 1, 10, dtBoolean},
    {"Led1", "Ламочка 1", 2, 10, dtBoolean},
    {"Led2", "Ламочка 2", 3, 10, dtBoolean},
    {"Led3", "Ламочка 3", 4, 10, dtBoolean},
    {"Seg1", "Сегмент 1", 5, 10, dtByte},
    {"Seg2", "Сегмент 2", 6, 10, dtByte},
    {"Seg3", "Сегмент 3", 7, 10, dtByte},
    {"Seg4", "Сегмент 4", 8, 10, dtByte},
    {"Seg5", "Сегмент 5", 9, 10, dtByte},
};

constexpr size_t kAreaNameMax = 8;
constexpr int kMaxReads = 64;

// Keeps at most the first kAreaNameMax bytes: a 12-byte name such as "AreaNameLong" becomes
// "AreaName", and shorter names pass unchanged.
std::string_view Cut(std::string_view s) { return s.substr(0, std::min(s.size(), kAreaNameMax)); }

}  // namespace

// --- settings link ---

TFBSettingsLink::TFBSettingsLink(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kSettingsLinkSub;
  NFields = 3;
}

void* TFBSettingsLink::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Interval;
    case 2: return &Sended;
    case 3: return &Mode;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBSettingsLink::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 3) return &gLinkFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBSettingsLink::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

std::string TFBSettingsLink::FieldValueText(int i, const void* value) {
  if (i == 3 && value) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v <= 3 ? kModeTexts[v] : std::string();
  }
  return TFB::FieldValueText(i, value);
}

void TFBSettingsLink::InitRefsPtr(TDevice* dev) {
  dev_ = dev;
  port_ = ResolvePortRef(this, dev, 1);
}

void TFBSettingsLink::Serve() {
  if (!started_) {
    StartTimer(timer_);
    started_ = true;
  }
  Sended = 0;
  if (!port_ || !dev_) {
    Mode = 0;
    return;
  }
  if (port_->Connected != psConnected) Mode = 0;
  // Once connected, the role is decided afresh each scan: a slave receives, and a master waits out
  // the device's first scan, then sends. If EnsureConnected gives false, the scan ends with Mode
  // as set above.
  if (!EnsureConnected(port_)) return;
  if (!dev_->IsMaster) {
    Mode = 1;
  } else if (dev_->FirstScan) {
    Mode = 3;
  } else {
    // Entering sending mode restarts the timer, so the first block goes one Interval after the
    // master starts sending, not at once.
    if (Mode != 2) StartTimer(timer_);
    Mode = 2;
  }
  // A negative Interval counts as 0, which sends as soon as any tick has passed; with 500, a block
  // goes once more than 500 ticks have passed. The timer restarts in every mode, but only mode 2
  // sends.
  if (TimerElapsed(timer_) > uint32_t(std::max<int32_t>(Interval, 0))) {
    StartTimer(timer_);
    if (Mode == 2) SendSettings();
  }
  if (port_->Connected == psConnected) ReceivePieces();
}

void TFBSettingsLink::SendSettings() {
  uint8_t buf[kSettingsBlockMax];
  // The memory stream is bounded by the 1023-byte stack buffer, so a settings block that does not
  // fit raises EReadError instead of writing past it.
  TQVMemBuf s(buf, sizeof buf);
  TProject* prj = CurrentProject();
  try {
    dev_->SaveSettings(s, prj ? prj->SettingsStamp : 0);
  } catch (const EReadError&) {
    // Larger than the peer reads at once: not sent, reported until one fits again.
    if (!tooBigReported_)
      ShowError("TFBSettingsLink: блок уставок контроллера " + dev_->Name + " длиннее " +
                std::to_string(kSettingsBlockMax) + " байт, не передан");
    tooBigReported_ = true;
    return;
  }
  tooBigReported_ = false;
  const auto len = uint16_t(s.Position());
  // A short write closes the port and sets Mode 0, so later scans go through EnsureConnected again
  // before anything is sent.
  if (port_->Write(buf, len) < len) {
    port_->Close();
    Mode = 0;
  }
  Sended = 1;
}

void TFBSettingsLink::ReceivePieces() {
  uint8_t buf[kSettingsBlockMax];
  bool got = false;
  // At most kMaxReads reads per scan, each of up to 1023 bytes, bound the time one scan spends
  // here.
  for (int k = 0; k < kMaxReads; ++k) {
    const uint16_t n = port_->Read(buf, uint16_t(sizeof buf));
    if (n == 0) break;
    got = true;
    if (Mode != 1) continue;
    // Example: with 900 bytes gathered, a 200-byte piece would make 1100 > 1023, so the 900 are
    // dropped, and this piece too, since it is never appended.
    if (gather_.size() + n > kSettingsBlockMax) {
      // More than one block holds: what was gathered cannot be a settings block.
      if (!gatherReported_)
        ShowError("TFBSettingsLink: принято больше " + std::to_string(kSettingsBlockMax) +
                  " байт без паузы, данные отброшены");
      gatherReported_ = true;
      gather_.clear();
      continue;
    }
    gather_.insert(gather_.end(), buf, buf + n);
  }
  // Outside receiving mode nothing is kept, so bytes gathered before a change of mode are never
  // loaded later; got also counts pieces read in other modes.
  if (Mode != 1) {
    gather_.clear();
    return;
  }
  // The master sends one block per interval: a scan that brings nothing ends the block.
  if (!got && !gather_.empty()) LoadGathered();
}

void TFBSettingsLink::LoadGathered() {
  // The snapshot is taken before loading because LoadSettings may write some settings before it
  // fails; this copy is what is reloaded then.
  TQVMemStream undo;
  dev_->SaveSettings(undo, CurrentProject() ? CurrentProject()->SettingsStamp : 0);
  TQVMemBuf s(gather_.data(), gather_.size());
  bool ok = false;
  std::vector<std::string> texts;
  {
    // The controller's refusal texts show once until a block loads. The scope keeps a pointer to the
    // sink, so the sink must outlive it.
    const ErrorSink keep = [&texts](const std::string& text) { texts.push_back(text); };
    ThreadErrorSinkScope collect(keep);
    try {
      // A load counts only if LoadSettings succeeds and every gathered byte was consumed; leftover
      // bytes fail it as well.
      ok = dev_->LoadSettings(s) && s.AtEnd();
    } catch (const EReadError&) {
      ok = false;
    }
  }
  if (!ok) {
    // A block cut short or of another layout: the settings it half wrote are put back.
    undo.SeekStart();
    dev_->LoadSettings(undo);
    // The collected refusal texts and the summary show only on the first failure of a run; a
    // successful load re-arms them.
    if (!refusedReported_) {
      for (const std::string& t : texts) ShowError(t);
      ShowError("TFBSettingsLink: принятый блок уставок не загружен (" + std::to_string(gather_.size()) +
                " байт)");
    }
    refusedReported_ = true;
  } else {
    refusedReported_ = false;
    ++loaded_;
  }
  gather_.clear();
  gatherReported_ = false;
}

// --- IP parity ---

TIPodd::TIPodd(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kIPParitySub;
  NFields = 4;
  Flags |= fbOnlyNU;
  StrSet(OddName, "Odd");
  StrSet(EvenName, "Even");
}

TIPodd::~TIPodd() {
  StrClear(OddName);
  StrClear(EvenName);
}

void* TIPodd::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Odd;
    case 2: return &Even;
    case 3: return &OddName;
    case 4: return &EvenName;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TIPodd::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 4) return &gParityFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TIPodd::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gParityRefs[r - 1] : nullptr; }

void TIPodd::SetFieldValue(int i, const void* value) {
  TFB::SetFieldValue(i, value);
  // The base stores the value first; a name longer than 8 bytes is then cut in place, so a name
  // set this way never holds more than kAreaNameMax bytes.
  if (i == 3 || i == 4) {
    uint32_t& cell = i == 3 ? OddName : EvenName;
    if (StrView(cell).size() > kAreaNameMax) StrSet(cell, Cut(StrView(cell)));
  }
}

void TIPodd::Initialize() {
  TFB::Initialize();
  if ((Flags & fbOnlyNU) && !AllOnSU()) return;  // below, the run time names the areas itself
  if (!dev_) return;
  ShowError(Odd ? "TIPodd.InitRefsPtr Odd" : "TIPodd.InitRefsPtr Even");
  // Only Odd decides: with Odd set, our area gets OddName and the partner's gets EvenName; with
  // Odd clear, the other way round. Even is not read here.
  const std::string_view mine = Cut(StrView(Odd ? OddName : EvenName));
  const std::string_view partner = Cut(StrView(Odd ? EvenName : OddName));
  for (int r = 1; r <= 2; ++r) {
    // A reference that is 0, that resolves to nothing, or that points to a block not implementing
    // TDataLinkArea is skipped.
    TFB* target = Ref(r) ? dev_->GetFBByRef(Ref(r)) : nullptr;
    auto* area = dynamic_cast<TDataLinkArea*>(target);
    if (!area) continue;
    const std::string_view name = r == 1 ? mine : partner;
    area->SetAreaName(name);
    // InitRefsPtr runs right after the rename, as TDataLinkArea requires, so the target resolves
    // its references under its new name.
    target->InitRefsPtr(dev_);
    // The name is CP1251 bytes; messages are UTF-8.
    ShowError("TIPodd.InitRefsPtr DLink" + std::to_string(r) + "=" + vante::Cp1251ToUtf8(name));
  }
}

// --- 7188/8000 detector and indicators ---

TFBIs7188::TFBIs7188(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kIs7188Sub;
  NFields = 2;
  Flags |= fbOnlyNU;
}

void* TFBIs7188::FieldByIndex(int i) {
  if (i == 1) return &Is7188;
  if (i == 2) return &Is8000;
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TFBIs7188::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 2) return &g7188Fields[i];
  return TFB::FieldInfoByIndex(i);
}

TFBShowLed::TFBShowLed(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kShowLedSub;
  NFields = 9;
}

void* TFBShowLed::FieldByIndex(int i) {
  if (i == 1) return &Auto;
  // Fields 2 to 4 map to Led[0..2] and fields 5 to 9 to Seg[0..4]; field 7, for example, is
  // Seg[2].
  if (i >= 2 && i <= 4) return &Led[i - 2];
  if (i >= 5 && i <= 9) return &Seg[i - 5];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TFBShowLed::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 9) return &gLedFields[i];
  return TFB::FieldInfoByIndex(i);
}

}  // namespace blocks
