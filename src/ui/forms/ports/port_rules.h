// What the port form decides without drawing: how the port's sixth field is shown and stored, the line
// ends, the send history, which terminal controls work, and where the user's selection goes when
// received text is appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TFB;
class TFBPort;
}  // namespace kolt

namespace forms {

// "CR", "CRLF", "LF", "<Ничего>" and the bytes each appends.
extern const char* const kLineEndNames[4];
std::string LineEndBytes(int index);

// How the sixth field is edited: not at all (row hidden), from a list of its value names, as a number
// (every integer type but the byte, stored clamped), or as text (a string, or a single through its text).
enum class PortParamKind { Hidden, List, Number, Text };

struct PortParamView {
  PortParamKind kind = PortParamKind::Hidden;
  int type = 0;  // the field's data type
  std::string label, hint;
  std::vector<std::string> choices;  // List: texts, position = value
  int index = -1;                    // List: the current value's position
  int64_t number = 0, min = 0, max = 0;
  std::string text;  // Text: UTF-8
  bool enabled = false;
};

// The sixth field as the form shows it. The caller holds the project lock.
PortParamView LoadPortParam(kolt::TFB* fb);

// What the user left in the row, by kind.
struct PortParamInput {
  int index = -1;
  int64_t number = 0;
  std::string text;  // UTF-8
};
// Stores the row into the field when it may be edited: a list position as the value, a number clamped
// to the type, a string as its text, a single parsed from its text. False when nothing was stored (the
// row is hidden or read-only, no entry is chosen, or the text is no number). The caller holds the lock.
bool StorePortParam(kolt::TFB* fb, const PortParamView& view, const PortParamInput& in);

// Fields 2-5 of a port.
struct PortSettings {
  int port = 0;
  int32_t speed = 0;
  std::string format;  // UTF-8
  bool imited = false;
};
PortSettings ReadPortSettings(kolt::TFBPort* port);
void WritePortSettings(kolt::TFBPort* port, const PortSettings& s);

// The send history takes a text once, at the end; false when it already holds it.
bool AddToHistory(std::vector<std::string>& history, const std::string& text);

// The terminal's controls on each idle pass. While the project runs its consumer owns the port: the
// form neither connects, sends nor reads then.
struct TerminalState {
  bool connect = true;
  bool send = false;
  bool read = false;
};
TerminalState TerminalRule(bool projectRunning, uint8_t portState);

// The selection [start, end) of a text of oldLen characters after text is appended up to newLen: it
// stays where it was, unless the caret (both ends) stood at the end, when it follows the end.
struct TextSelection {
  int start = 0, end = 0;
};
TextSelection SelectionAfterAppend(TextSelection sel, int oldLen, int newLen);

}  // namespace forms
