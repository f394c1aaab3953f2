// The TCP frame exchange between a MASTER server and its peers (the SLAVE server and the
// workstations): a listener with one thread per peer, and a client with its own reading thread toward
// a MASTER. This layer owns the frames, pings and silence limits, the dispatcher modes and what
// happens on errors and disconnects; the commands' meaning is the data cache's.
//
// Modes: 0 off; 1 plain client of a MASTER (workstation); 2 SLAVE client of a MASTER; 3 MASTER
// (listening). The kernel's ProgramKind follows: 4 in mode 1, 3 in mode 2, 2 in mode 3, 0 when mode 0
// is entered from mode 2 or 3.
//
// Limits are measured on the exchange's millisecond clock. Only admitted peers connect (the partner
// and AllowedPeers), at most MaxConnectionsPerAddress from one address, and one of the kMaxPeers
// places is always kept for the partner; a connection that sends no complete frame within its first
// 10 s is closed. Each connection knows whether it is the partner's, and only the partner may present
// itself as a SLAVE. A bad frame closes its connection. What peers cause in the log (refusals, bad
// frames, time-outs) comes at most once a minute per address and kind of line, with a count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kest/exchange/frame.h"
#include "kest/exchange/ms_clock.h"
#include "kest/exchange/peer_admission.h"
#include "kest/exchange/throttled_log.h"
#include "platform/tcpsocket.h"
#include "platform/wakeevent.h"

namespace settings {
struct ServerSettings;
}

namespace kest {

constexpr int kDefaultExchangePort = 17893;
constexpr size_t kMaxPeers = 64;
// How many connections one address may hold: the default profile's value of this name, 8 when it is
// missing; a value that is no number from 1 reads as 8, with a line.
constexpr const char* kConnectionsPerAddressValue = "MaxConnectionsPerAddress";
constexpr int kDefaultConnectionsPerAddress = 8;
int ReadConnectionsPerAddress();

// Peer kinds: 0 plain client, 1 SLAVE server, 2 and 3 workstations.
constexpr uint8_t kPeerClient = 0, kPeerSlave = 1, kPeerWorkstation = 2, kPeerPollingWorkstation = 3;
// Their names as the log texts use them (with "а" appended).
const char* PeerKindName(uint8_t kind);

// Milliseconds.
struct ExchangeTimes {
  int ClientPingPeriod = 3000;    // a workstation client pings when it sent nothing this long
  int ClientPingTimeout = 10000;  // and drops a MASTER that sent nothing this long
  int SlavePingPeriod = 2000;
  int SlavePingTimeout = 5000;
  int SlaveCutPeriod = 60000;         // a SLAVE asks for a full snapshot this often
  int PeerPingTimeout = 10000;        // the server drops a peer silent this long
  int PeerFirstFrameTimeout = 10000;  // and a new peer that sent no complete frame this long
  int PeerConnectTimeout = 180000;    // the long limit, while a peer waits for a long answer
  int SendTimeout = 3000;             // each frame's write
  int ConnectTimeout = 10000;
};

struct ExchangeOptions {
  MsClock Clock = MonotonicMs;
  uint32_t BindAddress = 0;  // every socket binds here first; 0: any interface
  PeerAdmission Admission;
  int MaxConnectionsPerAddress = kDefaultConnectionsPerAddress;
  ExchangeTimes Times;
};
// The admission, bind address and per-address limit of the server's profile settings (the limit read
// from the default profile's MaxConnectionsPerAddress).
ExchangeOptions ExchangeOptionsFromSettings(const settings::ServerSettings& s);

class TTCPExchange;

// One accepted peer, with its own reading thread. Shared-owned: a sender keeps it alive while its
// thread may already have ended.
class TServerThread : public std::enable_shared_from_this<TServerThread> {
public:
  TServerThread(TTCPExchange& owner, platform::TcpConnection conn);
  ~TServerThread();
  TServerThread(const TServerThread&) = delete;
  TServerThread& operator=(const TServerThread&) = delete;

  // One frame, written whole under the connection's send lock so that frames of different threads
  // never interleave. A code above 11, or a payload that disagrees with its size, is an assertion
  // failure. False when the peer is gone; a failed write closes the connection.
  bool SendCommand(int32_t code, const void* payload, int32_t size);
  // A frame built by the caller (header and payload), written whole under the send lock: a broadcast
  // builds its frame once for every peer.
  bool SendFrame(const uint8_t* frame, size_t size);

  uint8_t PeerKind() const { return kind_.load(); }
  // Records the kind a peer presents; kinds above 3 are refused, and a SLAVE (1) only from the
  // partner: anyone else is logged and disconnected. False when refused.
  bool SetPeerKind(uint8_t kind);
  bool Ready() const { return ready_.load(); }
  void SetReady(bool ready) { ready_ = ready; }
  bool IsPartner() const { return partner_; }
  uint32_t PeerAddress() const { return addr_; }
  const std::string& PeerIP() const { return ip_; }
  // On: the long limit (while the peer waits for a long answer); off: the ping limit. Either way the
  // silence is counted from now. A new connection has the first-frame limit until its first frame.
  void SetPingMode(bool longLimit);
  bool Connected() const { return !closing_.load(); }
  void Disconnect();
  // Bytes read from the connection so far.
  uint64_t ReceivedBytes() const { return received_.load(); }

private:
  friend class TTCPExchange;
  void Start();
  void Execute();
  bool ReadFrames();  // false: the connection is done
  void Stop();        // asks the thread to end and waits for it
  bool Finished() const { return finished_.load(); }

  TTCPExchange& owner_;
  platform::TcpConnection conn_;
  platform::WakeEvent wake_;
  FrameReader reader_;
  std::thread thread_;
  std::mutex sendLock_;
  std::vector<uint8_t> sendBuf_;  // only grows
  const uint32_t addr_;
  const std::string ip_;
  const bool partner_;
  std::atomic<uint8_t> kind_{kPeerClient};
  std::atomic<bool> ready_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int64_t> lastFrame_{0};
  std::atomic<int> limit_{0};
  std::atomic<uint64_t> received_{0};
};

// The client side toward a MASTER: its reading thread lives as long as the exchange and idles while
// disconnected or in mode 3.
class TClientThread {
public:
  ~TClientThread();
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;

  // A frame to the MASTER. Without waiting: true once written. With waiting: true when the answer
  // of the same code came within the time-out while the mode stayed on; false at once when the
  // connection drops. One awaited command at a time; a waiting send from the client thread itself
  // (a handler) is refused, since it would wait for its own reader.
  bool SendCommand(int32_t code, const void* payload, int timeoutMs, bool wait, int32_t size);
  // Each pass of the caller: once ready, a snapshot request (code 6) when the client kind asks for
  // them (1 or 3) and its period passed, else a ping (code 3) when nothing was sent for the ping
  // period; answers whether one was sent.
  bool SendRegularPackage();

  bool Connected() const;
  // Set when the MASTER answered the readiness announcement (code 5); cleared on disconnect.
  bool Ready() const { return ready_.load(); }
  void SetReady(bool ready) { ready_ = ready; }
  // The data cache's choice when it connects: the kind this client presents and its periods.
  void SetTiming(uint8_t kind, int pingPeriod, int silenceLimit, int cutPeriod);
  uint8_t Kind() const { return kind_.load(); }
  std::string MasterIP() const;

private:
  friend class TTCPExchange;
  struct Link;  // one connection: socket, reader, send lock and buffer
  explicit TClientThread(TTCPExchange& owner);
  void Start();
  void Stop();
  void Execute();
  void Serve(const std::shared_ptr<Link>& link);
  bool ReadFrames(Link& link);
  bool Write(const std::shared_ptr<Link>& link, int32_t code, const void* payload, int32_t size);
  bool Connect(uint32_t addr, uint16_t port);
  void Disconnect();
  // Drops the link unless another one replaced it meanwhile.
  void DropLink(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> CurrentLink() const;
  void ReleaseWaiter();

  TTCPExchange& owner_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  platform::WakeEvent kick_;  // a new connection, or the end
  mutable std::mutex linkLock_;
  std::shared_ptr<Link> link_;
  std::string masterIP_;

  std::mutex awaitLock_;  // one awaited command at a time
  std::mutex replyLock_;
  std::condition_variable replied_;
  int32_t awaited_ = -1;
  bool answered_ = false;
  uint64_t disconnects_ = 0;
  std::atomic<bool> waiting_{false};

  std::atomic<bool> ready_{false};
  std::atomic<uint8_t> kind_{kPeerPollingWorkstation};
  std::atomic<int> pingPeriod_, silenceLimit_, cutPeriod_;
  std::atomic<int64_t> lastSend_{0}, lastCut_{0}, lastReceive_{0}, passStamp_{0};
};

class TTCPExchange {
public:
  explicit TTCPExchange(ExchangeOptions options = {});
  ~TTCPExchange();
  TTCPExchange(const TTCPExchange&) = delete;
  TTCPExchange& operator=(const TTCPExchange&) = delete;

  // Handlers; set them before the first mode change. A peer's handlers run on its thread, the
  // client's on the client thread; both may send on their own connection. Peer handlers must not
  // change the mode (leaving mode 3 waits for the peer threads).
  std::function<void(TTCPExchange&, TServerThread&, const TFrameHeader&, const uint8_t* payload)>
      OnServerCommand;
  std::function<void(TTCPExchange&, const TFrameHeader&, const uint8_t* payload)> OnClientCommand;
  std::function<void(TServerThread&)> OnPeerDisconnect;
  std::function<void()> OnClientDisconnect;

  void SetHost(const std::string& host);
  void SetPort(int port);
  std::string Host() const;
  int Port() const { return port_.load(); }

  // A failed connection (modes 1 and 2) leaves the mode unchanged without a message; the caller
  // looks at GetDispatcherMode afterwards.
  void SetDispatcherMode(uint8_t mode);
  uint8_t GetDispatcherMode() const { return mode_.load(); }
  // Why the last change to mode 3 failed: the error of opening the port (errno), 0 when it opened.
  int ListenError() const { return listenError_.load(); }

  bool SendToPeer(TServerThread* peer, int32_t code, const void* payload, int32_t size);
  // To every ready peer whose kind is in the set (bit k for kind k); answers how many were sent to.
  int Broadcast(int32_t code, const void* payload, int32_t size, uint32_t kinds);
  std::vector<std::shared_ptr<TServerThread>> Peers() const;
  // The connection of this MASTER's SLAVE, set by the data cache when it announces itself.
  void SetSlavePeer(std::shared_ptr<TServerThread> peer);
  std::shared_ptr<TServerThread> SlavePeer() const;

  TClientThread& Client() { return *client_; }
  const ExchangeOptions& Options() const { return options_; }
  int64_t Now() const { return options_.Clock(); }
  // The lines peers cause, once a minute per address and kind (the data cache's too).
  ThrottledLog& PeerLog() { return peerLog_; }

  void ClientDisconnectHandler();
  void ErrorHandler();
  // The client found its connection gone: in a client mode, the mode ends (ClientDisconnectHandler).
  // Decided under the exchange lock, so that a connection made meanwhile is kept.
  void ClientLost();

private:
  friend class TServerThread;
  friend class TClientThread;
  bool Activate();
  void Deactivate();
  bool ConnectClient();
  void AcceptLoop();
  // Takes the accepted connection as a peer unless a limit says no (then it is closed and logged).
  void Admit(platform::TcpConnection conn);
  void PeerEnded(TServerThread& peer);
  void ReapPeers();

  ExchangeOptions options_;
  ThrottledLog peerLog_;
  std::recursive_mutex lock_;  // the exchange lock: the mode and the disconnect handling
  std::atomic<uint8_t> mode_{0};
  std::atomic<int> port_{kDefaultExchangePort};
  std::atomic<int> listenError_{0};
  mutable std::mutex hostLock_;
  std::string host_ = "127.0.0.1";

  platform::TcpListener listener_;
  platform::WakeEvent acceptWake_;
  std::thread acceptThread_;
  mutable std::mutex peersLock_;
  std::vector<std::shared_ptr<TServerThread>> peers_;
  std::shared_ptr<TServerThread> slave_;
  std::mutex broadcastLock_;
  std::vector<uint8_t> broadcastFrame_;  // under broadcastLock_; only grows

  std::unique_ptr<TClientThread> client_;
};

}  // namespace kest
