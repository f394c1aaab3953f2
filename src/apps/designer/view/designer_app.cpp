/*
 * Starts the designer. Logging starts first, then the application object, then a one-time
 * registration of block types, catalogue, forms and UI hooks, then the main window and its event
 * loop. A single QtUiServices object is shared by the hooks, the action module, the data module
 * and the main window. Teardown runs in reverse: the window objects go first, then the error
 * display and the default UI services, then the application, and logging finishes last.
 */
#include "apps/designer/view/designer_app.h"

#include <QLocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "apps/designer/view/qvprjform.h"
#include "blocks/block_families.h"
#include "blocks/catalogue/catalogue.h"
#include "kolt/names/qvprjreg.h"
#include "platform/userdirs.h"
#include "settings/store.h"
#include "ui/forms/calc/calc_forms.h"
#include "ui/forms/control/control_forms.h"
#include "ui/forms/data/data_forms.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/device/device_forms.h"
#include "ui/forms/plant/plant_forms.h"
#include "ui/forms/ports/ports_forms.h"
#include "ui/monitor/monitor_detail.h"
#include "ui/monitor/monitorform.h"
#include "ui/pel/toexcel.h"
#include "ui/pel/view/actionmodule.h"
#include "ui/pel/view/appevents.h"
#include "ui/pel/view/pagecontrol.h"
#include "ui/pel/view/qt_ui_services.h"
#include "ui/props/errorlog.h"
#include "ui/props/view/qverrorsform.h"
#include "ui/props/view/windowthread.h"
#include "vante/log.h"

namespace designer {

// The environment variable wins when it is set and not empty. Next comes a "data" directory beside
// the program; its check uses an error code, so a missing or unreadable folder just falls through.
// Otherwise the build-time KEST_DATA_DIR is used.
std::string DataFolder() {
  if (const char* dir = std::getenv("KEST_DATA_DIR"); dir && *dir) return dir;
  std::error_code ec;
  const std::string beside = platform::ProgramFolder() + "/data";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return KEST_DATA_DIR;
}

namespace {
// A function-local static, created on first call. That call happens inside StartDesignerServices,
// after the application object exists.
pel::QtUiServices& Ui() {
  static pel::QtUiServices ui;
  return ui;
}
}  // namespace

void StartDesignerServices() {
  // Repeated calls return at once. The settings defaults are imported before anything is
  // registered, and the block types and catalogue come before the form registrations.
  static bool started = false;
  if (started) return;
  started = true;
  settings::ImportRegistryDefaults(DataFolder());
  // The kernel, the calculators around every family's registration.
  blocks::StartBlockTypes();
  blocks::RegisterCatalogue();
  kolt::InstallCatalogueHooks();
  monitorui::RegisterMonitorDetailForms();
  forms::RegisterCalcForms();
  forms::RegisterPortForms();
  forms::RegisterDeviceForms();
  forms::RegisterDataForms();
  forms::RegisterControlForms();
  forms::RegisterPlantForms();
  monitorui::InstallMonitorWindowHooks(Ui());
  props::InstallErrorDisplay(&props::ShowErrorsDialog, props::PauseWindowTimers);
  props::InstallWindowPostHook();
  pel::SetDefaultUiServices(&Ui());
  // The default QLocale becomes C, so number formatting through QLocale does not follow the system
  // locale.
  QLocale::setDefault(QLocale::c());
  pel::RegisterExcelExport();
  pel::InitGridFont();
  pel::InstallLookupForms();
}

int RunDesigner(int argc, char** argv) {
  vante::StartLogging();
  // The status stays 1 unless the event loop returns, so a failure during start-up makes the
  // process exit with 1.
  int status = 1;
  {
    pel::PelApplication app(argc, argv);
    try {
      StartDesignerServices();
      std::vector<std::string> files;
      for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
      {
        pel::QtActionModule actions(Ui(), nullptr);
        forms::TKOLTDataModule data(Ui());
        TPrjForm form(Ui());
        form.show();
        form.StartUp(files);
        status = app.exec();
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("Проектировщик не запущен: ") + e.what(), 5);
    }
    props::RemoveErrorDisplay();
    pel::SetDefaultUiServices(nullptr);
  }
  vante::FinishLogging();
  return status;
}

}  // namespace designer
