/*
 * Implements three port blocks: the TCP client, a client variant that first sets up a controller's
 * serial line over a control connection, and a TCP server. The client's Open checks the settings
 * on the scan thread, then hands a shared Attempt to a ConnectThread. That thread resolves the
 * addresses, lets PrepareConnect run any dialogue and choose the data port, and connects.
 * ContinueConnecting later takes over the connection or logs why it failed. The server's Open
 * parses the bind address and the TCPServerPeers list, listens, and starts an AcceptThread that
 * adds admitted peers under lock_. Read takes data from the first peer that has some, and Write
 * sends each block to every peer.
 */
#include "blocks/ports/qvfbtcp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "kolt/block/fbstring.h"
#include "kolt/project/qvproject.h"
#include "platform/clock.h"
#include "platform/hostlookup.h"
#include "vante/log.h"
#include "vante/winsys.h"

namespace blocks {

using namespace kolt;

namespace {

// Connect threads read this value, so it is kept atomic; it starts at 10000.
std::atomic<uint16_t> gVcomControlPort{10000};

// Splits on spaces and tabs and drops empty words, so " a  b" gives "a" and "b".
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// A dotted IPv4 text is used as it is; otherwise the first address returned by the name lookup is
// used.
bool ResolveOne(const std::string& text, uint32_t& addr) {
  if (platform::ParseIPv4(text, addr)) return true;
  const std::vector<uint32_t> all = platform::ResolveHostIPv4(text);
  if (all.empty()) return false;
  addr = all.front();
  return true;
}

// The clock is monotonic, so neither line deadlines nor the refusal log interval move when the
// wall clock is changed.
int64_t NowMs() { return platform::MonotonicNs() / 1000000; }

// The state byte is also written by the port's threads.
void SetState(uint8_t& cell, uint8_t v) { std::atomic_ref<uint8_t>(cell).store(v); }
uint8_t State(uint8_t& cell) { return std::atomic_ref<uint8_t>(cell).load(); }

// Reads one reply line within kVcomLineMs; false with the reason.
bool ReadReplyLine(platform::TcpConnection& c, TVcomLineReader& reader, const platform::WakeEvent& wake,
                   std::string& why) {
  reader.Reset();
  const int64_t end = NowMs() + kVcomLineMs;
  uint8_t buf[64];
  for (;;) {
    // The deadline covers the whole line rather than each wait, so a peer that sends bytes slowly
    // cannot stretch the read past kVcomLineMs.
    const int64_t left = end - NowMs();
    if (left <= 0) return why = "нет конца строки ответа за " + std::to_string(kVcomLineMs) + " мс", false;
    const platform::WaitResult w = c.WaitReadable(int(left), &wake);
    if (w == platform::WaitResult::Woken) return why = "отменено", false;
    // Any other wait result goes round again, and the deadline check ends the loop.
    if (w != platform::WaitResult::Ready) continue;
    // One byte at a time past the line would be lost otherwise; replies are short.
    const long n = c.Receive(buf, 1);
    // -1 is taken as no data yet; 0 or any other negative value ends the dialogue.
    if (n == -1) continue;
    if (n <= 0) return why = "управляющее соединение закрыто", false;
    size_t used = 0;
    const TVcomLineReader::Result r = reader.Feed(buf, size_t(n), used);
    if (r == TVcomLineReader::Done) return true;
    if (r == TVcomLineReader::TooLong)
      return why = "строка ответа длиннее " + std::to_string(kVcomLineMax) + " байт", false;
  }
}

}  // namespace

uint16_t VcomControlPort() { return gVcomControlPort.load(); }
void SetVcomControlPort(uint16_t port) { gVcomControlPort = port; }

// ---- TVcomLineReader

void TVcomLineReader::Reset() {
  // A CR that ended the last line may have its LF still coming: that LF is skipped.
  skipLF_ = done_ && lastCR_;
  line_.clear();
  done_ = false;
  lastCR_ = false;
}

TVcomLineReader::Result TVcomLineReader::Feed(const uint8_t* data, size_t len, size_t& used) {
  used = 0;
  // Once a line is done, further bytes are left unconsumed until Reset.
  if (done_) return Done;
  while (used < len) {
    const uint8_t b = data[used++];
    // Example: the last line ended "OK\r", and the next chunk begins with "\n". Reset has set
    // skipLF_, so that LF is dropped and does not end the new line empty.
    if (skipLF_) {
      skipLF_ = false;
      if (b == '\n') continue;
    }
    if (b == '\r' || b == '\n') {
      done_ = true;
      lastCR_ = b == '\r';
      // When the LF arrives in the same chunk as the CR, it is consumed at once and lastCR_ is
      // cleared, so the next Reset skips nothing.
      if (lastCR_ && used < len && data[used] == '\n') {
        ++used;
        lastCR_ = false;
      }
      return Done;
    }
    // A line of exactly kVcomLineMax bytes followed by its terminator is accepted; one more data
    // byte gives TooLong.
    if (line_.size() >= kVcomLineMax) return TooLong;
    line_.push_back(char(b));
  }
  return NeedMore;
}

std::string VcomSpeedCommand(uint16_t port, int32_t speed) {
  char buf[32];
  // Example: port 3 at speed 9600 gives "0639600\r". A port above 9 would print more than one
  // digit, which is why CheckConnectSettings refuses such ports.
  std::snprintf(buf, sizeof buf, "06%1.1d%d\r", int(port), int(speed));
  return buf;
}

std::string VcomFormatCommand(uint16_t port, std::string_view format) {
  char buf[16];
  // Example: port 3 gives "073", followed by the format text and a CR.
  std::snprintf(buf, sizeof buf, "07%1.1d", int(port));
  return std::string(buf) + std::string(format) + "\r";
}

// ---- TFBTCPPort

struct TFBTCPPort::Attempt {
  // The thread works only from this copy and never reads the block's settings, which the scan may
  // change.
  std::string hostText;  // IPAddr as the scan thread saw it
  uint16_t port = 0;
  platform::WakeEvent wake;
  // The thread stores this value once, at its end, and the scan only polls it.
  std::atomic<int> result{0};  // 0 running, psConnected or psFailed
  platform::TcpConnection conn;
  std::string why;
};

class TFBTCPPort::ConnectThread : public vante::TThread {
public:
  ConnectThread(TFBTCPPort* port, std::shared_ptr<Attempt> a) : port_(port), a_(std::move(a)) {}
  // The destructor waits for Execute to return, so resetting thread_ blocks until the attempt
  // ends.
  ~ConnectThread() override { WaitFinished(-1); }

protected:
  void Execute() override {
    Attempt& a = *a_;
    std::string why;
    bool ok = false;
    try {
      SelectMainProject();
      // Any exception becomes a failed attempt with its message as the reason.
      ok = Run(a, why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    a.why = why;
    a.result.store(ok ? psConnected : psFailed);
  }

private:
  bool Run(Attempt& a, std::string& why) {
    const std::vector<std::string> w = Words(a.hostText);
    // A second word, if present, is the local address to bind to.
    uint32_t host = 0, bind = 0;
    if (w.empty() || !ResolveOne(w[0], host)) return why = "адрес \"" + a.hostText + "\" не найден", false;
    if (w.size() > 1 && !ResolveOne(w[1], bind)) return why = "свой адрес \"" + w[1] + "\" не найден", false;
    uint16_t port = a.port;
    // PrepareConnect may change the port; the base version leaves COMPort unchanged.
    if (!port_->PrepareConnect(host, bind, port, why, a.wake)) return false;
    if (a.conn.Connect(host, port, kTcpConnectMs, bind, &a.wake)) return true;
    why = platform::FormatIPv4(host) + ":" + std::to_string(port) + ": ошибка соединения " +
          std::to_string(a.conn.LastError());
    return false;
  }
  TFBTCPPort* port_;
  std::shared_ptr<Attempt> a_;
};

TFBTCPPort::TFBTCPPort(uint8_t agr, uint16_t pos) : TFBIPPort(agr, pos) { SubType = kTCPPortSub; }

// Closing here stops and joins any connect thread before attempt_ and conn_ are destroyed.
TFBTCPPort::~TFBTCPPort() { TFBTCPPort::Close(); }

void TFBTCPPort::Fail(const std::string& text, uint8_t state) {
  conn_.Close();
  Connected = state;
  log_.Report(IPAddrText() + ": " + text);
}

void TFBTCPPort::Open() {
  // Nothing happens while an attempt is running, or when the settings are unchanged since they
  // were last applied.
  if (thread_ || !SettingsChanged()) return;
  // The comparison must come before ApplySettings overwrites the applied values; the failure log
  // is cleared only when the address or port has changed.
  if (IPAddrText() != std::string(StrView(AppliedIPAddr)) || COMPort != AppliedPort) log_.Clear();
  ApplySettings();
  Close();
  Connected = psConnecting;
  // When the check fails, no thread is started and the port is left failed.
  if (const std::string why = CheckConnectSettings(); !why.empty()) return Fail(why, psFailed);
  attempt_ = std::make_shared<Attempt>();
  attempt_->hostText = IPAddrText();
  attempt_->port = COMPort;
  thread_ = std::make_unique<ConnectThread>(this, attempt_);
  thread_->Start();
}

void TFBTCPPort::ContinueConnecting() {
  // A result of 0 means the thread is still running, and the scan never waits for it.
  if (!attempt_ || attempt_->result.load() == 0) return;
  thread_.reset();  // joins: the thread has ended or is about to
  // attempt_ is emptied so that a later Close has no finished attempt to signal.
  std::shared_ptr<Attempt> a = std::move(attempt_);
  if (a->result.load() == psConnected) {
    conn_ = std::move(a->conn);
    Connected = psConnected;
    log_.Clear();
  } else {
    Fail(a->why, psFailed);
  }
}

bool TFBTCPPort::PrepareConnect(uint32_t, uint32_t, uint16_t&, std::string&, const platform::WakeEvent&) {
  return true;
}

void TFBTCPPort::Close() {
  if (thread_) {
    // The signal wakes the thread's waits in resolving or connecting, so the join that follows
    // does not sit out kTcpConnectMs.
    attempt_->wake.Signal();
    thread_.reset();
  }
  attempt_.reset();
  conn_.Close();
  Connected = psClosed;
}

uint16_t TFBTCPPort::Read(void* buf, uint16_t cap) {
  if (!conn_.IsOpen()) {
    // A lost connection reports closed only if the port was connected; any other state is left as
    // it is.
    if (Connected == psConnected) Connected = psClosed;
    return 0;
  }
  if (cap == 0) return 0;
  const long n = conn_.Receive(buf, cap);
  if (n > 0) return uint16_t(n);
  if (n == -1) return 0;
  Fail(n == 0 ? "партнёр закрыл соединение" : "ошибка чтения " + std::to_string(conn_.LastError()), psClosed);
  return 0;
}

uint16_t TFBTCPPort::Write(const void* buf, uint16_t len) {
  if (!conn_.IsOpen()) {
    if (Connected == psConnected) Connected = psClosed;
    return 0;
  }
  if (len == 0) return 0;
  const long n = conn_.SendSome(buf, len);
  // SendSome may take fewer than len bytes, and the count returned tells the caller how many went.
  if (n >= 0) return uint16_t(n);
  Fail("ошибка записи " + std::to_string(conn_.LastError()), psClosed);
  return 0;
}

// ---- TTCP7188Port

TTCP7188Port::TTCP7188Port(uint8_t agr, uint16_t pos) : TFBTCPPort(agr, pos) {
  SubType = kVcomPortSub;
  Flags |= fbOnlySU;
}

TTCP7188Port::~TTCP7188Port() { TFBTCPPort::Close(); }

std::string TTCP7188Port::CheckConnectSettings() {
  // Example: COMPort 12 is refused. Valid settings are copied into members that the connect thread
  // reads.
  if (COMPort > 9) return "номер порта " + std::to_string(COMPort) + " не помещается в одну цифру";
  line_ = COMPort;
  speed_ = Speed;
  format_ = FormatText();
  return {};
}

bool TTCP7188Port::PrepareConnect(uint32_t host, uint32_t bind, uint16_t& port, std::string& why,
                                  const platform::WakeEvent& wake) {
  const uint16_t control = VcomControlPort();
  platform::TcpConnection c;
  if (!c.Connect(host, control, kTcpConnectMs, bind, &wake))
    return why = "управляющий порт " + std::to_string(control) + ": ошибка соединения " +
                 std::to_string(c.LastError()),
           false;
  TVcomLineReader reader;
  const std::string cmds[2] = {VcomSpeedCommand(line_, speed_), VcomFormatCommand(line_, format_)};
  for (const std::string& cmd : cmds) {
    if (!c.SendAll(cmd.data(), cmd.size(), kVcomLineMs))
      return why = "команда не передана, ошибка " + std::to_string(c.LastError()), false;
    if (!ReadReplyLine(c, reader, wake, why)) return false;
    // A line such as "OK" or one that merely starts with OK is accepted; a line shorter than two
    // bytes fails.
    if (reader.Line().compare(0, 2, "OK") != 0)
      return why = "ответ \"" + reader.Line() + "\" на команду " + cmd.substr(0, 2), false;
  }
  c.Close();
  port = uint16_t(control + line_);
  return true;
}

// ---- TTCPServerPort

class TTCPServerPort::AcceptThread : public vante::TThread {
public:
  explicit AcceptThread(TTCPServerPort* port) : port_(port) {}
  ~AcceptThread() override { WaitFinished(-1); }

protected:
  void Execute() override {
    SelectMainProject();
    for (;;) {
      // The wait has no timeout, so only wake_ or a failed listener ends the thread.
      const platform::WaitResult w = port_->listener_.WaitAcceptable(-1, &port_->wake_);
      if (w == platform::WaitResult::Woken || w == platform::WaitResult::Failed) return;
      if (w == platform::WaitResult::Ready) port_->AcceptOne();
    }
  }

private:
  TTCPServerPort* port_;
};

TTCPServerPort::TTCPServerPort(uint8_t agr, uint16_t pos) : TFBIPPort(agr, pos) {
  SubType = kTCPServerPortSub;
}

TTCPServerPort::~TTCPServerPort() { TTCPServerPort::Close(); }

bool TTCPServerPort::Admitted(uint32_t addr) const {
  return admit_.empty() || std::find(admit_.begin(), admit_.end(), addr) != admit_.end();
}

void TTCPServerPort::ReportRefused(uint32_t addr, const char* why) {
  // Under lock_. One line per address a minute: a peer that keeps knocking does not fill the log.
  const int64_t now = NowMs();
  // The search is linear; the list keeps at most 256 addresses and drops the oldest entry to make
  // room.
  for (auto& [a, t] : refused_) {
    if (a != addr) continue;
    if (now - t < 60000) return;
    t = now;
    vante::Log("TCP сервер " + std::to_string(COMPort) + ": " + platform::FormatIPv4(addr) + " " + why, 3);
    return;
  }
  if (refused_.size() >= 256) refused_.erase(refused_.begin());
  refused_.emplace_back(addr, now);
  vante::Log("TCP сервер " + std::to_string(COMPort) + ": " + platform::FormatIPv4(addr) + " " + why, 3);
}

void TTCPServerPort::AcceptOne() {
  auto peer = std::make_unique<Peer>();
  if (!listener_.Accept(peer->conn)) return;
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t from = peer->conn.PeerAddress();
  if (!Admitted(from)) return ReportRefused(from, "не допущен (TCPServerPeers)");
  if (peers_.size() >= size_t(kTcpServerMaxPeers)) return ReportRefused(from, "отклонён: уже 64 партнёра");
  peers_.push_back(std::move(peer));
  // Every admitted peer sets the state to connected again.
  SetState(Connected, psConnected);
}

void TTCPServerPort::ContinueConnecting() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!peers_.empty() && State(Connected) == psConnecting) SetState(Connected, psConnected);
}

size_t TTCPServerPort::PeerCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return peers_.size();
}

// The caller holds lock_. An empty reason means the peer closed normally, which is not logged. The
// state drops to connecting even when other peers remain; ContinueConnecting restores it.
void TTCPServerPort::DropPeer(size_t i, const std::string& why) {
  if (!why.empty())
    vante::Log("TCP сервер " + std::to_string(COMPort) + ": " +
                   platform::FormatIPv4(peers_[i]->conn.PeerAddress()) + " " + why,
               3);
  // Erasing keeps the peers in order, so index i now names the next peer, and callers do not
  // advance i.
  peers_.erase(peers_.begin() + long(i));
  SetState(Connected, psConnecting);
}

void TTCPServerPort::Open() {
  if (thread_ || !SettingsChanged()) return;
  if (IPAddrText() != std::string(StrView(AppliedIPAddr)) || COMPort != AppliedPort) log_.Clear();
  ApplySettings();
  Close();
  SetState(Connected, psConnecting);
  const std::string prefix = "TCP сервер " + std::to_string(COMPort) + ": ";
  const std::vector<std::string> w = Words(IPAddrText());
  uint32_t bind = 0;
  // Only an IPv4 literal is accepted here, with no name lookup; empty text binds to address 0.
  if (!w.empty() && !platform::ParseIPv4(w[0], bind)) {
    SetState(Connected, psFailed);
    return log_.Report(prefix + "адрес \"" + w[0] + "\" не разобран");
  }
  const std::string peersText = PortsMachineSetting("TCPServerPeers", "");
  std::vector<uint32_t> admit;
  // Each word must be an IPv4 literal, and one bad word fails the whole Open.
  for (const std::string& p : Words(peersText)) {
    uint32_t a = 0;
    if (!platform::ParseIPv4(p, a)) {
      SetState(Connected, psFailed);
      return log_.Report(prefix + "TCPServerPeers \"" + peersText + "\": адрес \"" + p + "\" не разобран");
    }
    admit.push_back(a);
  }
  if (!listener_.Listen(bind, COMPort)) {
    SetState(Connected, psFailed);
    return log_.Report(prefix + "Ошибка Bind " + std::to_string(listener_.LastError()));
  }
  if (admit.empty())
    vante::Log(prefix + "TCPServerPeers \"" + peersText + "\" пуст: допускается любой партнёр", 3);
  log_.Clear();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Admitted reads this list on the accept thread under the same lock.
    admit_ = std::move(admit);
  }
  // Clearing the signal left by the last Close keeps the new accept thread from ending at once.
  wake_.Reset();
  thread_ = std::make_unique<AcceptThread>(this);
  thread_->Start();
}

void TTCPServerPort::Close() {
  if (thread_) {
    wake_.Signal();
    thread_.reset();
    wake_.Reset();
  }
  listener_.Close();
  {
    std::lock_guard<std::mutex> hold(lock_);
    peers_.clear();
  }
  SetState(Connected, psClosed);
}

uint16_t TTCPServerPort::Read(void* buf, uint16_t cap) {
  std::lock_guard<std::mutex> hold(lock_);
  if (peers_.empty()) {
    if (State(Connected) == psConnected) SetState(Connected, psConnecting);
    return 0;
  }
  if (cap == 0) return 0;
  // One Read returns bytes from one peer only. Peers earlier in the list are served first, so the
  // first peer holding data always wins.
  for (size_t i = 0; i < peers_.size();) {
    const long n = peers_[i]->conn.Receive(buf, cap);
    if (n > 0) return uint16_t(n);
    if (n == -1) {
      ++i;
      continue;
    }
    // A peer that closed or failed is dropped, and i is not advanced.
    DropPeer(i, n == 0 ? "" : "ошибка чтения " + std::to_string(peers_[i]->conn.LastError()));
  }
  return 0;
}

uint16_t TTCPServerPort::Write(const void* buf, uint16_t len) {
  std::lock_guard<std::mutex> hold(lock_);
  if (peers_.empty()) {
    if (State(Connected) == psConnected) SetState(Connected, psConnecting);
    return 0;
  }
  if (len == 0) return 0;
  bool took = false;
  for (size_t i = 0; i < peers_.size();) {
    const long n = peers_[i]->conn.SendSome(buf, len);
    // Only a send that takes the whole block counts as success.
    if (n == long(len)) {
      took = true;
      ++i;
      continue;
    }
    // A peer that cannot take the whole block would see a hole in its stream: it goes.
    DropPeer(i, n < 0 ? "ошибка записи " + std::to_string(peers_[i]->conn.LastError())
                      : "не принял блок: отключён");
  }
  // Returns len when at least one peer took the whole block, otherwise 0.
  return took ? len : 0;
}

}  // namespace blocks
