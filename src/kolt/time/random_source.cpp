/*
 * One mutex-guarded mt19937_64 feeds every call. Uniforms take its top 53 bits, and Gaussians are
 * made from pairs of uniforms by the polar method. The unused second value of a pair stays in the
 * shared state until the next Gaussian call or a reseed.
 */
#include "kolt/time/random_source.h"

#include <cmath>
#include <mutex>
#include <random>

#include "platform/clock.h"

namespace kolt {

namespace {

struct Source {
  std::mutex lock;
  std::mt19937_64 gen{0x4B455354u};  // a fixed default until a program or test seeds it
  bool haveSpare = false;
  double spare = 0;
};

Source& S() {
  static Source s;
  return s;
}

// Shifting out 11 bits leaves 53, which a double holds exactly; the largest result is (2^53 −
// 1)/2^53, just below 1.
double UniformLocked(Source& s) { return double(s.gen() >> 11) * 0x1.0p-53; }

}  // namespace

void SeedRandom(uint64_t seed) {
  Source& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.gen.seed(seed);
  s.haveSpare = false;
}

void SeedRandomFromClock() { SeedRandom(uint64_t(platform::MonotonicNs())); }

uint64_t RandomBits() {
  Source& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.gen();
}

double RandomUniform() {
  Source& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return UniformLocked(s);
}

double RandomGaussian() {
  Source& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.haveSpare) {
    s.haveSpare = false;
    return s.spare;
  }
  double u, v, q;
  do {
    u = 2.0 * UniformLocked(s) - 1.0;
    v = 2.0 * UniformLocked(s) - 1.0;
    q = u * u + v * v;
  } while (q >= 1.0 || q == 0.0);
  const double f = std::sqrt(-2.0 * std::log(q) / q);
  s.spare = v * f;
  s.haveSpare = true;
  return u * f;
}

}  // namespace kolt
