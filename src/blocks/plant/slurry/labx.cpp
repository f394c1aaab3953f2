/*
 * Reads a spectrometer's analysis reports from a port one line per cycle and parses them in the
 * format chosen by Model. Serve runs each cycle: it may start a simulated analysis, clears
 * OnAnalysArrived, flushes a pending report, then hands at most one line from ReadLine to the
 * parser. Both parsers set Sample and Calibr, find Index in the Samples string vector, and store
 * oxide values by name into the Data real vector through StoreOxide. They end in WriteReport,
 * which logs the result and raises OnAnalysArrived until the next Serve. Every received byte is
 * echoed to the Copy port. InitRefsPtr must run before Serve so that the ports and vectors are
 * resolved.
 */
#include "blocks/plant/slurry/labx.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "blocks/ports/ref_port.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/device.h"
#include "kolt/time/random_source.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed by field number minus one, so the order must match FieldByIndex.
TFieldInfoFull gLabXFields[] = {
    {"Model", "Модель спектроментра", 1, 1, dtByte},
    {"Status", "Номер состояния", 2, 14, dtByte},
    {"OnAnalysArrived", "Событие прихода анализов", 3, 14, dtBoolean},
    {"Index", "Индекс последнего результата", 4, 14, dtInteger},
    {"Sample", "Имя Образца", 5, 14, dtString},
    {"Calibr", "Калибровка", 6, 14, dtString},
    {"Simulate", "Имитация прихода анализа", 7, 20, dtBoolean},
    {"RecvPause", "Максимальная пауза при приёме символов одной строки", 8, 5, dtWord},
};

// Slot 0 is empty so a reference number indexes the table directly.
TRefInfo gLabXRefs[] = {
    {},
    {1, "LabX", "Порт для связи с Lab3500", catPort, 0, 0, nullptr},
    {1, "Log", "Порт для лога", catPort, 0, 0, nullptr},
    {1, "Copy", "Порт для копирования данных", catPort, 0, 0, nullptr},
    {1, "Samples", "Список образцов", catVector, 0, 0, nullptr},
    {1, "Data", "Результат измерений", catVector, 0, 0, nullptr},
};

const char* const kModelNames[] = {"Lab3500", "ARL"};

// Blanks and control bytes off both ends, as the reports pad their fields.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Lowercases ASCII and CP1251 capitals so that names compare without case; 'Q' becomes 'q' and
// 0xC0 becomes 0xE0.
char Lower(char c) {
  const auto u = uint8_t(c);
  if (u >= 'A' && u <= 'Z') return char(u + 32);
  if (u >= 0xC0 && u <= 0xDF) return char(u + 32);  // CP1251 А-Я
  if (u == 0xA8) return char(0xB8);                 // Ё
  return c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view line, std::string_view head) {
  return line.size() >= head.size() && SameText(line.substr(0, head.size()), head);
}

// "%6.2f" without the process locale.
std::string Fixed62(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
  if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
  return s;
}

// Random(100) / (Random(100) + 1), as a real division.
float RandomContent() {
  const double a = double(int(RandomUniform() * 100));
  const double b = double(int(RandomUniform() * 100));
  return float(a / (b + 1));
}

}  // namespace

TFBLabX::TFBLabX(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kLabXBase;
  SubType = kLabXSub;
  NFields = 8;
  Flags |= fbOnlySU;
}

// With data_ nil and withData false, only the block's own strings and counters are cleared.
TFBLabX::~TFBLabX() {
  data_ = nullptr;
  ClearResults(false);
}

void* TFBLabX::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Model;
    case 2: return &Status;
    case 3: return &OnAnalysArrived;
    case 4: return &Index;
    case 5: return &Sample;
    case 6: return &Calibr;
    case 7: return &Simulate;
    case 8: return &RecvPause;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBLabX::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 8) return &gLabXFields[i - 1];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBLabX::RefInfoByIndex(int r) { return r >= 1 && r <= 5 ? &gLabXRefs[r] : nullptr; }

// Models 0 and 1 are shown by name; any other value falls back to the base text.
std::string TFBLabX::FieldValueText(int i, const void* value) {
  if (i == 1 && value) {
    const uint8_t m = *static_cast<const uint8_t*>(value);
    if (m < 2) return kModelNames[m];
  }
  return TFB::FieldValueText(i, value);
}

// A zero reference or a missing block leaves a vector nil; a block that is not a primitive vector
// of the expected element type (strings for Samples, reals for Data) fails the assertion.
void TFBLabX::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  labx_ = ResolvePortRef(this, dev, 1);
  log_ = ResolvePortRef(this, dev, 2);
  copy_ = ResolvePortRef(this, dev, 3);
  auto vector = [&](int r, uint8_t elemType) -> TFBPrimVect* {
    if (Ref(r) == 0) return nullptr;
    TFB* fb = dev->GetFBByRef(Ref(r));
    if (!fb) return nullptr;
    auto* v = fb->BaseType == catVector ? dynamic_cast<TFBPrimVect*>(fb) : nullptr;
    ZUL_ASSERT(v != nullptr && v->ElemType == elemType);
    return v;
  };
  samples_ = vector(4, dtString);
  data_ = vector(5, dtReal);
}

// With no Log port, or one that does not connect, the line is dropped.
void TFBLabX::Log(const std::string& text) {
  if (!log_ || !EnsureConnected(log_)) return;
  const std::string out = text + "\r\n";
  // A port takes what it can at once; a port that takes nothing more ends the line there.
  for (size_t done = 0; done < out.size();) {
    const uint16_t n = log_->Write(out.data() + done, uint16_t(std::min<size_t>(out.size() - done, 0xFFFF)));
    if (n == 0) break;
    done += n;
  }
}

// -1 marks a value the current report has not supplied; clearing pending_ drops a queued simulated
// report.
void TFBLabX::ClearResults(bool withData) {
  StrClear(Sample);
  StrClear(Calibr);
  Index = 0;
  if (withData && data_)
    for (int i = 1; i <= data_->ElemCount(); ++i)
      if (auto* p = static_cast<float*>(data_->ElemAddr(i))) *p = -1;
  pending_ = false;
}

// Index becomes the 1-based position of the first sample equal to Sample ignoring case, or 0.
void TFBLabX::FindIndex() {
  Index = 0;
  if (!samples_) return;
  const std::string_view name = StrView(Sample);
  for (int i = 1; i <= samples_->ElemCount(); ++i) {
    const auto* h = static_cast<const uint32_t*>(samples_->ElemAddr(i));
    if (h && SameText(StrView(*h), name)) {
      Index = i;
      return;
    }
  }
}

// Logs a header, one line of name=value pairs and a blank line.
void TFBLabX::WriteReport() {
  pending_ = false;
  Log("Sample=<" + std::string(StrView(Sample)) + "> Calibr=<" + std::string(StrView(Calibr)) + ">");
  if (data_) {
    std::string line;
    for (int i = 1; i <= data_->ElemCount(); ++i) {
      const auto* p = static_cast<const float*>(data_->ElemAddr(i));
      line += data_->FieldName(i) + "=" + Fixed62(p ? *p : 0) + " ";
    }
    Log(line);
  }
  Log("");
  OnAnalysArrived = 1;
}

// Only the first Data element whose field name matches ignoring case is set; a bad number or an
// unknown name is only logged.
void TFBLabX::StoreOxide(const std::string& name, const std::string& value) {
  double v = 0;
  if (!vante::TextToDouble(value, v)) {
    Log("Invalid Oxid " + name + " Value: " + value);
    return;
  }
  if (data_)
    for (int i = 1; i <= data_->ElemCount(); ++i)
      if (SameText(data_->FieldName(i), name)) {
        if (auto* p = static_cast<float*>(data_->ElemAddr(i))) *p = float(v);
        return;
      }
  Log("Invalid Oxid Name " + name);
}

void TFBLabX::RandomData() {
  if (!data_) return;
  for (int i = 1; i <= data_->ElemCount(); ++i)
    if (auto* p = static_cast<float*>(data_->ElemAddr(i))) *p = RandomContent();
}

void TFBLabX::SimulateAnalysis(const std::string& sample) {
  StrSet(Sample, sample);
  RandomData();
  pending_ = true;
}

// Parsing restarts at Status 0 with an empty line buffer, and the idle timer starts counting from
// here.
void TFBLabX::Initialize() {
  TFB::Initialize();
  buf_.clear();
  truncated_ = false;
  controls_ = 0;
  Status = 0;
  waiting_ = true;
  ClearResults();
  StartTimer(idle_);
  ResetTimer(charTimer_);
  Log("");
}

// Reads one byte per pass. A partial line stays in buf_ across calls, and false is returned until
// a line ends.
bool TFBLabX::ReadLine(std::string& line) {
  bool complete = false;
  uint8_t c = 0;
  while (!complete) {
    if (labx_->Read(&c, 1) != 1) {
      // Silence: a line the sender left without its end is taken once the pause has passed.
      if (RecvPause > 0 && (charTimer_ & kTimerRunning) && TimerElapsed(charTimer_) >= RecvPause) {
        complete = !buf_.empty();
        controls_ = 0;
        if (!complete) ResetTimer(charTimer_);
      }
      if (!complete) return false;
      break;
    }
    if (copy_ && EnsureConnected(copy_)) copy_->Write(&c, 1);
    StartTimer(charTimer_);
    // Printable bytes beyond kLineCap are dropped, and the line is logged as truncated once it
    // ends.
    if (c >= 32) {
      controls_ = 0;
      if (buf_.size() < size_t(kLineCap))
        buf_.push_back(char(c));
      else
        truncated_ = true;
      continue;
    }
    // controls_ holds the control bytes seen since the last printable byte. In "AB\r\n\r\n", CR
    // ends "AB", LF is only added to the set, and the next CR is a repeat, so it ends an empty
    // line.
    const uint32_t bit = 1u << c;
    if (controls_ == 0 || (controls_ & bit)) {
      complete = true;  // a first control byte ends the line, a repeated one ends an empty line
      controls_ = bit;
    } else {
      controls_ |= bit;
    }
  }
  ResetTimer(charTimer_);
  line = buf_;
  buf_.clear();
  if (truncated_) Log("ERROR!!! Record truncated!!!!");
  truncated_ = false;
  return true;
}

// A state machine over Status: the first line moves 0 to 1, "ANALYSIS REPORT" moves any state to
// 2, then come the calibration (3), the sample (4) and a star line (5). Value lines follow until a
// second star line writes the report and returns to 1.
void TFBLabX::ParseLab3500(const std::string& line) {
  static const char kStars[] = "*****************";
  if (StartsWith(line, "ANALYSIS REPORT")) {
    Status = 2;
    ClearResults();
  }
  switch (Status) {
    case 0: Status = 1; break;
    case 1: break;
    case 2:
      if (StartsWith(line, "Calibration title: ")) {
        StrSet(Calibr, Trim(std::string_view(line).substr(19)));
        Status = 3;
      }
      break;
    case 3:
      if (StartsWith(line, "Sample: ")) {
        StrSet(Sample, Trim(std::string_view(line).substr(8)));
        Status = 4;
      }
      break;
    case 4:
      if (StartsWith(line, kStars)) Status = 5;
      break;
    case 5: {
      if (StartsWith(line, kStars)) {
        Status = 1;
        FindIndex();
        WriteReport();
        break;
      }
      // For "x = 45.20 % CaO" the value is "45.20" and the name is "CaO"; lines without '=' or '%'
      // are skipped.
      const size_t eq = line.find('=');
      if (eq == std::string::npos) break;
      const std::string rest = Trim(std::string_view(line).substr(eq + 1));
      const size_t pc = rest.find('%');
      if (pc == std::string::npos) break;
      const std::string name = Trim(std::string_view(rest).substr(pc + 1));
      if (!name.empty()) StoreOxide(name, Trim(std::string_view(rest).substr(0, pc)));
      break;
    }
    default: vante::AssertFailed("TFBLabX: Status", __FILE__, __LINE__);
  }
}

// Parses a comma-separated record whose first field must be NI, NA or AV. Field 8 is the
// calibration, 15 the sample, 25 the oxide count, and from 26 come triples of name, quality and
// value. A quality that is empty or "#" is accepted.
void TFBLabX::ParseArl(const std::string& line) {
  Status = 1;
  std::vector<std::string_view> f;  // fields, 1-based through At
  if (!line.empty())
    for (size_t b = 0;;) {
      const size_t e = line.find(',', b);
      f.push_back(std::string_view(line).substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
      b = e + 1;
    }
  auto at = [&](size_t k) { return k >= 1 && k <= f.size() ? f[k - 1] : std::string_view(); };
  const std::string kind(at(1));
  if (kind != "NI" && kind != "NA" && kind != "AV") return;
  ClearResults();
  StrSet(Calibr, Trim(at(8)));
  StrSet(Sample, Trim(at(15)));
  FindIndex();
  const std::string count = Trim(at(25));
  int n = 0;
  const auto r = std::from_chars(count.data(), count.data() + count.size(), n);
  if (count.empty() || r.ec != std::errc() || r.ptr != count.data() + count.size() || n <= 0) {
    Log("Invalid Oxyd Count= " + std::string(at(25)) + " FiledCount=" + std::to_string(f.size()));
    return;
  }
  const int fields = int(f.size());
  // The count is cut to the triples present: 35 fields with a count of 5 give (35 - 26) / 3 = 3.
  if (fields < 3 * n + 26) n = (fields - 26) / 3;
  for (int j = 0; j < n; ++j) {
    const std::string name = Trim(at(size_t(26 + 3 * j)));
    const std::string quality = Trim(at(size_t(27 + 3 * j)));
    const std::string value = Trim(at(size_t(28 + 3 * j)));
    if (name.empty()) continue;
    if (!quality.empty() && quality != "#")
      Log("Invalid Oxid " + name + " Value " + value + " Quality=" + quality);
    else
      StoreOxide(name, value);
  }
  WriteReport();
}

// Lines for any other model are ignored.
void TFBLabX::ParseLine(const std::string& line) {
  if (Model == 0)
    ParseLab3500(line);
  else if (Model == 1)
    ParseArl(line);
}

void TFBLabX::Serve() {
  Ready = 1;
  if (Simulate) {
    Simulate = 0;
    StrClear(Sample);
    if (samples_ && samples_->ElemCount() > 0) {
      // Picks a sample position from 1 up to the vector's element count.
      const int k = 1 + int(RandomUniform() * samples_->ElemCount());
      if (const auto* h = static_cast<const uint32_t*>(samples_->ElemAddr(k))) StrAssign(Sample, *h);
    }
    RandomData();
    pending_ = true;
  }
  OnAnalysArrived = 0;
  if (pending_) WriteReport();
  if (!labx_ || !EnsureConnected(labx_)) return;
  std::string line;
  if (ReadLine(line)) {
    waiting_ = false;
    ParseLine(line);
  } else if (!waiting_) {
    waiting_ = true;
    StartTimer(idle_);
  } else if (TimerElapsed(idle_) > kIdleTicks) {
    Status = 0;
  }
}

}  // namespace blocks
