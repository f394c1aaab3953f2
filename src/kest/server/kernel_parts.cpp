/*
 * Binds the server kernel's parts to the libraries that do the work. KernelServerProject drives
 * the main project: loading, device and block serving, locks and profiling. CommandChannelPart
 * reads the command server's state, and DataCachePart owns a TTCPServerDataCache and forwards to
 * it. ArchivePart and SqlWriterPart start and stop the archive and the SQL writer, and
 * ProgramParts assembles one of each. Most methods act on the global main project and settings;
 * the only state kept is the served block list, which BuildServedFBList fills for ServeFBList.
 */
#include "kest/server/kernel_parts.h"

#include <filesystem>

#include "kest/archive/arc_copy.h"
#include "kest/archive/arc_fields.h"
#include "kest/cache/server_data_cache.h"
#include "kest/exchange/command_channel.h"
#include "kest/server/project_loading.h"
#include "kest/sql/sql_writer.h"
#include "kolt/base/connectionnotify.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/registry.h"
#include "settings/server_config.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kest {

using kolt::TDevice;
using kolt::TFB;

// Collects the monitor blocks the server serves itself. A block flagged both only-SU and only-NU
// is skipped. Of the rest, only those on a device that runs on SU, or that FBServedOnSU accepts,
// are kept. Devices 1 to 15 are walked, and each block is asserted to sit on the device it was
// found under.
std::vector<TFB*> ServedFBList(kolt::TProject& prj) {
  std::vector<TFB*> list;
  for (int d = 1; d <= 15; ++d) {
    TDevice* dev = prj.Devices[d];
    if (!dev) continue;
    for (int a = 1; a <= kolt::kMaxAgrs; ++a) {
      kolt::TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      for (int p = 1; p <= agr->Count(); ++p) {
        TFB* fb = agr->FBAt(p);
        if (!fb) continue;
        ZUL_ASSERT(fb->DevIndex == d);
        if ((fb->Flags & kolt::fbOnlySU) && (fb->Flags & kolt::fbOnlyNU)) continue;
        if (fb->BaseType != kolt::catMonitor) continue;
        if (dev->RunsOnSU() || kolt::FBServedOnSU(fb)) list.push_back(fb);
      }
    }
  }
  return list;
}

// --- the kernel's side ---

std::string KernelServerProject::AppLine(const char* word) {
  settings::TAppInfo info;
  settings::GetAppInfo(info);
  return std::string(word) + "  " + info.ProgramName + "  v " + info.Version + " от " + info.Date + ", " +
         info.LegalNotice + ".";
}

bool KernelServerProject::ReadSettings() {
  // Without a default profile the settings are not read at all: the line says where to set
  // DefaultPrj = 1, and the answer is false.
  if (settings::DefaultSection().empty()) {
    vante::Log(
        std::string("Не задан проект по умолчанию: в реестре (папка ") + platform::RegistryRoot() +
            ") ни у одного профиля в разделе " + settings::kBasePath +
            " нет значения DefaultPrj = 1. Задайте DefaultPrj = 1 в профиле проекта, который должен "
            "работать, или укажите переменной KEST_REGISTRY_DIR папку реестра, где такой профиль есть.",
        5);
    return false;
  }
  return settings::ReadServerSettings();
}

ServerModes KernelServerProject::Modes() const {
  // One settings snapshot serves every field; the priority flag comes from its own atomic.
  const auto s = settings::CurrentServerSettings();
  ServerModes m;
  m.TwoServers = s->TwoServers;
  m.Priority = settings::IsPriorityServer.load();
  m.WithoutLowLevel = s->WithoutLowLevel;
  m.PrjFileName = s->PrjFileName;
  m.SQLInitStr = s->SQLInitStr;
  m.ReserveSQLDB = s->ReserveSQLDB;
  return m;
}

bool KernelServerProject::FileExists(const std::string& fileName) {
  std::error_code ec;
  // The error_code overload answers false on a failing check instead of throwing; a directory is
  // false too.
  return std::filesystem::is_regular_file(fileName, ec);
}

bool KernelServerProject::LoadProject() { return LoadMainProject(true, false); }
bool KernelServerProject::ProjectLoaded() { return kest::ProjectLoaded.load(); }
int KernelServerProject::DeviceCount() { return kolt::MainProject().DeviceCount(); }
void KernelServerProject::AttachTags() { kolt::AttachTags(); }
void KernelServerProject::InitTimeFlags() { kolt::InitTimeFlags(); }
void KernelServerProject::ResetCycleDateTime() { kolt::ScanDateTime = kolt::GetFBDateTime(); }
double KernelServerProject::CycleDateTime() { return kolt::ScanDateTime; }
void KernelServerProject::ResetTepBase() {
  kolt::TepIntervalStart = kolt::RoundToTepInterval(kolt::GetFBDateTime());
}
void KernelServerProject::ClosePorts() { kolt::MainProject().ClosePorts(); }

void KernelServerProject::ServeDevices(int count) {
  kolt::TProject& prj = kolt::MainProject();
  // count is clipped to kMaxDevices, and empty slots are skipped.
  for (int d = 1; d <= count && d <= kolt::kMaxDevices; ++d) {
    TDevice* dev = prj.Devices[d];
    if (!dev) continue;
    try {
      // The scope sets the all-on-SU state from this device's RunsOnSU for its serving.
      kolt::AllOnSUScope scope(dev->RunsOnSU());
      // Ready is recomputed from IsMaster on each pass. Only a master device is pre-served and
      // link-served, while archive blocks are served for every present device.
      dev->Ready = dev->IsMaster;
      if (dev->Ready) {
        dev->PreServe();
        dev->ServeLinkFB();
      }
      dev->ServeArchFB();
    } catch (...) {
      // One controller's fault does not stop the search of the others.
    }
  }
}

bool KernelServerProject::IsLowLevelConnected() {
  kolt::TProject& prj = kolt::MainProject();
  // True as soon as one present device has NotLink clear; with no devices it is false.
  const int n = prj.DeviceCount();
  for (int d = 1; d <= n; ++d)
    if (prj.Devices[d] && !prj.Devices[d]->NotLink) return true;
  return false;
}

bool KernelServerProject::RunsWithoutLowLevel() {
  // True only with the all-on-SU setting on and every present device running on SU. With the
  // setting on and no devices, it is true.
  if (!kolt::AllOnSUSetting()) return false;
  kolt::TProject& prj = kolt::MainProject();
  const int n = prj.DeviceCount();
  for (int d = 1; d <= n; ++d)
    if (prj.Devices[d] && !prj.Devices[d]->RunsOnSU()) return false;
  return true;
}

void KernelServerProject::LockProject() { kolt::LockProject(); }
void KernelServerProject::UnlockProject() { kolt::UnlockProject(); }
void KernelServerProject::ServeProject() { kolt::MainProject().ServeProject(); }
void KernelServerProject::BuildServedFBList() { served_ = ServedFBList(kolt::MainProject()); }
void KernelServerProject::UpdateModelTime() { kolt::MainProject().UpdateModelTime(); }

void KernelServerProject::ServeFBList() {
  kolt::TProject& prj = kolt::MainProject();
  // Serves the list as BuildServedFBList last built it. Each block runs under its own device's
  // all-on-SU state.
  for (TFB* fb : served_) {
    try {
      kolt::AllOnSUScope scope(prj.GetDevice(fb)->RunsOnSU());
      fb->Serve();
    } catch (...) {
      // One block's fault leaves the others served.
    }
  }
}

void KernelServerProject::ClearCycleFlags() { kolt::MainProject().ClearCycleFlags(); }
void KernelServerProject::SaveProjectIfRequested() { kolt::SaveProjectIfRequested(kolt::MainProject()); }

void KernelServerProject::GuardStructure(bool on) {
  if (on)
    kolt::Hooks().OnRebuildTree = [] {
      ZUL_ASSERT_MSG(false, "Структура проекта не меняется на работающем сервере");
    };
  else
    kolt::Hooks().OnRebuildTree = nullptr;
}

void KernelServerProject::ProfileStart() {
  // Both profiling calls do nothing unless kolt::ProfilingOn is set.
  if (kolt::ProfilingOn) kolt::ProfileStart();
}
void KernelServerProject::ProfileBook(int id) {
  if (kolt::ProfilingOn) kolt::ProfileFB(id);
}

// --- the command channel ---

bool CommandChannelPart::Announce() {
  // Each channel query copes with no command server. Announce, AnotherMasterSeen and
  // ReceivedFromPriority answer false, PartnerIsOtherHost answers true and OwnHost the local
  // computer name.
  const auto cmd = CmdServer();
  return cmd && cmd->Announce();
}
bool CommandChannelPart::AnotherMasterSeen() const {
  const auto cmd = CmdServer();
  return cmd && cmd->AnotherMasterSeen();
}
void CommandChannelPart::ClearAnotherMasterSeen() {
  if (const auto cmd = CmdServer()) cmd->ClearAnotherMasterSeen();
}
bool CommandChannelPart::ReceivedFromPriority() const {
  const auto cmd = CmdServer();
  return cmd && cmd->Received().Priority != 0;
}
bool CommandChannelPart::PartnerIsOtherHost() const {
  const auto cmd = CmdServer();
  if (!cmd) return true;
  const TServerRecord r = cmd->Received();
  // An empty received host counts as another host, so only a matching non-empty host name answers
  // false.
  return r.Host.empty() || r.Host != cmd->Own().Host;
}
std::string CommandChannelPart::OwnHost() const {
  const auto cmd = CmdServer();
  return cmd ? cmd->Own().Host : settings::GetLocalComputerName();
}

// --- the data cache ---

DataCachePart::DataCachePart() : cache_(std::make_unique<TTCPServerDataCache>()) {
  // The copies run on the archive's worker: the SLAVE goes on to Ready without waiting for them. The
  // archive folder is made this project's first, or the own writer would take it for another's.
  cache_->OnTakeOver = [] {
    ClaimArchiveFolder(CurrentCopyPlaces(MasterSharePath()).OwnRoot);
    ArchiveCopier().TakeOver(MasterSharePath(), kolt::GetFBDateTime());
  };
}

DataCachePart::~DataCachePart() = default;

bool DataCachePart::BuildTagTree() { return cache_->BuildTagTree(); }
bool DataCachePart::InitializeSlaveServer() { return cache_->InitializeSlaveServer(); }
void DataCachePart::FinalizeSlaveServer() { cache_->FinalizeSlaveServer(); }
bool DataCachePart::InitializeMasterServer() { return cache_->InitializeMasterServer(); }
void DataCachePart::FinalizeMasterServer() { cache_->FinalizeMasterServer(); }
uint8_t DataCachePart::Role() const { return cache_->Role.load(); }
bool DataCachePart::ProjectAccepted() const { return cache_->ProjectAccepted(); }
void DataCachePart::SetProjectAccepted(bool accepted) { cache_->SetProjectAccepted(accepted); }
bool DataCachePart::MasterConnected() const { return cache_->MasterConnected(); }
bool DataCachePart::SlaveConnected() const { return cache_->SlaveConnected(); }
// The cache learns of each main loop pass through MainLoopPass.
void DataCachePart::ClearHangMainLoop() { cache_->MainLoopPass(); }

// --- the archive and the SQL writer ---

bool ArchivePart::Create(int controllerCount) { return CreateArcWriter(controllerCount); }
void ArchivePart::Close() {
  // The copier is stopped before the archive writer closes.
  ArchiveCopier().Stop();
  CloseArcWriter();
}
void ArchivePart::Collect() { ArchiveCollect(); }
void ArchivePart::CopyNewHour(double cycleDateTime) {
  ArchiveCopier().HourlyStep(MasterSharePath(), cycleDateTime);
}

void SqlWriterPart::Start(const std::string& mainDb, const std::string& reserveDb) {
  StartSqlWriter(mainDb, reserveDb);
}
void SqlWriterPart::Stop() { StopSqlWriter(); }

KestParts ProgramParts() {
  KestParts p;
  p.Project = std::make_shared<KernelServerProject>();
  // Each MakeCache call makes a new DataCachePart with its own data cache, while the other parts
  // are made once and shared.
  p.MakeCache = []() -> std::unique_ptr<ServerCache> { return std::make_unique<DataCachePart>(); };
  p.Channel = std::make_shared<CommandChannelPart>();
  p.Archive = std::make_shared<ArchivePart>();
  p.Sql = std::make_shared<SqlWriterPart>();
  return p;
}

}  // namespace kest
