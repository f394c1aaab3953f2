/*
 * Runs the UDP command channel through which servers and clients find each other and agree on
 * priority. Each datagram carries one fixed-layout server record, written by EncodeDatagram and
 * checked field by field by DecodeDatagram. TCmdBase keeps its own record and the last accepted
 * reply under lock_. Its listener thread, started by SetActive(true), passes every valid datagram
 * to the class's ReceiveCmd. SendCmd sends from a fresh socket and can wait there for one reply,
 * which goes to that same ReceiveCmd. The process's single object lives in gCmd and is replaced
 * only when InitializeCmdServer is asked for another class.
 */
#include "kest/exchange/command_channel.h"

#include <cerrno>
#include <cstring>

#include "kest/exchange/le_bytes.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/hostlookup.h"
#include "platform/priority.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/textcase.h"

namespace kest {

namespace {

const char* const kKindNames[4] = {"", "клиент", "SLAVE-сервер", "MASTER-сервер"};
// Host and project texts are cut to these byte lengths on encode and refused above them on decode;
// kReceiveMax only sizes the receive buffer, and anything other than exactly kDatagramSize is
// refused anyway.
constexpr size_t kHostMax = 15, kProjectMax = 32, kReceiveMax = 1024;
constexpr int kPollMs = 10;
// The listener only answers datagrams and ends on its wake event: it need not wake on its own often.
constexpr int kListenWaitMs = 1000;
constexpr uint32_t kLoopback = 0x7F000001;

// Only upper-case Latin letters, digits, '-' and '_' pass, so a lower-case host name in a datagram
// is refused as BadHost.
bool HostChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Truncates by bytes: a 20-byte host name becomes its first 15 bytes.
std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Host names are compared and ordered as upper-case Windows-1251 bytes, through the system's one fold.
std::string UpperBytes(std::string s) {
  for (char& c : s) c = char(vante::UpperCp1251(static_cast<unsigned char>(c)));
  return s;
}

const char* CheckText(DatagramCheck c) {
  switch (c) {
    case DatagramCheck::BadLength: return "длина";
    case DatagramCheck::BadSize: return "размер записи";
    case DatagramCheck::BadCommand: return "команда";
    case DatagramCheck::BadKind: return "тип";
    case DatagramCheck::BadPriority: return "приоритет";
    case DatagramCheck::BadHost: return "имя узла";
    case DatagramCheck::BadProject: return "проект";
    case DatagramCheck::Ok: break;
  }
  return "";
}

// A port that does not open comes back on every retry of the role: its line once a minute, whichever
// command object tried.
ThrottledLog& PortLog() {
  // A function-local static, so every command object shares one throttle and one port's failure is
  // not repeated just because the object was recreated.
  static ThrottledLog log(MonotonicMs);
  return log;
}

}  // namespace

// Turns the bind error into the profile-facing explanation; unknown codes fall back to the
// platform's error text.
std::string PortProblem(int error) {
  switch (error) {
    case EADDRINUSE: return "занят другой программой (возможно, уже работает сервер с этим портом)";
    case EACCES: return "требует прав администратора (порты ниже 1024)";
    case EADDRNOTAVAIL:
      return "не открывается на адресе привязки (значение профиля BindAddress): этого адреса нет у "
             "компьютера";
    default: return "не открыт (" + platform::ErrorText(error) + ")";
  }
}

const char* CmdKindName(uint8_t kind) { return kind < 4 ? kKindNames[kind] : "?"; }

std::array<uint8_t, kDatagramSize> EncodeDatagram(uint8_t command, bool replyWanted, const TServerRecord& r) {
  // Zero-initialised, so the unused tail of the host and project fields is always sent as zeros.
  std::array<uint8_t, kDatagramSize> d{};
  d[0] = command;
  d[1] = replyWanted ? 1 : 0;
  // Layout: command at byte 0, reply flag at 1, record size at 2 to 5, record from 6 (port, host
  // length at +4 and bytes from +5, kind at +20, priority at +21, project length at +22 and bytes
  // from +23).
  le::PutI32(&d[2], int32_t(kServerRecordSize));
  uint8_t* rec = &d[6];
  le::PutI32(rec, r.Port);
  const std::string host = Cut(r.Host, kHostMax);
  rec[4] = uint8_t(host.size());
  std::memcpy(rec + 5, host.data(), host.size());
  rec[20] = r.Kind;
  rec[21] = r.Priority;
  const std::string project = Cut(r.Project, kProjectMax);
  rec[22] = uint8_t(project.size());
  std::memcpy(rec + 23, project.data(), project.size());
  return d;
}

DatagramCheck DecodeDatagram(const uint8_t* data, size_t length, TDatagram& out) {
  // The checks run in a fixed order and the first failure is the reported reason; out is written
  // only after all of them pass.
  if (data == nullptr || length != kDatagramSize) return DatagramCheck::BadLength;
  if (le::GetI32(data + 2) != int32_t(kServerRecordSize)) return DatagramCheck::BadSize;
  if (data[0] != kCmdRequest && data[0] != kCmdAnnounce) return DatagramCheck::BadCommand;
  const uint8_t* rec = data + 6;
  // Kinds above MASTER and priorities other than 0 or 1 are refused, so later code can index
  // kKindNames and treat priority as a flag.
  if (rec[20] > kCmdKindMaster) return DatagramCheck::BadKind;
  if (rec[21] > 1) return DatagramCheck::BadPriority;
  const size_t hostLen = rec[4];
  if (hostLen == 0 || hostLen > kHostMax) return DatagramCheck::BadHost;
  for (size_t i = 0; i < hostLen; ++i)
    if (!HostChar(rec[5 + i])) return DatagramCheck::BadHost;  // it becomes a path: \\HOST\Kest\ .
  // An empty project passes here; it is then simply compared against the receiver's own project.
  if (rec[22] > kProjectMax) return DatagramCheck::BadProject;
  out.Command = data[0];
  out.ReplyWanted = data[1] != 0;
  out.Record.Port = le::GetI32(rec);
  out.Record.Host.assign(reinterpret_cast<const char*>(rec + 5), hostLen);
  out.Record.Kind = rec[20];
  out.Record.Priority = rec[21];
  out.Record.Project.assign(reinterpret_cast<const char*>(rec + 23), rec[22]);
  return DatagramCheck::Ok;
}

CommandOptions CommandOptionsFromSettings() {
  const auto s = settings::CurrentServerSettings();
  CommandOptions o;
  // Without server settings every value falls back to its default, and TwoServers counts as on.
  o.BasePort = s ? s->PartnerPort : settings::kDefaultPartnerPort;
  o.Admission = PeerAdmission::FromProfile(s ? s->PartnerAddresText : settings::kDefaultPartnerAddres,
                                           s ? s->AllowedPeers : std::string());
  // An unparsable BindAddress becomes 0, meaning sockets are not bound to one address.
  if (s && !s->BindAddress.empty() && !platform::ParseIPv4(s->BindAddress, o.BindAddress)) o.BindAddress = 0;
  o.HostName = settings::GetLocalComputerName();
  o.ProjectName = settings::DefaultPrjName();
  o.Priority = settings::IsPriorityServer.load();
  o.TwoServers = !s || s->TwoServers;
  // Keeps the in-memory flag and, when a profile section exists, the profile in step whenever
  // arbitration changes this server's priority.
  o.StorePriority = [](bool priority) {
    settings::IsPriorityServer = priority;
    const std::string section = settings::DefaultSection();
    if (!section.empty()) settings::WriteIsPriorityServer(section, priority);
  };
  return o;
}

// ---- TCmdBase

TCmdBase::TCmdBase(CommandOptions options, uint8_t kind, int listenOffset, int destOffset)
    : options_(std::move(options)),
      listenOffset_(listenOffset),
      destOffset_(destOffset),
      log_(options_.Clock) {
  // The record is built once here: host upper-cased and cut, project converted to Windows-1251 and
  // cut, and a client always advertises priority 0.
  SetPort(options_.BasePort);
  own_.Port = options_.BasePort;
  own_.Host = Cut(UpperBytes(options_.HostName), kHostMax);
  own_.Kind = kind;
  own_.Priority = kind == kCmdKindClient ? 0 : (options_.Priority ? 1 : 0);
  own_.Project = Cut(vante::Utf8ToCp1251(options_.ProjectName), kProjectMax);
}

// Stops and joins the listener thread before the members it uses are destroyed.
TCmdBase::~TCmdBase() { SetActive(false); }

void TCmdBase::SetPort(int basePort) { base_ = basePort; }

bool TCmdBase::Request(int) { return false; }
bool TCmdBase::ReceiveCmd(const TDatagram&, uint32_t, uint16_t) { return false; }

const char* TCmdBase::LogName() const {
  switch (Class()) {
    case CmdClass::Master: return "TCmdMaster.ReceiveCmd: ";
    case CmdClass::Slave: return "TCmdSlave.ReceiveCmd: ";
    case CmdClass::Client: break;
  }
  return "TCmdClient.ReceiveCmd: ";
}

TServerRecord TCmdBase::Own() const {
  std::lock_guard<std::mutex> g(lock_);
  return own_;
}

TServerRecord TCmdBase::Received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::string TCmdBase::MasterSharePath() const {
  std::lock_guard<std::mutex> g(lock_);
  return sharePath_;
}

// Resets both the reply record and the share path together, under the lock.
void TCmdBase::ClearReceived() { SetReceived(TServerRecord{}, {}); }

void TCmdBase::SetReceived(const TServerRecord& r, const std::string& sharePath) {
  std::lock_guard<std::mutex> g(lock_);
  received_ = r;
  sharePath_ = sharePath;
}

bool TCmdBase::SameProject(const std::string& project) const {
  // own_.Project is read without the lock because only the constructor writes it;
  // ArbitratePriority changes only the priority.
  return vante::CompareTextCp1251(project, own_.Project) == 0;  // own_.Project never changes
}

// An injected Sleep replaces the real pause, so the waits in SendCmd and Request can be driven
// without real time passing.
void TCmdBase::Pause(int ms) {
  if (options_.Sleep)
    options_.Sleep(ms);
  else
    platform::SleepNs(int64_t(ms) * 1000000);
}

// Refusals are noted per address and kind through log_, so a peer that keeps asking is logged at a
// throttled rate.
void TCmdBase::Refuse(uint32_t addr, bool partnerOnly) {
  log_.Note(platform::FormatIPv4(addr), partnerOnly ? "partner-only" : "refused",
            RefusedPeerLine("Командный канал", addr, partnerOnly), 3);
}

void TCmdBase::Drop(uint32_t addr, DatagramCheck why) {
  const std::string ip = platform::FormatIPv4(addr);
  log_.Note(ip, "dropped",
            std::string("Командный канал: отброшена датаграмма от ") + ip + " (" + CheckText(why) + ").", 1);
}

void TCmdBase::NoPartner(uint32_t addr, const char* what) {
  const std::string ip = platform::FormatIPv4(addr);
  log_.Note(ip, what,
            std::string("Командный канал: ") + what + " от " + ip +
                " не принимается: сервер работает без партнера (значение профиля TwoServers = 0).",
            3);
}

bool TCmdBase::SendCmd(uint8_t command, bool replyWanted, int timeoutMs, uint16_t port, uint32_t host,
                       const TServerRecord& record) {
  try {
    // A broadcast target needs the socket's broadcast option; a unicast send does not set it.
    const bool broadcast = host == options_.BroadcastAddress;
    platform::UdpSocket s;
    if (!s.Open() || (options_.BindAddress != 0 && !s.Bind(options_.BindAddress, 0)) ||
        (broadcast && !s.SetBroadcast(true))) {
      // When a reply was wanted, a failure still takes the full time-out, so a caller retrying in
      // a loop keeps its pace instead of spinning.
      if (replyWanted) Pause(timeoutMs);
      return false;
    }
    const auto d = EncodeDatagram(command, replyWanted, record);
    const int64_t start = options_.Clock();  // the time-out counts from the send
    if (s.SendTo(host, port, d.data(), d.size()) < 0) {
      const int err = s.LastError();
      // Only the unreachable-network errors get the loopback retry below; any other send error is
      // thrown and logged at the catch.
      if (err != EHOSTUNREACH && err != ENETUNREACH) throw vante::EZul(platform::ErrorText(err));
      // A network without a route for the broadcast: a MASTER on this machine is still found.
      if (!broadcast || s.SendTo(kLoopback, port, d.data(), d.size()) < 0) {
        if (replyWanted) Pause(timeoutMs);
        return false;
      }
    }
    if (!replyWanted) return true;
    uint8_t buf[kReceiveMax];
    for (;;) {
      // The remaining time is recomputed on each turn and each wait is capped at kPollMs: with a
      // 1000 ms time-out and 990 ms gone, the last wait is at most 10 ms.
      const int64_t left = timeoutMs - (options_.Clock() - start);
      if (left <= 0) return false;
      const platform::WaitResult w = s.WaitReadable(int(std::min<int64_t>(left, kPollMs)));
      if (w == platform::WaitResult::Failed) {
        Pause(timeoutMs);
        return false;
      }
      if (w != platform::WaitResult::Ready) continue;
      uint32_t from = 0;
      uint16_t fromPort = 0;
      const int n = s.Receive(buf, sizeof buf, from, fromPort);
      if (n < 0) continue;
      // On a broadcast any sender may answer; on a unicast only the address asked.
      if (!broadcast && from != host) continue;  // not from where the request went: the wait goes on
      TDatagram reply;
      const DatagramCheck c = DecodeDatagram(buf, size_t(n), reply);
      if (c != DatagramCheck::Ok) {
        Drop(from, c);
        continue;
      }
      // The first valid datagram ends the wait, and the answer is whatever this class's ReceiveCmd
      // returns for it.
      return ReceiveCmd(reply, from, fromPort);
    }
  } catch (const std::exception& e) {
    vante::LogFmt(4, "TCmdBase.SendCmd (Command = %d): %s", int(command), e.what());
    return false;
  }
}

bool TCmdBase::Announce() {
  const TServerRecord own = Own();
  // Clients never announce, and a server with no configured partner address has no one to announce
  // to.
  if (own.Kind != kCmdKindSlave && own.Kind != kCmdKindMaster) return false;
  const uint32_t partner = options_.Admission.PartnerAddress();
  if (partner == 0) return false;
  // Sent without waiting for a reply, to the partner's base port + 1.
  return SendCmd(kCmdAnnounce, false, 1000, uint16_t(base_ + 1), partner, own);
}

uint8_t TCmdBase::ArbitratePriority(const TServerRecord& r) {
  bool changed = false;
  uint8_t result;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Arbitration only breaks a tie between servers: a record from a client, or one with a
    // different priority, leaves ours unchanged.
    if ((r.Kind != kCmdKindSlave && r.Kind != kCmdKindMaster) || r.Priority != own_.Priority)
      return own_.Priority;
    // Ordinal over upper-case bytes, so that both servers come to the same verdict.
    const std::string mine = UpperBytes(own_.Host), theirs = UpperBytes(r.Host);
    if (mine != theirs) {
      // The larger upper-case host name takes priority 1. Example: ours "SRV-B", theirs "SRV-A"
      // gives us 1, and the partner, comparing the other way round, gives itself 0. Equal names
      // change nothing.
      const uint8_t wanted = mine > theirs ? 1 : 0;
      changed = wanted != own_.Priority;
      own_.Priority = wanted;
    }
    result = own_.Priority;
  }
  // The store callback runs after the lock is released, and only when the priority actually
  // changed.
  if (changed && options_.StorePriority) options_.StorePriority(result != 0);
  return result;
}

void TCmdBase::HandleRequest(const TServerRecord& r, uint32_t fromAddr, uint16_t fromPort) {
  // Only requests from clients or SLAVEs using the same base port and the same project are
  // answered; anything else is ignored without a log line.
  if ((r.Kind != kCmdKindClient && r.Kind != kCmdKindSlave) || r.Port != base_ || !SameProject(r.Project))
    return;
  if (r.Kind == kCmdKindSlave && !options_.TwoServers) {
    NoPartner(fromAddr, "запрос SLAVE-сервера");
    return;
  }
  // A client may ask from any admitted address; only the partner may ask as a SLAVE.
  const bool allowed =
      r.Kind == kCmdKindClient ? options_.Admission.Admits(fromAddr) : options_.Admission.IsPartner(fromAddr);
  if (!allowed) {
    Refuse(fromAddr, r.Kind == kCmdKindSlave);
    return;
  }
  const std::string ip = platform::FormatIPv4(fromAddr);
  log_.Note(ip, r.Kind == kCmdKindSlave ? "slave-request" : "request",
            std::string("Получен запрос от ") + CmdKindName(r.Kind) + "а (Host: " + r.Host + "; IP: " + ip +
                "; Port: " + std::to_string(fromPort) + "; ProjectName = " + vante::Cp1251ToUtf8(r.Project) +
                ")",
            2);
  if (r.Kind == kCmdKindSlave) {
    TServerRecord got = r;
    {
      std::lock_guard<std::mutex> g(lock_);
      received_ = r;
    }
    const uint8_t mine = ArbitratePriority(got);
    std::lock_guard<std::mutex> g(lock_);
    // The partner's recorded priority is set to the opposite of ours, so the two always disagree
    // after a SLAVE's request.
    received_.Priority = mine ? 0 : 1;
  }
  // The answer goes to the port the request came from, which is the asking side's own sending
  // socket, where its SendCmd is waiting.
  SendCmd(kCmdRequest, false, 1000, fromPort, fromAddr, Own());
}

void TCmdBase::HandleAnnouncement(const TServerRecord& r, uint32_t fromAddr) {
  if (!options_.Admission.IsPartner(fromAddr)) {
    Refuse(fromAddr, true);
    return;
  }
  if (!options_.TwoServers) {
    NoPartner(fromAddr, "объявление сервера");
    return;
  }
  if ((r.Kind != kCmdKindSlave && r.Kind != kCmdKindMaster) || !SameProject(r.Project)) return;
  ArbitratePriority(r);
  // anotherMaster_ is set when a MASTER hears another MASTER; InitializeCmdServer clears it.
  if (Own().Kind == kCmdKindMaster && r.Kind == kCmdKindMaster) anotherMaster_ = true;
}

bool TCmdBase::SetActive(bool active) {
  if (!active) {
    // The wake event ends the listener's wait; the join has to finish before the socket is closed
    // under it.
    if (thread_.joinable()) {
      wake_.Signal();
      thread_.join();
    }
    listener_.Close();
    listening_ = false;
    return true;
  }
  // Activating twice keeps the running listener rather than binding the port again.
  if (listening_) return true;
  const int port = base_ + listenOffset_;
  // The listen port is the base plus the class's offset; a base of 65535 with offset 1 gives 65536
  // and fails before any socket is opened.
  if (port < 1 || port > 65535 || !listener_.Open() ||
      !listener_.Bind(options_.BindAddress, uint16_t(port)) || !listener_.SetBroadcast(true)) {
    PortLog().Note(std::to_string(port), "udp-port",
                   "Командный канал: порт UDP " + std::to_string(port) + " (значение профиля PartnerPort + " +
                       std::to_string(listenOffset_) + ") " + PortProblem(listener_.LastError()) +
                       ". Освободите порт или задайте в профиле другое значение PartnerPort.",
                   4);
    listener_.Close();
    return false;
  }
  // The event is reset before the thread starts, so a signal left over from an earlier stop does
  // not end the new listener at once.
  wake_.Reset();
  listening_ = true;
  thread_ = std::thread([this] { Listen(); });
  return true;
}

void TCmdBase::Listen() {
  platform::RunAtNormalPriority();
  uint8_t buf[kReceiveMax];
  for (;;) {
    // Runs at least every kListenWaitMs, so throttled notes are written out even while no datagram
    // arrives.
    log_.Flush();
    const platform::WaitResult w = listener_.WaitReadable(kListenWaitMs, &wake_);
    // A wake-up or a failed wait ends the thread; a plain time-out only loops again.
    if (w == platform::WaitResult::Woken || w == platform::WaitResult::Failed) break;
    if (w != platform::WaitResult::Ready) continue;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const int n = listener_.Receive(buf, sizeof buf, from, fromPort);
    if (n < 0) continue;
    TDatagram d;
    const DatagramCheck c = DecodeDatagram(buf, size_t(n), d);
    if (c != DatagramCheck::Ok) {
      Drop(from, c);
      continue;
    }
    ReceiveCmd(d, from, fromPort);
  }
}

// ---- the classes

TCmdMaster::TCmdMaster(CommandOptions o) : TCmdBase(std::move(o), kCmdKindMaster, 1, 2) {}

bool TCmdMaster::ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t fromPort) {
  try {
    if (d.Command == kCmdRequest)
      HandleRequest(d.Record, fromAddr, fromPort);
    else
      HandleAnnouncement(d.Record, fromAddr);
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string(LogName()) + e.what(), 4);
    return false;
  }
}

TCmdSlave::TCmdSlave(CommandOptions o) : TCmdBase(std::move(o), kCmdKindSlave, 2, 1) {}

bool TCmdSlave::AcceptReply(const TServerRecord& r) {
  // A SLAVE accepts only a MASTER of the same project and port; any other reply clears what was
  // received before.
  if (r.Kind == kCmdKindMaster && SameProject(r.Project) && r.Port == BasePort()) {
    SetReceived(r, "\\\\" + r.Host + "\\Kest\\");
    return true;
  }
  ClearReceived();
  return false;
}

bool TCmdSlave::Request(int timeoutMs) {
  const uint32_t partner = options_.Admission.PartnerAddress();
  if (partner == 0) {
    // No configured partner: the time-out is still spent, as in a failed send.
    Pause(timeoutMs);
    return false;
  }
  return SendCmd(kCmdRequest, true, timeoutMs, uint16_t(BasePort() + 1), partner, Own());
}

bool TCmdSlave::ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t) {
  try {
    // Only the partner's address is heard; replies and announcements from elsewhere are refused
    // and logged.
    if (!options_.Admission.IsPartner(fromAddr)) {
      Refuse(fromAddr, true);
      return false;
    }
    if (d.Command == kCmdRequest) return AcceptReply(d.Record);
    HandleAnnouncement(d.Record, fromAddr);
    return true;
  } catch (const std::exception& e) {
    vante::Log(std::string(LogName()) + e.what(), 4);
    return false;
  }
}

TCmdClient::TCmdClient(CommandOptions o) : TCmdBase(std::move(o), kCmdKindClient, 3, 1) {}

bool TCmdClient::AcceptReply(const TServerRecord& r) {
  // Unlike the SLAVE, a client does not check the kind of the answering server, only its project
  // and port.
  if (!SameProject(r.Project) || r.Port != BasePort()) {
    ClearReceived();
    return false;
  }
  // A reply naming this same computer is kept as LOCALHOST with an empty share path.
  if (UpperBytes(r.Host) == UpperBytes(Own().Host)) {
    TServerRecord local = r;
    local.Host = "LOCALHOST";  // the MASTER runs on this computer
    SetReceived(local, {});
  } else {
    SetReceived(r, "\\\\" + r.Host + "\\Kest\\");
  }
  return true;
}

bool TCmdClient::Request(int timeoutMs) {
  // A client does not know the MASTER's address, so it broadcasts the request; InitializeCmdServer
  // never starts a client listener, so replies come only through this wait.
  return SendCmd(kCmdRequest, true, timeoutMs, uint16_t(BasePort() + 1), options_.BroadcastAddress, Own());
}

bool TCmdClient::ReceiveCmd(const TDatagram& d, uint32_t, uint16_t) {
  try {
    return d.Command == kCmdRequest && AcceptReply(d.Record);
  } catch (const std::exception& e) {
    vante::Log(std::string(LogName()) + e.what(), 4);
    return false;
  }
}

// Any class other than MASTER or SLAVE gets a client object.
std::unique_ptr<TCmdBase> CreateCmdObject(CmdClass cls, CommandOptions options) {
  switch (cls) {
    case CmdClass::Master: return std::make_unique<TCmdMaster>(std::move(options));
    case CmdClass::Slave: return std::make_unique<TCmdSlave>(std::move(options));
    case CmdClass::Client: break;
  }
  return std::make_unique<TCmdClient>(std::move(options));
}

// ---- the process's command object

namespace {
std::mutex gCmdLock;
std::shared_ptr<TCmdBase> gCmd;
}  // namespace

bool InitializeCmdServer(CmdClass cls) {
  try {
    std::lock_guard<std::mutex> g(gCmdLock);
    // Asking again for the same class keeps the existing object and its listener and only clears
    // its received state.
    const bool wasClass = gCmd && gCmd->Class() == cls;
    if (!wasClass) {
      // The old listener is stopped before the new object is created, so the new one can bind the
      // same ports.
      if (gCmd) gCmd->SetActive(false);  // the old listener ends before the new one binds
      gCmd = CreateCmdObject(cls, CommandOptionsFromSettings());
    }
    gCmd->ClearReceived();
    gCmd->ClearAnotherMasterSeen();
    // A client starts no listener; the result then says only whether a client object was already
    // in place.
    if (cls == CmdClass::Client) return wasClass;
    return gCmd->SetActive(true);
  } catch (const std::exception& e) {
    vante::Log(std::string("InitializeCmdServer: ") + e.what(), 4);
    return false;
  }
}

// A shared copy is handed out, so a caller keeps the object alive even if FreeCmdServer runs
// meanwhile.
std::shared_ptr<TCmdBase> CmdServer() {
  std::lock_guard<std::mutex> g(gCmdLock);
  return gCmd;
}

void FreeCmdServer() {
  std::shared_ptr<TCmdBase> old;
  {
    std::lock_guard<std::mutex> g(gCmdLock);
    // The object is taken out under gCmdLock but stopped outside it, so joining its thread does
    // not block CmdServer callers.
    old.swap(gCmd);
  }
  if (old) old->SetActive(false);
}

// Empty when no command object exists or no MASTER has been accepted.
std::string MasterSharePath() {
  const std::shared_ptr<TCmdBase> cmd = CmdServer();
  return cmd ? cmd->MasterSharePath() : std::string();
}

}  // namespace kest
