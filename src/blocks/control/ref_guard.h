// Resolution of references that a block writes through or reads as a particular type. References come
// from project files and from a master's image; a reference that designates a field of another type
// (a Boolean where a 32-bit word is written, a block that is not a ULU) is left unresolved rather than
// read or written past the field it names.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace blocks {

// The data type of the field a packed reference designates: its descriptor's, or, for a channel of an
// input/output board (which has no descriptor), the board's channel type; 0 when nothing resolves.
uint8_t RefFieldType(kolt::TDevice* dev, uint32_t ref);

// The address of the field a packed reference designates, when that field's data type is one of
// `types`; nil otherwise.
void* TypedRefFieldAddr(kolt::TFB* fb, kolt::TDevice* dev, uint32_t ref,
                        std::initializer_list<uint8_t> types);

// The value behind reference r through its trust mode (a constant cell for modes 2 and 3, nil for
// mode 1); a reference used as an input must designate a field of one of `types`.
const void* TypedRefValueAddr(kolt::TFB* fb, kolt::TDevice* dev, int r, std::initializer_list<uint8_t> types);

// A single (real) field behind reference r; nil when unset or not a single.
float* RealRef(kolt::TFB* fb, kolt::TDevice* dev, int r);

// The value behind reference r through its trust mode, as GetRefValueAddr gives it, except that a
// reference used as an input ("Вход") must designate a single and the constant modes give the singles
// 0.0 and 1.0.
const float* RealValueRef(kolt::TFB* fb, kolt::TDevice* dev, int r);

}  // namespace blocks
