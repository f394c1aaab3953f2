// The named values of a field: a Boolean field's two texts, a byte field's named values and an integer
// field's named bits, each with its value. Grids build their pick lists from them; the calculator
// compiler resolves the value names written in a text ("Режим!Пуск") through them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

class TFB;
class TDevice;

struct TValueName {
  std::string Name;  // UTF-8; may be empty (a byte field's unnamed value 0, an unnamed bit)
  int32_t Value = 0;
};

// The texts are the block's identifiers of the values (command texts) with asIdentifiers, its display
// texts otherwise. Boolean: two entries, "False"/"True" where the block names none. Byte (and the
// command field): values from 0 up to the first unnamed one above 0 or the first whose name is its
// own number, so that list positions equal values. Integer: the 32 bits as 1 shl b, or nothing when
// no bit is named (a bit is unnamed when its text is empty, b or 1 shl b in decimal). Other types:
// nothing.
std::vector<TValueName> GetFieldValueNames(TFB* fb, int field, bool asIdentifiers);
// The same for the field a packed reference designates inside the controller; nothing when the
// reference does not resolve to a field.
std::vector<TValueName> GetRefValueNames(TDevice* dev, uint32_t ref, bool asIdentifiers);

}  // namespace kolt
