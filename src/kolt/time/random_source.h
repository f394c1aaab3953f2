// The kernel's random source, beside the tick source: one generator for the block models that need
// noise (simulators, imitators). Tests reseed it so that a run repeats exactly.
//
// The uniforms and Gaussians are computed here rather than by the standard distributions, whose
// results differ between standard libraries: the same seed gives the same numbers everywhere.
#pragma once

#include <cstdint>

namespace kolt {

// Reseeds the generator and forgets a Gaussian kept from the last pair.
void SeedRandom(uint64_t seed);
// Seeds from the monotonic clock; the programs call it once at start-up.
void SeedRandomFromClock();
// The next 64 raw bits.
uint64_t RandomBits();
// Uniform in [0, 1): the top 53 bits scaled by 2^-53.
double RandomUniform();
// Standard normal (mean 0, deviation 1), by the polar method; the second value of a pair is kept
// for the next call.
double RandomGaussian();

}  // namespace kolt
