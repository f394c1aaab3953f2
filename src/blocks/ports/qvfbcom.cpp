/*
 * Serial port blocks. Speed, Format and InitStr are turned into a mode text, the text is parsed
 * into a platform::SerialPlan, and Open applies that plan to a platform::SerialLine. TFBStrPort
 * adds InitStr and its applied copy to the base port's change tracking. TComPort opens the device
 * named by a machine setting, reports each failure once through TFailureLog and marks the port
 * psFailed. TComNPort restricts all of this to where Acts allows. Read and Write return 0 while
 * the line is not open.
 */
#include "blocks/ports/qvfbcom.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace blocks {

using namespace kolt;

namespace {

// Field 6 of a string type; FieldByIndex and FieldInfoByIndex send index 6 here and every other
// index to TFBPort.
TFieldInfoFull gInitStrField{"InitStr", "Init-строка", 6, 1, dtString};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty text, trailing characters such as "9600x", and a range error reported through errno all
// fail, so "baud=" and "data=8a" are rejected.
bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// on/off of a keyword; false when it is neither.
bool OnOff(const std::string& v, bool& on) {
  // Both accepted branches return true. The assignment sets on, so "off" gives a true result with
  // on false.
  if (v == "on") return on = true;
  if (v == "off") return !(on = false);
  return false;
}

}  // namespace

std::string SerialModeText(int32_t speed, std::string_view format, std::string_view initStr) {
  // at(i) gives one character of format, or empty text past its end. With speed 9600 and format
  // "8N1" the result is "Baud=9600 Parity=N Data=8 Stop=1", so the format is read as data bits,
  // parity and stop bits, in that order.
  auto at = [&](size_t i) { return i < format.size() ? std::string(1, format[i]) : std::string(); };
  std::string text =
      "Baud=" + std::to_string(speed) + " Parity=" + at(1) + " Data=" + at(0) + " Stop=" + at(2);
  if (!initStr.empty()) {
    // ",xon=on" is joined directly and "rts=off" after a blank; ParseSerialMode accepts both
    // separators.
    if (initStr.front() != ',') text += ' ';
    text += initStr;
  }
  return text;
}

bool ParseSerialMode(std::string_view text, platform::SerialPlan& plan, std::string& why) {
  // p starts from the plan's defaults with baud cleared, so a text without baud fails the final
  // check, while keys that are not given keep SerialPlan's default values.
  platform::SerialPlan p;
  p.baud = 0;
  // Lowering the whole text makes keywords and values case-insensitive; parity is upper-cased
  // again when it is stored.
  const std::string all = Lower(text);
  size_t i = 0;
  while (i < all.size()) {
    if (all[i] == ' ' || all[i] == ',' || all[i] == '\t') {
      ++i;
      continue;
    }
    // A word runs to the next blank, comma or tab. A word without "=" has an empty value, and
    // every key below rejects an empty value.
    size_t end = all.find_first_of(" ,\t", i);
    if (end == std::string::npos) end = all.size();
    const std::string word = all.substr(i, end - i);
    i = end;
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string val = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    bool on = false;
    long n = 0;
    if (key == "baud") {
      // The upper bound keeps the value within int32_t where long is wider.
      if (!ParseInt(val, n) || n <= 0 || n > 0x7FFFFFFF) return why = "скорость " + val, false;
      p.baud = int32_t(n);
    } else if (key == "parity") {
      // Only n, e, o, m or s is accepted.
      if (val.size() != 1 || std::string("neoms").find(val[0]) == std::string::npos)
        return why = "чётность " + val, false;
      p.parity = char(std::toupper(static_cast<unsigned char>(val[0])));
    } else if (key == "data") {
      if (!ParseInt(val, n) || n < 5 || n > 8) return why = "биты данных " + val, false;
      p.dataBits = int(n);
    } else if (key == "stop") {
      if (val != "1" && val != "2") return why = "стоп-биты " + val, false;
      p.stopBits = val[0] - '0';
    } else if (key == "to") {
      if (!OnOff(val, on)) return why = word, false;
    } else if (key == "xon") {
      if (!OnOff(val, on)) return why = word, false;
      p.xonXoff = on;
    } else if (key == "octs") {
      if (!OnOff(val, on)) return why = word, false;
      p.rtsCts = on;
    } else if (key == "odsr" || key == "idsr") {
      // odsr and idsr are accepted only when set to off.
      if (!OnOff(val, on) || on) return why = word, false;
    } else if (key == "dtr") {
      if (!OnOff(val, on)) return why = word, false;  // dtr=hs is not supported
      p.dtr = on ? 1 : 0;
    } else if (key == "rts") {
      // rts=hs and octs both write rtsCts, so the later of the two in the text wins; "rts=hs
      // octs=off" ends with rtsCts false.
      if (val == "hs") {
        p.rtsCts = true;
      } else if (OnOff(val, on)) {
        p.rts = on ? 1 : 0;
      } else {
        return why = word, false;  // rts=tg is not supported
      }
    } else {
      return why = word, false;
    }
  }
  // plan is written only here, so on any failure the caller's plan keeps its old value.
  if (p.baud <= 0) return why = "скорость не задана", false;
  plan = p;
  return true;
}

// ---- TFBStrPort

TFBStrPort::TFBStrPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kComPortSub;
  NFields = 6;
}

TFBStrPort::~TFBStrPort() {
  StrClear(InitStr);
  StrClear(AppliedInitStr);
}

void* TFBStrPort::FieldByIndex(int i) { return i == 6 ? &InitStr : TFBPort::FieldByIndex(i); }

TFieldInfoFull* TFBStrPort::FieldInfoByIndex(int i) {
  return i == 6 ? &gInitStrField : TFBPort::FieldInfoByIndex(i);
}

// InitStr is compared as text with the copy taken at the last ApplySettings, so a change to
// InitStr alone counts as a settings change.
bool TFBStrPort::SettingsChanged() {
  return TFBPort::SettingsChanged() || StrView(InitStr) != StrView(AppliedInitStr);
}

void TFBStrPort::ApplySettings() {
  TFBPort::ApplySettings();
  StrAssign(AppliedInitStr, InitStr);
}

std::string TFBStrPort::InitStrText() const { return std::string(StrView(InitStr)); }
void TFBStrPort::SetInitStr(const std::string& cp1251) { StrSet(InitStr, cp1251); }

// ---- TComPort

TComPort::TComPort(uint8_t agr, uint16_t pos) : TFBStrPort(agr, pos) {}

TComPort::~TComPort() { TComPort::Close(); }

std::string TComPort::DevicePath() const {
  // COM n defaults to /dev/ttyS(n-1), so COM3 gives /dev/ttyS2; a COMPort below 1 has an empty
  // default, and only the machine setting can name its device.
  const std::string def = COMPort >= 1 ? "/dev/ttyS" + std::to_string(COMPort - 1) : std::string();
  return PortsMachineSetting("COM" + std::to_string(COMPort), def);
}

// TFailureLog drops a text equal to the last one, so repeated failures with the same message give
// one log line.
void TComPort::Fail(const std::string& text) {
  line_.Close();
  Connected = psFailed;
  log_.Report("COM" + std::to_string(COMPort) + ": " + text);
}

void TComPort::Open() {
  // Open acts only when SettingsChanged reports a difference from the last ApplySettings; when
  // Acts is false it returns at once.
  if (!Acts() || !SettingsChanged()) return;
  // When only the speed changed on an open, connected line, the line stays open and only its speed
  // is set; a failure here closes it through Fail.
  if (Connected == psConnected && line_.IsOpen() && OnlySpeedChanged(this)) {
    ApplySettings();
    if (Speed <= 0 || !line_.SetSpeed(Speed)) {
      Fail("скорость " + std::to_string(Speed) + " не установлена, ошибка " +
           std::to_string(line_.LastError()));
      return;
    }
    plan_.baud = Speed;
    return;
  }
  // This test must come before ApplySettings, which overwrites the applied copies. A changed
  // format, InitStr or port number clears the log, so a failure under the new settings is logged
  // even if its text repeats an earlier one.
  if (StrView(Format) != StrView(AppliedFormat) || StrView(InitStr) != StrView(AppliedInitStr) ||
      COMPort != AppliedPort)
    log_.Clear();
  ApplySettings();
  Close();
  Connected = psConnecting;
  const std::string format = FormatText();
  const std::string mode = SerialModeText(Speed, format, InitStrText());
  platform::SerialPlan plan;
  std::string why;
  // Three format characters are needed for data bits, parity and stop bits; a shorter format would
  // leave values empty.
  if (format.size() < 3) return Fail("режим не принят (формат \"" + format + "\"): " + mode);
  if (!ParseSerialMode(mode, plan, why)) return Fail("режим не принят (" + why + "): " + mode);
  const std::string dev = DevicePath();
  if (dev.empty()) return Fail("устройство не задано (COM" + std::to_string(COMPort) + ")");
  if (!line_.Open(dev)) return Fail("ошибка открытия " + dev + ": " + std::to_string(line_.LastError()));
  if (!line_.Apply(plan))
    return Fail("режим " + mode + " не установлен: " + std::to_string(line_.LastError()));
  // plan_ changes only after the line accepts the plan, so Plan() gives the mode that was last set
  // on the line.
  plan_ = plan;
  // A success clears the log, so a later failure with the same text as an earlier one is logged
  // again.
  log_.Clear();
  Connected = psConnected;
}

void TComPort::Close() {
  if (!Acts()) return;
  line_.Close();
  Connected = psClosed;
}

uint16_t TComPort::Read(void* buf, uint16_t cap) {
  if (!line_.IsOpen() || cap == 0) return 0;
  const long n = line_.Read(buf, cap);
  // Only a negative count means an error; 0 means nothing is waiting.
  if (n >= 0) return uint16_t(n);
  // A hang-up or a pulled-out adapter: closed, so that the consumer reopens it when it is back.
  Fail("линия потеряна, ошибка " + std::to_string(line_.LastError()));
  return 0;
}

uint16_t TComPort::Write(const void* buf, uint16_t len) {
  if (!line_.IsOpen() || len == 0) return 0;
  const long n = line_.Write(buf, len);
  if (n >= 0) return uint16_t(n);
  Fail("ошибка записи " + std::to_string(line_.LastError()));
  return 0;
}

// ---- TComNPort

TComNPort::TComNPort(uint8_t agr, uint16_t pos, uint16_t sub, uint16_t port) : TComPort(agr, pos) {
  SubType = sub;
  COMPort = port;
  Flags |= fbOnlyNU;
}

// When this is false, Open and Close return at once, the line never opens, and Read and Write
// return 0.
bool TComNPort::Acts() const { return AllOnSU() || FBRunsOnlyOnSU(this); }

}  // namespace blocks
