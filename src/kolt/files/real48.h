// The 6-byte real of the lower-level controllers' run time, which has no floating-point unit: byte 0
// the exponent biased by 129 (0: the value 0), bytes 1-5 the fraction without its leading 1, least
// significant byte first (39 bits), bit 7 of byte 5 the sign. Project files and data-link packets both
// carry it.
#pragma once

#include <cstdint>

namespace kolt {

// Exact for every single (the fraction has room for 23 bits). Magnitudes below 2^-128 become 0; values
// beyond the largest 6-byte real (about 1.7e38), NaN and infinities raise EIntOverflow.
void SingleToReal48(float v, uint8_t out[6]);
// Rounds to the nearest single.
float Real48ToSingle(const uint8_t in[6]);

}  // namespace kolt
