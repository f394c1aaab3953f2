/*
 * Implements the monitor block, which watches the fields its references name and shows and
 * optionally logs each change. InitRefsPtr resolves each reference into a watch record holding the
 * field's address, size, type and name. DoServe runs either between scans or inside the scan,
 * depending on ExecBetweenScans. Its first run takes a baseline or forces a full show, opens the
 * log and starts the timers; later runs compare raw bytes or string text with the remembered copy.
 * ShowChange formats the value through ValueText and writes it with EmitLine to the log and
 * ShowLine. TFBGUIMon adds a window made through the monitor hooks.
 */
#include "blocks/monitor/fbmon.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/fileio.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace blocks {

using namespace kolt;

namespace {

// Entries are indexed by field number minus one. FieldInfoByIndex uses only those up to
// exposedFields_.
TFieldInfoFull gMonFields[] = {
    {"Period", "Минимальное время между показами", 1, 5, dtInteger},
    {"ShowTime", "Показывать время", 2, 5, dtBoolean},
    {"LogFileName", "Имя файла лога (пусто - без лога)", 3, 1, dtString},
    {"ExecBetweenScans", "Выполнять между сканами", 4, 1, dtBoolean},
    {"ShowAllAtStart", "Показывать все при старте", 5, 1, dtBoolean},
    {"ShowAllNow", "Показать все сейчас", 6, 7, dtBoolean},
};

// The same description is returned for every valid reference index.
TRefInfo gMonRef{15, "", "Любое поле", 0, 0, 0, nullptr};

// Strings take the size of the uint32_t handle that StrView reads, so a watch copies a handle
// word; other types take their data-type size.
uint8_t ValueSize(int type) {
  return type == dtString ? uint8_t(sizeof(uint32_t)) : uint8_t(DataTypeSize(type));
}

// NaN and infinities are spelled out, and finite values get two decimals, so 3.14159 gives "3.14".
std::string SingleText(float v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", double(v));
  return buf;
}

}  // namespace

TFBMon::TFBMon(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMonitor;
  NFields = 6;
}

// Any exception is caught and reported, so none leaves the destructor.
TFBMon::~TFBMon() {
  try {
    Refs.clear();
    Watch.clear();
    CloseLog();
    StrClear(LogFileName);
  } catch (...) {
    ReportDoneFault("TFBMon.Done");
  }
}

void* TFBMon::FieldByIndex(int i) {
  // Indices past exposedFields_ go to the base class even though the switch names them.
  if (i > exposedFields_) return TFB::FieldByIndex(i);  // the table and archive monitors expose 1-4
  switch (i) {
    case 1: return &Period;
    case 2: return &ShowTime;
    case 3: return &LogFileName;
    case 4: return &ExecBetweenScans;
    case 5: return &ShowAllAtStart;
    case 6: return &ShowAllNow;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBMon::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= exposedFields_) return &gMonFields[i - 1];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBMon::RefInfoByIndex(int r) { return r >= 1 && r <= RefCount() ? &gMonRef : nullptr; }

// After this, any nonzero value or nonempty string differs from the remembered copy, so it shows
// on the next run.
void TFBMon::ClearRemembered() {
  for (TWatchRec& w : Watch) {
    w.Bytes = 0;
    w.Text.clear();
  }
}

// Existing references survive and new ones are zero. Every watch record is reset, so nothing is
// watched until InitRefsPtr runs again.
void TFBMon::SetRefCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxMonitorRefs);
  ClearRemembered();
  Refs.resize(size_t(n), 0);
  Watch.assign(size_t(n), TWatchRec{});
}

// i is 1-based. A zero reference, a missing device or block, field 0 or a field of type dtNone
// clears the reference itself and the record, so DoServe skips this entry.
void TFBMon::ResolveWatch(int i, TDevice* dev) {
  TWatchRec& w = Watch[size_t(i - 1)];
  uint32_t& ref = Refs[size_t(i - 1)];
  TFB* fb = ref != 0 && dev ? dev->GetFBByRef(ref) : nullptr;
  const int field = RefField(ref);
  const int type = fb && field != 0 ? fb->FieldType(field) : 0;
  if (!fb || type == dtNone) {
    ref = 0;
    w.Value = nullptr;
    w.Block = nullptr;
    w.Bytes = 0;
    w.Text.clear();
    return;
  }
  const uint8_t size = ValueSize(type);
  void* addr = fb->FieldByIndex(field);
  ZUL_ASSERT(size >= 1 && field != 0 && addr != nullptr);
  // The remembered value resets only when the address changed, so re-resolving the same field
  // keeps its baseline and does not show it again.
  if (addr != w.Value) {
    w.Bytes = 0;
    w.Text.clear();
  }
  w.Value = addr;
  w.Size = size;
  w.DataType = uint8_t(type);
  w.Name = vante::Utf8Prefix(dev->RefToName(ref), kMonitorNameChars);
  w.Block = fb;
  w.Field = uint8_t(field);
  w.AccessKind = fb->FieldAccessKind(field);
}

void TFBMon::InitRefsPtr(TDevice* dev) {
  // Watch is matched to Refs in case Refs changed without SetRefCount.
  if (Watch.size() != Refs.size()) Watch.resize(Refs.size());
  for (int i = 1; i <= RefCount(); ++i) ResolveWatch(i, dev);
}

// With Started false, the next DoServe takes a new baseline and opens or flushes the log.
void TFBMon::Restart() {
  Started = false;
  ClearRemembered();
  Ready = 1;
  ResetTimer(StartTicks);
}

void TFBMon::Initialize() { Restart(); }

// With ExecBetweenScans the work is done here and Serve does nothing; otherwise only Serve does
// it.
void TFBMon::PreServe() {
  if (ExecBetweenScans)
    DoServe();
  else
    TFB::PreServe();
}

void TFBMon::Serve() {
  if (!ExecBetweenScans) DoServe();
}

std::string TFBMon::LogName() const { return vante::Cp1251ToUtf8(StrView(LogFileName)); }

// Returns an empty string when the path cannot be resolved.
std::string TFBMon::ExpandedLogName() const {
  TProject* prj = CurrentProject();
  std::string path;
  if (!ResolveMonitorLogPath(prj ? prj->FileName : std::string(), LogName(), path)) return {};
  return path;
}

// Code 0 is success. Any other code is shown with the block name, the operation, the file and the
// error text, and the log is closed.
bool TFBMon::CheckFileStep(int code, const char* operation) {
  if (code == 0) return true;
  TProject* prj = CurrentProject();
  const std::string expanded = ExpandedLogName();
  ShowError(FormatText("В мониторе %s при открытии (%s) файла %s произошла ошибка %d  -  %s",
                       prj ? prj->GetFullFBName(this).c_str() : "<Error>", operation,
                       (expanded.empty() ? LogName() : expanded).c_str(), code,
                       platform::ErrorText(code).c_str()));
  log_.Close();
  return false;
}

void TFBMon::CloseLog() {
  if (log_.IsOpen()) CheckFileStep(log_.Close(), "Close");
}

// A zero LogFileName means no log. An open log is only flushed, so a restart keeps writing to the
// same file. A name that cannot be resolved is reported as EACCES under "Assign".
void TFBMon::OpenLog() {
  if (LogFileName == 0) return;
  if (log_.IsOpen()) {
    CheckFileStep(log_.Flush(), "Flush");
    return;
  }
  TProject* prj = CurrentProject();
  std::string folder, rel;
  if (!ResolveMonitorLogName(prj ? prj->FileName : std::string(), LogName(), folder, rel)) {
    CheckFileStep(EACCES, "Assign");
    return;
  }
  CheckFileStep(log_.Rewrite(folder, rel), "Rewrite");
}

void TFBMon::DoServe() {
  // With ShowAllAtStart the first run shows every value; otherwise the current values become the
  // baseline, so only later changes show.
  if (!Started) {
    if (ShowAllAtStart) {
      ShowAllNow = 1;
    } else {
      for (TWatchRec& w : Watch) {
        if (!w.Value) continue;
        if (w.DataType == dtString)
          w.Text = std::string(StrView(*static_cast<const uint32_t*>(w.Value)));
        else
          std::memcpy(&w.Bytes, w.Value, w.Size);
      }
    }
    OpenLog();
    StartTimer(StartTicks);
    StartTimer(LastShowTicks);
    Started = true;
  }
  // Skips while elapsed ticks are at most Period, unless ShowAllNow is set. With Period 10, 10
  // ticks still skips and 11 shows; Period 0 checks on every run.
  if (Period != 0 && int64_t(TimerElapsed(LastShowTicks)) <= int64_t(Period) && !ShowAllNow) return;
  // Lets ShowChange write one Time= line before the first change of this run.
  TimeLinePending = true;
  TimeLineWritten = false;
  for (int n = 1; n <= int(Watch.size()); ++n) {
    TWatchRec& w = Watch[size_t(n - 1)];
    if (!w.Value) continue;
    try {
      if (w.DataType == dtString) {
        const std::string_view now = StrView(*static_cast<const uint32_t*>(w.Value));
        if (ShowAllNow || now != w.Text) {
          w.Text = std::string(now);
          ShowChange(n);
        }
      } else {
        uint32_t now = 0;
        // Copying Size bytes into a zeroed word leaves the unused bytes zero, so they match the
        // remembered copy.
        std::memcpy(&now, w.Value, w.Size);
        if (ShowAllNow || now != w.Bytes) {
          w.Bytes = now;
          ShowChange(n);
        }
      }
    } catch (...) {
      // A failure while reading or showing turns this entry off for good: its value pointer and
      // its reference are both cleared.
      TDevice* dev = MyDevice();
      const std::string refText = dev ? dev->RefToText(Refs[size_t(n - 1)]) : std::string("<Nil>");
      w.Value = nullptr;
      Refs[size_t(n - 1)] = 0;
      ReportFbException(
          FormatText("TFBMon.DoServe (Ref[%d]=%s). Показ изменения значения отключен", n, refText.c_str()),
          this);
    }
  }
  // With Period 0 the log is not flushed per run and the timer is not restarted.
  if (Period != 0) {
    if (log_.IsOpen() && TimeLineWritten) CheckFileStep(log_.Flush(), "Flush");
    StartTimer(LastShowTicks);
  }
  // ShowAllNow lasts for one run only.
  ShowAllNow = 0;
}

// The block's own text for the field comes first. Otherwise the data type decides, and strings are
// cut to their first 10 bytes before conversion; an unknown type asserts.
std::string TFBMon::ValueText(int n) {
  ZUL_ASSERT(n >= 1 && n <= int(Watch.size()));
  TWatchRec& w = Watch[size_t(n - 1)];
  ZUL_ASSERT(w.Block != nullptr);
  std::string v = w.Block->GetFieldValueText(w.Field, w.Value);
  if (!v.empty()) return v;
  switch (w.DataType) {
    case dtNone: return "<None>";
    case dtBoolean: return *static_cast<const uint8_t*>(w.Value) ? "TRUE" : "FALSE";
    case dtByte: return std::to_string(*static_cast<const uint8_t*>(w.Value));
    case dtWord: return std::to_string(*static_cast<const uint16_t*>(w.Value));
    case dtSmallint: return std::to_string(*static_cast<const int16_t*>(w.Value));
    case dtInteger: return std::to_string(*static_cast<const int32_t*>(w.Value));
    case dtReal: return SingleText(*static_cast<const float*>(w.Value));
    case dtString: return vante::Cp1251ToUtf8(StrView(*static_cast<const uint32_t*>(w.Value)).substr(0, 10));
    default: vante::AssertFailed("TFBMon.ShowChange: тип поля", __FILE__, __LINE__);
  }
}

void TFBMon::ShowChange(int n) {
  const std::string value = ValueText(n);
  if (TimeLinePending && ShowTime) {
    // Seconds with two decimals: the ticks padded to three digits, "." before the last two.
    const uint32_t ticks = TimerElapsed(StartTicks);
    char t[32];
    std::snprintf(t, sizeof t, "%u.%02u", unsigned(ticks / 100), unsigned(ticks % 100));
    EmitLine(0, "Time=", t);
    TimeLinePending = false;
    TimeLineWritten = true;
  }
  // The name plus "=" is cut to kMonitorNameChars + 1 characters.
  EmitLine(n, vante::Utf8Prefix(Watch[size_t(n - 1)].Name + "=", kMonitorNameChars + 1), value);
}

void TFBMon::EmitLine(int n, const std::string& name, const std::string& value) {
  if (log_.IsOpen()) CheckFileStep(log_.WriteLine(vante::Utf8ToCp1251(name + value)), "Writeln");
  ShowLine(n, name, value);
}

// Each line is shown as an error message; n is not used here.
void TFBMon::ShowLine(int, const std::string& name, const std::string& value) { ShowError(name + value); }

// Design data writes only a zero total. Otherwise the middle level encodes full names in Cp1251,
// and other levels encode shortened names in Cp866. Each name is at most 255 bytes with a length
// byte, so "A" and "BC" give a total of 5.
void TFBMon::SaveExtra(TQVStream& s, uint32_t streamFlags) {
  if (streamFlags & sfDesignData) {
    s.WriteWord(0);
    return;
  }
  const bool middle = (streamFlags & sfMiddleLevel) != 0;
  std::vector<std::string> names;
  size_t total = 0;
  for (int i = 0; i < RefCount(); ++i) {
    const std::string& utf8 = i < int(Watch.size()) ? Watch[size_t(i)].Name : std::string();
    std::string enc =
        middle ? vante::Utf8ToCp1251(utf8)
               : vante::FromUtf8(vante::Utf8Prefix(utf8, kMonitorNameChars), vante::CodePage::Cp866);
    if (enc.size() > 255) enc.resize(255);
    total += enc.size() + 1;
    names.push_back(std::move(enc));
  }
  ZUL_ASSERT(total <= 0xFFFF);
  s.WriteWord(uint16_t(total));
  for (const std::string& n : names) {
    s.WriteByte(uint8_t(n.size()));
    if (!n.empty()) s.Write(n.data(), uint16_t(n.size()));
  }
}

// Length-prefixed names are read until the total is used up or the references run out. Overrunning
// the total, or leaving part of it unread (more names than references), throws EReadError.
void TFBMon::LoadExtra(TQVStream& s, uint32_t streamFlags) {
  const bool middle = (streamFlags & sfMiddleLevel) != 0;
  const uint32_t total = s.ReadWordValue();
  uint32_t used = 0;
  if (Watch.size() != Refs.size()) Watch.resize(Refs.size());
  for (int i = 0; i < RefCount() && used < total; ++i) {
    const uint8_t len = s.ReadByteValue();
    used += 1u + len;
    if (used > total) throw EReadError();
    std::string bytes(len, '\0');
    if (len) s.Read(bytes.data(), len);
    std::string name = vante::ToUtf8(bytes, middle ? vante::CodePage::Cp1251 : vante::CodePage::Cp866);
    Watch[size_t(i)].Name = middle ? name : vante::Utf8Prefix(name, kMonitorNameChars);
  }
  if (used != total) throw EReadError();
}

// Messages are collected and then replace text. On the lower level, the log name must stay under
// 80 characters while the project is stopped, and string references are reported. Log names clash
// when the expanded paths match and neither monitor has fbOnlyNU. On the lower level, they also
// clash when the raw names match on the same device.
void TFBMon::CheckSettings(std::string& text) {
  std::string out;
  TDevice* dev = MyDevice();
  const bool onNU = !FBRunsOnlyOnSU(this);
  const std::string me = DescribeFB(this);
  if (onNU) {
    const size_t len = StrView(LogFileName).size();
    if (!ProjectRunning && len > 79)
      out = JoinLines(
          out, FormatText("В %s длина поля LogFileName для НУ должна быть меньше %d, а не %d символов.",
                          me.c_str(), 80, int(len)));
    for (int i = 1; i <= RefCount(); ++i) {
      const uint32_t ref = Refs[size_t(i - 1)];
      TFB* fb = ref && dev ? dev->GetFBByRef(ref) : nullptr;
      if (fb && RefField(ref) != 0 && fb->FieldType(RefField(ref)) == dtString)
        out = JoinLines(
            out, FormatText("В %s есть ссылка на строкое поле %s. Мониторы на НУ НЕ МОГУТ показывать строки.",
                            me.c_str(), dev->RefToText(ref).c_str()));
    }
  }
  TProject* prj = CurrentProject();
  if (LogFileName != 0 && prj) {
    const std::string mine = ExpandedLogName();
    const std::string name = LogName();
    prj->ForEachObject([&](TFB* fb) {
      if (fb == this || fb->BaseType != catMonitor) return;
      auto* other = dynamic_cast<TFBMon*>(fb);
      if (!other || other->LogFileName == 0) return;
      const std::string theirs = other->ExpandedLogName();
      if (!(Flags & fbOnlyNU) && !(other->Flags & fbOnlyNU) && !mine.empty() &&
          vante::CompareText(mine, theirs) == 0) {
        out = JoinLines(out, FormatText("В %s на CУ поле LogFileName (%s) совпадает с %s.", me.c_str(),
                                        name.c_str(), DescribeFB(other).c_str()));
      } else if (onNU && other->DevIndex == DevIndex && !FBRunsOnlyOnSU(other) &&
                 vante::CompareText(name, other->LogName()) == 0) {
        out = JoinLines(out, FormatText("В %s на НУ поле LogFileName (%s) совпадает с %s.", me.c_str(),
                                        name.c_str(), DescribeFB(other).c_str()));
      }
    });
  }
  text = out;
}

// Adds exactly one of two defines, depending on whether any monitor not limited to SU watches a
// real. A define already present is not added again, and the scan stops checking once a real is
// found.
void TFBMon::AddTargetDefines(std::vector<std::string>& defines) {
  TDevice* dev = MyDevice();
  bool reals = false;
  if (dev) {
    dev->ForEachObject([&](TFB* fb) {
      if (reals || (fb->Flags & fbOnlySU) || fb->BaseType != catMonitor) return;
      if (auto* mon = dynamic_cast<TFBMon*>(fb))
        for (const TWatchRec& w : mon->Watch)
          if (w.Value && w.DataType == dtReal) reals = true;
    });
  }
  const char* define = reals ? "/QV16FlSY" : "/QV16FlSN";
  for (const std::string& d : defines)
    if (d == define) return;
  defines.emplace_back(define);
}

// --- TFBGUIMon ---

TFBGUIMon::TFBGUIMon(uint8_t agr, uint16_t pos) : TFBMon(agr, pos) {}

TFBGUIMon::~TFBGUIMon() { FreeWindow(); }

// Controller is set before resolving so EnsureWindow has a device. The refresh message goes to
// Window even while it is 0.
void TFBGUIMon::InitRefsPtr(TDevice* dev) {
  Controller = dev;
  TFBMon::InitRefsPtr(dev);
  PostMonitorMessage(Window, kMsgMonitorRefresh);
}

// A window is made at most once, and only when ProgramKind is 1 and a Create hook exists.
void TFBGUIMon::EnsureWindow(MonitorWindowKind kind) {
  if (Window != 0) return;
  ZUL_ASSERT(Controller != nullptr);
  if (ProgramKind.load(std::memory_order_relaxed) == 1 && MonitorHooks().Create)
    Window = MonitorHooks().Create(this, Controller, kind);
}

// Window is zeroed before Free is called, so a second call frees nothing.
void TFBGUIMon::FreeWindow() {
  const TMonitorHandle w = Window;
  Window = 0;
  if (w != 0 && MonitorHooks().Free) MonitorHooks().Free(w);
}

}  // namespace blocks
