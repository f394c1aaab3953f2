// The one QApplication of the view tests (offscreen), UTF-8 <-> QString for assertions, and a window's
// picture saved to be looked at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/pel/fakes.h"

namespace peltest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "pel_tests";
  static char* argv[] = {name, nullptr};
  // Offscreen also when the binary is run by hand without ctest's environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return *app;
}

inline std::string U(const QString& s) { return s.toUtf8().toStdString(); }
inline QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Grabs `w` to <name>.png in KEST_SCREENSHOT_DIR, or the test's temporary folder.
inline void SaveShot(QWidget& w, const std::string& name) {
  const char* dir = std::getenv("KEST_SCREENSHOT_DIR");
  const std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : TempDir();
  std::filesystem::create_directories(folder);
  const QPixmap pm = w.grab();
  ASSERT_FALSE(pm.isNull());
  EXPECT_TRUE(pm.save(QString::fromStdString((folder / (name + ".png")).string())));
}

}  // namespace peltest
