// The rules of the ULU forms without widgets: the state panels' glyphs and texts, the simulator
// slider's range and brake, the switching-time statistics and the hour field of the switch-over.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TFB;
}

namespace forms::ulu {

// The compact state panels: State, LastDir, Dir, ADir.
enum class Panel { Go, SetDo, Dir, ADir };
// The symbol code of the value (hexadecimal in the table), or -1 outside the table.
int GlyphCode(Panel panel, int value);
// The code as shown: printable Unicode; 0x00 and codes outside the table show nothing.
QString GlyphText(int code);
QString Glyph(Panel panel, int value);

// The texts of the human state frame, taken from the block with the fallbacks.
struct HumanTexts {
  std::vector<std::string> dir;    // Dir 0, 1
  std::vector<std::string> adir;   // ADir 0, 1 (and 2 when ADir is a byte)
  std::vector<std::string> state;  // State 0-5
  // The text of a value, empty outside the list.
  static std::string Pick(const std::vector<std::string>& list, int value);
};
HumanTexts TakeHumanTexts(kolt::TFB* fb);
// The "Команда на выходы" text of LastDir.
std::string SetDoText(int lastDir);

struct Range {
  int lo = 0, hi = 0;
};
// The simulator slider: plain ULUs, gate valves (by TOff) and motors with a starter (by TAct).
Range UluSlider(int32_t ctm);
Range Vlv2Slider(int32_t ctm, int32_t toff);
Range MtrSlider(int32_t ctm, int32_t tact);

// The brake counter of one tick: while the brake is down 1, 2, 3, 0 and again; otherwise 1.
int NextBrake(int counter, bool brakeDown);

// The switching-time statistics of the simulator page.
struct SwitchStats {
  int lastSSF = -1;
  int count = 0;
  int64_t sum = 0;
  int average = 0;
  void Reset(int ssf);
  // One tick: a switching that ended (GS 0 and SSF changed) adds `elapsed`. True when it added.
  bool Tick(int gs, int ssf, int64_t elapsed);
};

// The switch-over's period shown in hours.
QString TCircleHours(int32_t ticks);
// The period of a text in hours: hours × 360000, or `old` when 0 is entered over a non-zero period.
// A text that is no integer raises the conversion error; a result beyond the field the range error.
int32_t TCircleFromHours(const QString& text, int32_t old);

}  // namespace forms::ulu
