/*
 * Checks that ScopeExit runs its callable when the scope ends normally or by an exception, but not
 * after Release. A throwing callable's error propagates, except while another exception is already
 * unwinding, in which case that first exception survives.
 */
#include "vante/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ScopeExit, RunsOnNormalEndAndOnExceptionButNotAfterRelease) {
  int runs = 0;
  {
    vante::ScopeExit g([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    vante::ScopeExit g([&] { ++runs; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {}
  EXPECT_EQ(runs, 2);
  {
    vante::ScopeExit g([&] { ++runs; });
    g.Release();
  }
  EXPECT_EQ(runs, 2);
}

TEST(ScopeExit, ACleanupThatRaisesPassesItsErrorOnUnlessAnotherIsInFlight) {
  EXPECT_THROW({ vante::ScopeExit g([] { throw std::logic_error("cleanup"); }); }, std::logic_error);
  try {
    vante::ScopeExit g([] { throw std::logic_error("cleanup"); });
    throw std::runtime_error("work");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "work");
  }
}
