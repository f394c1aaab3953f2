// The simulated data server: an address space read from a small text file, served through the
// client interfaces with callbacks on a thread of its own. It stands in for real servers, which this
// platform has none of, in projects and in tests.
//
// File format (UTF-8, one item a line; blank lines and lines starting with "#" or ";" are skipped):
//   organization flat|hierarchical        (optional, first; flat by default)
//   <item ID> <type> <access> <value> <quality> [ramp <period ms> <step> | toggle <period ms>]
//                                                [range <low> <high>]
// type: EMPTY I2 I4 R4 R8 CY DATE BSTR BOOL UI1 UI2; access: R, W or RW; value: a number, true/false, or
// for BSTR a double-quoted text ("" for a quote inside) or one word; quality: 0-255. A ramp adds its step
// every period, a toggle flips the value (0/1, false/true); the range is the span the percent dead band
// is taken of (items without one report every change). In a hierarchical space the dots of an item ID
// separate its branches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blocks/opc/opc_api.h"

namespace blocks::opc {

constexpr size_t kMaxSimItems = 100000;
constexpr size_t kMaxSimText = 16384;  // bytes of a string value or an item ID

struct SimItem {
  std::string ItemID;
  uint16_t Type = VT_EMPTY;
  uint32_t Rights = OPC_READABLE;
  Variant Value;
  uint16_t Quality = OPC_QUALITY_GOOD;
  FileTime Stamp = 0;
  int Rule = 0;  // 0 none, 1 ramp, 2 toggle
  int32_t PeriodMs = 0;
  double Step = 0;
  bool HasRange = false;
  double Low = 0, High = 0;
  int64_t LastRuleMs = 0;
};

struct SimAddressSpace {
  bool Hierarchical = false;
  std::vector<SimItem> Items;
};

// Raises EZul naming the line for text that is not an address space.
SimAddressSpace ParseAddressSpace(const std::string& text);

// An asynchronous operation waiting for the server's thread.
struct SimOp {
  enum Kind { Refresh, Write } kind = Refresh;
  uint32_t group = 0, transaction = 0, cancelId = 0;
  int64_t dueMs = 0;
  std::vector<uint32_t> handles;  // server handles (writes)
  std::vector<Variant> values;
};

class SimServer : public IServer, public std::enable_shared_from_this<SimServer> {
public:
  static std::shared_ptr<SimServer> Create(SimAddressSpace space, std::string vendor = "Имитатор OPC");
  ~SimServer() override;

  // --- IServer ---
  HRESULT GetStatus(ServerStatus& status) override;
  HRESULT AddGroup(const std::string& name, bool active, uint32_t requestedRate, uint32_t clientHandle,
                   int32_t timeBias, float percentDeadband, uint32_t locale, uint32_t& serverHandle,
                   uint32_t& revisedRate, std::shared_ptr<IGroup>& group) override;
  HRESULT RemoveGroup(uint32_t serverHandle, bool force) override;
  std::shared_ptr<IItemProperties> ItemProperties() override;
  std::shared_ptr<IBrowseServerAddressSpace> Browser() override;

  // --- what tests and the owner do ---
  // Sets an item's value and quality as the device would; false for an unknown item.
  bool SetValue(const std::string& itemId, const Variant& value, uint16_t quality = OPC_QUALITY_GOOD);
  // The item's value now (EMPTY for an unknown item).
  Variant Value(const std::string& itemId);
  // Returns after the server's thread has run one whole cycle begun after the call.
  void Flush();
  // Completed writes and data-change callbacks so far.
  uint64_t WritesDone() const { return writesDone_.load(); }
  uint64_t Callbacks() const { return callbacks_.load(); }

  // Switches.
  std::atomic<bool> Lost{false};            // every call fails, no callbacks, status fails
  std::atomic<bool> FailWrites{false};      // writes complete with E_FAIL per item, values kept
  std::atomic<bool> FailWriteCall{false};   // the Write call itself fails
  std::atomic<int32_t> WriteDelayMs{0};     // writes complete this long after the call
  std::atomic<bool> FailMasterOnce{false};  // the next data change carries a failed master error
  std::atomic<bool> UnknownHandles{false};  // data changes also name a client handle no item has
  std::atomic<bool> NoProperties{false};    // the item-properties interface is not offered
  std::atomic<bool> NoBrowser{false};
  void RefuseItem(const std::string& itemId);  // AddItems refuses it
  // Callbacks flat out (stress tests): every cycle reports every active item, whatever the update rate,
  // and cycles follow one another without a pause.
  std::atomic<bool> Flood{false};

  // Internal: the group objects reach the server through these.
  struct Group;
  std::shared_ptr<Group> FindGroup(uint32_t handle);
  std::mutex Mutex;
  SimAddressSpace Space;
  std::set<std::string> Refused;
  int FindItem(const std::string& id) const;  // under Mutex; -1 when none
  void Kick();
  void QueueOp(SimOp op);            // under Mutex
  bool CancelOp(uint32_t cancelId);  // under Mutex
  uint32_t LastCancelId() const { return nextCancel_ - 1; }

private:
  explicit SimServer(SimAddressSpace space, std::string vendor);
  void Run();
  void Cycle();
  void ApplyRules(int64_t nowMs);

  std::string vendor_;
  FileTime started_ = 0;
  std::map<uint32_t, std::shared_ptr<Group>> groups_;
  uint32_t nextGroup_ = 1;
  std::deque<SimOp> ops_;
  uint32_t nextCancel_ = 1;
  std::thread thread_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool kicked_ = false;
  uint64_t cycle_ = 0;
  std::condition_variable cycleCv_;
  std::atomic<uint64_t> writesDone_{0}, callbacks_{0};
};

// Reads "<ProgID>.txt" of a folder and registers each file as a server for host "."; a file that does
// not parse is logged and skipped. A missing folder registers none, with one log line. Answers the
// number registered.
int RegisterSimulatedServers(const std::string& folder);
// The folder the machine setting names (Software\Harnit\QV\OPC, SimulatedServers), default "opcsim"
// in the program's folder.
std::string SimulatedServersFolder();

}  // namespace blocks::opc
