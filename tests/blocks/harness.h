// The test harness of the control blocks: one project with one controller and one aggregate, blocks
// made through their registered create procedures, a bank block that stands for the plant's signals,
// hand-driven ticks, plant hooks that play the mechanism between scans, and a recorder of field
// changes. Every control-block test suite builds on it.
//
//   ControlHarness h;                       // controller 1 on the middle level, server
//   auto* m = h.Add<blocks::TMotor>(blocks::kMotorSub, "M1");
//   h.Wire(m, 1, TBankFB::Bool(1));         // DO0 -> bank B1
//   h.Start();                              // prepare, resolve, initialise, the controller's first scan
//   h.plant.push_back([&] { ... });         // runs before each scan
//   h.Scan(100);                            // 100 ticks, one scan each
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace blocks_test {

// The wire between blocks and plant: 16 Booleans, then two fields of each other value type. A test-only
// type registered under a triple no real type uses.
class TBankFB : public kolt::TFB {
public:
  static constexpr uint16_t kBase = kolt::catMiddleLevel, kSub = 990;
  static constexpr int kBools = 16;
  TBankFB(uint8_t agr, uint16_t pos);

  uint8_t B[kBools] = {};  // fields 1-16
  uint8_t Bytes[2] = {};   // 17-18
  uint16_t Words[2] = {};  // 19-20
  int16_t Smalls[2] = {};  // 21-22
  int32_t Ints[2] = {};    // 23-24
  float Reals[2] = {};     // 25-26

  static constexpr int Bool(int n) { return n; }  // field of Boolean n (1-16)
  static constexpr int Byte(int n) { return 16 + n; }
  static constexpr int Word(int n) { return 18 + n; }
  static constexpr int Small(int n) { return 20 + n; }
  static constexpr int Int(int n) { return 22 + n; }
  static constexpr int Real(int n) { return 24 + n; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

// A second wire for analogue loops: 16 singles, then four words, four smallints and four integers. A
// test-only type like the bank, added by the tests that need it (ControlHarness::AddAnalogBank).
class TAnalogBankFB : public kolt::TFB {
public:
  static constexpr uint16_t kBase = kolt::catMiddleLevel, kSub = 991;
  TAnalogBankFB(uint8_t agr, uint16_t pos);

  float Reals[16] = {};    // fields 1-16
  uint16_t Words[4] = {};  // 17-20
  int16_t Smalls[4] = {};  // 21-24
  int32_t Ints[4] = {};    // 25-28

  static constexpr int Real(int n) { return n; }
  static constexpr int Word(int n) { return 16 + n; }
  static constexpr int Small(int n) { return 20 + n; }
  static constexpr int Int(int n) { return 24 + n; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

// Kernel types, the control, port and data families and the banks, once per test binary.
void RegisterHarnessTypes();
// The calculator library's types and routines, once per test binary (a second registration asserts).
void RegisterCalcTypesOnce();

// Sets the kernel switches for a test and restores them afterwards.
class SwitchScope {
public:
  SwitchScope(uint8_t programKind, bool simulation = false, bool allOnSU = false, uint8_t accessLevel = 4);
  ~SwitchScope();
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;
  void Simulation(bool on);

private:
  uint8_t pk_, sim_, level_;
  bool allOnSU_;
};

// Notes the tick at which chosen values change. Ticks are counted from ControlHarness::Start.
class Recorder {
public:
  struct Event {
    uint32_t tick;
    int64_t value;
  };
  void Watch(const std::string& name, std::function<int64_t()> read);
  // A field of a block, read by its data type.
  void WatchField(const std::string& name, kolt::TFB* fb, int field);
  void Sample(uint32_t tick);
  const std::vector<Event>& Changes(const std::string& name) const;
  // The tick at which the value became `value` for the nth time; -1 when it never did.
  int64_t When(const std::string& name, int64_t value, int nth = 1) const;
  // The first tick at or after `from` at which the value became `value`; -1 when it did not.
  int64_t WhenFrom(const std::string& name, int64_t value, uint32_t from) const;

private:
  struct Channel {
    std::string name;
    std::function<int64_t()> read;
    bool seen = false;
    int64_t last = 0;
    std::vector<Event> events;
  };
  std::vector<Channel> channels_;
  const Channel& Find(const std::string& name) const;
};

class ControlHarness {
public:
  static constexpr uint32_t kNearWrap = 0x80000000u - 1000;  // 1,000 ticks below the wrap
  static constexpr uint64_t kSeed = 20260314;                // the random source's seed of every run

  // Controller 1 ("K1") with aggregate 1 ("A1"); the bank is block 1 ("Bank"). On the middle level
  // the controller carries flag bit 0; otherwise it is a lower-level controller (AllOnSU left clear).
  // The kernel's random source is reseeded with kSeed.
  explicit ControlHarness(uint32_t startTick = 100000, bool middleLevel = true);
  ~ControlHarness();
  ControlHarness(const ControlHarness&) = delete;
  ControlHarness& operator=(const ControlHarness&) = delete;

  // A block of a registered type at the next position.
  template <class T>
  T* Add(uint16_t subType, const char* name, uint16_t baseType = kolt::catLowerLevel) {
    return static_cast<T*>(AddBlock(baseType, subType, name));
  }
  kolt::TFB* AddBlock(uint16_t baseType, uint16_t subType, const char* name);
  // A packed reference to a field of the bank, as the designer writes it.
  uint32_t BankRef(int field) const;
  void Wire(kolt::TFB* fb, int ref, int bankField) { fb->Ref(ref) = BankRef(bankField); }
  // The analogue bank, made at the next position on first use.
  TAnalogBankFB* AddAnalogBank();
  uint32_t AnalogRef(int field);
  void WireAnalog(kolt::TFB* fb, int ref, int field) { fb->Ref(ref) = AnalogRef(field); }
  // A packed reference to a field of any block of the aggregate.
  static uint32_t FieldRef(const kolt::TFB* fb, int field) {
    return kolt::PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(field));
  }
  float& Real(int n) { return AddAnalogBank()->Reals[n - 1]; }
  uint8_t& Bit(int n) { return bank->B[n - 1]; }

  // Prepares the run (references resolved, started flags cleared), initialises the controller and
  // runs its first scan, in which it becomes master and serves no aggregate yet.
  void Start();
  // n times: one tick on, the plant hooks, one scan of the project, a recorder sample.
  void Scan(int n = 1);
  void ScanSameTick();
  // Scans until cond holds (checked after each scan), at most limit scans; answers whether it held.
  bool ScanUntil(const std::function<bool()>& cond, int limit);
  // Ticks since Start.
  uint32_t Now() const { return now_; }
  // The raw tick count of the kernel's source.
  static uint32_t RawTicks();

  kolt::TProject prj;
  kolt::TDevice* dev = nullptr;
  kolt::TAgr* agr = nullptr;
  TBankFB* bank = nullptr;
  TAnalogBankFB* analog = nullptr;
  std::vector<std::function<void()>> plant;
  Recorder rec;
  std::vector<std::string> errors;  // shown errors: exceptions of blocks reported by the scan

private:
  void OneScan();
  std::unique_ptr<kolt::ProjectScope> scope_;
  uint32_t now_ = 0;
};

}  // namespace blocks_test
