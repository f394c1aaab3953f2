// The OPC tests' common ground: a hand clock for milliseconds beside the harness's hand ticks, a
// simulated server registered for host ".", and a project with a parameters block naming it. Every
// step moves both clocks by one tick (10 ms), lets the server's thread deliver what is due, then scans.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/opc/opc_sim.h"
#include "blocks/opc/qvfbopc.h"
#include "blocks/opc/qvfbopcparam.h"
#include "blocks/opc/qvopcpom.h"

namespace opc_test {

constexpr const char* kSimProgId = "Sim.OPC.1";
// Items of every type the fields use, all good at start.
extern const char* const kPlantSpace;

// The milliseconds vante::GetTimeStamp answers while a HandClock lives.
class HandClock {
public:
  HandClock();
  ~HandClock();
  HandClock(const HandClock&) = delete;
  HandClock& operator=(const HandClock&) = delete;
  static void Advance(int64_t ms);
  static int64_t Now();

private:
  static std::atomic<int64_t> ms_;
};

// Log lines caught while alive.
class LogCatcher {
public:
  LogCatcher();
  ~LogCatcher();
  LogCatcher(const LogCatcher&) = delete;
  LogCatcher& operator=(const LogCatcher&) = delete;
  int Count(const std::string& part) const;
  std::vector<std::string> Lines() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

void RegisterOpcTypesOnce();

struct FieldSpec {
  const char* name;
  uint8_t type;
  uint8_t access;
  const char* tag;
};

// Access kinds the tags use.
constexpr uint8_t kStatusSU = 15, kDirectiveSU = 8, kSetpointSU = 11, kRWSetpoint = 21;

class OpcProject {
public:
  explicit OpcProject(const std::string& space = kPlantSpace, const std::string& progId = kSimProgId);
  ~OpcProject();

  HandClock clock;
  blocks_test::ControlHarness h;
  std::shared_ptr<blocks::opc::SimServer> sim;
  blocks::TFBOPCParam* param = nullptr;

  // A transfer block referencing the parameters block, with data fields 6 and up.
  blocks::TFBOPC* Add(uint16_t sub, const char* name, const std::vector<FieldSpec>& fields);
  void Start() { h.Start(); }
  // n times: 10 ms and one tick on, the server's thread caught up, one scan.
  void Scan(int n = 1);
  // A data field's value cell.
  static uint32_t& Cell(blocks::TFBOPC* fb, int i) { return fb->Values[i - 1]; }
  static float Real(blocks::TFBOPC* fb, int i);
  static std::string Text(blocks::TFBOPC* fb, int i);  // UTF-8
  void SetReal(blocks::TFBOPC* fb, int i, float v);
};

// The transfer layer without blocks: one group, fields in plain memory, hand time.
class OpcLayer {
public:
  explicit OpcLayer(const std::string& space = kPlantSpace);
  ~OpcLayer();

  HandClock clock;
  blocks_test::ControlHarness h;  // for the hand ticks and the error display
  std::shared_ptr<blocks::opc::SimServer> sim;
  blocks::opc::TOPCPomClient* client = nullptr;

  blocks::opc::TOPCPomGroup* Group(const std::string& name, uint8_t kind, int32_t rateMs = 20);
  // n times: 10 ms and one tick on, the server's thread caught up (unless a test holds a lock the
  // server's callbacks wait for), the scan hook.
  void Step(int n = 1, bool flush = true);
};

}  // namespace opc_test
