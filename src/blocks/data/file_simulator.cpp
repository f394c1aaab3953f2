/*
 * Plays a CSV file of timed values into fields of other blocks. On its first step Serve starts a
 * tick timer and calls Load, which keeps the file's non-blank lines with their file numbers and
 * turns each header caption into a column: the address, type and value names of a referenced
 * field. ReadLine then parses only the leading field of the next line into lineTicks_ (or a STOP
 * or TIMESCALE command). Once the timer reaches lineTicks_, ApplyLine writes the remaining fields
 * through ApplyValue and the following line is read. CheckSettings runs the same
 * Load/ReadLine/ApplyLine path with messages_ set, so reports are collected instead of shown and
 * values land in scratch cells.
 */
#include "blocks/data/file_simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "blocks/ports/qvfbfile.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/csvfields.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"
#include "vante/winsys.h"

namespace blocks {

using namespace kolt;

namespace {

// Slot 0 is empty so that field numbers 1 and 2 index the table directly.
TFieldInfoFull gFields[] = {
    {},
    {"FileName", "Имя CSV-файла", 1, 1, dtString},
    {"Delimeter", "Разделитель", 2, 1, dtByte},
};

constexpr double kTicksPerDay = 8640000.0;

// Any byte up to the space counts as blank, so lines holding only tabs or control bytes are
// dropped too.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && vante::SameText(s.substr(0, prefix.size()), prefix);
}

// The whole text must be consumed: strtoll skips leading spaces, but "12 " or "12x" fails, and
// errno catches values outside long long.
bool ParseInteger(std::string_view text, int64_t& out) {
  const std::string t(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

// A decimal number; a comma is taken as the decimal point.
bool ParseNumber(std::string_view text, double& out) {
  std::string t(text);
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // Overflow (errno) and "inf" or "nan" are rejected, so only a finite number is returned.
  if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

struct Range {
  int64_t Low, High;
};
// Every type not listed, dtInteger included, is checked against the int32 range.
Range RangeOf(uint8_t type) {
  switch (type) {
    case dtBoolean: return {0, 1};
    case dtByte: return {0, 255};
    case dtWord: return {0, 65535};
    case dtSmallint: return {-32768, 32767};
    default: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  }
}

// The width read per type has to match WriteInt and RangeOf, since ApplyValue adds to the value
// read here and stores with WriteInt.
int64_t ReadInt(const void* p, uint8_t type) {
  switch (type) {
    case dtBoolean:
    case dtByte: return *static_cast<const uint8_t*>(p);
    case dtWord: return *static_cast<const uint16_t*>(p);
    case dtSmallint: return *static_cast<const int16_t*>(p);
    default: return *static_cast<const int32_t*>(p);
  }
}

// The casts truncate; ApplyValue checks RangeOf before calling, so no stored value wraps.
void WriteInt(void* p, uint8_t type, int64_t v) {
  switch (type) {
    case dtBoolean:
    case dtByte: *static_cast<uint8_t*>(p) = uint8_t(v); break;
    case dtWord: *static_cast<uint16_t*>(p) = uint16_t(v); break;
    case dtSmallint: *static_cast<int16_t*>(p) = int16_t(v); break;
    default: *static_cast<int32_t*>(p) = int32_t(v); break;
  }
}

// Why a value could not be set (the report names value, line, column and type).
struct BadValue {
  std::string Reason;
};

}  // namespace

TFBSimulator::TFBSimulator(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kSimulatorSub;
  NFields = kFieldCount;
}

// FileName is a string handle, so the destructor releases it.
TFBSimulator::~TFBSimulator() { StrClear(FileName); }

void* TFBSimulator::FieldByIndex(int i) {
  if (i == fFileName) return &FileName;
  if (i == fDelimeter) return &Delimeter;
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TFBSimulator::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kFieldCount) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

std::string TFBSimulator::FieldValueText(int i, const void* value) {
  if (i == fDelimeter && value) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    // Only kinds 0 to 3 have names; any other byte shows as an empty text.
    return v <= 3 ? vante::kCsvSeparatorNames[v] : std::string();
  }
  return TFB::FieldValueText(i, value);
}

// Clearing started_ makes the next Serve reload the file and restart the timer.
void TFBSimulator::Initialize() {
  started_ = false;
  ResetTimer(timer_);
}

std::string TFBSimulator::FilePath() const { return FilePortPath(std::string(StrView(FileName))); }

char TFBSimulator::Separator() const {
  char decimal = 0;
  return vante::GetCsvSeparator(Delimeter, decimal);
}

void TFBSimulator::Report(const std::string& text) {
  TProject* prj = CurrentProject();
  const std::string line = (prj ? prj->GetFullFBName(this, false) : Name) + " - " + text;
  // While CheckSettings runs, messages_ is set and reports are collected; otherwise each one is
  // shown at once.
  if (messages_)
    messages_->push_back(line);
  else
    ShowError(line);
}

// Everything from a previous load is cleared first, so a reload replays the file from its first
// data line.
bool TFBSimulator::Load() {
  columns_.clear();
  lines_.clear();
  next_ = 0;
  current_ = nullptr;
  lineTicks_ = 0;
  TDevice* dev = MyDevice();
  ZUL_ASSERT(dev != nullptr && CurrentProject() != nullptr);
  if (IsBlank(StrView(FileName))) {
    Report("имя файла не задано (пустое)");
    return false;
  }
  const std::string path = FilePath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    Report(FormatText("файл %s не найден", path.c_str()));
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  // The file is read in binary, so Windows line ends keep their '\r', which is cut below.
  rawText_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  size_t from = 0;
  int number = 0;
  while (from < rawText_.size()) {
    size_t end = rawText_.find('\n', from);
    if (end == std::string::npos) end = rawText_.size();
    // Blank lines are skipped but still counted, so Number matches the line in the file for every
    // report.
    ++number;
    std::string_view line(rawText_.data() + from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!IsBlank(line)) lines_.push_back({number, std::string(line)});
    from = end + 1;
  }
  if (lines_.empty()) {
    Report(FormatText("файл %s пуст", path.c_str()));
    return false;
  }
  const std::string sep(1, Separator());
  const std::string& header = lines_.front().Text;
  size_t pos = 1;
  std::string field;
  vante::ExtractCsvField(header, pos, sep, field);  // the time column's caption
  // An aggregate index out of range resolves the captions without an aggregate.
  TAgr* agr = AgrIndex >= 1 && AgrIndex <= kMaxAgrs ? dev->Agrs[AgrIndex] : nullptr;
  for (int col = 1; pos <= header.size(); ++col) {
    vante::ExtractCsvField(header, pos, sep, field);
    Column c;
    c.Name = vante::Cp1251ToUtf8(field);
    std::string fullName;
    uint32_t ref = 0;
    ResolveFieldRef(dev, agr, this, fullName, ref, c.Name);
    // A column that cannot be resolved is still kept, with Value null, so later columns stay
    // aligned with the file's fields.
    if (ref == 0 || RefField(ref) == 0 || !dev->GetFBByRef(ref)) {
      Report(
          FormatText("не удалось найти ссылку %s из колонки %d файла %s", c.Name.c_str(), col, path.c_str()));
    } else if (const TFieldInfoFull* d = dev->GetRefFieldInfo(ref); !d || d->DataType == dtNone) {
      Report(FormatText("не удалось узнать тип ссылки %s из колонки %d Файла %s", c.Name.c_str(), col,
                        path.c_str()));
    } else {
      c.Type = d->DataType;
      c.Value = dev->ResolveRef(ref);
      // Value names are read only for boolean, byte and integer targets.
      if (c.Type == dtBoolean || c.Type == dtByte || c.Type == dtInteger)
        c.Names = GetRefValueNames(dev, ref, false);
    }
    columns_.push_back(std::move(c));
  }
  // Dropping the header leaves lines_ with data lines only, so next_ 0 is the first of them.
  lines_.erase(lines_.begin());
  // The raw text is kept only while checking, where DetectCsvSeparator needs it.
  if (!messages_) rawText_.clear();
  return true;
}

bool TFBSimulator::ReadLine() {
  current_ = nullptr;
  currentStops_ = false;
  if (next_ >= lines_.size()) return false;
  const Line& l = lines_[next_++];
  current_ = &l;
  size_t pos = 1;
  std::string first;
  vante::ExtractCsvField(l.Text, pos, std::string(1, Separator()), first);
  // ApplyLine starts from this position, so it does not parse the time field again.
  valuesPos_ = pos;
  if (vante::SameText(first, "STOP")) {
    currentStops_ = true;
  } else if (StartsWithNoCase(first, "TIMESCALE=")) {
    double factor = 0;
    // The factor starts after the ten characters of "TIMESCALE="; with the comma taken as the
    // decimal point, TIMESCALE=0,5 gives 0.5.
    if (!ParseNumber(std::string_view(first).substr(10), factor)) {
      Report(FormatText("в строке %d неверный масштаб времени (%s)", l.Number,
                        vante::Cp1251ToUtf8(first).c_str()));
    } else if (!messages_) {  // a check changes nothing in the project
      // The elapsed reading is taken before the scale changes and the timer restarted at it, so
      // the time already played carries over.
      const bool running = TimerRunning(timer_);
      const uint32_t elapsed = TimerElapsed(timer_);
      SetTimeScale(float(factor));
      if (running) StartTimerAt(timer_, elapsed);
    }
  } else {
    vante::TDateTime t = 0;
    if (!vante::FixedFormat::ParseTime(first, t)) {
      Report("TimeStrToTime - \"" + vante::Cp1251ToUtf8(first) + "\" не является временем");
    } else {
      const int64_t ticks = std::llround(t * kTicksPerDay);
      // A time earlier than the last one is reported and lineTicks_ keeps the earlier value, so
      // that line is applied on the next step, as STOP, TIMESCALE and unparsable lines are.
      if (ticks < lineTicks_)
        Report(FormatText("в строке %d время (%s) меньше предыдущего", l.Number,
                          vante::Cp1251ToUtf8(first).c_str()));
      else
        lineTicks_ = ticks;
    }
  }
  // A bad first field is only reported; the line still counts as read and its values are still
  // applied.
  return true;
}

void TFBSimulator::ApplyLine() {
  if (!current_) return;
  const std::string& text = current_->Text;
  const std::string sep(1, Separator());
  size_t pos = valuesPos_;
  std::string field;
  for (Column& c : columns_) {
    // A line shorter than the header leaves the remaining columns untouched.
    if (pos > text.size()) break;
    vante::ExtractCsvField(text, pos, sep, field);
    ApplyValue(c, field);
  }
  // The stop request is raised only after the line's values have been written.
  if (currentStops_) stop_ = true;
}

void TFBSimulator::ApplyValue(Column& c, const std::string& raw) {
  // An empty field leaves the target as it is.
  if (raw.empty()) return;
  if (vante::SameText(raw, "REL")) {
    c.Relative = true;
    return;
  }
  if (vante::SameText(raw, "ABS")) {
    c.Relative = false;
    return;
  }
  // For an unresolved column, REL and ABS still switch the mode, but values are skipped.
  if (!c.Value) return;
  const std::string text = vante::Cp1251ToUtf8(raw);
  try {
    if (c.Type == dtString) {
      // The string target gets the raw Windows-1251 bytes, not the UTF-8 text used in reports.
      StrSet(*static_cast<uint32_t*>(c.Value), raw);
      return;
    }
    if (c.Type == dtReal) {
      double v = 0;
      if (!ParseNumber(raw, v)) throw BadValue{};
      float* p = static_cast<float*>(c.Value);
      // In relative mode the number is added: a target holding 2.5 and the field 1,5 gives 4.0.
      const double result = c.Relative ? double(*p) + v : v;
      // The sum is tested after narrowing to float, so a result beyond float's range is refused
      // and the target keeps its value.
      if (!std::isfinite(float(result))) throw BadValue{};
      *p = float(result);
      return;
    }
    if (c.Type == dtBlock) throw BadValue{};
    int64_t v = 0;
    bool found = false;
    if (!c.Names.empty()) {
      if (c.Type == dtInteger) {
        // Several bit names make a set; every one must be known.
        int64_t set = 0;
        size_t from = 0, named = 0;
        bool all = true;
        while (from < text.size()) {
          const size_t end = std::min(text.find_first_of(" ,", from), text.size());
          if (end > from) {
            const std::string_view token(text.data() + from, end - from);
            auto it = std::find_if(c.Names.begin(), c.Names.end(), [&](const TValueName& n) {
              return !n.Name.empty() && vante::SameText(n.Name, token);
            });
            if (it == c.Names.end())
              all = false;
            else
              set |= int64_t(uint32_t(it->Value));
            ++named;
          }
          from = end + 1;
        }
        // One unknown token makes the whole set fail; the text then goes to ParseInteger, which
        // rejects any text with a space or comma.
        if (all && named > 0) {
          // The set is reinterpreted as int32, so bit 31 gives a negative number, which still fits
          // the integer range.
          v = int32_t(uint32_t(set));
          found = true;
        }
      } else {
        auto it = std::find_if(c.Names.begin(), c.Names.end(), [&](const TValueName& n) {
          return !n.Name.empty() && vante::SameText(n.Name, text);
        });
        if (it != c.Names.end()) {
          v = it->Value;
          found = true;
        }
      }
    }
    if (!found) {
      if (c.Type == dtBoolean) {
        // Only the first letter decides, so "Tak" is 1; a digit such as "1" is refused unless a
        // named value matched it.
        if (raw[0] == 'T' || raw[0] == 't')
          v = 1;
        else if (raw[0] == 'F' || raw[0] == 'f')
          v = 0;
        else
          throw BadValue{"Должно быть True или False"};
      } else if (!ParseInteger(raw, v)) {
        throw BadValue{};
      }
    }
    // Relative integers add to the current value, and the sum is range-checked: a byte at 250 with
    // REL and 10 gives 260, which is refused.
    const int64_t result = c.Relative ? ReadInt(c.Value, c.Type) + v : v;
    const Range r = RangeOf(c.Type);
    if (result < r.Low || result > r.High) throw BadValue{};
    WriteInt(c.Value, c.Type, result);
  } catch (const BadValue& bad) {
    std::string line = FormatText("ошибка при установке значения %s из строки %d в переменную %s типа %s",
                                  text.c_str(), current_ ? current_->Number : 0, c.Name.c_str(),
                                  vante::FoldCase(DataTypeName(c.Type)).c_str());
    if (!bad.Reason.empty()) line += ": " + bad.Reason;
    Report(line);
  }
}

// On the first step the timer starts before Load, so line times count from this step.
void TFBSimulator::Serve() {
  if (!started_) {
    started_ = true;
    stop_ = false;
    StartTimer(timer_);
    // When the file fails to load or has no data line, the timer is reset and started_ stays set,
    // so the following steps return at once and nothing retries until Initialize.
    if (!Load() || !ReadLine()) {
      ResetTimer(timer_);
      return;
    }
  }
  // A line waits until the timer reaches its time; a reset timer stops play.
  if (!TimerRunning(timer_) || int64_t(TimerElapsed(timer_)) < lineTicks_) return;
  const std::string path = FilePath();
  Report(FormatText("выполняем строку %d файла %s", current_ ? current_->Number : 0, path.c_str()));
  ApplyLine();
  if (stop_) {
    stop_ = false;
    TProject* prj = CurrentProject();
    const std::string who = prj ? prj->GetFullFBName(this, false) : Name;
    if (Hooks().OnStopServe) {
      Hooks().OnStopServe();
      const std::string text = "Выполнение проекта остановлено по команде из " + who;
      vante::Log(text, 3);
      // Never shown from the scan: only a program with a window thread gets the box.
      if (vante::PostHookInstalled())
        vante::PostToWindowThread([text] { ShowErrorPlain("STOP\r\n" + text); });
    } else {
      Report("Останов не выполнен потому, что программистом не назначена QVBPUtil.OnStopServe");
    }
  }
  // Reading ahead lets the next step compare the timer with the next line's time; after the last
  // line the timer is reset, which ends play.
  if (!ReadLine()) {
    ResetTimer(timer_);
    Report(FormatText("файл имитации (%s) выполнен до конца", path.c_str()));
  }
}

void TFBSimulator::CheckSettings(std::string& text) {
  // A check reloads the file into the same members Serve uses, so it is refused while the project
  // runs.
  if (ProjectRunning.load()) {
    text = FormatText("Проверка %s не может быть выполнена при запущеннм проекте", DescribeFB(this).c_str());
    return;
  }
  TFB::CheckSettings(text);
  std::vector<std::string> messages;
  // A non-null messages_ makes Report collect lines and makes ReadLine skip changing the time
  // scale.
  messages_ = &messages;
  // Every column writes into a scratch cell of its own, so that nothing in the project changes.
  std::vector<uint64_t> scratch;
  try {
    if (Load()) {
      char decimal = 0;
      const int detected = vante::DetectCsvSeparator(Delimeter != 0, rawText_);
      if (vante::GetCsvSeparator(detected, decimal) != Separator())
        Report(FormatText("Установлен разделитель %s, а анализ показал, что разделитель %s.",
                          vante::kCsvSeparatorNames[Delimeter], vante::kCsvSeparatorNames[detected]));
      // Each column gets an 8-byte cell, wide enough for an int32, a float or a string handle;
      // columns without a target stay null.
      scratch.assign(columns_.size(), 0);
      for (size_t k = 0; k < columns_.size(); ++k)
        if (columns_[k].Value) columns_[k].Value = &scratch[k];
      while (ReadLine()) ApplyLine();
    }
  } catch (const std::exception& e) {
    Report(e.what());
  }
  // String columns received handles from StrSet during the check; they are released here before
  // the scratch cells go away.
  for (size_t k = 0; k < columns_.size() && k < scratch.size(); ++k)
    if (columns_[k].Type == dtString) StrClear(*reinterpret_cast<uint32_t*>(&scratch[k]));
  columns_.clear();
  lines_.clear();
  rawText_.clear();
  messages_ = nullptr;
  // The next run loads the file again.
  current_ = nullptr;
  next_ = 0;
  lineTicks_ = 0;
  started_ = false;
  // The collected reports follow the base check's text, one per line.
  for (const std::string& m : messages) text = JoinLines(text, m);
}

}  // namespace blocks
