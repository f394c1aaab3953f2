// The one QApplication of the view tests (offscreen), and UTF-8 <-> QString for assertions.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

namespace peltest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "pel_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return *app;
}

inline std::string U(const QString& s) { return s.toUtf8().toStdString(); }
inline QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

}  // namespace peltest
