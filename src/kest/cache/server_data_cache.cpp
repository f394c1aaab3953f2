/*
 * Runs the replicating server on top of the client cache. As MASTER it opens the ports, starts a
 * thread that every 100 ms reloads the sent-up tags and broadcasts changes, and answers peer
 * frames for the project, ready, cut and write. As SLAVE it finds a MASTER, takes its project and
 * snapshot, and then follows it. The exchange callbacks set in the constructor send peer commands
 * to RecieveClientCommand and connection losses to PeerLost or MasterLost. Role holds the mode,
 * and both finalize methods save the project and set it back to 0.
 */
#include "kest/cache/server_data_cache.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kest/exchange/command_channel.h"
#include "kest/server/project_loading.h"
#include "kest/server/server_globals.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/fldutils.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "platform/fileio.h"
#include "platform/priority.h"
#include "settings/server_config.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kest {

namespace {

// The update pass period. A pass raises the watchdog once more than kHangMs has passed since the
// last time it was raised.
constexpr int kUpdatePeriodMs = 100;
constexpr int kHangMs = 3000;
// On the real clock the thread sleeps until the next pass; a hand clock is looked at this often.
constexpr int kUpdatePollMs = 100;
// How long a starting SLAVE waits for a MASTER to answer, and the ping, silence and cut times of a
// SLAVE's link, all in milliseconds.
constexpr int kSlaveRequestWaitMs = 1000;
constexpr int kSlavePingMs = 2000, kSlaveSilenceMs = 5000, kSlaveCutMs = 60000;
// Broadcast sets: bit k for peer kind k.
constexpr uint32_t kUpdateReceivers = 1u << kPeerSlave | 1u << kPeerWorkstation;
// Echoed peer writes also reach polling workstations; regular updates do not.
constexpr uint32_t kWriteReceivers = kUpdateReceivers | 1u << kPeerPollingWorkstation;

// Set by the constructor. The destructor clears it only while it still points at that cache, so a
// newer cache's pointer is never erased.
std::atomic<TTCPServerDataCache*> gServerCache{nullptr};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut, since vsnprintf writes at most the buffer size
// including the terminator.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Through name.TMP, so that a crash never leaves a truncated project file; the old file is kept as
// the name with ".bak".
void StoreProjectImage(const std::string& name, const void* image, size_t size) {
  namespace fs = std::filesystem;
  const std::string tmp = kolt::ChangeFileExt(name, ".TMP");
  platform::File f =
      platform::File::Open(tmp, platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate);
  if (!f.IsOpen()) throw vante::EInOutError(tmp + ": " + platform::ErrorText(f.LastError()), f.LastError());
  // The data is synced before any rename, so the file that takes the name holds the full image.
  if (!f.Write(image, size) || !f.Sync())
    throw vante::EInOutError(tmp + ": " + platform::ErrorText(f.LastError()), f.LastError());
  f.Close();
  std::error_code ec;
  // A first save has no old file and skips the backup. Otherwise the old .bak is removed first, so
  // the rename to .bak has a free name.
  if (fs::exists(name, ec)) {
    const std::string bak = kolt::ChangeFileExt(name, ".bak");
    fs::remove(bak, ec);
    if (ec) throw vante::EInOutError(bak + ": " + ec.message(), ec.value());
    fs::rename(name, bak, ec);
    if (ec) throw vante::EInOutError(bak + ": " + ec.message(), ec.value());
  }
  fs::rename(tmp, name, ec);
  if (ec) throw vante::EInOutError(name + ": " + ec.message(), ec.value());
}

// Why a reference a peer wrote may not replace reference n of the block; empty when it may. Its target
// must exist in the project and be what the block reads through that slot, by the slot's kind: a
// block (of the category and type the slot asks for), or a field whose data type the kind takes, so
// that the block never reads or writes past the field it is given.
std::string RefusedReference(kolt::TProject& prj, kolt::TFB* fb, int n, uint32_t ref) {
  // Returns a reason text for the log, or an empty string when the reference is accepted.
  const kolt::TRefInfo* info = fb->RefInfoByIndex(n);
  if (info == nullptr) return "у ФБ нет такой ссылки";
  kolt::TDevice* dev = prj.GetDevice(fb);
  kolt::TFB* target = dev != nullptr ? dev->GetFBByRef(ref) : nullptr;
  if (target == nullptr) return "ФБ, на который она указывает, в проекте нет";
  const int field = kolt::RefField(ref);
  // A field number of 0 means the reference names the whole block.
  if (field == 0) {
    // Kinds 1 and 14 take a block; every other kind refuses one.
    if (info->Kind != 1 && info->Kind != 14) return "указан ФБ, а ссылка указывает на поле";
    if (!kolt::FBMatchesFilter(target, info->ReqCategory, info->ReqType))
      return "ФБ неверного типа или подтипа";
    return {};
  }
  // Kind 1 takes only a block. Kind 14 and the other kinds go on to the field checks below.
  if (info->Kind == 1) return "указано поле, а ссылка указывает на ФБ";
  // Fields are numbered from 1, so a field past NFields, or one with no storage, is refused.
  if (field > target->NFields || target->FieldByIndex(field) == nullptr)
    return "у ФБ " + prj.GetFullFBName(target) + " нет поля " + std::to_string(field);
  const int type = target->FieldType(field);
  if (!kolt::RefKindAccepts(info->Kind, type))
    return std::string("поле типа \"") + kolt::DataTypeName(type) + "\", а ссылка типа \"" +
           kolt::kRefKindSingular[info->Kind % kolt::kRefKindCount] + "\"";
  return {};
}

}  // namespace

TTCPServerDataCache* ServerDataCache() { return gServerCache.load(); }

TTCPServerDataCache::TTCPServerDataCache(ClientCacheOptions options)
    : TClientDataCache(std::move(options)), portLog_(Clock()) {
  // Starts out as a SLAVE-kind client with the SLAVE's link timing; the role is chosen later by
  // InitializeMasterServer or InitializeSlaveServer.
  SetOwnKind(kPeerSlave);
  Exchange().Client().SetTiming(kPeerSlave, kSlavePingMs, kSlaveSilenceMs, kSlaveCutMs);
  Exchange().OnServerCommand = [this](TTCPExchange&, TServerThread& peer, const TFrameHeader& h,
                                      const uint8_t* payload) {
    RecieveClientCommand(peer, h.Command, payload, h.Size);
  };
  Exchange().OnPeerDisconnect = [this](TServerThread& peer) { PeerLost(peer); };
  Exchange().OnClientDisconnect = [this] { MasterLost(); };
  gServerCache = this;
  kolt::PrjHooks().OnRefChanged = [this](int n, uint32_t* ref, uint16_t globalId) {
    // Only a MASTER passes its reference changes on; a SLAVE applies its MASTER's.
    if (kolt::ProgramKind.load() != 2) return;
    // The change is queued but not sent; the next update pass broadcasts it.
    WriteRef(n, ref, false, globalId);
  };
}

TTCPServerDataCache::~TTCPServerDataCache() {
  // The hook and the global pointer are released first, so nothing reaches this cache while it is
  // torn down.
  kolt::PrjHooks().OnRefChanged = nullptr;
  TTCPServerDataCache* self = this;
  gServerCache.compare_exchange_strong(self, nullptr);
  try {
    kolt::ProjectScope scope(&kolt::MainProject());
    // The main project is made current for the finalize methods, which save it.
    if (Role == 2)
      FinalizeSlaveServer();
    else if (Role == 3)
      FinalizeMasterServer();
    StopUpdateThread();
    Exchange().SetDispatcherMode(0);
    // No peer thread and no client mode is left to call them.
    Exchange().OnServerCommand = nullptr;
    Exchange().OnPeerDisconnect = nullptr;
    Exchange().OnClientDisconnect = nullptr;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.Destroy: ") + e.what(), 4);
  }
}

// A local path is prefixed with this computer's name, so D:\db on HOST becomes HOST:D:\db. Empty
// and remote paths are returned unchanged.
std::string TTCPServerDataCache::DbNameOfProfile() {
  const std::shared_ptr<const settings::ServerSettings> s = settings::CurrentServerSettings();
  const std::string path = s ? settings::TrimBlanks(s->SysDbFileName) : std::string();
  if (path.empty() || settings::IsRemoteDbPath(path)) return path;
  return settings::GetLocalComputerName() + ":" + path;
}

// ---- MASTER

bool TTCPServerDataCache::InitializeMasterServer() {
  try {
    kolt::CheckIsMainProject(kolt::CurrentProject());
    ZUL_ASSERT_MSG(ProjectLoaded.load(), "Не загружен проект.");
    // Tags are built only if they are not built yet.
    ZUL_ASSERT_MSG(TagsBuilt() || BuildTagTree(), "BuildTagTree");
    const std::shared_ptr<const settings::ServerSettings> s = settings::CurrentServerSettings();
    twoServers_ = s && s->TwoServers;
    // The ports first, and nothing else until both are open: a port another program holds fails
    // every retry, which must cost neither a save of the project nor a line each time.
    Exchange().SetDispatcherMode(3);
    // Mode 3 is the MASTER's dispatcher mode. If the port does not open, the mode stays elsewhere
    // and the throttled port line is written instead of the generic error.
    if (Exchange().GetDispatcherMode() != 3) {
      PortUnavailable();
      return false;
    }
    // If the command server fails, the dispatcher mode is left, so the next try starts from closed
    // ports.
    if (!InitializeCmdServer(CmdClass::Master)) {
      if (const std::shared_ptr<TCmdBase> cmd = CmdServer()) cmd->SetActive(false);
      Exchange().SetDispatcherMode(0);
      return false;
    }
    {
      kolt::ProjectLockGuard projectLock;
      // The profile's UTF-8 name is converted to Windows-1251 before it is stored in the project
      // string.
      kolt::StrSet(MasterDbName(), vante::Utf8ToCp1251(DbNameOfProfile()));
    }
    // An updater left from a previous term is stopped before the cache is primed.
    StopUpdateThread();
    {
      CacheGuard g(*this);
      // Role is not 3 yet, so this priming pass queues nothing. Clearing every change mark then
      // means the first broadcast carries only changes made after this point.
      UpdateServerData();
      SetAllChanged(false);
    }
    // The watchdog timing starts here, so HangMainLoop is raised no sooner than kHangMs from now.
    hangMark_ = Clock()();
    stopUpdater_ = false;
    updaterWake_.Reset();
    updater_ = std::thread([this] { UpdateLoop(); });
    // Role becomes 3 only after the priming pass, so only the thread's passes queue values.
    Role = 3;
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.InitializeMasterServer: ") + e.what(), 4);
    // Undoes any partial start.
    FinalizeMasterServer();
    return false;
  }
}

void TTCPServerDataCache::PortUnavailable() {
  const std::string port = std::to_string(Exchange().Port());
  // The line is keyed by port number, so repeated retries on the same port are throttled as one
  // line.
  portLog_.Note(port, "port",
                "Базовый порт " + port + " (значение профиля PartnerPort) " +
                    PortProblem(Exchange().ListenError()) +
                    ": АРМы не могут подключиться, сервер повторяет попытки. Освободите порт или задайте в "
                    "профиле другое значение PartnerPort.",
                4);
}

void TTCPServerDataCache::StopUpdateThread() {
  if (!updater_.joinable()) return;
  // The stop flag is set before the wake-up, so the woken loop sees it; join waits for a pass
  // already in progress.
  stopUpdater_ = true;
  updaterWake_.Signal();
  updater_.join();
}

void TTCPServerDataCache::FinalizeMasterServer() {
  try {
    if (const std::shared_ptr<TCmdBase> cmd = CmdServer()) {
      cmd->SetActive(false);
      cmd->ClearReceived();
    }
    StopUpdateThread();
    {
      kolt::ProjectLockGuard projectLock;
      // The MASTER name is cleared under the project lock, like every server string variable.
      kolt::StrClear(MasterDbName());
      masterConnected_ = false;
      slaveConnected_ = false;
      // Saved while the mode is still the MASTER's: the settings file is written too.
      kolt::TProject& prj = kolt::MainProject();
      if (ProjectLoaded.load()) {
        prj.ClosePorts();
        // A pending save request is dropped, since the project is saved right here.
        kolt::SaveRequest = 0;
        if (!prj.FileName.empty()) kolt::SaveProjectFile(prj, prj.FileName);
      }
    }
    // Not under the project lock: leaving the mode waits for the peer threads, which take it.
    Exchange().SetDispatcherMode(0);
    Role = 0;
  } catch (const std::exception& e) {
    Role = 0;
    vante::Log(std::string("TTCPServerDataCache.FinalizeMasterServer: ") + e.what(), 4);
  }
}

void TTCPServerDataCache::UpdateLoop() {
  platform::RunAtNormalPriority();  // started from the scan thread as it becomes MASTER
  try {
    kolt::SelectMainProject();
    // Waits in slices of at most kUpdatePollMs, so a stop signal or a hand-moved clock is seen
    // within 100 ms. A pass runs 100 ms after the previous one ended, so a 30 ms pass gives a 130
    // ms cycle.
    int64_t last = Clock()();
    while (!stopUpdater_) {
      const int64_t left = kUpdatePeriodMs - (Clock()() - last);
      if (left > 0) {
        updaterWake_.Wait(int(std::min<int64_t>(left, kUpdatePollMs)));
        continue;
      }
      UpdatePass();
      last = Clock()();
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TServerUpdateThread.Execute: ") + e.what(), 4);
  }
}

void TTCPServerDataCache::MainLoopPass() {
  // Each main-loop pass clears the watchdog. A connected SLAVE also sends its regular package to
  // the MASTER here.
  HangMainLoop = 0;
  if (Role == 2 && MasterConnected()) Exchange().Client().SendRegularPackage();
}

void TTCPServerDataCache::UpdatePass() {
  try {
    // Errors are throttled, so a fault that repeats every 100 ms does not flood the log. passes_
    // counts every pass, failed or not.
    CacheGuard g(*this);
    UpdateServerData();
    BroadcastBuffer(kCmdUpdate);
    const int64_t now = Clock()();
    if (now - hangMark_.load() > kHangMs) {
      hangMark_ = now;
      HangMainLoop = 1;
    }
  } catch (const std::exception& e) {
    throttle_.Log(4, std::string("TServerUpdateThread.Execute: ") + e.what());
  }
  ++passes_;
}

void TTCPServerDataCache::UpdateServerData() {
  // Works only in MASTER dispatcher mode. It takes the cache lock and then the project lock, in
  // the documented order.
  if (Exchange().GetDispatcherMode() != 3) return;
  CacheGuard g(*this);
  kolt::ProjectScope scope(&kolt::MainProject());
  kolt::ProjectLockGuard projectLock;
  // ScanDateTime is read atomically in place.
  SetTime(std::atomic_ref<double>(kolt::ScanDateTime).load(std::memory_order_relaxed));
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    try {
      const TTagDesc& d = Desc(i);
      // Only sent-up tags are refreshed here; an archived-only tag keeps the value and stamp it
      // got when it was made. A bad tag is logged, and the loop goes on to the next index.
      if (d.Flags & kTagSentUp) UpdateTag(*Tags(i), d, false);
    } catch (const std::exception& e) {
      throttle_.Log(4, std::string("TTCPServerDataCache.UpdateServerData: ") + e.what());
    }
  }
}

void TTCPServerDataCache::UpdateTag(common::TCustomTag& tag, const TTagDesc& d, bool forced) {
  ValueCell scratch;
  // Loads the live value first. Mark 0, which the tag sets when its value differs, decides whether
  // the change is stamped and, for a MASTER, queued. forced queues even an unchanged value, as
  // ApplyWriteImage does to echo a write.
  const void* cell = DescValue(d, scratch);
  LoadTagFrom(tag, d.DataType, cell);
  if (!forced && !tag.HasFlag(0)) return;
  if (kolt::ProfilingOn && d.GlobalId != 0) kolt::ProfileAdd(d.GlobalId, 4, 1);
  tag.TimeStamp = TimeStamp();
  if (Role == 3) QueueValue(cell, d, tag.TimeStamp);
  // Clearing mark 0 after queuing means the next pass queues only a new change.
  tag.SetFlags(0, false);
}

void TTCPServerDataCache::BroadcastBuffer(int command) {
  CacheGuard g(*this);
  // The buffer is emptied even for a command that has no receivers.
  if (!TakeOutgoing(broadcastImage_)) return;
  const uint32_t kinds = command == kCmdUpdate  ? kUpdateReceivers
                         : command == kCmdWrite ? kWriteReceivers
                                                : 0;
  if (kinds != 0)
    Exchange().Broadcast(command, broadcastImage_.data(), int32_t(broadcastImage_.size()), kinds);
}

// Snapshots every tag, sent up or not, read live under the project lock. On an error the image is
// returned empty.
std::vector<uint8_t> TTCPServerDataCache::GetCutBuff() {
  CacheGuard g(*this);
  std::vector<uint8_t> image;
  try {
    cut_.Clear();
    {
      kolt::ProjectScope scope(&kolt::MainProject());
      kolt::ProjectLockGuard projectLock;
      for (int i = 0; i < Count(); ++i) {
        const common::TCustomTag* tag = Tags(i);
        const TTagDesc& d = Desc(i);
        ValueCell scratch;
        // A tag that is never compared (archived, not sent up) would carry its first stamp beside
        // the field's current value: it goes with the snapshot's time.
        const double stamp = (d.Flags & kTagSentUp) ? tag->TimeStamp : TimeStamp();
        cut_.AddValue(DescValue(d, scratch), d.Key(), stamp, d.DataType);
      }
    }
    if (cut_.Count() > 0) {
      const uint8_t* packed = cut_.Pack();
      image.assign(packed, packed + cut_.Size());
    }
  } catch (const std::exception& e) {
    image.clear();
    vante::Log(std::string("TTCPServerDataCache.GetCutBuff: ") + e.what(), 4);
  }
  // cut_ is emptied on every path, so the next snapshot starts empty.
  cut_.Clear();
  return image;
}

// The project is serialized under the project lock and sent after the lock is released, so a slow
// peer does not hold it.
void TTCPServerDataCache::SendProject(TServerThread& peer) {
  try {
    ZUL_ASSERT_MSG(Role == 3, "Role <> 3");
    kolt::TQVMemStream image;
    {
      kolt::ProjectLockGuard projectLock;
      kolt::SaveProjectStream(kolt::MainProject(), image);
    }
    ZUL_ASSERT(image.Size() > 0);
    peer.SendCommand(kCmdProject, image.Data(), int32_t(image.Size()));
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.SendProject: ") + e.what(), 4);
  }
}

// ---- frames of the peers

bool TTCPServerDataCache::RefusePeer(TServerThread& peer, std::string_view kind, const std::string& why) {
  Exchange().PeerLog().Note(peer.PeerIP(), kind,
                            "TTCPServerDataCache.RecieveClientCommand: " + why + " от узла " + peer.PeerIP() +
                                ": соединение разорвано.",
                            3);
  peer.Disconnect();
  return false;
}

bool TTCPServerDataCache::RefuseSlave(TServerThread& peer) {
  // Without a partner there is no one to replicate to, and no one to hand over to.
  return RefusePeer(
      peer, "no-partner",
      "SLAVE-сервер не принимается: сервер работает без партнера (значение профиля TwoServers = 0)");
}

bool TTCPServerDataCache::RecieveClientCommand(TServerThread& peer, int32_t command, const uint8_t* payload,
                                               int32_t size) {
  kolt::SelectMainProject();
  try {
    switch (command) {
      case kCmdProject:
        // A project request carries exactly one byte, the peer's kind; any other size drops the
        // connection.
        if (size != 1) return RefusePeer(peer, "size", Format("команда 1 с данными длиной %d", int(size)));
        if (payload[0] > kPeerPollingWorkstation)
          return RefusePeer(peer, "kind", Format("неверный тип клиента (%d)", int(payload[0])));
        if (payload[0] == kPeerSlave && !twoServers_) return RefuseSlave(peer);
        // If the kind cannot be set, the frame is refused without a log line here.
        if (!peer.SetPeerKind(payload[0])) return false;
        peer.SetPingMode(true);
        SendProject(peer);
        return true;
      case kCmdPing: return peer.SendCommand(kCmdPing, nullptr, 0);
      // Update frames and command 8 from a peer are accepted with no action.
      case kCmdUpdate:
      case 8: return true;
      case kCmdReady: {
        if (size != 1) return RefusePeer(peer, "size", Format("команда 5 с данными длиной %d", int(size)));
        const uint8_t kind = payload[0];
        if (kind > kPeerPollingWorkstation)
          return RefusePeer(peer, "kind", Format("неверный тип клиента (%d)", int(kind)));
        // A ready frame must name a kind; kind 0 is the untyped client.
        if (kind == kPeerClient) return RefusePeer(peer, "kind", "готовность клиента без типа (0)");
        if (kind == kPeerSlave && !twoServers_) return RefuseSlave(peer);
        {
          CacheGuard g(*this);
          if (!peer.SetPeerKind(kind)) return false;
          // Peers are announced only in MASTER mode.
          if (Exchange().GetDispatcherMode() == 3) {
            if (kind == kPeerSlave) {
              // The newest SLAVE connection replaces the stored one; PeerLost compares against it.
              Exchange().SetSlavePeer(peer.shared_from_this());
              slaveConnected_ = true;
              vante::LogFmt(2, "Установлено соединение со SLAVE-сервером (IP: %s).", peer.PeerIP().c_str());
            } else {
              Exchange().PeerLog().Note(peer.PeerIP(), "connected",
                                        "Установлено соединение с АРМом (IP: " + peer.PeerIP() + ").", 2);
            }
          }
          // Ready before the answer: no broadcast after the answer can miss this peer.
          peer.SetReady(true);
        }
        return peer.SendCommand(kCmdReady, nullptr, 0);
      }
      case kCmdCut: {
        // The snapshot is built before ping mode is turned on and the answer is sent.
        const std::vector<uint8_t> image = GetCutBuff();
        peer.SetPingMode(true);
        return peer.SendCommand(kCmdCut, image.empty() ? nullptr : image.data(), int32_t(image.size()));
      }
      case kCmdWrite: return HandleWrite(peer, payload, size);
      // An unknown command drops the peer.
      default: return RefusePeer(peer, "command", Format("неизвестная команда (Command = %d)", int(command)));
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.RecieveClientCommand: ") + e.what(), 4);
    return false;
  }
}

bool TTCPServerDataCache::HandleWrite(TServerThread& peer, const uint8_t* payload, int32_t size) {
  // Writes from a peer that never sent ready are refused without disconnecting it. Applied values
  // are echoed at once to the write receivers. The result is false only when the image cannot be
  // unpacked.
  if (!peer.Ready()) {
    Exchange().PeerLog().Note(
        peer.PeerIP(), "not-ready",
        "Запись значений от узла " + peer.PeerIP() + ", не известившего о готовности, отклонена.", 3);
    return false;
  }
  CacheGuard g(*this);
  const int applied = ApplyWriteImage(payload, size_t(size));
  BroadcastBuffer(kCmdWrite);
  return applied >= 0;
}

int TTCPServerDataCache::ApplyWriteImage(const void* image, size_t size) {
  CacheGuard g(*this);
  // Returns the number of records applied, or -1 when the image does not unpack. The Emptied guard
  // clears received_ on every exit, including exceptions.
  struct Emptied {
    TFieldsDataBuff& buffer;
    ~Emptied() { buffer.Clear(); }
  } emptied{received_};
  if (!received_.Unpack(image, size)) {
    throttle_.Log(
        3, Format("TTCPServerDataCache.RecieveClientCommand: неверный образ значений (%zu байт).", size));
    return -1;
  }
  kolt::TProject& prj = kolt::MainProject();
  kolt::ProjectScope scope(&prj);
  kolt::ProjectLockGuard projectLock;
  auto refuse = [this](const std::string& what) { throttle_.Log(4, "Ошибка записи тэга (" + what + ")"); };
  int applied = 0;
  for (int i = 0; i < received_.Count(); ++i) {
    const TValueRecord r = received_.Record(i);
    if (r.IsReference()) {
      kolt::TFB* fb = prj.FindFBByGlobalId(r.GlobalId);
      if (fb == nullptr) {
        // The writer's project is not this one: nothing after this record can be trusted.
        throttle_.Log(4, Format("Не найден ФБ (FBId = %d )", int(r.GlobalId)));
        break;
      }
      const int n = r.FldInd;
      const uint32_t ref = r.AsReference();
      // Reference numbers are counted from 1, so with four references, numbers 0 and 5 are
      // refused.
      const std::string why = n < 1 || n > fb->RefCount()
                                  ? "у ФБ " + std::to_string(fb->RefCount()) + " ссылок"
                                  : RefusedReference(prj, fb, n, ref);
      if (!why.empty()) {
        throttle_.Log(4, "Ошибка записи тэга (" + prj.GetFullFBName(fb) + ", ссылка " + std::to_string(n) +
                             "): " + why + ".");
        continue;
      }
      fb->Ref(n) = ref;
      prj.RefChanged(fb, n);  // the reference-change hook queues the echo
      ++applied;
      continue;
    }
    // A value record names a tag index, and that description's GlobalId and FldInd must match too,
    // so a record built from a different tag order is refused.
    if (r.TagIndex < 0 || r.TagIndex >= Count()) {
      refuse("TagIndex = " + std::to_string(r.TagIndex));
      continue;
    }
    common::TCustomTag& tag = *Tags(r.TagIndex);
    const TTagDesc& d = Desc(r.TagIndex);
    if (d.GlobalId != r.GlobalId || d.FldInd != r.FldInd || !(tag.Access & kRightWrite)) {
      refuse(tag.GetPath());
      continue;
    }
    ValueCell cell;
    // The record's four raw value bytes form the cell. For a string they are an index into the
    // image's string table and are replaced by the handle of a new FbString.
    std::memcpy(&cell, r.Value, 4);
    kolt::FbString text;
    const std::string* line = nullptr;
    if (d.DataType == kolt::dtString) {
      const int k = r.AsInteger();
      // A string index outside the image's string table is refused.
      if (k < 0 || k >= received_.Strings().Count()) {
        refuse(tag.GetPath());
        continue;
      }
      line = &received_.StringOf(r);
      text = kolt::FbString(*line);
      cell = text.Handle();
    }
    // Tags that are not block fields are handled here: a menu mask word is copied straight in, and
    // a SYSTEM value must pass WriteSystemValue.
    if (!d.IsBlockField()) {
      if (d.System < 0) {
        kolt::CopyFieldValue(&cell, d.Value, d.DataType);
      } else if (!WriteSystemValue(d.System, &cell, line)) {
        refuse(tag.GetPath());
        continue;
      }
      // Forced, so the write is echoed even when the value did not change.
      UpdateTag(tag, d, true);
      ++applied;
      continue;
    }
    kolt::TFB* fb = prj.FindFBByGlobalId(r.GlobalId);
    if (fb == nullptr) {
      throttle_.Log(4, Format("Не найден ФБ (FBId = %d )", int(r.GlobalId)));
      // An unknown block ends the whole image, as it does for references.
      break;
    }
    try {
      // SetFieldValue may throw to refuse a value; only that record is then skipped.
      fb->SetFieldValue(r.FldInd, &cell);
    } catch (const std::exception&) {
      refuse(tag.GetPath());
      continue;
    }
    UpdateTag(tag, d, true);
    ++applied;
  }
  return applied;
}

// ---- SLAVE

bool TTCPServerDataCache::InitializeSlaveServer() {
  try {
    kolt::CheckIsMainProject(kolt::CurrentProject());
    const std::shared_ptr<const settings::ServerSettings> s = settings::CurrentServerSettings();
    ZUL_ASSERT_MSG(s && s->TwoServers, "TwoServers");
    ZUL_ASSERT_MSG(ProjectLoaded.load(), "Не загружен проект.");
    bool ok = InitializeCmdServer(CmdClass::Slave);
    const std::shared_ptr<TCmdBase> cmd = CmdServer();
    // The command server must find a MASTER within kSlaveRequestWaitMs, 1000 ms.
    ok = ok && cmd && cmd->Request(kSlaveRequestWaitMs);
    if (ok) {
      const TServerRecord master = cmd->Received();
      cmd->ArbitratePriority(master);
      vante::LogFmt(2, "Обнаружен MASTER-сервер (Host: %s).", master.Host.c_str());
      Exchange().Client().SetTiming(kPeerSlave, kSlavePingMs, kSlaveSilenceMs, kSlaveCutMs);
      Exchange().SetDispatcherMode(2);
      // Mode 2 is the SLAVE's; the mode stays elsewhere if the connection failed.
      ok = Exchange().GetDispatcherMode() == 2;
    }
    if (ok) {
      vante::Log("Установлено соединение c MASTER-сервером, становимся SLAVE-сервером.", 2);
      kolt::ProjectLockGuard projectLock;
      kolt::StrSet(SlaveDbName(), vante::Utf8ToCp1251(DbNameOfProfile()));
    }
    // Each step runs only if every earlier one succeeded: project received and accepted, tags
    // built, takeover, snapshot loaded and ready sent.
    ok = ok && RequestProject() && ProjectAccepted();
    ok = ok && (TagsBuilt() || BuildTagTree());
    // The MASTER's archives are taken over only for a project this server runs.
    if (ok && OnTakeOver) OnTakeOver();
    ok = ok && LoadCut(true) && SendReady();
    // Any failure undoes the partial start through FinalizeSlaveServer.
    if (!ok) {
      FinalizeSlaveServer();
      return false;
    }
    // The connected flag is set before SendDbName, which asserts it.
    masterConnected_ = true;
    SendDbName();
    Role = 2;
    InstallHooks();
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.InitializeSlaveServer: ") + e.what(), 4);
    FinalizeSlaveServer();
    return false;
  }
}

void TTCPServerDataCache::FinalizeSlaveServer() {
  try {
    // Holds the cache lock and then the project lock for the whole teardown, including the save.
    CacheGuard g(*this);
    kolt::ProjectLockGuard projectLock;
    RemoveHooks();
    if (const std::shared_ptr<TCmdBase> cmd = CmdServer()) {
      cmd->SetActive(false);
      cmd->ClearReceived();
    }
    kolt::StrClear(SlaveDbName());
    masterConnected_ = false;
    slaveConnected_ = false;
    // Leaving the mode releases a request that waits for the MASTER.
    Exchange().SetDispatcherMode(0);
    Exchange().Client().SetReady(false);
    kolt::TProject& prj = kolt::MainProject();
    if (ProjectLoaded.load()) {
      prj.ClosePorts();
      kolt::SaveRequest = 0;
      if (!prj.FileName.empty()) kolt::SaveProjectFile(prj, prj.FileName);
    }
    Role = 0;
  } catch (const std::exception& e) {
    Role = 0;
    vante::Log(std::string("TTCPServerDataCache.FinalizeSlaveServer: ") + e.what(), 4);
  }
}

bool TTCPServerDataCache::SendDbName() {
  try {
    ZUL_ASSERT(MasterConnected());
    {
      kolt::ProjectLockGuard projectLock;
      // The name tag is queued under the project lock, where its handle is read, and is then sent
      // as a write.
      WriteData(kSysSlaveDbName, &SlaveDbName(), false);
    }
    if (!SendBuffer(kCmdWrite)) {
      vante::Log("Не удалось передать имя системной SQL БД на MASTER-сервер.", 3);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.SendDbName: ") + e.what(), 4);
    return false;
  }
}

bool TTCPServerDataCache::LoadProject(const void* image, size_t size) {
  // The base class loads the image first. The image is then stored under the profile's project
  // file name, and a failed store marks the project as not accepted.
  if (!TClientDataCache::LoadProject(image, size)) return false;
  try {
    const std::shared_ptr<const settings::ServerSettings> s = settings::CurrentServerSettings();
    const std::string name = s ? settings::TrimBlanks(s->PrjFileName) : std::string();
    ZUL_ASSERT_MSG(!name.empty(), "PrjFileName");
    {
      kolt::ProjectLockGuard projectLock;
      kolt::MainProject().FileName = name;
    }
    StoreProjectImage(name, image, size);
    return true;
  } catch (const std::exception& e) {
    SetProjectAccepted(false);
    vante::Log(std::string("TTCPServerDataCache.LoadProject: ") + e.what(), 4);
    return false;
  }
}

void TTCPServerDataCache::ClearCache() {
  CacheGuard g(*this);
  try {
    // The snapshot buffer is dropped before the client cache is cleared.
    cut_.Clear();
    TClientDataCache::ClearCache();
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.ClearCache: ") + e.what(), 4);
  }
}

void TTCPServerDataCache::PeerLost(TServerThread& peer) {
  try {
    const uint8_t kind = peer.PeerKind();
    if (kind != kPeerSlave) {
      // A connection that never said what it is stays a client, not a workstation.
      Exchange().PeerLog().Note(
          peer.PeerIP(), kind == kPeerClient ? "client-lost" : "workstation-lost",
          std::string("Разорвано соединение с ") + PeerKindName(kind) + "ом (IP: " + peer.PeerIP() + ").", 3);
      return;
    }
    // Only the SLAVE's own connection: an older one from the partner that closes late changes nothing.
    if (Exchange().SlavePeer().get() != &peer) return;
    // exchange makes the loss log once, even if it is reported twice.
    if (slaveConnected_.exchange(false))
      vante::LogFmt(3, "Разорвано соединение со SLAVE-сервером (IP: %s).", peer.PeerIP().c_str());
    if (const std::shared_ptr<TCmdBase> cmd = CmdServer()) cmd->ClearReceived();
    kolt::ProjectLockGuard projectLock;
    // The SLAVE name is cleared, so the SYSTEM tag stops showing a partner that is gone.
    kolt::StrClear(SlaveDbName());
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPServerDataCache.PeerLost: ") + e.what(), 4);
  }
}

void TTCPServerDataCache::MasterLost() {
  // Only the first report after a connection logs; later reports return here.
  if (!masterConnected_.exchange(false)) return;
  if (const std::shared_ptr<TCmdBase> cmd = CmdServer()) cmd->ClearReceived();
  vante::LogFmt(3, "Потеряно соединение с MASTER-сервером (IP: %s).", Exchange().Client().MasterIP().c_str());
}

}  // namespace kest
