/*
 * Runs the server without a window: it opens stop signals and logging, applies host overrides and
 * registry defaults, registers block types and simulated OPC servers, then holds a single-instance
 * lock file while RunWithLock starts the server and waits. The wait ends on a stop signal or when
 * ServerStopHook signals stopRequest; the server then stops, block values are saved if a project
 * loaded, and the project is cleaned. The status is kExitClean after a signal, kExitStopHook after
 * the hook, and kExitFailed when start fails, the lock is held elsewhere or setup throws.
 */
#include "apps/server/server_app.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "blocks/block_families.h"
#include "blocks/catalogue/catalogue.h"
#include "blocks/opc/opc_sim.h"
#include "blocks/opc/qvopcpom.h"
#include "kest/server/kernel_parts.h"
#include "kest/server/kest_server.h"
#include "kest/server/project_loading.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvsettings.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/qvproject.h"
#include "platform/hostlookup.h"
#include "platform/lockfile.h"
#include "platform/priority.h"
#include "platform/stopsignals.h"
#include "platform/userdirs.h"
#include "platform/wakeevent.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace serverapp {

void RegisterServerTypes() {
  blocks::StartBlockTypes();
  // The catalogue's rows are what detail forms attach to.
  static std::once_flag catalogue;
  // call_once keeps a repeated RegisterServerTypes from registering the catalogue twice;
  // StartBlockTypes has its own once-guard.
  std::call_once(catalogue, [] { blocks::RegisterCatalogue(); });
}

std::string SingleInstancePath() {
  std::string dir = platform::RuntimeDir();
  if (dir.empty()) dir = platform::StateDir();
  // Falls back to the state folder only when the runtime folder is empty.
  return dir + "/Kest is started";
}

void InstallHostOverrides() {
  // Applied only when the variable is set and non-empty; the lambda keeps its own copy of the
  // name.
  if (const char* name = std::getenv("KEST_HOST_NAME"); name && *name)
    platform::SetLocalHostNameSource([own = std::string(name)] { return own; });
  const char* table = std::getenv("KEST_HOSTS");
  if (!table || !*table) return;
  // Shared so that both resolver lambdas below read the one table after this function returns.
  auto hosts = std::make_shared<std::vector<std::pair<std::string, uint32_t>>>();
  std::string_view rest(table);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const size_t eq = entry.find('=');
    uint32_t addr = 0;
    // An entry without '=', with an empty name, or with an address ParseIPv4 rejects is logged and
    // skipped; an empty entry from ";;" has no '=' and is skipped the same way.
    if (eq == std::string_view::npos || eq == 0 ||
        !platform::ParseIPv4(std::string(entry.substr(eq + 1)), addr)) {
      vante::Log("KEST_HOSTS: запись '" + std::string(entry) + "' пропущена.", 3);
      continue;
    }
    // Names are stored upper-cased and lookups upper-case theirs, so "host" matches "HOST".
    hosts->emplace_back(vante::UpperCase(std::string(entry.substr(0, eq))), addr);
  }
  // The forward lookup answers every address listed for the name, in table order, and an empty
  // vector for an unknown name.
  platform::SetHostResolver({[hosts](const std::string& name) {
                               std::vector<uint32_t> found;
                               const std::string key = vante::UpperCase(name);
                               for (const auto& [n, a] : *hosts)
                                 if (n == key) found.push_back(a);
                               return found;
                             },
                             [hosts](uint32_t addr) {
                               // The reverse lookup answers the first name with that address, else
                               // an empty string.
                               for (const auto& [n, a] : *hosts)
                                 if (a == addr) return n;
                               return std::string();
                             }});
}

namespace {

// A second stop signal while the server stops ends the process at once.
class SecondSignalWatch {
public:
  explicit SecondSignalWatch(platform::StopSignals& stopSignals)
      : thread_([this, &stopSignals] {
          // Any result other than Ready, such as the destructor's done_ signal, ends the thread
          // without exiting.
          if (platform::WaitForHandle(stopSignals.Handle(), false, -1, &done_) != platform::WaitResult::Ready)
            return;
          if (const int sig = stopSignals.Wait(0)) {
            vante::LogFmt(4, "Повторный сигнал %d во время останова: сервер завершается немедленно.", sig);
            // _Exit ends the process without running destructors or atexit handlers.
            std::_Exit(kExitFailed);
          }
        }) {}
  ~SecondSignalWatch() {
    // Wakes the thread before joining it, so the destructor never waits on a signal that may not
    // come.
    done_.Signal();
    thread_.join();
  }
  SecondSignalWatch(const SecondSignalWatch&) = delete;
  SecondSignalWatch& operator=(const SecondSignalWatch&) = delete;

private:
  platform::WakeEvent done_;
  std::thread thread_;
};

// The profile's project exists but did not load: when it is a copy of a shipped demonstration (the
// run folder's), removing it brings the shipped one back at the next `make run`.
void HintAtShippedCopy() {
  namespace fs = std::filesystem;
  // Only a project that failed to load gets the hint.
  if (kest::ProjectLoaded.load()) return;
  const auto s = settings::CurrentServerSettings();
  const std::string name = s ? settings::TrimBlanks(s->PrjFileName) : std::string();
  std::error_code ec;
  if (name.empty() || !fs::is_regular_file(name, ec)) return;
  const fs::path copy = fs::absolute(name, ec);
  const fs::path shipped = fs::path(settings::DataFolder()) / "demo" / copy.filename();
  // The error_code overloads do not throw; with no shipped file, or when both paths name the same
  // file, nothing is logged.
  if (!fs::is_regular_file(shipped, ec) || fs::equivalent(copy, shipped, ec)) return;
  vante::Log("Файл проекта " + copy.string() +
                 " - копия демонстрационного проекта в папке запуска. Удалите его, и следующий make run "
                 "скопирует исходный (" +
                 shipped.string() + ").",
             5);
}

int RunWithLock(platform::StopSignals& stopSignals) {
  kolt::AccessLevel = 0;
  const std::string section = settings::DefaultSection();
  // The program arc path is written only for a non-empty default section.
  if (!section.empty()) settings::WriteProgramArcPath(section);
  // A refused priority is logged and the server runs on.
  if (!platform::SetThreadPriority(platform::CurrentThreadId(), -15))
    vante::Log("Приоритет основного потока не установлен.", 3);
  kest::InitProjectLock();

  platform::WakeEvent stopRequest;
  // The hook captures the local stopRequest, so it is reset below before that event goes away.
  kest::ServerStopHook = [&stopRequest](kest::TKest*) { stopRequest.Signal(); };
  int status = kExitClean;
  {
    kest::TKest server(kest::ProgramParts());
    // KestServer points at this local server only while it is in scope; it is cleared before the
    // block closes.
    kest::KestServer = &server;
    // A failed start skips the wait but still passes through Stop below.
    if (!server.Start()) {
      status = kExitFailed;
      HintAtShippedCopy();
    } else {
      while (true) {
        const auto r = platform::WaitForHandle(stopSignals.Handle(), false, -1, &stopRequest);
        // Woken means stopRequest was signalled; otherwise the signal handle is read, and with no
        // signal pending the loop waits again.
        if (r == platform::WaitResult::Woken) {
          status = kExitStopHook;
          break;
        }
        if (const int sig = stopSignals.Wait(0)) {
          vante::LogFmt(2, "Получен сигнал %d, останов сервера.", sig);
          break;
        }
      }
    }
    // Made after the wait and before Stop, so a second signal during Stop ends the process; the
    // watch ends with the block.
    SecondSignalWatch watch(stopSignals);
    server.Stop();
    // The values of the project's blocks are kept for the next start.
    if (kest::ProjectLoaded.load()) {
      // A failed save is logged and does not change the status.
      try {
        kolt::SaveSettings(kolt::MainProject());
      } catch (const std::exception& e) {
        vante::Log(std::string("Ошибка сохранения значений проекта: ") + e.what(), 4);
      }
    }
    kest::KestServer = nullptr;
  }
  // The project's blocks are freed before the process ends, while block memory still stands.
  kest::CleanProject(&kolt::MainProject());
  kest::ServerStopHook = nullptr;
  kest::FreeProjectLock();
  return status;
}

}  // namespace

int RunServer(int argc, char** argv) {
  platform::StopSignals stopSignals;
  const bool signalsOpen = stopSignals.Open();  // before any thread starts
  vante::StartLogging();
  if (!signalsOpen) vante::Log("Сигналы останова не перехвачены.", 4);
  QCoreApplication app(argc, argv);
  std::vector<std::string> args;
  // The program name, argv[0], is left out.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  kest::SetServerArguments(args);

  // Preset to failure, so a held lock or an exception answers kExitFailed.
  int status = kExitFailed;
  try {
    InstallHostOverrides();
    settings::ImportRegistryDefaults(settings::DataFolder());  // before the calculators read their settings
    RegisterServerTypes();
    blocks::opc::RegisterSimulatedServers(blocks::opc::SimulatedServersFolder());
    settings::InitSettingsStore();
    platform::LockFile instance;
    if (!instance.TryAcquire(SingleInstancePath())) {
      // The status stays kExitFailed.
      vante::Log("Попытка запуска второй копии Сервера Кест.", 5);
    } else {
      status = RunWithLock(stopSignals);
      blocks::opc::FreeOpcClient();  // the scan thread has ended
      instance.Release();
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("Сервер не запущен: ") + e.what(), 5);
    status = kExitFailed;
  }
  // Reached on every path, after a caught exception as well.
  vante::FinishLogging();
  return status;
}

}  // namespace serverapp
