// The configuration applet library: the exported CPlApplet opens the configurator window. It owns the
// QApplication only when the host had none.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "apps/config/applet_protocol.h"
#include "apps/config/config_window.h"
#include "settings/store.h"
#include "ui/pel/view/qt_ui_services.h"
#include "ui/props/view/qvformutil.h"
#include "vante/log.h"

namespace {

using namespace configapp;

constexpr const char* kCaption = "Конфигуратор Кест";
constexpr const char* kIconResource = ":/kestconfig5/applet.png";

QApplication* ownedApp = nullptr;
int appArgc = 1;
char appName[] = "kestconfig5";
char* appArgv[] = {appName, nullptr};

const QByteArray& IconBytes() {
  static const QByteArray bytes = [] {
    QFile f(kIconResource);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  return bytes;
}

long Init() {
  if (QCoreApplication::instance() == nullptr) {
    ownedApp = new QApplication(appArgc, appArgv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return 0;  // a host without widgets cannot show the window
  }
  // The applet edits the root the server reads; a fresh root gets the shipped defaults first.
  try {
    settings::ImportRegistryDefaults(settings::DataFolder());
  } catch (const std::exception& e) {
    vante::Log(std::string("Конфигуратор: значения по умолчанию не загружены: ") + e.what(), 4);
  }
  settings::InitSettingsStore();
  return 1;
}

long Inquire(AppletInfo* info) {
  if (!info) return 1;
  std::snprintf(info->name, sizeof info->name, "%s", kCaption);
  std::snprintf(info->info, sizeof info->info, "%s", kCaption);
  const QByteArray& icon = IconBytes();
  info->icon = reinterpret_cast<const unsigned char*>(icon.constData());
  info->iconSize = static_cast<size_t>(icon.size());
  info->data = 0;
  return 0;
}

long Activate() {
  try {
    pel::QtUiServices ui;
    TKestconfig window(ui);
    window.setWindowIcon(QIcon(kIconResource));
    props::ShowModalKeepOnTop(&window);  // OK has saved before the window closed
    return 0;
  } catch (const std::exception& e) {
    vante::Log(std::string("Конфигуратор: ") + e.what(), 4);
    return 1;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) long CPlApplet(void*, unsigned message, intptr_t lParam1,
                                                                 intptr_t lParam2) {
  switch (message) {
    case kCplInit: return Init();
    case kCplGetCount: return 1;
    case kCplInquire: return lParam1 == 0 ? Inquire(reinterpret_cast<AppletInfo*>(lParam2)) : 1;
    case kCplDblClk: return lParam1 == 0 ? Activate() : 1;
    case kCplStop: return 0;
    case kCplExit:
      delete ownedApp;
      ownedApp = nullptr;
      return 0;
    default: return 0;
  }
}
