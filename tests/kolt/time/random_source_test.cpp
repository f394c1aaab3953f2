#include "kolt/time/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace kolt;

TEST(RandomSource, UniformsAreTheTop53BitsOfTheStandardEngine) {
  SeedRandom(12345);
  std::mt19937_64 ref(12345);
  for (int k = 0; k < 1000; ++k) {
    const double u = RandomUniform();
    ASSERT_EQ(u, double(ref() >> 11) / 9007199254740992.0) << k;
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  EXPECT_EQ(RandomBits(), ref());
}

TEST(RandomSource, ReseedingRepeatsTheGaussiansAndDropsTheKeptOne) {
  SeedRandom(7);
  const double first = RandomGaussian();
  const double second = RandomGaussian();  // the kept half of the pair
  const double third = RandomGaussian();
  SeedRandom(7);
  EXPECT_EQ(RandomGaussian(), first);
  SeedRandom(7);  // the spare of the pair above must not leak into the new sequence
  EXPECT_EQ(RandomGaussian(), first);
  EXPECT_EQ(RandomGaussian(), second);
  EXPECT_EQ(RandomGaussian(), third);
  EXPECT_NE(first, second);
}

TEST(RandomSource, GaussiansHaveUnitSpread) {
  SeedRandom(2024);
  const int n = 200000;
  double sum = 0, sq = 0;
  int within1 = 0;
  for (int k = 0; k < n; ++k) {
    const double g = RandomGaussian();
    sum += g;
    sq += g * g;
    if (std::fabs(g) < 1.0) ++within1;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sq / n - mean * mean, 1.0, 0.02);
  EXPECT_NEAR(double(within1) / n, 0.6827, 0.005);  // a normal, not merely some unit-variance law
}

}  // namespace
