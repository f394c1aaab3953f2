// The monitor tests' fixture: the control harness's project with a pump block that has a field of each
// kind a monitor treats differently, a temporary monitor-log folder (the project file's folder), a post
// hook that keeps what monitors post, and windows that exist only as handles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/monitor/monitor_window.h"
#include "blocks/monitor/monitors.h"
#include "kolt/block/fb.h"

namespace blocks_test {

// Fields: 1 Run (Boolean, status), 2 Fault (Boolean, alarm), 3 Flow (single), 4 Label (string),
// 5 Count (word), 6 Total (integer), 7 Bad (integer whose text cannot be formed).
class TPumpFB : public kolt::TFB {
public:
  static constexpr uint16_t kBase = kolt::catMiddleLevel, kSub = 993;
  TPumpFB(uint8_t agr, uint16_t pos);
  ~TPumpFB() override;
  uint8_t Run = 0, Fault = 0;
  float Flow = 0;
  uint32_t Label = 0;
  uint16_t Count = 0;
  int32_t Total = 0, Bad = 0;
  void SetLabel(const std::string& utf8);
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  std::string FieldValueText(int i, const void* value) override;
};

void RegisterMonitorTestTypes();

class MonitorTest : public ::testing::Test {
protected:
  MonitorTest();
  ~MonitorTest() override;

  // A monitor of the type watching the pump's fields, in order.
  template <class T>
  T* AddMonitor(uint16_t sub, const char* name, const std::vector<int>& fields) {
    auto* m = h.Add<T>(sub, name, kolt::catMonitor);
    m->SetRefCount(int(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) m->Ref(int(i + 1)) = ControlHarness::FieldRef(pump, fields[i]);
    return m;
  }
  // Starts the project and runs the monitors' first pass (the controller's first scan serves none).
  void Begin() {
    h.Start();
    h.Scan();
  }
  void SetLogName(blocks::TFBMon* m, const std::string& utf8);
  std::string ReadLog(const std::string& name) const;  // the file's bytes; "" when missing
  // Runs what was posted, in order; the deliveries land in `delivered`.
  void RunPosted();
  // Compares with tests/data/blocks/monitor/<name>, or rewrites it with KEST_REGEN_GOLDEN=1.
  void ExpectGolden(const std::string& name, const std::string& actual);

  struct Registered {
    Registered() { RegisterMonitorTestTypes(); }
  } registered_;
  std::filesystem::path dir;
  ControlHarness h;
  TPumpFB* pump = nullptr;
  std::vector<std::function<void()>> posted;
  std::vector<blocks::MonitorPost> delivered;
};

}  // namespace blocks_test
