// The server's data cache: the MASTER side of replication (the update pass every 100 ms, the answers
// to its peers' requests, their writes applied and echoed) and the SLAVE's connect sequence over the
// client side it inherits.
//
// A MASTER compares its sent-up tags with their fields on each pass and sends the changes as one
// command 4 to its ready SLAVE and kind-2 workstations. A peer's write (command 7) is applied only
// from a ready connection, record by record, each checked against the tag list and the tag's write
// right (a reference against the project: its target and what the block's slot reads there); what
// was applied goes back as one command 7 to every ready peer, the writer included. A single server
// (TwoServers off) serves workstations the same way and takes no SLAVE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "kest/cache/client_data_cache.h"
#include "kest/exchange/throttled_log.h"

namespace kest {

class TTCPServerDataCache : public TClientDataCache {
public:
  // Publishes itself as the server's data cache and installs the reference-change hook.
  explicit TTCPServerDataCache(ClientCacheOptions options = {});
  ~TTCPServerDataCache() override;

  // Both initializations build the tag list first when it is not built yet.
  // 0 -> 3: serves the peers and starts the update thread. False (logged, finalized) on failure; a port
  // that cannot be opened is said once a minute, and nothing is started.
  bool InitializeMasterServer();
  // 0 -> 2 in the two-server mode: finds the MASTER, connects, checks its project, runs the take-over
  // callback, takes the snapshot and announces itself. False (finalized) on failure.
  bool InitializeSlaveServer();
  // Stops serving; the project is saved while the mode is still the MASTER's.
  void FinalizeMasterServer();
  void FinalizeSlaveServer();

  // Runs in InitializeSlaveServer after the MASTER's project was accepted and before the snapshot:
  // the archive take-over (share check and archive merge). Empty by default.
  std::function<void()> OnTakeOver;

  // One pass of the server's main loop: clears the watchdog flag and, as SLAVE, keeps the link to the
  // MASTER (a ping, or the regular snapshot request, when one is due).
  void MainLoopPass();
  // One pass of the update thread: compare, send command 4, watchdog. Under the cache lock.
  void UpdatePass();
  uint64_t UpdatePasses() const { return passes_.load(); }
  // Every sent-up tag against its field (a MASTER only), under the project lock.
  void UpdateServerData();
  // Copies the field into its tag; a change (or forced) is stamped and, on a MASTER, queued.
  void UpdateTag(common::TCustomTag& tag, const TTagDesc& d, bool forced);
  // The outgoing buffer as command 4 (ready peers of kinds 1 and 2) or 7 (kinds 1-3); emptied.
  void BroadcastBuffer(int command);
  // The snapshot of every tag, read from the fields; empty when there is nothing.
  std::vector<uint8_t> GetCutBuff();
  void SendProject(TServerThread& peer);
  bool SendDbName();
  // A received project into the empty main project, then stored as the profile's project file,
  // the old file kept as ".bak".
  bool LoadProject(const void* image, size_t size) override;
  void ClearCache() override;
  void Start() override {}
  void Stop() override {}

  // Every frame of a peer (the peer's thread).
  bool RecieveClientCommand(TServerThread& peer, int32_t command, const uint8_t* payload, int32_t size);
  // A peer's write image applied under the cache lock and the project lock; what was applied is
  // queued in the outgoing buffer. Answers how many records were applied, -1 for a malformed image.
  int ApplyWriteImage(const void* image, size_t size);

  bool SlaveConnected() const { return slaveConnected_.load(); }

private:
  bool HandleWrite(TServerThread& peer, const uint8_t* payload, int32_t size);
  // A frame a peer must not send: logged at level 3 (once a minute per address and kind), the
  // connection closed.
  bool RefusePeer(TServerThread& peer, std::string_view kind, const std::string& why);
  bool RefuseSlave(TServerThread& peer);
  // The base port did not open: what to do, once a minute.
  void PortUnavailable();
  void PeerLost(TServerThread& peer);
  void MasterLost();
  void StopUpdateThread();
  void UpdateLoop();
  // "HOST:path" of the profile's system database, or the path as it is when it names a host already.
  static std::string DbNameOfProfile();

  std::atomic<bool> slaveConnected_{false};
  std::atomic<bool> twoServers_{true};  // the profile's TwoServers as this MASTER started
  std::thread updater_;
  std::atomic<bool> stopUpdater_{false};
  platform::WakeEvent updaterWake_;
  std::atomic<int64_t> hangMark_{0};
  std::atomic<uint64_t> passes_{0};
  std::vector<uint8_t> broadcastImage_;  // under the cache lock
  TFieldsDataBuff cut_;                  // the snapshot, under the cache lock
  ThrottledLog portLog_;
};

// The server's data cache while one exists.
TTCPServerDataCache* ServerDataCache();

}  // namespace kest
