// The driver plugins need an application object; the engine's lock files go to a folder of the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "kest/firebird/firebird_fixture.h"

int main(int argc, char** argv) {
  const std::string lock = kest_fb::MakeTempFolder();
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(lock);
  return rc;
}
