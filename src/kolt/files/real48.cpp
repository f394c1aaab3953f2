#include "kolt/files/real48.h"

#include <cmath>
#include <cstring>

#include "vante/exceptions.h"

namespace kolt {

void SingleToReal48(float v, uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (std::isnan(v) || std::isinf(v)) throw vante::EIntOverflow();
  if (v == 0.0f) return;
  int e2 = 0;
  // v = m * 2^e2 with 0.5 <= |m| < 1, so v = (2|m|) * 2^(e2-1) and the biased exponent is e2 - 1 + 129.
  const double m = std::frexp(double(std::fabs(v)), &e2);
  int exp = e2 - 1 + 129;
  if (exp < 1) return;  // below the smallest 6-byte real
  // The fraction of a single has at most 24 significant bits, so the 39-bit fraction is exact.
  uint64_t frac = uint64_t(std::ldexp(2.0 * m - 1.0, 39));
  if (exp > 255) throw vante::EIntOverflow();
  out[0] = uint8_t(exp);
  for (int k = 1; k <= 5; ++k) {
    out[k] = uint8_t(frac & 0xFF);
    frac >>= 8;
  }
  if (v < 0) out[5] |= 0x80;
}

float Real48ToSingle(const uint8_t in[6]) {
  if (in[0] == 0) return 0.0f;
  uint64_t frac = 0;
  for (int k = 5; k >= 1; --k) frac = (frac << 8) | (k == 5 ? (in[k] & 0x7F) : in[k]);
  // 40 significant bits fit a double exactly; the conversion to single rounds to nearest.
  double d = std::ldexp(1.0 + std::ldexp(double(frac), -39), int(in[0]) - 129);
  if (in[5] & 0x80) d = -d;
  return float(d);
}

}  // namespace kolt
