/*
 * Implements the valve forms' rules that need no widgets: the texts and saturation of learned
 * parameters, which test buttons are enabled, the test sequencer's setpoint steps, and the
 * conversion of imitator fields between raw codes and per cent. TestSequencer keeps `test` and
 * `wait` between calls, and Start and Stop zero `wait` so the next Step may run at once. ShowValue
 * and ReadValue both go through Effective, so a field is read back under the same kind it was
 * shown with.
 */
#include "ui/forms/control/valve_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kolt/block/fbtypes.h"
#include "ui/forms/control/field_io.h"
#include "vante/exceptions.h"

namespace forms::valve {

QString ExpText(float average, int32_t count) {
  // The average is rounded to the nearest integer, so 12.6 with 7 samples gives "13 (7
  // измерений)".
  if (count <= 0) return QString::fromUtf8("Нет данных");
  return QString::fromUtf8("%1 (%2 измерений)").arg(std::lround(average)).arg(count);
}

int32_t ClampedAverage(float average, int type) {
  // Rounds before clamping: 70000.4 as dtWord gives 65535, and -5 as dtWord gives 0.
  const double v = std::round(double(average));
  switch (type) {
    case kolt::dtWord: return int32_t(std::clamp(v, 0.0, 65535.0));
    case kolt::dtSmallint: return int32_t(std::clamp(v, -32768.0, 32767.0));
    case kolt::dtInteger: return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
    default: ZUL_ASSERT_MSG(false, "a learned parameter is a word, smallint or integer field");
  }
  return 0;
}

TestEnabling EnableTests(int runMode, bool man, bool regLocked, float db, int test) {
  TestEnabling e;
  e.visible = runMode == 1 || runMode == 3;
  // Test 1 and the pause need only idle Man. Tests 2 and 3 also need unlocked regulation and a
  // small DB: db5 is DB×5 rounded, so DB 3.9 gives 20, which turns test 2 off but leaves test 3
  // on.
  const bool idle = test == 0 && man;
  const long db5 = std::lround(double(db) * 5);
  e.test1 = e.pause = idle;
  e.test2 = idle && !regLocked && db5 < 20;
  e.test3 = idle && !regLocked && db5 < 40;
  e.stop = test != 0 && man;
  return e;
}

// Example: TM 3000 and DB 2 give 3000×5×2/100/100 = 3 seconds.
double DefaultPause(int32_t tm, float db) { return double(tm) * 5 * double(db) / 100 / 100; }

void TestSequencer::Start(int t) {
  test = t;
  wait = 0;
}

void TestSequencer::Stop() {
  test = 0;
  wait = 0;
}

bool TestSequencer::MustStop(bool man, bool regLocked) const {
  return test != 0 && (!man || ((test == 2 || test == 3) && regLocked));
}

std::optional<double> TestSequencer::Step(const Input& in) {
  // Row t holds test t's two points, and row 0 is never read because test 0 returns early.
  static const double points[4][2] = {{0, 0}, {100, 0}, {80, 20}, {50, 40}};
  if (test < 1 || test > 3) return std::nullopt;
  if (int64_t(in.elapsed) < wait || in.tls != 0) return std::nullopt;
  const double first = points[test][0], second = points[test][1];
  // Picks the point on the other side of the midpoint. In test 2 (80 and 20, midpoint 50),
  // position 30 goes to 80.
  const double sp = in.position < (first + second) / 2 ? first : second;
  // The wait covers the travel, twice the timing fields, the pause scaled by 100, and the random
  // part. With position 0, target 100, TM 3000, wTSW+impuls+gap 20, pause 3 and r 5, it is
  // 3000+40+300+5 = 3345 ticks.
  wait = std::llround(std::fabs(sp - in.position) * in.tm / 100 + 2.0 * (in.wTSW + in.impuls + in.gap) +
                      in.pauseSeconds * 100 + in.r);
  return sp;
}

Kind Effective(Kind kind, const Scale& s) {
  // These fallbacks also keep ShowValue and ReadValue from dividing by or scaling with an empty
  // span or a zero TM.
  if ((kind == Kind::Span || kind == Kind::Position) && s.fb100 - s.fb0 <= 0) return Kind::Integer;
  if (kind == Kind::Travel && s.tm == 0) return Kind::Integer;
  return kind;
}

// Example with fb0 1000 and fb100 5000: the value 3000 shows as 50 under Position and as 75 under
// Span.
QString ShowValue(Kind kind, double value, const Scale& s) {
  const double span = double(s.fb100 - s.fb0);
  switch (Effective(kind, s)) {
    case Kind::Integer: return QString::number(std::llround(value));
    case Kind::Real: return ctl::RealText(value, 1);
    case Kind::Span: return ctl::RealText(value / span * 100, 3);
    case Kind::Position: return ctl::RealText((value - double(s.fb0)) / span * 100, 3);
    case Kind::Travel: return ctl::RealText(value / double(s.tm) * 100, 3);
  }
  return {};
}

std::optional<std::string> KindComment(Kind kind, const std::string& comment) {
  const char* from = kind == Kind::Travel ? "тиках таймера" : "кодах АЦП";
  const size_t at = comment.find(from);
  if (at == std::string::npos) return std::nullopt;
  std::string out = comment;
  // Only the first occurrence of the unit is replaced.
  out.replace(at, std::string(from).size(), "процентах");
  return out;
}

double ReadValue(Kind kind, const QString& text, const Scale& s) {
  const Kind k = Effective(kind, s);
  if (k == Kind::Integer) return ctl::ParseInt(text);
  const double v = ctl::ParseReal(text);
  if (k == Kind::Real) return v;
  // Example: a Position text "150" clamps to 100, which gives 4000+1000 = 5000. The range error is
  // possible only when the scale itself lies beyond a word.
  const double p = std::clamp(v, 0.0, 100.0);
  double code = 0;
  if (k == Kind::Travel)
    code = double(std::llround(p / 100 * double(s.tm)));
  else
    code =
        double(std::llround(p / 100 * double(s.fb100 - s.fb0))) + (k == Kind::Position ? double(s.fb0) : 0);
  if (code < 0 || code > 65535) throw vante::ERangeError();
  return code;
}

uint16_t StoneAfterDoubleClick(int32_t code, int32_t ticks, int32_t tm, uint16_t stone, uint16_t kbOff) {
  // Example: code 500 and ticks 100 below TM 3000, with KBOff 20. A stone at 490 (distance 10) is
  // removed, and a stone at 400 (distance 100) moves to 500.
  if (code > 0 && ticks < tm && (stone == 0 || std::abs(code - int32_t(stone)) > kbOff))
    return uint16_t(code);
  return 0;
}

}  // namespace forms::valve
