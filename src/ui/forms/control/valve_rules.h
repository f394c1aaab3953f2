// The rules of the valve forms without widgets: the learned-parameter frames' texts, the positioning
// tests' sequencer, the imitator's display kinds and the stone set by a double click.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace forms::valve {

// "Нет данных" while there are no samples, else "%d (%d измерений)" with the rounded average.
QString ExpText(float average, int32_t count);
// The rounded average stored into a field of the type (3 word, 4 smallint, 5 integer), saturating.
int32_t ClampedAverage(float average, int type);

// The positioning tests: 0 none, 1 "Тест 0-100", 2 "Тест 20-80", 3 "Тест 40-50".
struct TestEnabling {
  bool visible = false;  // the buttons and the pause
  bool test1 = false, test2 = false, test3 = false, stop = false, pause = false;
};
TestEnabling EnableTests(int runMode, bool man, bool regLocked, float db, int test);
// The default pause of the tests in seconds: TM × 5 × DB / 100 / 100.
double DefaultPause(int32_t tm, float db);

class TestSequencer {
public:
  struct Input {
    uint32_t elapsed = 0;  // ticks since the test timer started
    int tls = 0;           // a pulse runs while not 0
    double position = 0;   // per cent
    int32_t tm = 0, wTSW = 0, impuls = 0, gap = 0;
    double pauseSeconds = 0;
    double r = 0;  // random, 0-10
  };
  int test = 0;
  int64_t wait = 0;
  // Starts test t (the caller restarts its timer): the first step runs at once.
  void Start(int t);
  void Stop();
  // A running test stops out of Man, and tests 2 and 3 while the regulation is locked.
  bool MustStop(bool man, bool regLocked) const;
  // One step: the setpoint to write (the caller restarts its timer), or nothing.
  std::optional<double> Step(const Input& in);
};

// The imitator's edits: how a field is shown and read back.
enum class Kind { Integer = 0, Real = 1, Span = 2, Position = 3, Travel = 4 };
struct Scale {
  int64_t fb0 = 0, fb100 = 0, tm = 0;
};
// The kind in force: the per-cent kinds fall back to the raw number without a span (or TM).
Kind Effective(Kind kind, const Scale& s);
QString ShowValue(Kind kind, double value, const Scale& s);
// The comment of a per-cent field, with its unit replaced; nullopt when the comment does not change.
std::optional<std::string> KindComment(Kind kind, const std::string& comment);
// The value to store for a text. Integer: any integer (the caller checks 0-65535); a per-cent kind:
// the clamped percentage converted, a result beyond a word the range error. A text that is no number
// raises the conversion error.
double ReadValue(Kind kind, const QString& text, const Scale& s);

// The stone after a double click at `ticks` (code = its code): set there when the code is above 0,
// the position below TM and (with a stone set) farther than KBOff from it; otherwise removed.
uint16_t StoneAfterDoubleClick(int32_t code, int32_t ticks, int32_t tm, uint16_t stone, uint16_t kbOff);

}  // namespace forms::valve
