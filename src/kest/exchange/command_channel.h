// The UDP command channel: servers of one project and their workstations find each other before
// they connect over TCP. A SLAVE-to-be asks its partner for a MASTER, a workstation broadcasts the
// same question, a MASTER answers; servers announce themselves, so that two MASTERs of one project
// notice each other and two servers of equal priority settle which one is the priority server.
//
// Datagram, 61 bytes: command (1 request or its reply, 4 announcement), reply wanted (1/0), the
// record's size (int32, 55), the sender's record: base port (int32), host (length byte + 15), kind
// (0 none, 1 client, 2 SLAVE, 3 MASTER), priority (0/1), project (length byte + 32, Windows-1251).
// Unused bytes are written 0. Ports from the base port B: a MASTER listens on B+1, a SLAVE on B+2;
// requests and announcements go to B+1, replies to the request's source address and port.
//
// Senders are checked (forged datagrams could restart a MASTER, move the priority or redirect the
// archive copy): a MASTER takes a client's request from an admitted address, a SLAVE's request and
// any announcement from the partner only; a SLAVE listens to the partner only; an awaited reply must
// come from the address the request went to (a client's broadcast excepted). Without a partner
// (TwoServers off) a MASTER answers workstations only: no SLAVE's request, no announcement counts.
// Lines about datagrams come at most once a minute per address and kind, with a count.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kest/exchange/ms_clock.h"
#include "kest/exchange/peer_admission.h"
#include "kest/exchange/throttled_log.h"
#include "platform/udpsocket.h"
#include "platform/wakeevent.h"

namespace kest {

constexpr size_t kServerRecordSize = 55;
constexpr size_t kDatagramSize = 61;
constexpr uint8_t kCmdRequest = 1, kCmdAnnounce = 4;
// Record kinds.
constexpr uint8_t kCmdKindNone = 0, kCmdKindClient = 1, kCmdKindSlave = 2, kCmdKindMaster = 3;
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;

// "", "клиент", "SLAVE-сервер", "MASTER-сервер".
const char* CmdKindName(uint8_t kind);

// What is wrong with a port that did not open (the socket's errno), as the log says it: "занят другой
// программой (...)", and so on.
std::string PortProblem(int error);

struct TServerRecord {
  int32_t Port = -1;
  std::string Host;  // upper case, 1-15 of A-Z, 0-9, "-", "_"
  uint8_t Kind = kCmdKindNone;
  uint8_t Priority = 0;
  std::string Project;  // Windows-1251, at most 32 bytes
};

struct TDatagram {
  uint8_t Command = 0;
  bool ReplyWanted = false;
  TServerRecord Record;
};

std::array<uint8_t, kDatagramSize> EncodeDatagram(uint8_t command, bool replyWanted,
                                                  const TServerRecord& record);
enum class DatagramCheck { Ok, BadLength, BadSize, BadCommand, BadKind, BadPriority, BadHost, BadProject };
// Exactly 61 bytes, size 55, command 1 or 4, kind 0-3, priority 0/1, a host of 1-15 allowed
// characters, a project of at most 32 bytes.
DatagramCheck DecodeDatagram(const uint8_t* data, size_t length, TDatagram& out);

enum class CmdClass { Master, Slave, Client };

struct CommandOptions {
  MsClock Clock = MonotonicMs;
  // Paces a failed request; the real sleep by default.
  std::function<void(int ms)> Sleep;
  int BasePort = 19020;
  uint32_t BindAddress = 0;  // every socket binds here first; 0: any interface
  PeerAdmission Admission;
  std::string HostName;     // this computer, upper case
  std::string ProjectName;  // the default profile's name, UTF-8
  bool Priority = false;    // IsPriorityServer when the object is made
  bool TwoServers = true;   // a partner server exists
  // Arbitration changed this server's priority: by default IsPriorityServer and the profile.
  std::function<void(bool)> StorePriority;
  uint32_t BroadcastAddress = kBroadcastAddress;
};
// From the published server settings, the default profile and this computer's name; the partner and
// AllowedPeers are resolved now.
CommandOptions CommandOptionsFromSettings();

class TCmdBase {
public:
  virtual ~TCmdBase();
  TCmdBase(const TCmdBase&) = delete;
  TCmdBase& operator=(const TCmdBase&) = delete;

  virtual CmdClass Class() const = 0;
  // Whether a reply to a request is taken; fills or clears the received record and the share path.
  virtual bool AcceptReply(const TServerRecord& record) = 0;
  // Asks for a MASTER and waits at most the time-out; false in the base.
  virtual bool Request(int timeoutMs);
  // One datagram from the listener or a reply; false in the base.
  virtual bool ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t fromPort);

  // Stores the base port; the listening and destination ports follow the class.
  void SetPort(int basePort);
  // Sends one datagram; with a reply wanted, waits at most the time-out for it and hands it to
  // ReceiveCmd. An unreachable broadcast goes to 127.0.0.1 instead. A request that fails waits the
  // time-out before it answers false (it paces the caller's tries); anything else answers at once.
  bool SendCmd(uint8_t command, bool replyWanted, int timeoutMs, uint16_t port, uint32_t host,
               const TServerRecord& record);
  // Servers only (SLAVE, MASTER): the own record to the partner's B+1; never waits.
  bool Announce();
  // Two servers of one project with equal priority: the one whose upper-case name sorts last becomes
  // the priority server, the other loses the flag; a change is stored. Answers the own priority.
  uint8_t ArbitratePriority(const TServerRecord& record);
  void ClearReceived();

  TServerRecord Own() const;
  TServerRecord Received() const;
  bool AnotherMasterSeen() const { return anotherMaster_.load(); }
  void ClearAnotherMasterSeen() { anotherMaster_ = false; }
  // "\\HOST\Kest\" of the MASTER found; empty while none is known.
  std::string MasterSharePath() const;

  bool SetActive(bool active);
  bool IsActive() const { return listening_.load(); }
  int BasePort() const { return base_; }
  uint16_t ListenPort() const { return uint16_t(base_ + listenOffset_); }
  uint16_t DestinationPort() const { return uint16_t(base_ + destOffset_); }

protected:
  TCmdBase(CommandOptions options, uint8_t kind, int listenOffset, int destOffset);
  void HandleRequest(const TServerRecord& r, uint32_t fromAddr, uint16_t fromPort);
  void HandleAnnouncement(const TServerRecord& r, uint32_t fromAddr);
  bool SameProject(const std::string& project) const;
  void SetReceived(const TServerRecord& r, const std::string& sharePath);
  void Refuse(uint32_t addr, bool partnerOnly = false);
  void Drop(uint32_t addr, DatagramCheck why);
  // A partner's datagram while this server has none.
  void NoPartner(uint32_t addr, const char* what);
  void Pause(int ms);
  const char* LogName() const;

  CommandOptions options_;

private:
  void Listen();

  int base_ = 0;
  const int listenOffset_, destOffset_;
  mutable std::mutex lock_;  // the own and received records and the share path
  TServerRecord own_, received_;
  std::string sharePath_;
  std::atomic<bool> anotherMaster_{false};
  ThrottledLog log_;

  platform::UdpSocket listener_;
  platform::WakeEvent wake_;
  std::thread thread_;
  std::atomic<bool> listening_{false};
};

class TCmdMaster : public TCmdBase {
public:
  explicit TCmdMaster(CommandOptions o);
  ~TCmdMaster() override { SetActive(false); }  // the listener calls into this class
  CmdClass Class() const override { return CmdClass::Master; }
  bool AcceptReply(const TServerRecord&) override { return false; }
  bool ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t fromPort) override;
};

class TCmdSlave : public TCmdBase {
public:
  explicit TCmdSlave(CommandOptions o);
  ~TCmdSlave() override { SetActive(false); }  // the listener calls into this class
  CmdClass Class() const override { return CmdClass::Slave; }
  bool AcceptReply(const TServerRecord& record) override;
  bool Request(int timeoutMs) override;
  bool ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t fromPort) override;
};

class TCmdClient : public TCmdBase {
public:
  explicit TCmdClient(CommandOptions o);
  ~TCmdClient() override { SetActive(false); }  // the listener calls into this class
  CmdClass Class() const override { return CmdClass::Client; }
  bool AcceptReply(const TServerRecord& record) override;
  bool Request(int timeoutMs) override;
  bool ReceiveCmd(const TDatagram& d, uint32_t fromAddr, uint16_t fromPort) override;
};

std::unique_ptr<TCmdBase> CreateCmdObject(CmdClass cls, CommandOptions options);

// The process's one command object. Keeps it when it is of the class, else replaces it (the old
// listener ends first); clears the received record and the other-MASTER flag. A MASTER or SLAVE
// starts listening and answers whether it does; a client answers whether it already was one.
bool InitializeCmdServer(CmdClass cls);
std::shared_ptr<TCmdBase> CmdServer();
void FreeCmdServer();
// The share path of the process's command object.
std::string MasterSharePath();

}  // namespace kest
