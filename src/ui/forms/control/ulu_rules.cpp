/*
 * Helpers for the ULU detail forms. Panel values become symbol codes and then display characters.
 * Display texts are read from the block's field value names, with built-in fallbacks. The file
 * also computes simulator slider ranges, steps the slider's brake counter, averages switch
 * durations and converts between hour text and tick counts.
 */
#include "ui/forms/control/ulu_rules.h"

#include <cmath>

#include "blocks/control/ulu.h"
#include "kolt/block/fb.h"
#include "ui/forms/control/field_io.h"
#include "vante/exceptions.h"

namespace forms::ulu {

// Each panel has its own table, indexed by value. Out-of-range values give -1, which GlyphText
// turns into an empty string.
int GlyphCode(Panel panel, int value) {
  static const int go[8] = {0x30, 0xAE, 0x31, 0xAC, 0xAB, 0xC2, 0x8B, 0xC0};
  static const int setDo[8] = {0x20, 0xAC, 0xAE, 0xDC, 0xDE, 0x8D, 0x40, 0x00};
  static const int dir[4] = {0xAC, 0xAE, 0x8B, 0xC0};
  static const int adir[4] = {0xAC, 0xAE, 0xC2, 0x90};
  switch (panel) {
    case Panel::Go: return value >= 0 && value < 8 ? go[value] : -1;
    case Panel::SetDo: return value >= 0 && value < 8 ? setDo[value] : -1;
    case Panel::Dir: return value >= 0 && value < 4 ? dir[value] : -1;
    case Panel::ADir: return value >= 0 && value < 4 ? adir[value] : -1;
  }
  return -1;
}

QString GlyphText(int code) {
  switch (code) {
    case 0x30: return "0";
    case 0x31: return "1";
    case 0x20: return " ";
    case 0x40: return QString(QChar(0x2245));  // ≅
    case 0xAB: return QString(QChar(0x2194));  // ↔
    case 0xAC: return QString(QChar(0x2190));  // ←
    case 0xAE: return QString(QChar(0x2192));  // →
    case 0xC0: return QString(QChar(0x2135));  // ℵ
    case 0xC2: return QString(QChar(0x211C));  // ℜ
    case 0xDC: return QString(QChar(0x21D0));  // ⇐
    case 0xDE:
      return QString(QChar(0x21D2));  // ⇒
    // The symbol encoding leaves these empty: shown as marks of our own.
    case 0x8B: return QString(QChar(0x2022));  // •
    case 0x8D: return QString(QChar(0x25E6));  // ◦
    case 0x90: return QString(QChar(0x25CA));  // ◊
    default: return {};
  }
}

QString Glyph(Panel panel, int value) { return GlyphText(GlyphCode(panel, value)); }

// A negative or too-large value gives an empty string instead of indexing past the list.
std::string HumanTexts::Pick(const std::vector<std::string>& list, int value) {
  return value >= 0 && size_t(value) < list.size() ? list[size_t(value)] : std::string();
}

HumanTexts TakeHumanTexts(kolt::TFB* fb) {
  HumanTexts t;
  // A value with no name in the block falls back to the given default text.
  auto text = [fb](int field, uint8_t v, const char* fallback) {
    std::string s = fb->FieldValueText(field, &v);
    return s.empty() ? std::string(fallback) : s;
  };
  t.dir = {text(10, 0, "Остановить"), text(10, 1, "Запустить")};
  t.adir = {text(3, 0, "Остановить"), text(3, 1, "Запустить")};
  const kolt::TFieldInfoFull* adir = fb->FieldInfoByIndex(3);
  // The third automatic-directive text is added only when field 3 is a byte.
  if (adir && adir->DataType == kolt::dtByte) t.adir.push_back(text(3, 2, "Регулирование"));
  for (uint8_t v = 0; v < 6; ++v) t.state.push_back(text(19, v, blocks::kUluStateTexts[v]));
  return t;
}

// Index 0 and out-of-range values both give an empty text.
std::string SetDoText(int lastDir) {
  static const char* const texts[5] = {"", "Остановить", "Запустить", "Держать закрытым", "Держать открытым"};
  return lastDir >= 0 && lastDir < 5 ? texts[lastDir] : "";
}

// Example: ctm 100 gives the range -10..150.
Range UluSlider(int32_t ctm) { return {-(ctm / 10), ctm + ctm / 2}; }
Range Vlv2Slider(int32_t ctm, int32_t toff) { return {-(toff / 2), ctm + toff / 2}; }
Range MtrSlider(int32_t ctm, int32_t tact) { return {-(tact / 2), ctm + tact / 2}; }

// While the brake is down, the counter cycles 0, 1, 2, 3, 0. Releasing it resets the counter to 1.
int NextBrake(int counter, bool brakeDown) {
  if (!brakeDown) return 1;
  return (counter + 1) % 4;
}

void SwitchStats::Reset(int ssf) {
  lastSSF = ssf;
  count = 0;
  sum = 0;
  average = 0;
}

// A switch ends when gs is 0 and ssf differs from the previous call's value. lastSSF is updated on
// every call. Example: elapsed times 30 and 41 give llround(35.5) = 36.
bool SwitchStats::Tick(int gs, int ssf, int64_t elapsed) {
  const bool ended = gs == 0 && ssf != lastSSF;
  lastSSF = ssf;
  if (!ended) return false;
  ++count;
  sum += elapsed;
  average = int(std::llround(double(sum) / count));
  return true;
}

// Rounds to whole hours: 720000 ticks gives "2".
QString TCircleHours(int32_t ticks) { return QString::number(std::llround(ticks / 360000.0)); }

int32_t TCircleFromHours(const QString& text, int32_t old) {
  const int64_t hours = ctl::ParseInt(text);
  // A parsed zero keeps a nonzero old value. Otherwise "2" gives 720000, and products outside
  // int32 throw.
  if (hours == 0 && old != 0) return old;
  const int64_t ticks = hours * 360000;
  if (ticks < INT32_MIN || ticks > INT32_MAX)
    throw vante::EConvertError("'" + text.toStdString() + "' is not a valid integer value");
  return int32_t(ticks);
}

}  // namespace forms::ulu
