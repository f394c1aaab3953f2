/*
 * Holds the port form's decisions that need no widgets. It reads the sixth field into a
 * PortParamView and stores it back from a PortParamInput, and maps fields 2-5 to PortSettings. It
 * also gives the line-end bytes, the send history, the terminal controls and where a selection
 * goes after an append. LoadPortParam and StorePortParam work as a pair: the view's kind and type,
 * fixed at load, decide how the input is written later.
 */
#include "ui/forms/ports/port_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/field_value_names.h"
#include "kolt/files/fbrecord.h"
#include "kolt/ports/qvfbport.h"
#include "vante/codepage.h"

namespace forms {

const char* const kLineEndNames[4] = {"CR", "CRLF", "LF", "<Ничего>"};

// Index 3 and any index outside 0-3 append nothing.
std::string LineEndBytes(int index) {
  switch (index) {
    case 0: return "\r";
    case 1: return "\r\n";
    case 2: return "\n";
    default: return {};
  }
}

namespace {

constexpr int kParamField = 6;

// Value ranges of the integer types the number box edits. The byte is absent because it is edited
// as a list.
bool IntegerRange(int type, int64_t& min, int64_t& max) {
  switch (type) {
    case kolt::dtWord: min = 0, max = 0xFFFF; return true;
    case kolt::dtSmallint: min = -32768, max = 32767; return true;
    case kolt::dtInteger:
      min = std::numeric_limits<int32_t>::min(), max = std::numeric_limits<int32_t>::max();
      return true;
    default: return false;
  }
}

// Copies the field's bytes into a value of the type's width and sign. Bytes 0xFFFF read as 65535
// for a word and as -1 for a smallint; any other type is read as four bytes.
int64_t ReadInteger(int type, const void* p) {
  switch (type) {
    case kolt::dtWord: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kolt::dtSmallint: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

}  // namespace

PortParamView LoadPortParam(kolt::TFB* fb) {
  PortParamView v;
  // A block with fewer than six fields gets the hidden view.
  if (!fb || fb->NFields < kParamField) return v;
  const kolt::TFieldInfoFull* d = nullptr;
  // A field lookup that throws is treated like a missing field.
  try {
    d = fb->FieldInfoByIndex(kParamField);
  } catch (const std::exception&) {
    d = nullptr;
  }
  void* p = d ? fb->FieldByIndex(kParamField) : nullptr;
  if (!d || !p) return v;
  v.type = d->DataType;
  // The field's comment labels the row when it has one, otherwise its name.
  v.label = d->Comment.empty() ? d->Name : d->Comment;
  v.hint = d->Comment;
  v.enabled = fb->CanEditField(kParamField);
  switch (v.type) {
    case kolt::dtBoolean:
    case kolt::dtByte: {
      v.kind = PortParamKind::List;
      for (const kolt::TValueName& n : kolt::GetFieldValueNames(fb, kParamField, false))
        v.choices.push_back(n.Name.empty() ? std::to_string(n.Value) : n.Name);
      const int value = *static_cast<const uint8_t*>(p);
      // The stored byte is the list position, so it selects an entry only when it lies within the
      // names.
      if (value < int(v.choices.size())) v.index = value;
      break;
    }
    case kolt::dtWord:
    case kolt::dtSmallint:
    case kolt::dtInteger:
      v.kind = PortParamKind::Number;
      IntegerRange(v.type, v.min, v.max);
      v.number = ReadInteger(v.type, p);
      break;
    case kolt::dtString:
      v.kind = PortParamKind::Text;
      // The field holds a 32-bit string handle, read through StrView and converted from CP1251.
      v.text = vante::Cp1251ToUtf8(kolt::StrView(*static_cast<const uint32_t*>(p)));
      break;
    case kolt::dtReal:
      v.kind = PortParamKind::Text;
      v.text = fb->FormatFieldValue(kParamField);
      break;
    default:  // a block address: nothing a port would take from a text box
      v = PortParamView{};
      break;
  }
  return v;
}

bool StorePortParam(kolt::TFB* fb, const PortParamView& view, const PortParamInput& in) {
  // Repeats the form's checks, so a direct call also refuses a hidden or read-only field.
  if (!fb || view.kind == PortParamKind::Hidden || !view.enabled) return false;
  void* p = fb->FieldByIndex(kParamField);
  if (!p) return false;
  switch (view.type) {
    case kolt::dtBoolean:
    case kolt::dtByte: {
      if (in.index < 0 || in.index >= int(view.choices.size())) return false;
      const uint8_t b = uint8_t(in.index);
      fb->SetFieldValue(kParamField, &b);
      return true;
    }
    case kolt::dtWord:
    case kolt::dtSmallint:
    case kolt::dtInteger: {
      // The input is first clamped to 32 bits. StoreClamped then fits it to the field's own type
      // inside a four-byte cell.
      const int64_t n = std::clamp<int64_t>(in.number, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max());
      alignas(4) unsigned char cell[4] = {};
      kolt::StoreClamped(int32_t(n), view.type, cell);
      fb->SetFieldValue(kParamField, cell);
      return true;
    }
    case kolt::dtString: {
      // The text goes into a temporary handle, which is released after SetFieldValue.
      uint32_t h = 0;
      kolt::StrSet(h, vante::Utf8ToCp1251(in.text));
      fb->SetFieldValue(kParamField, &h);
      kolt::StrClear(h);
      return true;
    }
    case kolt::dtReal: {
      std::string t = in.text;
      // A comma counts as the decimal point, so "1,5" and "1.5" both give 1.5.
      std::replace(t.begin(), t.end(), ',', '.');
      const char* begin = t.c_str();
      char* end = nullptr;
      const double d = std::strtod(begin, &end);
      while (end && *end == ' ') ++end;
      // Refused when no digit was read, when anything but spaces follows the number, or when the
      // value turns infinite as a single (e.g. 1e40).
      if (end == begin || !end || *end != '\0' || !std::isfinite(float(d))) return false;
      const float f = float(d);
      fb->SetFieldValue(kParamField, &f);
      return true;
    }
    default: return false;
  }
}

PortSettings ReadPortSettings(kolt::TFBPort* port) {
  PortSettings s;
  s.port = port->COMPort;
  s.speed = port->Speed;
  s.format = vante::Cp1251ToUtf8(port->FormatText());
  s.imited = port->Imited != 0;
  return s;
}

void WritePortSettings(kolt::TFBPort* port, const PortSettings& s) {
  // The port number is clamped to 16 bits, e.g. 70000 becomes 65535 and -1 becomes 0.
  port->COMPort = uint16_t(std::clamp(s.port, 0, 0xFFFF));
  port->Speed = s.speed;
  kolt::StrSet(port->Format, vante::Utf8ToCp1251(s.format));
  port->Imited = s.imited ? 1 : 0;
}

bool AddToHistory(std::vector<std::string>& history, const std::string& text) {
  // A linear search refuses duplicates, so the history keeps the order in which texts were first
  // sent.
  if (std::find(history.begin(), history.end(), text) != history.end()) return false;
  history.push_back(text);
  return true;
}

TerminalState TerminalRule(bool projectRunning, uint8_t portState) {
  TerminalState t;
  // Connect depends only on the project not running. Send and read also need a connected port, and
  // the two always agree.
  t.connect = !projectRunning;
  t.send = !projectRunning && portState == kolt::psConnected;
  t.read = t.send;
  return t;
}

TextSelection SelectionAfterAppend(TextSelection sel, int oldLen, int newLen) {
  // Only a caret at the very end follows the new text. A caret elsewhere, or any real selection
  // (even one that ends at the end), keeps its position.
  if (sel.start == oldLen && sel.end == oldLen) return {newLen, newLen};
  return sel;
}

}  // namespace forms
