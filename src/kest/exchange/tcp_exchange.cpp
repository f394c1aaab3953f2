/*
 * Runs the TCP exchange in one of its dispatcher modes. In mode 3 it listens, admits peers and
 * runs one TServerThread per connection. Modes 1 and 2 keep one outgoing link in TClientThread.
 * SetDispatcherMode switches modes under the recursive exchange lock, opening or closing the
 * listener and the client link. Each server thread reads frames through a FrameReader and passes
 * every complete one to OnServerCommand. The client thread waits for data or a kick, reads frames
 * and wakes callers blocked in SendCommand when the awaited code arrives or the link drops.
 */
#include "kest/exchange/tcp_exchange.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "platform/fileio.h"
#include "platform/hostlookup.h"
#include "platform/priority.h"
#include "platform/registry.h"
#include "settings/server_config.h"
#include "settings/store.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kest {

namespace {

// Indexed by peer kind; PeerKindName guards the index.
const char* const kKindNames[4] = {"клиент", "SLAVE-сервер", "АРМ", "АРМ"};
// Wait step of the client thread's reads and of SendCommand's reply wait.
constexpr int kPollMs = 10;
// A MASTER's peer threads only read and check the silence limit: waking ten of them every 10 ms cost
// more than sending their updates.
constexpr int kPeerPollMs = 100;
// The accept thread ends on its wake event; its timeout only paces the reaping of ended peers.
constexpr int kAcceptPollMs = 100;
// How long the client thread idles between passes with no link or in mode 3; a kick ends the wait
// early.
constexpr int kIdleMs = 1000;
// Codes the exchange acts on itself: the ping, the readiness frame that starts the client's timed
// sends, and the cut frame.
constexpr int32_t kPing = 3, kReadiness = 5, kCut = 6;

// The block system's cycle date-time: frames carry the sender's; a client takes the MASTER's.
double CycleDateTime() { return std::atomic_ref<double>(kolt::ScanDateTime).load(std::memory_order_relaxed); }
// atomic_ref lets the client thread store the shared cycle date-time while other threads read it,
// without changing its declared type.
void SetCycleDateTime(double dt) {
  std::atomic_ref<double>(kolt::ScanDateTime).store(dt, std::memory_order_relaxed);
}

// Both checks assert with a text naming the code and size; a null payload must come with size 0,
// and a non-null one with a positive size.
void CheckFrame(int32_t code, const void* payload, int32_t size, const char* format) {
  char text[80];
  std::snprintf(text, sizeof text, format, int(code), int(size));
  ZUL_ASSERT_MSG(code >= 0 && code <= kMaxFrameCommand && size <= kMaxFramePayload, text);
  ZUL_ASSERT_MSG((payload == nullptr && size == 0) || (payload != nullptr && size > 0), text);
}

// The buffer only grows, so a reused send buffer reallocates only for a frame larger than any
// before. The returned length, not buf.size(), is what must be sent.
size_t BuildFrame(std::vector<uint8_t>& buf, int32_t code, const void* payload, int32_t size) {
  const size_t whole = kFrameHeaderSize + size_t(size);
  if (buf.size() < whole) buf.resize(whole);
  EncodeFrameHeader(code, size, CycleDateTime(), buf.data());
  if (size > 0) std::memcpy(buf.data() + kFrameHeaderSize, payload, size_t(size));
  return whole;
}

}  // namespace

const char* PeerKindName(uint8_t kind) { return kind < 4 ? kKindNames[kind] : "?"; }

// Reads the per-address connection cap from the registry under the default settings section. A
// missing section or key, a read error, an empty value, or text that is not a whole number of at
// least 1 gives kDefaultConnectionsPerAddress; "3x" fails the end check, "0" fails n < 1.
int ReadConnectionsPerAddress() {
  const std::string section = settings::DefaultSection();
  std::string text;
  try {
    if (section.empty()) return kDefaultConnectionsPerAddress;
    const std::optional<platform::RegistryKey> key =
        platform::RegistryKey::Open(platform::Hive::LocalMachine, section);
    if (!key) return kDefaultConnectionsPerAddress;
    text = settings::TrimBlanks(key->ReadString(kConnectionsPerAddressValue));
  } catch (const std::exception& e) {
    vante::Log(std::string(kConnectionsPerAddressValue) + ": " + e.what(), 4);
    return kDefaultConnectionsPerAddress;
  }
  if (text.empty()) return kDefaultConnectionsPerAddress;
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    vante::LogFmt(3, "%s '%s' не является числом от 1: принято %d.", kConnectionsPerAddressValue,
                  text.c_str(), kDefaultConnectionsPerAddress);
    return kDefaultConnectionsPerAddress;
  }
  return n;
}

ExchangeOptions ExchangeOptionsFromSettings(const settings::ServerSettings& s) {
  ExchangeOptions o;
  o.Admission = PeerAdmission::FromProfile(s.PartnerAddresText, s.AllowedPeers);
  o.MaxConnectionsPerAddress = ReadConnectionsPerAddress();
  // An address that does not parse is reset to 0, which the logged text calls all interfaces.
  if (!s.BindAddress.empty() && !platform::ParseIPv4(s.BindAddress, o.BindAddress)) {
    vante::Log(
        "BindAddress '" + s.BindAddress + "' не является IP-адресом: сокеты открываются на всех интерфейсах.",
        4);
    o.BindAddress = 0;
  }
  return o;
}

// ---- TServerThread

TServerThread::TServerThread(TTCPExchange& owner, platform::TcpConnection conn)
    : owner_(owner),
      conn_(std::move(conn)),
      addr_(conn_.PeerAddress()),
      ip_(platform::FormatIPv4(addr_)),
      partner_(owner.options_.Admission.IsPartner(addr_)) {
  // Counted from the accept: a connection that never sends a frame holds its place 10 s at most.
  lastFrame_ = owner_.Now();
  // The first-frame limit holds until the first frame makes SetPingMode replace it.
  limit_ = owner_.options_.Times.PeerFirstFrameTimeout;
}

TServerThread::~TServerThread() { Stop(); }

void TServerThread::Start() {
  // The send timeout is set before the thread starts, so every send of this peer runs under it.
  conn_.SetSendTimeout(owner_.options_.Times.SendTimeout);
  thread_ = std::thread([this] { Execute(); });
}

// Disconnect first so the thread's wait ends. A call from the peer's own thread cannot join
// itself, so it detaches.
void TServerThread::Stop() {
  Disconnect();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the last owner let go on the peer's own thread, which ends right after
  else
    thread_.join();
}

void TServerThread::Disconnect() {
  // closing_ is set before Shutdown, so send failures caused by the shutdown are not logged.
  closing_ = true;
  conn_.Shutdown();
  wake_.Signal();
}

// Restarts the silence count; longLimit picks PeerConnectTimeout, otherwise PeerPingTimeout.
// ReadFrames calls it with false on every frame.
void TServerThread::SetPingMode(bool longLimit) {
  lastFrame_ = owner_.Now();
  limit_ = longLimit ? owner_.options_.Times.PeerConnectTimeout : owner_.options_.Times.PeerPingTimeout;
}

bool TServerThread::SetPeerKind(uint8_t kind) {
  // A kind above kPeerPollingWorkstation drops the link and returns false, leaving kind_
  // unchanged.
  if (kind > kPeerPollingWorkstation) {
    owner_.peerLog_.Note(
        ip_, "kind",
        "Неверный тип клиента (" + std::to_string(kind) + ") от узла " + ip_ + ": соединение разорвано.", 4);
    Disconnect();
    return false;
  }
  if (kind == kPeerSlave && !partner_) {
    // Only the partner server may take the SLAVE's place: a MASTER hands over to its SLAVE.
    owner_.peerLog_.Note(ip_, "slave",
                         "Узел " + ip_ +
                             " не является партнером и не может подключиться как SLAVE-сервер: соединение "
                             "разорвано.",
                         3);
    Disconnect();
    return false;
  }
  kind_ = kind;
  return true;
}

bool TServerThread::SendCommand(int32_t code, const void* payload, int32_t size) {
  CheckFrame(code, payload, size, "CommandID = %d, Size = %d");
  // A closing peer refuses sends without touching the socket.
  if (closing_) return false;
  // sendLock_ keeps frames from two threads from interleaving on this connection, and guards
  // sendBuf_.
  std::lock_guard<std::mutex> g(sendLock_);
  const size_t whole = BuildFrame(sendBuf_, code, payload, size);
  // A failed or timed-out send ends the connection; the read loop then sees closing_ and leaves.
  if (conn_.SendAll(sendBuf_.data(), whole, owner_.options_.Times.SendTimeout)) return true;
  if (!closing_) vante::Log("TServerThread.SendCommand: " + platform::ErrorText(conn_.LastError()), 4);
  Disconnect();
  return false;
}

// Sends a frame already built, such as the shared broadcast frame, under the same lock as
// SendCommand.
bool TServerThread::SendFrame(const uint8_t* frame, size_t size) {
  if (closing_) return false;
  std::lock_guard<std::mutex> g(sendLock_);
  if (conn_.SendAll(frame, size, owner_.options_.Times.SendTimeout)) return true;
  if (!closing_) vante::Log("TServerThread.SendCommand: " + platform::ErrorText(conn_.LastError()), 4);
  Disconnect();
  return false;
}

// Leaving the loop for any reason disconnects and reports the peer to the exchange before marking
// it finished, so ReapPeers takes it only after PeerEnded has run.
void TServerThread::Execute() {
  platform::SetThreadPriority(platform::CurrentThreadId(), -1);
  while (!closing_) {
    const platform::WaitResult w = conn_.WaitReadable(kPeerPollMs, &wake_);
    if (closing_ || w == platform::WaitResult::Failed) break;
    if (w == platform::WaitResult::Ready && !ReadFrames()) break;
    if (closing_) break;
    // With a limit of 10000 ms, a last frame at 5000 ms and now at 15000 ms, 15000 - 5000 >=
    // 10000, so the peer is dropped.
    if (owner_.Now() - lastFrame_.load() >= limit_.load()) {
      owner_.peerLog_.Note(
          ip_, "silence",
          std::string("Истек тайм-аут ожидания пинга от ") + PeerKindName(kind_) + "а (IP: " + ip_ + ").", 3);
      break;
    }
  }
  Disconnect();
  owner_.PeerEnded(*this);
  finished_ = true;
}

// Reads until the socket has nothing more (-1), handing each complete frame to OnServerCommand. It
// returns false to end the connection on a closed or broken socket, a bad header, or a handler
// that closed the peer.
bool TServerThread::ReadFrames() {
  try {
    for (;;) {
      size_t room = 0;
      uint8_t* space = reader_.Space(room);
      const long n = conn_.Receive(space, room);
      if (n == -1) return true;  // nothing more for now
      if (n <= 0) return false;  // closed by the peer, or broken
      reader_.Commit(size_t(n));
      received_ += uint64_t(n);
      for (;;) {
        const FrameReader::Status st = reader_.Next();
        if (st == FrameReader::Status::NeedMore) break;
        if (st == FrameReader::Status::BadFormat) {
          owner_.peerLog_.Note(ip_, "format",
                               "Неверный формат команды. Узел " + ip_ + ", соединение разорвано.", 4);
          return false;
        }
        if (st == FrameReader::Status::BadCommand) {
          owner_.peerLog_.Note(ip_, "command",
                               "Неверный код команды (" + std::to_string(reader_.Header().Command) +
                                   "). Узел " + ip_ + ", соединение разорвано.",
                               4);
          return false;
        }
        // Any valid frame counts as a sign of life and moves the peer onto the ping limit.
        SetPingMode(false);
        // Handler exceptions are logged and the connection is kept.
        try {
          ZUL_ASSERT_MSG(owner_.OnServerCommand != nullptr, "OnServerCommand");
          owner_.OnServerCommand(owner_, *this, reader_.Header(), reader_.Payload());
        } catch (const std::exception& e) {
          vante::Log(std::string("TTCPExchange.TCPServerExecute: ") + e.what(), 4);
        }
        // Stops reading when the handler disconnected this peer, for example through SetPeerKind.
        if (closing_) return false;
      }
    }
  } catch (const std::exception& e) {
    if (!closing_) vante::Log(std::string("TServerThread.ReadCommand: ") + e.what(), 4);
    return false;
  }
}

// ---- TClientThread

struct TClientThread::Link {
  // The connection and its framing state live together, so a link replaced by Connect keeps its
  // own reader and send buffer while earlier users still hold it.
  platform::TcpConnection conn;
  FrameReader reader;
  std::mutex sendLock;
  std::vector<uint8_t> sendBuf;
};

// cutPeriod_ is 1000 ms until SetTiming replaces it.
TClientThread::TClientThread(TTCPExchange& owner)
    : owner_(owner),
      pingPeriod_(owner.options_.Times.ClientPingPeriod),
      silenceLimit_(owner.options_.Times.ClientPingTimeout),
      cutPeriod_(1000) {}

TClientThread::~TClientThread() { Stop(); }

void TClientThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

// stop_ is set before the kick, so the thread sees it as soon as its wait ends.
void TClientThread::Stop() {
  stop_ = true;
  kick_.Signal();
  if (thread_.joinable()) thread_.join();
}

void TClientThread::SetTiming(uint8_t kind, int pingPeriod, int silenceLimit, int cutPeriod) {
  kind_ = kind;
  pingPeriod_ = pingPeriod;
  silenceLimit_ = silenceLimit;
  cutPeriod_ = cutPeriod;
}

// Returns a shared owner, so the link stays usable for the caller even if Disconnect clears link_
// meanwhile.
std::shared_ptr<TClientThread::Link> TClientThread::CurrentLink() const {
  std::lock_guard<std::mutex> g(linkLock_);
  return link_;
}

bool TClientThread::Connected() const { return CurrentLink() != nullptr; }

std::string TClientThread::MasterIP() const {
  std::lock_guard<std::mutex> g(linkLock_);
  return masterIP_;
}

// Builds a fresh link and resets the timers and any pending reply state before publishing it. It
// then kicks the thread so it starts serving the link at once. A failed connect changes nothing.
bool TClientThread::Connect(uint32_t addr, uint16_t port) {
  auto link = std::make_shared<Link>();
  if (!link->conn.Connect(addr, port, owner_.options_.Times.ConnectTimeout, owner_.options_.BindAddress))
    return false;
  link->conn.SetSendTimeout(owner_.options_.Times.SendTimeout);
  const int64_t now = owner_.Now();
  lastSend_ = now;
  lastReceive_ = now;
  {
    std::lock_guard<std::mutex> r(replyLock_);
    awaited_ = -1;
    answered_ = false;
  }
  waiting_ = false;
  {
    std::lock_guard<std::mutex> g(linkLock_);
    link_ = link;
    masterIP_ = platform::FormatIPv4(addr);
  }
  kick_.Signal();
  return true;
}

// Detaches the current link and shuts it down; ReleaseWaiter then ends any SendCommand wait.
void TClientThread::Disconnect() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> g(linkLock_);
    link.swap(link_);
  }
  if (link) link->conn.Shutdown();  // closed when the last user lets go
  ReleaseWaiter();
}

// Clears link_ only if this link is still current: a link Connect already replaced is shut down,
// but the new one stays.
void TClientThread::DropLink(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard<std::mutex> g(linkLock_);
    if (link_ == link) link_.reset();
  }
  link->conn.Shutdown();
  ReleaseWaiter();
}

// The bumped disconnects_ is what a waiting SendCommand compares with the generation it stored.
void TClientThread::ReleaseWaiter() {
  std::lock_guard<std::mutex> g(replyLock_);
  ++disconnects_;
  replied_.notify_all();
}

bool TClientThread::Write(const std::shared_ptr<Link>& link, int32_t code, const void* payload,
                          int32_t size) {
  CheckFrame(code, payload, size, "Command = %d, Size = %d");
  std::lock_guard<std::mutex> g(link->sendLock);
  const size_t whole = BuildFrame(link->sendBuf, code, payload, size);
  if (link->conn.SendAll(link->sendBuf.data(), whole, owner_.options_.Times.SendTimeout)) return true;
  vante::Log("TClientThread.SendCommand: " + platform::ErrorText(link->conn.LastError()), 4);
  return false;
}

// With wait, it sends and blocks up to timeoutMs for a frame with the same code, then returns
// whether the dispatcher mode is non-zero. Without wait, it returns whether the write succeeded.
// Waiting is refused on the client thread itself, because that thread reads the answer.
bool TClientThread::SendCommand(int32_t code, const void* payload, int timeoutMs, bool wait, int32_t size) {
  if (wait && std::this_thread::get_id() == thread_.get_id()) {
    vante::LogFmt(4, "TClientThread.SendCommand: ожидание ответа в потоке клиента (Command = %d).",
                  int(code));
    return false;
  }
  // awaitLock_ lets one waiting caller in at a time, because awaited_ holds a single code; sends
  // that do not wait skip it.
  std::unique_lock<std::mutex> one(awaitLock_, std::defer_lock);
  if (wait) one.lock();
  const std::shared_ptr<Link> link = CurrentLink();
  if (!link) return false;
  uint64_t generation = 0;
  if (wait) {
    std::lock_guard<std::mutex> r(replyLock_);
    awaited_ = code;  // before the write: the answer may come at once
    answered_ = false;
    // The generation taken now lets the wait tell a later link drop from earlier ones.
    generation = disconnects_;
    waiting_ = true;
  }
  auto forget = [this] {
    std::lock_guard<std::mutex> r(replyLock_);
    awaited_ = -1;
    answered_ = false;
    waiting_ = false;
  };
  const int64_t start = owner_.Now();  // the time-out counts from the send
  try {
    // A failed write drops this link and lets the exchange react to the loss.
    if (!Write(link, code, payload, size)) {
      forget();
      DropLink(link);
      owner_.ClientLost();
      return false;
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientThread.SendCommand: ") + e.what(), 4);
    forget();
    DropLink(link);
    owner_.ClientLost();
    return false;
  }
  if (!wait) return true;
  lastSend_ = start;
  bool result = false;
  std::unique_lock<std::mutex> r(replyLock_);
  for (;;) {
    if (answered_) {
      // If the answer arrives after the mode was set to 0, the send still reports false.
      result = owner_.GetDispatcherMode() != 0;
      break;
    }
    // A disconnect since the send ends the wait with false.
    if (disconnects_ != generation) break;
    if (owner_.Now() - start >= timeoutMs) {
      vante::LogFmt(3, "Истек тайм-аут ожидания ответа на команду (TimeOut = %d; Command = %d).", timeoutMs,
                    int(code));
      break;
    }
    // Wakes on notify or every kPollMs to recheck the timeout and the disconnect count.
    replied_.wait_for(r, std::chrono::milliseconds(kPollMs));
  }
  // Cleared while replyLock_ is still held, so ReadFrames cannot mark a stale answer.
  awaited_ = -1;
  answered_ = false;
  waiting_ = false;
  return result;
}

// Nothing is sent before the readiness frame. For kPeerSlave and kPeerPollingWorkstation the cut
// frame takes precedence each cutPeriod_. With cutPeriod_ 1000 and pingPeriod_ 3000, a cut goes
// every second and, since it resets lastSend_, a ping never falls due.
bool TClientThread::SendRegularPackage() {
  if (!ready_) return false;
  try {
    const int64_t now = owner_.Now();
    const uint8_t kind = kind_;
    if ((kind == kPeerSlave || kind == kPeerPollingWorkstation) && now - lastCut_ > cutPeriod_) {
      const bool sent = SendCommand(kCut, nullptr, 0, false, 0);
      lastSend_ = now;
      lastCut_ = now;
      return sent;
    }
    if (now - lastSend_ > pingPeriod_) {
      const bool sent = SendCommand(kPing, nullptr, 0, false, 0);
      lastSend_ = now;
      return sent;
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientThread.SendRegularPackage: ") + e.what(), 4);
    owner_.ErrorHandler();
  }
  return false;
}

// Each pass either idles (mode 3 or no link) or serves the current link once. Exceptions are
// logged and passed to ErrorHandler, and the loop goes on.
void TClientThread::Execute() {
  platform::SetThreadPriority(platform::CurrentThreadId(), 1);
  lastReceive_ = owner_.Now();
  while (!stop_) {
    try {
      if (owner_.GetDispatcherMode() == 3) {  // a MASTER has no MASTER
        kick_.Wait(kIdleMs);
        kick_.Reset();
        continue;
      }
      kolt::SelectMainProject();
      if (const std::shared_ptr<Link> link = CurrentLink()) {
        Serve(link);
        continue;
      }
      // With no link, it reports the loss, clears ready_ and restarts every timer, so a new link
      // does not start with an overdue ping or silence drop.
      owner_.ClientLost();
      ready_ = false;
      const int64_t now = owner_.Now();
      lastSend_ = now;
      lastReceive_ = now;
      lastCut_ = now;
      kick_.Wait(kIdleMs);
      kick_.Reset();
    } catch (const std::exception& e) {
      vante::Log(std::string("TClientThread.Execute: ") + e.what(), 4);
      owner_.ErrorHandler();
    }
  }
  // On stop the link is dropped and any waiting sender released.
  Disconnect();
}

void TClientThread::Serve(const std::shared_ptr<Link>& link) {
  // A kick ends the wait early and is cleared, so the next pass rereads the mode and the link.
  const platform::WaitResult w = link->conn.WaitReadable(kPollMs, &kick_);
  if (w == platform::WaitResult::Woken) {
    kick_.Reset();
    return;
  }
  const int64_t before = lastReceive_;
  const bool alive =
      w != platform::WaitResult::Failed && (w != platform::WaitResult::Ready || ReadFrames(*link));
  const int64_t now = owner_.Now();
  // Stamps the pass when no frame came in; a received frame stamps it inside ReadFrames instead.
  if (lastReceive_ == before) passStamp_ = now;
  if (!alive) {
    DropLink(link);
    return;
  }
  // With silenceLimit_ 5000, a last frame at 1000 ms and now at 6001 ms, 5001 > 5000, so the link
  // is dropped.
  if (now - lastReceive_ > silenceLimit_) {
    DropLink(link);
    vante::Log("Истек тайм-аут ожидания пинга от MASTER-сервера. Клиент разорвал соединение.", 4);
  }
}

// Reads until the socket has nothing more (-1); a closed or broken socket or a bad header returns
// false, and Serve then drops the link.
bool TClientThread::ReadFrames(Link& link) {
  try {
    for (;;) {
      size_t room = 0;
      uint8_t* space = link.reader.Space(room);
      const long n = link.conn.Receive(space, room);
      if (n == -1) return true;
      if (n <= 0) return false;
      link.reader.Commit(size_t(n));
      for (;;) {
        const FrameReader::Status st = link.reader.Next();
        if (st == FrameReader::Status::NeedMore) break;
        if (st == FrameReader::Status::BadFormat) {
          vante::Log("Неверный формат команды.", 4);
          return false;
        }
        if (st == FrameReader::Status::BadCommand) {
          vante::LogFmt(4, "Неверный код команды (%d).", int(link.reader.Header().Command));
          return false;
        }
        const TFrameHeader& h = link.reader.Header();
        // The client adopts the sender's cycle date-time from every frame.
        SetCycleDateTime(h.DateTime);
        // Readiness unlocks SendRegularPackage for the rest of this link.
        if (h.Command == kReadiness) ready_ = true;
        const int64_t now = owner_.Now();
        lastReceive_ = now;
        passStamp_ = now;
        // The handler runs before the waiter is released, so a waiting sender wakes after the
        // frame has been handled.
        if (owner_.OnClientCommand) owner_.OnClientCommand(owner_, h, link.reader.Payload());
        {
          std::lock_guard<std::mutex> r(replyLock_);
          // Only a matching code while someone waits counts as the answer; any other frame leaves
          // the wait going.
          if (waiting_ && awaited_ == h.Command) {
            answered_ = true;
            replied_.notify_all();
          }
        }
      }
    }
  } catch (const std::exception& e) {
    vante::Log(std::string("TClientThread.ReadCommand: ") + e.what(), 4);
    return false;
  }
}

// ---- TTCPExchange

TTCPExchange::TTCPExchange(ExchangeOptions options)
    : options_(std::move(options)), peerLog_(options_.Clock), client_(new TClientThread(*this)) {
  // The client thread runs from construction on and idles until a mode asks for a link.
  client_->Start();
}

TTCPExchange::~TTCPExchange() {
  client_->Stop();  // not under the exchange lock: the client thread may be waiting for it
  // Mode 0 closes whichever of the listener and the client link the current mode uses; Deactivate
  // below then covers any peers left.
  SetDispatcherMode(0);
  std::lock_guard<std::recursive_mutex> g(lock_);
  Deactivate();
}

void TTCPExchange::SetHost(const std::string& host) {
  std::lock_guard<std::mutex> g(hostLock_);
  host_ = host;
}

std::string TTCPExchange::Host() const {
  std::lock_guard<std::mutex> g(hostLock_);
  return host_;
}

void TTCPExchange::SetPort(int port) { port_ = port; }

// Switches mode under the exchange lock and sets kolt::ProgramKind for the new mode. If connecting
// or listening fails, or an exception is thrown, ProgramKind is restored and mode_ keeps its old
// value. Mode 1 may only follow mode 0 with no open listener; mode 2 closes the listener before
// connecting; mode 3 clears the SLAVE and the client link before listening.
void TTCPExchange::SetDispatcherMode(uint8_t mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const uint8_t prev = mode_;
  if (mode == prev) return;
  const uint8_t kindBefore = kolt::ProgramKind.load();
  try {
    switch (mode) {
      case 0:
        // Leaving mode 1 keeps the current ProgramKind.
        if (prev != 1) kolt::ProgramKind = 0;
        try {
          if (prev == 3)
            Deactivate();
          else
            client_->Disconnect();
        } catch (...) {}
        mode_ = 0;
        break;
      case 1:
        ZUL_ASSERT(prev == 0 && !listener_.IsOpen());
        kolt::ProgramKind = 4;
        if (!ConnectClient()) {
          kolt::ProgramKind = kindBefore;
          return;
        }
        mode_ = 1;
        break;
      case 2:
        kolt::ProgramKind = 3;
        Deactivate();
        if (!ConnectClient()) {
          kolt::ProgramKind = kindBefore;
          return;
        }
        mode_ = 2;
        break;
      case 3:
        kolt::ProgramKind = 2;
        SetSlavePeer(nullptr);
        try {
          client_->Disconnect();
        } catch (...) {}
        if (!Activate()) {
          kolt::ProgramKind = kindBefore;
          return;
        }
        mode_ = 3;
        break;
      default: ZUL_ASSERT_MSG(false, ("Mode = " + std::to_string(mode)).c_str());
    }
  } catch (const std::exception& e) {
    kolt::ProgramKind = kindBefore;
    vante::Log(std::string("TTCPExchange.SetDispatcherMode: ") + e.what(), 4);
  }
  client_->kick_.Signal();  // the client thread looks at the new mode
}

// Resolves the host, taking the first address of a name, and connects to it. A bad port or a
// failed connect leaves the client disconnected and returns false.
bool TTCPExchange::ConnectClient() {
  ZUL_ASSERT(!client_->Connected());
  const std::string host = Host();
  uint32_t addr = 0;
  if (!platform::ParseIPv4(host, addr)) {
    const std::vector<uint32_t> all = platform::ResolveHostIPv4(host);
    if (all.empty()) return false;
    addr = all.front();
  }
  const int port = port_;
  if (port < 1 || port > 65535 || !client_->Connect(addr, uint16_t(port))) {
    client_->Disconnect();
    return false;
  }
  return true;
}

bool TTCPExchange::Activate() {
  const int port = port_;
  // A port outside 1-65535 is reported as EINVAL; a listen failure with no error code is reported
  // as EIO.
  if (port < 1 || port > 65535) {
    listenError_ = EINVAL;
    return false;
  }
  // The caller says why in its own words (ListenError): a taken port comes back on every retry.
  if (!listener_.Listen(options_.BindAddress, uint16_t(port), int(kMaxPeers))) {
    listenError_ = listener_.LastError() != 0 ? listener_.LastError() : EIO;
    return false;
  }
  listenError_ = 0;
  // Reset before the thread starts, so a Signal left by an earlier Deactivate does not end the new
  // loop at once.
  acceptWake_.Reset();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Stops accepting first, so no peer is added during the swap. Every peer is then stopped outside
// peersLock_, since a peer's PeerEnded takes that lock.
void TTCPExchange::Deactivate() {
  if (acceptThread_.joinable()) {
    acceptWake_.Signal();
    acceptThread_.join();
  }
  listener_.Close();
  std::vector<std::shared_ptr<TServerThread>> peers;
  {
    std::lock_guard<std::mutex> g(peersLock_);
    peers.swap(peers_);
    slave_.reset();
  }
  for (const auto& p : peers) p->Stop();
}

// Each wakeup also reaps ended peers and flushes the throttled peer log, so both happen at least
// every kAcceptPollMs. All pending connections are accepted in one pass.
void TTCPExchange::AcceptLoop() {
  platform::RunAtNormalPriority();
  for (;;) {
    const platform::WaitResult w = listener_.WaitAcceptable(kAcceptPollMs, &acceptWake_);
    if (w == platform::WaitResult::Woken) break;
    ReapPeers();
    peerLog_.Flush();
    if (w != platform::WaitResult::Ready) continue;
    platform::TcpConnection conn;
    while (listener_.Accept(conn)) Admit(std::move(conn));
  }
}

// Refuses addresses the admission rules reject, then counts live peers in total and from this
// address under peersLock_. The per-address cap is checked first: with a cap of 2 and two live
// links from one address, a third is closed with the per-address reason.
void TTCPExchange::Admit(platform::TcpConnection conn) {
  const uint32_t addr = conn.PeerAddress();
  const std::string ip = platform::FormatIPv4(addr);
  if (!options_.Admission.Admits(addr)) {
    conn.Close();
    peerLog_.Note(ip, "refused", RefusedPeerLine("Обмен TCP", addr), 3);
    return;
  }
  const bool partner = options_.Admission.IsPartner(addr);
  std::shared_ptr<TServerThread> peer;
  std::string why;
  {
    std::lock_guard<std::mutex> g(peersLock_);
    size_t alive = 0, fromAddr = 0;
    for (const auto& p : peers_) {
      if (p->Finished()) continue;  // ended, not reaped yet
      ++alive;
      fromAddr += p->PeerAddress() == addr;
    }
    // The last place is the partner's: a SLAVE can always connect, whoever holds the others.
    const size_t places = partner ? kMaxPeers : kMaxPeers - 1;
    // A cap below 1 counts as 1.
    if (fromAddr >= size_t(std::max(options_.MaxConnectionsPerAddress, 1)))
      why = "уже " + std::to_string(fromAddr) + " соединений с этого адреса (значение профиля " +
            kConnectionsPerAddressValue + ")";
    else if (alive >= places)
      why = "уже " + std::to_string(alive) + " соединений";
    if (why.empty()) {
      peer = std::make_shared<TServerThread>(*this, std::move(conn));
      peers_.push_back(peer);
    }
  }
  if (!peer) {
    conn.Close();
    peerLog_.Note(ip, "full", "Обмен TCP: соединение с узлом " + ip + " закрыто: " + why + ".", 3);
    return;
  }
  // Started outside the lock, after it is listed, so PeerEnded and ReapPeers can find it.
  peer->Start();
}

// Stops ended peers outside peersLock_; their threads have already left Execute, so Stop only
// joins them.
void TTCPExchange::ReapPeers() {
  std::vector<std::shared_ptr<TServerThread>> ended;
  {
    std::lock_guard<std::mutex> g(peersLock_);
    for (auto it = peers_.begin(); it != peers_.end();) {
      if ((*it)->Finished()) {
        ended.push_back(*it);
        it = peers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : ended) p->Stop();
}

// Runs on the peer's own thread as it ends.
void TTCPExchange::PeerEnded(TServerThread& peer) {
  try {
    if (OnPeerDisconnect) OnPeerDisconnect(peer);
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPExchange.PeerDisconnect: ") + e.what(), 4);
  }
  std::lock_guard<std::mutex> g(peersLock_);
  // Frees the SLAVE slot if this peer held it.
  if (slave_.get() == &peer) slave_.reset();
}

bool TTCPExchange::SendToPeer(TServerThread* peer, int32_t code, const void* payload, int32_t size) {
  return peer != nullptr && peer->SendCommand(code, payload, size);
}

// Sends one frame to every ready, connected peer whose kind bit is set in kinds; 0b0110 reaches
// kinds 1 and 2. It returns the number of successful sends, or 0 without building a frame when no
// peer matches.
int TTCPExchange::Broadcast(int32_t code, const void* payload, int32_t size, uint32_t kinds) {
  ZUL_ASSERT(payload != nullptr && size > 0);
  std::vector<std::shared_ptr<TServerThread>> targets;
  {
    std::lock_guard<std::mutex> g(peersLock_);
    for (const auto& p : peers_) {
      const uint8_t kind = p->PeerKind();
      // Kinds above 7 are kept out of the mask test.
      if (p->Ready() && p->Connected() && kind <= 7 && (kinds >> kind & 1u)) targets.push_back(p);
    }
  }
  if (targets.empty()) return 0;
  CheckFrame(code, payload, size, "CommandID = %d, Size = %d");
  // One frame for every peer: a large update is copied once, not once per receiver.
  std::lock_guard<std::mutex> g(broadcastLock_);
  // broadcastLock_ keeps concurrent broadcasts from overwriting the shared frame while it is being
  // sent.
  const size_t whole = BuildFrame(broadcastFrame_, code, payload, size);
  int sent = 0;
  for (const auto& p : targets)
    if (p->SendFrame(broadcastFrame_.data(), whole)) ++sent;
  return sent;
}

// A copy, so callers iterate without holding peersLock_.
std::vector<std::shared_ptr<TServerThread>> TTCPExchange::Peers() const {
  std::lock_guard<std::mutex> g(peersLock_);
  return peers_;
}

void TTCPExchange::SetSlavePeer(std::shared_ptr<TServerThread> peer) {
  std::lock_guard<std::mutex> g(peersLock_);
  slave_ = std::move(peer);
}

std::shared_ptr<TServerThread> TTCPExchange::SlavePeer() const {
  std::lock_guard<std::mutex> g(peersLock_);
  return slave_;
}

// Returns to mode 0, wakes any waiting sender and clears the client's flags before
// OnClientDisconnect runs.
void TTCPExchange::ClientDisconnectHandler() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  try {
    SetDispatcherMode(0);
    client_->ReleaseWaiter();
    client_->ready_ = false;
    client_->waiting_ = false;
    if (OnClientDisconnect) OnClientDisconnect();
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPExchange.ClientDisconnectHandler: ") + e.what(), 4);
  }
}

void TTCPExchange::ClientLost() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Acts only when the link is gone in a client mode, so a drop after a switch to mode 0 or 3 is
  // ignored.
  if (!client_->Connected() && (mode_ == 1 || mode_ == 2)) ClientDisconnectHandler();
}

void TTCPExchange::ErrorHandler() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  try {
    if (client_->Connected()) client_->Disconnect();
    // Only the client's modes: a stray client error must not close a MASTER's listener.
    if (mode_ == 1 || mode_ == 2) ClientDisconnectHandler();
  } catch (const std::exception& e) {
    vante::Log(std::string("TTCPExchange.ErrorHandler: ") + e.what(), 4);
  }
}

}  // namespace kest
