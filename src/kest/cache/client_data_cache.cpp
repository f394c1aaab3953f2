/*
 * Implements the MASTER client's cache. The constructor points a frame exchange at the configured
 * or default partner and routes its frames to ClientCommand and its disconnect to LinkLost. A
 * keeper thread started by Start runs Initialize until the connect sequence succeeds, then sends a
 * regular package every 500 ms while linked_ holds. When that flag is clear but the cache is still
 * initialized, the keeper calls Finalize. Value frames are unpacked into received_ and applied
 * record by record under the cache lock and then the project lock. Writes go the other way: they
 * are queued into the outgoing buffer and sent as command 7. Every method that waits for the
 * MASTER first checks through CheckMayWait that neither lock is held, so WriteBack and
 * RemoteCommand gather their work inside a locked block and send only after leaving it.
 */
#include "kest/cache/client_data_cache.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kest/server/compare_projects.h"
#include "kest/server/project_loading.h"
#include "kest/server/server_globals.h"
#include "kolt/base/connectionnotify.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/fldutils.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/priority.h"
#include "settings/server_config.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kest {

namespace {

// How long Initialize waits for a MASTER's answer on the command channel.
constexpr int kDiscoveryWaitMs = 1000;
// Handed as they stand to the client's SetTiming in Initialize, after the own kind.
constexpr int kWorkstationPingMs = 3000, kWorkstationSilenceMs = 10000, kWorkstationCutMs = 1000;
// KeeperWait waits on the event in slices of at most this many milliseconds, so a cleared started_
// is seen within one slice even without a signal.
constexpr int kKeeperPollMs = 10;

// Reads kolt::ScanDateTime as an atomic load; frames stamp the cache with it through SetTime.
double CycleDateTime() { return std::atomic_ref<double>(kolt::ScanDateTime).load(std::memory_order_relaxed); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut by vsnprintf; the attribute lets the compiler check the
// arguments against the format.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Strings are compared by the text behind their 4-byte handles, since two different handles can
// hold equal text; other types are compared byte by byte over DataTypeSize.
bool SameCell(const void* a, const void* b, uint8_t dataType) {
  if (dataType == kolt::dtString) {
    uint32_t ha, hb;
    std::memcpy(&ha, a, 4);
    std::memcpy(&hb, b, 4);
    return kolt::StrView(ha) == kolt::StrView(hb);
  }
  return std::memcmp(a, b, size_t(kolt::DataTypeSize(dataType))) == 0;
}

// Null when there is no global tree or the found node is not a branch; callers then skip the tag
// scan.
common::TBranchNode* BlockNode(kolt::TProject& prj, kolt::TFB* block) {
  common::TItemTree* tree = common::GlobalItemTree();
  if (tree == nullptr) return nullptr;
  return dynamic_cast<common::TBranchNode*>(tree->FindNode(prj.GetFullFBName(block), common::kFindBranch));
}

}  // namespace

// Each setting is taken from the explicit options first, then from the published settings, then
// from the defaults. For example, Port -1 with settings present gives s->PartnerPort. The
// exchange's clock is replaced with the cache's clock. The callbacks capture this, and the
// destructor resets exchange_ in its body.
TClientDataCache::TClientDataCache(ClientCacheOptions options)
    : TFbDataCache(options.Clock), options_(std::move(options)) {
  const std::shared_ptr<const settings::ServerSettings> s = settings::CurrentServerSettings();
  ExchangeOptions x =
      options_.Exchange ? *options_.Exchange : (s ? ExchangeOptionsFromSettings(*s) : ExchangeOptions{});
  x.Clock = options_.Clock;
  exchange_ = std::make_unique<TTCPExchange>(std::move(x));
  exchange_->SetPort(options_.Port > 0 ? options_.Port : s ? s->PartnerPort : settings::kDefaultPartnerPort);
  exchange_->SetHost(!options_.Host.empty() ? options_.Host
                     : s                    ? s->PartnerAddresText
                                            : std::string(settings::kDefaultPartnerAddres));
  exchange_->OnClientCommand = [this](TTCPExchange&, const TFrameHeader& h, const uint8_t* payload) {
    ClientCommand(h.Command, payload, h.Size);
  };
  exchange_->OnClientDisconnect = [this] { LinkLost(); };
}

// The keeper is stopped first so it cannot start Initialize again during Finalize. The two try
// blocks let a failing Finalize still release the exchange and the command channel. Errors are
// logged, never propagated.
TClientDataCache::~TClientDataCache() {
  try {
    Stop();
    kolt::ProjectScope scope(&kolt::MainProject());
    Finalize();
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.Destroy: ") + e.what(), 4);
  }
  try {
    exchange_.reset();
    if (cmd_) cmd_->SetActive(false);
    cmd_.reset();
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.Destroy: ") + e.what(), 4);
  }
}

void TClientDataCache::SetOwnKind(uint8_t kind) {
  // Kinds above kPeerPollingWorkstation are rejected.
  ZUL_ASSERT(kind <= kPeerPollingWorkstation);
  ownKind_ = kind;
}

void TClientDataCache::CheckMayWait() const {
  // Answers from the MASTER arrive on the exchange's client thread, which takes the cache lock in
  // ClientCommand, so a wait under that lock could hold up the very answer it waits for.
  ZUL_ASSERT_MSG(!LockedByThisThread() && !kolt::ProjectLockHeld(),
                 "Ожидание ответа MASTER-сервера под блокировкой кэша или проекта");
}

// ---- the workstation's connect sequence

bool TClientDataCache::Initialize() {
  // Each step runs only when every earlier one succeeded. Dispatcher mode 1 is set before any
  // request. A kind-3 workstation skips the snapshot. Any failure or exception ends in Finalize,
  // so a half-made link leaves no hooks or tags behind.
  try {
    ZUL_ASSERT(OwnKind() != kPeerSlave);
    if (!started_) return false;
    if (!cmd_) {
      CommandOptions o = CommandOptionsFromSettings();
      o.Clock = Clock();
      o.BroadcastAddress = options_.DiscoveryAddress;
      cmd_ = CreateCmdObject(CmdClass::Client, std::move(o));
    }
    // Drops an answer from an earlier discovery so it is not taken for this one.
    cmd_->ClearReceived();
    if (!cmd_->Request(kDiscoveryWaitMs)) {
      vante::Log("MASTER-сервер не обнаружен.", 3);
      return false;
    }
    const TServerRecord master = cmd_->Received();
    vante::LogFmt(2, "Обнаружен MASTER-сервер (Host: %s).", master.Host.c_str());
    Exchange().Client().SetTiming(OwnKind(), kWorkstationPingMs, kWorkstationSilenceMs, kWorkstationCutMs);
    Exchange().SetPort(master.Port);
    Exchange().SetHost(master.Host);
    Exchange().SetDispatcherMode(1);
    bool ok = Exchange().GetDispatcherMode() == 1;
    // ProjectAccepted is set by LoadProject or CompareReceivedProject when the answering frame
    // arrives, so a received but incompatible project fails the sequence.
    if (ok && !ProjectLoaded.load()) ok = RequestProject() && ProjectAccepted();
    if (ok && !TagsBuilt()) ok = BuildTagTree();
    if (ok && OwnKind() == kPeerWorkstation) ok = LoadCut(true);
    if (ok) ok = SendReady();
    const std::string ip = Exchange().Client().MasterIP();
    if (!ok) {
      Finalize();
      vante::LogFmt(2, "Соединение с MASTER-сервером НЕ инициализировано (IP: %s).", ip.c_str());
      return false;
    }
    // Tags are attached, marked changed and hooked before linked_ is set, so the keeper sends
    // regular packages only once the link is fully built.
    Role = 1;
    if (OnConnected) OnConnected(*this);
    kolt::AttachTags();
    SetAllChanged(true);
    InstallHooks();
    linked_ = true;
    vante::LogFmt(2, "Соединение с MASTER-сервером инициализировано (IP: %s).", ip.c_str());
    return true;
  } catch (const std::exception& e) {
    try {
      Finalize();
    } catch (...) {}
    vante::Log(std::string("TClientDataCache.Initialize: ") + e.what(), 4);
    return false;
  }
}

void TClientDataCache::Finalize() {
  // Logs and then rethrows, so the callers' own catch blocks (Initialize, the keeper, the
  // destructor) see the failure too; the project lock is held only around the two name clears.
  CacheGuard g(*this);
  try {
    kolt::CheckIsMainProject(kolt::CurrentProject());
    RemoveHooks();
    if (cmd_) {
      cmd_->SetActive(false);
      cmd_->ClearReceived();
    }
    // Leaving the mode releases a request that waits for the MASTER.
    Exchange().SetDispatcherMode(0);
    Exchange().Client().SetReady(false);
    linked_ = false;
    {
      kolt::ProjectLockGuard projectLock;
      kolt::StrClear(MasterDbName());
      kolt::StrClear(SlaveDbName());
    }
    if (OnDisconnected) OnDisconnected(*this);
    kolt::DetachTags();
    ClearCache();
    Role = 0;
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.Finalize: ") + e.what(), 4);
    throw;
  }
}

void TClientDataCache::Start() {
  // Calling Start again while the keeper runs only sets the flag; the event is reset before a new
  // thread starts, so a signal left by an earlier Stop does not cut its first wait short.
  started_ = true;
  if (keeper_.joinable()) return;
  keeperWake_.Reset();
  keeper_ = std::thread([this] { KeeperLoop(); });
}

void TClientDataCache::Stop() {
  // started_ is cleared before the signal so the woken keeper leaves its loop; join waits for the
  // current step, which may be a whole connect sequence, and so must not be called from the keeper
  // thread itself.
  started_ = false;
  if (!keeper_.joinable()) return;
  keeperWake_.Signal();
  keeper_.join();
}

void TClientDataCache::KeeperWait(int ms) {
  // For example, ms 500 runs about fifty 10-ms waits unless the event fires. A signal from
  // LinkLost ends the wait and is consumed while running, so the next wait runs its full length.
  const int64_t start = Clock()();
  for (;;) {
    if (!started_) return;
    const int64_t left = ms - (Clock()() - start);
    if (left <= 0) return;
    if (keeperWake_.Wait(int(std::min<int64_t>(left, kKeeperPollMs))) == platform::WaitResult::Ready) {
      if (started_) keeperWake_.Reset();
      return;
    }
  }
}

void TClientDataCache::KeeperLoop() {
  // A failed step is logged and followed by a 5-s wait, so repeated errors do not spin the thread.
  platform::RunAtNormalPriority();
  kolt::SelectMainProject();
  while (started_) {
    try {
      if (linked_) {
        Exchange().Client().SendRegularPackage();
        KeeperWait(500);
      } else if (IsInitialized()) {
        Finalize();
        KeeperWait(5000);
      } else {
        KeeperWait(Initialize() ? 1000 : 5000);
      }
    } catch (const std::exception& e) {
      vante::Log(std::string("TMainClientThread.Execute: ") + e.what(), 4);
      KeeperWait(5000);
    }
  }
}

void TClientDataCache::LinkLost() {
  // exchange(false) lets only the first report of a loss signal the keeper and log; the keeper
  // then finalizes on its next pass.
  if (!linked_.exchange(false)) return;
  keeperWake_.Signal();
  vante::LogFmt(3, "Потеряно соединение с MASTER-сервером (IP: %s).", Exchange().Client().MasterIP().c_str());
}

// ---- frames from the MASTER

bool TClientDataCache::ClientCommand(int32_t command, const uint8_t* payload, int32_t size) {
  // The first project frame loads the project; later ones are only compared with it. Value frames
  // are ignored until the project and tags exist. Dispatcher mode 2 applies them as a SLAVE. A
  // ping answers false even though it is handled.
  try {
    kolt::SelectMainProject();
    CacheGuard g(*this);
    switch (command) {
      case kCmdProject:
        if (ProjectLoaded.load()) return CompareReceivedProject(payload, size_t(size));
        return LoadProject(payload, size_t(size));
      case kCmdPing: SetTime(CycleDateTime()); return false;
      case kCmdUpdate:
      case kCmdCut:
      case kCmdWrite:
        if (!ProjectLoaded.load() || !TagsBuilt()) return false;
        SetTime(CycleDateTime());
        return ApplyImage(payload, size_t(size), Exchange().GetDispatcherMode() == 2);
      case kCmdReady: return true;
      default:
        throttle_.Log(3,
                      Format("TClientDataCache.ClientCommand: неизвестная команда (Command = %d).", command));
        return false;
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.ClientCommand: ") + e.what(), 4);
    return false;
  }
}

bool TClientDataCache::ApplyImage(const void* image, size_t size, bool asSlave) {
  // Locks are taken cache first, then project, the same order as in WriteBack and RemoteCommand.
  // received_ is cleared after applying and on an exception, so ApplyReceived never applies the
  // frame again.
  CacheGuard g(*this);
  try {
    if (!received_.Unpack(image, size)) return BadRecord(Format("неверный образ значений (%zu байт).", size));
    kolt::ProjectScope scope(&kolt::MainProject());
    kolt::ProjectLockGuard projectLock;
    const bool ok = ApplyRecords(asSlave);
    received_.Clear();
    return ok;
  } catch (const std::exception& e) {
    received_.Clear();
    throttle_.Log(4, std::string("TClientDataCache.ApplyReceived: ") + e.what());
    return false;
  }
}

bool TClientDataCache::ApplyReceived() {
  // Applies what received_ holds now, without clearing it.
  CacheGuard g(*this);
  try {
    kolt::ProjectScope scope(&kolt::MainProject());
    kolt::ProjectLockGuard projectLock;
    return ApplyRecords(Exchange().GetDispatcherMode() == 2);
  } catch (const std::exception& e) {
    throttle_.Log(4, std::string("TClientDataCache.ApplyReceived: ") + e.what());
    return false;
  }
}

bool TClientDataCache::BadRecord(const std::string& why) {
  throttle_.Log(4, "TClientDataCache.ApplyReceived: " + why);
  return false;
}

bool TClientDataCache::ApplyRecords(bool asSlave) {
  kolt::TProject& prj = kolt::MainProject();
  // Each record is either a reference, handed to ApplyRef, or a value checked against its tag's
  // description before it is routed to a block field, a system value or a plain variable; a failed
  // SetFieldValue skips only that record, while any check failure ends the loop.
  for (int i = 0; i < received_.Count(); ++i) {
    const TValueRecord r = received_.Record(i);
    if (r.IsReference()) {
      if (!ApplyRef(r)) return false;
      continue;
    }
    if (r.TagIndex < 0 || r.TagIndex >= Count())
      return BadRecord(Format("TagIndex = %d вне списка тегов (%d).", int(r.TagIndex), Count()));
    common::TCustomTag* tag = Tags(r.TagIndex);
    const TTagDesc& d = Desc(r.TagIndex);
    if (d.GlobalId != r.GlobalId || d.FldInd != r.FldInd)
      return BadRecord(Format("запись (GlobalId = %d, FldInd = %d) не относится к тегу %s.", int(r.GlobalId),
                              int(r.FldInd), TagPath(r.TagIndex).c_str()));
    ValueCell cell;
    // Only the record's first four bytes are taken as the cell.
    std::memcpy(&cell, r.Value, 4);
    kolt::FbString text;
    if (d.DataType == kolt::dtString) {
      const int line = r.AsInteger();
      if (line < 0 || line >= received_.Strings().Count())
        return BadRecord(Format("строка %d вне блока строк (%d) у тега %s.", line,
                                received_.Strings().Count(), TagPath(r.TagIndex).c_str()));
      // text is declared outside the branch so that its handle in cell stays valid through
      // LoadTagFrom below.
      text = kolt::FbString(received_.StringOf(r));
      cell = text.Handle();
    }
    kolt::TFB* fb = nullptr;
    if (d.IsBlockField()) {
      fb = prj.FindFBByGlobalId(r.GlobalId);
      if (fb == nullptr) return BadRecord(Format("Не найден ФБ (FBId = %d )", int(r.GlobalId)));
      // A SLAVE keeps what only its own middle level computes.
      if (asSlave && (fb->NFields < r.FldInd || !SlaveTakesAccessKind(d.AccessKind))) continue;
      try {
        fb->SetFieldValue(r.FldInd, &cell);
      } catch (const std::exception& e) {
        throttle_.Log(4, Format("Ошибка записи тэга (%s)", TagPath(r.TagIndex).c_str()) + ": " + e.what());
        continue;
      }
    } else if (d.System >= 0) {
      const std::string* s = d.DataType == kolt::dtString ? &received_.StringOf(r) : nullptr;
      if (!WriteSystemValue(d.System, &cell, s))
        return BadRecord(Format("значение тега %s вне допустимых пределов.", TagPath(r.TagIndex).c_str()));
    } else {
      kolt::CopyFieldValue(&cell, d.Value, d.DataType);
    }
    LoadTagFrom(*tag, d.DataType, &cell);
    tag->SetQuality(common::kQualityGood);
    tag->TimeStamp = r.TimeStamp;
    if (OnApplied) OnApplied(r.TagIndex);
    // A message is made only for a tag with flag 0, kTagSentUp and category 0; without an
    // aggregate the owner is the block's device, and without a block both names stay "NIL".
    if (tag->HasFlag(0) && (d.Flags & kTagSentUp) && d.Category == 0) {
      TMessInfo m;
      m.TimeStamp = r.TimeStamp;
      m.GlobalId = r.GlobalId;
      m.FldInd = r.FldInd;
      m.Value = tag->GetVariant();
      m.FBName = m.OwnerName = "NIL";
      if (fb != nullptr) {
        m.FBName = fb->Name;
        kolt::TAgr* agr = prj.GetAgr(fb);
        m.OwnerName = agr != nullptr ? agr->Name : prj.GetDevice(fb)->Name;
      }
      Messages().Add(std::move(m));
      // Only a change makes a message: the next equal value adds none.
      tag->SetFlags(0, false);
    }
  }
  return true;
}

bool TClientDataCache::ApplyRef(const TValueRecord& r) {
  kolt::TProject& prj = kolt::MainProject();
  kolt::TFB* fb = prj.FindFBByGlobalId(r.GlobalId);
  if (fb == nullptr) return BadRecord(Format("Не найден ФБ (FBId = %d )", int(r.GlobalId)));
  const int n = r.FldInd;
  // References are numbered from 1: n = 0 or n above RefCount() ends the frame, and RefChanged
  // follows every assignment.
  if (n < 1 || n > fb->RefCount())
    return BadRecord(
        Format("ссылка %d вне ссылок ФБ (FBId = %d, ссылок %d).", n, int(r.GlobalId), fb->RefCount()));
  fb->Ref(n) = r.AsReference();
  prj.RefChanged(fb, n);
  return true;
}

// ---- writes to the MASTER

bool TClientDataCache::WriteData(int tagIndex, const void* value, bool send) {
  // A null value or negative index queues nothing, so the call only sends what is already queued.
  // With send and an empty buffer it answers true without sending. The value is stamped with
  // GetFBDateTime().
  if (send) CheckMayWait();
  try {
    if (value != nullptr && tagIndex >= 0) {
      ZUL_ASSERT_MSG(tagIndex < Count(), Format("Тег с индексом %d отсутствует в кэше", tagIndex).c_str());
      const common::TCustomTag* tag = Tags(tagIndex);
      if (!(tag->Access & kRightWrite)) {
        vante::LogFmt(3, "Тег %s доступен только для чтения: запись не отправлена.",
                      TagPath(tagIndex).c_str());
        return false;
      }
      QueueValue(value, Desc(tagIndex), kolt::GetFBDateTime());
    }
    if (send && OutgoingCount() > 0 && !SendBuffer(kCmdWrite)) {
      if (value != nullptr) vante::LogFmt(4, "Ошибка записи тэга (%s)", TagPath(tagIndex).c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPDataCache.WriteData: ") + e.what(), 4);
    return false;
  }
}

bool TClientDataCache::WriteRef(int number, const void* ref, bool send, uint16_t globalId) {
  if (send) CheckMayWait();
  try {
    if (ref != nullptr && number != 0) {
      // The range is checked before the uint8_t cast, which would turn 256 into 0. Unlike
      // WriteData, a send with an empty buffer answers false through SendBuffer.
      if (number < 1 || number > 255) {
        vante::LogFmt(4, "Ссылка %d ФБ (FBId = %d) вне пределов 1-255: запись отклонена.", number,
                      int(globalId));
        return false;
      }
      QueueRef(ref, uint8_t(number), globalId);
    }
    return send ? SendBuffer(kCmdWrite) : true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.WriteRef: ") + e.what(), 4);
    return false;
  }
}

bool TClientDataCache::SendBuffer(int command) {
  CheckMayWait();
  std::vector<uint8_t> image;
  // TakeOutgoing moves the queued values into image; when it answers false nothing is sent.
  if (!TakeOutgoing(image)) return false;
  return Exchange().Client().SendCommand(command, image.data(), kWriteWaitMs, true, int32_t(image.size()));
}

// ---- the requests of the connect sequence

bool TClientDataCache::RequestProject() {
  CheckMayWait();
  const uint8_t kind = OwnKind();
  // The payload is the single kind byte; the project itself comes back as a command-1 frame
  // handled by ClientCommand.
  const bool ok = Exchange().Client().SendCommand(kCmdProject, &kind, kProjectWaitMs, true, 1);
  if (!ok) vante::Log("Не удалось загрузить проект с MASTER-сервера.", 4);
  return ok;
}

bool TClientDataCache::LoadCut(bool wait) {
  if (wait) CheckMayWait();
  // The wait grows with the tags: 2500 tags give 5000 + 5000 × 2 = 15000 ms. A successful snapshot
  // marks every tag changed.
  const bool ok = Exchange().Client().SendCommand(kCmdCut, nullptr, CutWaitMs(Count()), wait, 0);
  if (ok)
    SetAllChanged(true);
  else
    vante::Log("Не удалось получить срез данных с MASTER-сервера.", 4);
  return ok;
}

bool TClientDataCache::SendReady() {
  CheckMayWait();
  const uint8_t kind = OwnKind();
  const bool ok = Exchange().Client().SendCommand(kCmdReady, &kind, kReadyWaitMs, true, 1);
  // Readiness takes the outcome either way, so a failed announcement clears it.
  Exchange().Client().SetReady(ok);
  if (!ok) vante::Log("Не удалось известить MASTER-сервер о готовности клиента.", 4);
  return ok;
}

bool TClientDataCache::LoadProject(const void* image, size_t size) {
  try {
    kolt::CheckIsMainProject(kolt::CurrentProject());
    ZUL_ASSERT_MSG(image != nullptr, "Buf = nil");
    ZUL_ASSERT_MSG(size > 0, "Size = 0");
    // The cache is emptied before loading; ProjectLoaded and the accepted flag both take the
    // result.
    ClearCache();
    const bool ok = LoadProjectFromMemory(&kolt::MainProject(), image, size);
    ProjectLoaded = ok;
    accepted_ = ok;
    return ok;
  } catch (const std::exception& e) {
    accepted_ = false;
    vante::Log(std::string("TClientDataCache.LoadProject: ") + e.what(), 4);
    return false;
  }
}

bool TClientDataCache::CompareReceivedProject(const void* image, size_t size) {
  try {
    ZUL_ASSERT(ProjectLoaded.load());
    kolt::CheckIsMainProject(kolt::CurrentProject());
    ZUL_ASSERT_MSG(image != nullptr, "Buf = nil");
    ZUL_ASSERT_MSG(size > 0, "Size = 0");
    bool same = false;
    // The image is loaded into a scratch project and compared under kCompatibleProjectMask; an
    // image that fails to load leaves same false. The scratch project is cleaned unless an
    // exception escapes first.
    kolt::TProject scratch;
    if (LoadProjectFromMemory(&scratch, image, size)) {
      TCompareProjects compare(&kolt::MainProject(), &scratch);
      compare.CheckMask = kCompatibleProjectMask;
      same = compare.CompareProjects();
      if (!same) {
        const std::string text = "От ОСНОВНОГО сервера получен проект несовместимый с загруженным ране.";
        vante::Log(text, 5);
        std::string found;
        for (const std::string& d : compare.Differences()) found += "\n" + d;
        if (!found.empty()) vante::Log("Различия проектов:" + found, 3);
        ShowProjectErrorBox(text);
      }
    }
    CleanProject(&scratch);
    accepted_ = same;
    return same;
  } catch (const std::exception& e) {
    accepted_ = false;
    vante::Log(std::string("TClientDataCache.LoadProject: ") + e.what(), 4);
    return false;
  }
}

void TClientDataCache::ClearCache() {
  CacheGuard g(*this);
  // received_ is emptied before the base cache; unlike Finalize, errors here are logged and not
  // rethrown.
  try {
    received_.Clear();
    TFbDataCache::ClearCache();
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.ClearCache: ") + e.what(), 4);
  }
}

// ---- the hooks

void TClientDataCache::InstallHooks() {
  // Both hooks capture this; RemoveHooks in Finalize clears them, and the destructor runs
  // Finalize.
  kolt::Hooks().WriteBackHook = [this](bool save, kolt::TFB* block, kolt::TFB* work, kolt::TFB* ref) {
    return WriteBack(save, block, work, ref);
  };
  kolt::Hooks().RemoteCommandHook = [this](kolt::TFB* block, const void* command) {
    RemoteCommand(block, command);
  };
}

void TClientDataCache::RemoveHooks() {
  kolt::Hooks().WriteBackHook = nullptr;
  kolt::Hooks().RemoteCommandHook = nullptr;
}

bool TClientDataCache::WriteBack(bool save, kolt::TFB* block, kolt::TFB* work, kolt::TFB* ref) {
  // The work copy is compared field by field with the reference copy for writable tags with FldInd
  // != 0, and each difference is queued unsent. References are compared the same way. Everything
  // is sent once after the locks are released. Answers false when nothing changed. save asks for a
  // save only after a successful send.
  CheckMayWait();
  std::string name;
  try {
    ZUL_ASSERT(block != nullptr && work != nullptr && ref != nullptr);
    {
      CacheGuard g(*this);
      kolt::TProject& prj = kolt::MainProject();
      kolt::ProjectScope scope(&prj);
      kolt::ProjectLockGuard projectLock;
      name = prj.GetFullFBName(block);
      if (common::TBranchNode* node = BlockNode(prj, block)) {
        for (int i = 0; i < node->TagCount(); ++i) {
          const common::TCustomTag* tag = node->Tag(i);
          const TTagDesc& d = DescOf(*tag);
          if (!(tag->Access & kRightWrite) || d.FldInd == 0) continue;
          // A tag's field must still have the type the description expects; otherwise the raw
          // bytes would be read as the wrong type.
          ZUL_ASSERT(work->FieldType(d.FldInd) == d.DataType);
          const void* edited = work->FieldByIndex(d.FldInd);
          const void* before = ref->FieldByIndex(d.FldInd);
          if (edited != nullptr && before != nullptr && !SameCell(edited, before, d.DataType))
            WriteData(tag->Index, edited, false);
        }
      }
      CompareRefs(block, work, ref);
    }
    if (OutgoingCount() == 0) return false;
    const bool sent = SendBuffer(kCmdWrite);
    if (!sent) {
      vante::LogFmt(4, "Ошибка записи тэга (%s)", name.c_str());
      return false;
    }
    if (save) RequestSave();
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.WriteBack: ") + e.what(), 4);
    return false;
  }
}

void TClientDataCache::RemoteCommand(kolt::TFB* block, const void* command) {
  CheckMayWait();
  // Only writable tags whose value address is the block's command field receive the command; each
  // is sent on its own, after the locks are released. A block with no command field does nothing.
  try {
    std::vector<int> targets;
    {
      CacheGuard g(*this);
      kolt::TProject& prj = kolt::MainProject();
      kolt::ProjectScope scope(&prj);
      kolt::ProjectLockGuard projectLock;
      const kolt::TFieldInfoFull* info = block->CommandFieldInfo();
      if (info == nullptr) return;
      const void* field = block->FieldByIndex(info->FldInd);
      if (common::TBranchNode* node = BlockNode(prj, block))
        for (int i = 0; i < node->TagCount(); ++i) {
          const common::TCustomTag* tag = node->Tag(i);
          if ((tag->Access & kRightWrite) && DescOf(*tag).Value == field) targets.push_back(tag->Index);
        }
    }
    for (int index : targets) WriteData(index, command, true);
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientDataCache.RemoteCommand: ") + e.what(), 4);
  }
}

}  // namespace kest
