// The data cache of a client of a MASTER: it connects, checks or takes the MASTER's project, takes a
// snapshot, applies every value frame into its blocks and tags, and sends the user's writes to the
// MASTER. A workstation drives its own connect sequence with a keeper thread; the server's cache (its
// descendant) uses only the receiving and writing side, as SLAVE.
//
// Replication commands: 1 project (a client's kind byte / the MASTER's project file image), 3 ping,
// 4 changed values (MASTER to ready SLAVE and kind-2 workstations), 5 readiness (a client's kind
// byte / the answer), 6 snapshot (request / image), 7 values to write (a client's / the MASTER's echo
// to every ready peer). Value images are packed value buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "kest/cache/fb_data_cache.h"
#include "kest/exchange/command_channel.h"
#include "kest/exchange/tcp_exchange.h"
#include "platform/wakeevent.h"

namespace kest {

constexpr int32_t kCmdProject = 1, kCmdPing = 3, kCmdUpdate = 4, kCmdReady = 5, kCmdCut = 6, kCmdWrite = 7;

// How long a client waits for its requests, in milliseconds.
constexpr int kProjectWaitMs = 30000, kReadyWaitMs = 3000, kWriteWaitMs = 3000;
// The initial snapshot: 5000 ms and 5000 ms more for every full 1000 tags.
constexpr int CutWaitMs(int tagCount) { return 5000 + 5000 * (tagCount / 1000); }

struct ClientCacheOptions {
  MsClock Clock = MonotonicMs;
  // The frame exchange's options, port and host; by default those of the published server settings
  // (the base port and the partner's address).
  std::optional<ExchangeOptions> Exchange;
  int Port = -1;
  std::string Host;
  // Where a workstation asks for its MASTER over the command channel: the broadcast address, or one
  // MASTER's address on networks that carry no broadcasts.
  uint32_t DiscoveryAddress = kBroadcastAddress;
};

class TClientDataCache : public TFbDataCache {
public:
  explicit TClientDataCache(ClientCacheOptions options = {});
  ~TClientDataCache() override;

  // The peer kind this client presents (commands 1 and 5): 2 or 3 for a workstation (3 by default),
  // 1 for the server.
  uint8_t OwnKind() const { return ownKind_.load(); }
  void SetOwnKind(uint8_t kind);
  TTCPExchange& Exchange() { return *exchange_; }
  bool ProjectAccepted() const { return accepted_.load(); }
  void SetProjectAccepted(bool accepted) { accepted_ = accepted; }
  // This program is a SLAVE with a live link to its MASTER.
  bool MasterConnected() const { return masterConnected_.load(); }

  // The workstation's connect sequence: asks for a MASTER on the command channel, connects, takes
  // the project when it has none, builds the tags, takes the snapshot (kind 2), announces itself.
  bool Initialize() override;
  // Leaves the MASTER and empties the cache and the main project.
  void Finalize() override;
  // Start and stop the keeper thread that connects, keeps the link and reconnects.
  void Start() override;
  void Stop() override;

  // A frame from the MASTER (the exchange's client thread). False for a value frame that could not
  // be applied (no project, no tags, or a bad record).
  bool ClientCommand(int32_t command, const uint8_t* payload, int32_t size);
  // A value image into the blocks and tags, under the cache lock and the project lock; as a SLAVE,
  // fields that the MASTER does not drive keep their own values. Every record is checked; the first
  // bad one ends the application (earlier ones stay applied) with one level-4 line.
  bool ApplyImage(const void* image, size_t size, bool asSlave);
  bool ApplyReceived() override;
  // Called for every record applied to a tag, with its index, under the cache and project locks
  // (a workstation's view refreshes from it). Set before connecting.
  std::function<void(int tagIndex)> OnApplied;

  // Queues a value for the tag (read from the address by the tag's type; a string address holds a
  // string handle) and, with send, sends the buffer as command 7 and waits for the echo. A read-only
  // tag is refused: false and a level-3 line.
  bool WriteData(int tagIndex, const void* value, bool send) override;
  // Queues reference number 1-255 (the 4-byte packed reference at the address) of the block.
  bool WriteRef(int number, const void* ref, bool send, uint16_t globalId) override;
  // False for an empty buffer; else sends it as the command, waits for the answer of that command up
  // to 3000 ms and answers whether it came.
  bool SendBuffer(int command) override;

  bool RequestProject();
  bool LoadCut(bool wait) override;
  bool SendReady();
  // A project image from the MASTER into the empty main project.
  virtual bool LoadProject(const void* image, size_t size);
  // Whether the image is the project this program runs (the project-accepted flag takes the verdict).
  bool CompareReceivedProject(const void* image, size_t size);
  void ClearCache() override;

  // The two hooks of kolt's KernelHooks while connected.
  bool WriteBack(bool save, kolt::TFB* block, kolt::TFB* work, kolt::TFB* ref);
  void RemoteCommand(kolt::TFB* block, const void* command);

protected:
  void InstallHooks();
  void RemoveHooks();
  // Asserts, before a wait for the MASTER, that the caller holds neither the cache nor the project lock.
  void CheckMayWait() const;
  bool ApplyRecords(bool asSlave);
  bool ApplyRef(const TValueRecord& r);
  // Ends a frame's application at a bad record.
  bool BadRecord(const std::string& why);
  // The connection handler of the workstation: the link to the MASTER was lost.
  void LinkLost();

  TFieldsDataBuff received_;  // under the cache lock
  std::atomic<bool> masterConnected_{false};
  ClientCacheOptions options_;

private:
  void KeeperLoop();
  // Waits the milliseconds of the cache's clock, or until the keeper's event is set.
  void KeeperWait(int ms);

  std::unique_ptr<TTCPExchange> exchange_;
  std::unique_ptr<TCmdBase> cmd_;  // a workstation's own command channel
  std::atomic<uint8_t> ownKind_{kPeerPollingWorkstation};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> linked_{false};  // the keeper's view: connected and initialized
  std::thread keeper_;
  platform::WakeEvent keeperWake_;
};

}  // namespace kest
