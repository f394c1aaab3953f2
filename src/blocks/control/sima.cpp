/*
 * Simulates an analogue sensor: at intervals of Tinq it adds Gaussian noise scaled by Dev and the
 * offset E to XT, maps the result onto the ADMin..ADMax code range and writes the 16-bit code into
 * the referenced word or smallint field. InitRefsPtr resolves that field and decides whether the
 * code goes out unsigned. Serve repairs empty ranges and computes Scale on the first scan, then
 * refreshes the code on schedule and writes it on every scan where the block executes.
 * CheckSettings reports ranges and borders that contradict each other.
 */
#include "blocks/control/sima.h"

#include <algorithm>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/time/random_source.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Slot 0 is empty, so field number i is its own index here, as FieldInfoByIndex uses it for fields
// 1..14; the order must match FieldByIndex.
TFieldInfoFull gSimFields[15] = {
    {},
    {"XT", "Текущее значение без щума (физ. ед.)", 1, 20, dtReal},
    {"Out", "Выход с шумом (физ. ед)", 2, 15, dtReal},
    {"wOut", "Выход с шумом  (код АЦП)", 3, 22, dtWord},
    {"ADMin", "АЦП. Минимум диапазона показаний АД", 4, 1, dtWord},
    {"ADMax", "АЦП. Максимум диапазона показаний АД", 5, 1, dtWord},
    {"XBmin", "Минимум диапазона показаний АД (физ. ед.)", 6, 1, dtReal},
    {"XBmax", "Максимум диапазона показаний АД (физ. ед.)", 7, 1, dtReal},
    {"XBL", "Нижняя граница (физ. ед.)", 8, 5, dtReal},
    {"XBH", "Верхняя граница (физ. ед.)", 9, 5, dtReal},
    {"EU", "Инженерные единицы измерения", 10, 2, dtString},
    {"FltFmt", "Формат отображения вещественных величин", 11, 6, dtString},
    {"E", "Смещение выхода (физ. ед.)", 12, 11, dtReal},
    {"Dev", "Девиация (физ. ед.)", 13, 6, dtReal},
    {"Tinq", "Интервал пересчёта значения", 14, 6, dtWord},
};
TRefInfo gSimRef{5, "AIACP", "Аналоговый выход", 0, 0, 6, nullptr};

}  // namespace

// FltFmt gets a default mask, so real fields have a format even before the user sets one.
TSimAP::TSimAP(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catAnalog;
  SubType = kSimAPSub;
  NFields = 14;
  Flags |= fbComplex;
  StrSet(FltFmt, "####0.00");
}

// Both string handles are owned by the block and released here.
TSimAP::~TSimAP() {
  StrClear(EU);
  StrClear(FltFmt);
}

void* TSimAP::FieldByIndex(int i) {
  switch (i) {
    case 1: return &XT;
    case 2: return &Out;
    case 3: return &wOut;
    case 4: return &ADMin;
    case 5: return &ADMax;
    case 6: return &XBmin;
    case 7: return &XBmax;
    case 8: return &XBL;
    case 9: return &XBH;
    case 10: return &EU;
    case 11: return &FltFmt;
    case 12: return &E;
    case 13: return &Dev;
    case 14: return &Tinq;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TSimAP::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 14) return &gSimFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TSimAP::RefInfoByIndex(int r) { return r == 1 ? &gSimRef : nullptr; }

void TSimAP::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // The code is written as 16 bits: only a word or a signed word may take it.
  Output = static_cast<uint16_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtWord, dtSmallint}));
  Unsigned = Output && RefFieldType(dev, Ref(1)) == dtWord;
}

// Only field 3 is expected to arrive as a command; any other index fails the assertion.
void TSimAP::UnpackCommand(int i) { ZUL_ASSERT(i == 3); }

void TSimAP::Serve() {
  const bool first = !Ready;
  if (first) {
    // Ready is still 0 only on the first scan, so the repairs and Scale run once. An empty code
    // range is widened by one: ADMin = ADMax = 100 gives ADMax 101, while 65535 = 65535 gives
    // ADMin 65534.
    if (ADMin == ADMax) {
      // The repair must not wrap at the top of the code range.
      if (ADMax < 65535)
        ADMax = uint16_t(ADMin + 1);
      else
        ADMin = uint16_t(ADMax - 1);
    }
    // An empty physical range gets one unit, so that Scale and the division by it below stay
    // finite.
    if (XBmax == XBmin) XBmax = XBmin + 1.0f;
    // Scale is physical units per code step; with the defaults 0..100 over 0..65535 it is 100 /
    // 65535, about 0.001526.
    Scale = float((double(XBmax) - XBmin) / (double(ADMax) - ADMin));
  }
  // The first scan refreshes at once; afterwards only when the timer has run at least Tinq,
  // compared in 64 bits to avoid a signed and unsigned mix.
  if (first || int64_t(TimerElapsed(Timer)) >= int64_t(Tinq)) {
    StartTimer(Timer);
    Out = float(double(XT) + double(Dev) * RandomGaussian() + double(E));
    // The inverse of the range mapping, clamped to the word range: with the defaults Out = 25
    // gives 25 / 0.001526 + 0, about 16384.
    const double code = std::clamp((double(Out) - XBmin) / Scale + ADMin, 0.0, 65535.0);
    const auto c = uint16_t(Round(code));
    // The changed-values flag is raised only when the code actually moves.
    if (c != wOut) {
      wOut = c;
      Flags |= fbDirValuesChanged;
    }
  }
  // For a smallint field flipping bit 15 turns code 0 into -32768 and 65535 into 32767, keeping
  // the order of the codes.
  if (BlockExecutesHere(this) && Output) *Output = Unsigned ? wOut : uint16_t(wOut ^ 0x8000);
  Ready = 1;
}

void TSimAP::CheckSettings(std::string& text) {
  text.clear();
  const std::string d = DescribeFB(this);
  // Each violated rule adds one line with the block's description and the two fields' formatted
  // values, chosen by field number.
  auto add = [&](const char* format, int a, int b) {
    text = JoinLines(text,
                     FormatText(format, d.c_str(), FormatFieldValue(a).c_str(), FormatFieldValue(b).c_str()));
  };
  if (!(XBmin < XBmax)) add("В %s минимум диапазона АД (%s) должен быть МЕНЬШЕ максимума (%s)", 6, 7);
  if (XBL < XBmin)
    add("В %s нижняя красная граница (%s) должна быть БОЛЬШЕ (или равна) минимума диапазона АД (%s)", 8, 6);
  if (XBH > XBmax)
    add("В %s верхняя красная граница (%s) должна быть МЕНЬШЕ (или равна) максимума диапазона АД (%s)", 9, 7);
  if (XBL > XBH)
    add("В %s нижняя красная граница (%s) должна быть МЕНЬШЕ (или равна) верхней красной границы (%s)", 8, 9);
  // The code limits are words, so they are formatted as integers rather than through the field
  // formatter.
  if (!(ADMin < ADMax))
    text = JoinLines(text, FormatText("В %s минимум диапазона показаний АД (%d) должна быть МЕНЬШЕ максимума "
                                      "диапазона показаний АД (%d)",
                                      d.c_str(), int(ADMin), int(ADMax)));
  // The code range and the reference also go to CheckBoardRange, which may append further lines to
  // text.
  CheckBoardRange(this, MyDevice(), Ref(1), ADMin, ADMax, text);
}

std::string TSimAP::FieldValueText(int i, const void* value) {
  // Real fields follow the FltFmt mask, except field 13 (Dev), which keeps the base formatting.
  if (value && i != 13 && FieldType(i) == dtReal)
    return FormatByMask(FltFmt, *static_cast<const float*>(value));
  return TFB::FieldValueText(i, value);
}

// Fields 1, 2 and 12 (XT, Out, E) report kind code 1; the rest come from the base class.
uint8_t TSimAP::FieldKindCode(int i) { return i == 1 || i == 2 || i == 12 ? 1 : TFB::FieldKindCode(i); }

// Fills the analogue value record with the value, range, borders and both strings, for readers of
// TAnalogValueOwner.
TAVRec TSimAP::AVRec() {
  TAVRec r;
  r.XT = XT;
  r.XBmin = XBmin;
  r.XBmax = XBmax;
  r.XBL = XBL;
  r.XBH = XBH;
  r.EU = FbString(StrView(EU));
  r.FltFmt = FbString(StrView(FltFmt));
  return r;
}

}  // namespace blocks
