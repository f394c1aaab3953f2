// TUlu: the abstract base of the ULU family, the blocks that control one two-position mechanism of
// the plant (motor, gate valve, regulating valve...). On top of the discrete output driver it keeps the
// operating mode and the rules between modes, the operator's preferred mode, two interlocks, the local
// key and readiness signals, the internal failure input, switching under a control time with its
// alarms, and the eight operator commands. Each member type's Serve calls RunModes first and
// PublishState last. Never registered as a type of its own.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/dofb.h"

namespace blocks {

// Modes (field 12).
struct UluMode {
  enum : uint8_t { NotReady = 0, Loc = 1, Start = 2, Alarm = 3, FMan = 4, IL = 5, Man = 6, Auto = 7 };
};
// Mode restrictions (field 16).
struct UluBaseMode {
  enum : uint8_t { OnlyAuto = 0, OnlyMan = 1, PriorAuto = 2, PriorMan = 3, OnlyLoc = 4, LocIL = 5 };
};
// Preferred modes (field 17).
struct UluSaveMode {
  enum : uint8_t { Unknown = 0, PrAu_Man = 1, PrAu_Auto = 2, PrMan_Man = 3, PrMan_Auto = 4 };
};
// Operator commands (field 1).
struct UluCmd {
  enum : int32_t {
    Auto = 1,
    Manual = 2,
    Start = 3,
    Stop = 4,
    ToRepair = 5,
    FromRepair = 6,
    FromLocal = 7,
    ClearAlarms = 8
  };
};

extern const char* const kUluModeTexts[8];
extern const char* const kUluModeIds[8];
extern const char* const kUluBaseModeTexts[6];
extern const char* const kUluBaseModeIds[6];
extern const char* const kUluSaveModeTexts[5];
extern const char* const kUluSaveModeIds[5];
extern const char* const kUluStateTexts[6];
extern const char* const kUluStateIds[6];

// Trust modes of references 1-16.
constexpr uint8_t kTrustInput = 0, kTrustNone = 1, kTrustOff = 2, kTrustOn = 3;

class TUlu : public TDoFB {
public:
  TUlu(uint8_t agr, uint16_t pos);

  uint8_t SSF = 0;                            // 8: last stable state
  uint8_t GS = 0;                             // 9: a switching is in progress
  uint8_t Mode = UluMode::NotReady;           // 12
  uint8_t State = 0;                          // 19
  uint8_t Alm = 0;                            // 13
  uint8_t AlarmNo = 0;                        // 14: 1 = internal failure, the rest per type
  int32_t CTm = 800;                          // 7: control time of a switching, ticks
  uint8_t ILP = 0;                            // 15: state demanded under both interlocks
  uint8_t BaseMode = UluBaseMode::PriorAuto;  // 16
  uint8_t SaveMode = UluSaveMode::Unknown;    // 17: kept with the settings
  uint8_t EnaForce = 0;                       // 18
  uint8_t Feedback0 = 0, Feedback1 = 0;       // named by each member type
  uint8_t Dir = 0;                            // 10: current directive (target state)
  kolt::TTickTimer Tmr = 0;                   // 11: time of the last switching
  int32_t TravelPos = 0;                      // travel model, 0..CTm
  kolt::TTickTimer TravelTimer = 0;
  const uint8_t* IL0 = nullptr;  // interlocks, raw
  const uint8_t* IL1 = nullptr;
  const uint8_t* LS = nullptr;  // local key: never nil after InitRefsPtr
  const uint8_t* RS = nullptr;  // readiness: never nil after InitRefsPtr
  const uint8_t* S0 = nullptr;  // sensors: nil when unset or simulated
  const uint8_t* S1 = nullptr;
  const uint8_t* AL_IN = nullptr;  // internal failure: never nil after InitRefsPtr

  // --- TFB operations ---
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override;
  int RefCount() override { return 9; }
  void Initialize() override;
  void CheckSettings(std::string& text) override;
  uint8_t FieldStatus(int i) override;
  void CommandNames(int variant, std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  // A write of Sim while the simulation set is applied changes only its "wanted" bit: the applied
  // flag and the saved trust modes are the block's own.
  void SetFieldValue(int i, const void* value) override;

  // --- the family's operations ---
  virtual void AlarmText(std::string& text);
  virtual void LeaveStart() = 0;
  virtual void ApplySimulation();
  virtual void SetStable(uint8_t state, uint8_t switching);
  virtual void ResetSwitching();
  virtual void StartSwitching(uint8_t target, bool force);
  virtual void OnStartMode();
  virtual void SetMode(uint8_t m);
  virtual void ClearAlarms();
  virtual void SetAlarm(uint8_t n);
  virtual bool DirDiffers(uint8_t target);

  void RunModes();
  void PublishState();
  void PreferredMode();
  void UpdateTravel();
  void ApplySimulationModes(uint32_t modes);
  // The block executes on this controller now: the controller runs on the middle level, or the block
  // is not one of the lower level only.
  bool ExecutesHere();

  static constexpr uint32_t kSimTrustSet = 0x16E0;

protected:
  static constexpr int kUluFieldCount = 19;
  // The travel model's speed factor for a move towards state 1 or 0.
  virtual int64_t TravelSpeed(bool towardsOne);
  // The interlocks' references: IL0 here, IL1 the next.
  int ilRef_ = 8;
  // The local key's and the readiness's references, whose trust modes the local and repair commands
  // switch.
  int lsRef_ = 3, rsRef_ = 4;
  // DO0/DO1 become optional when the mechanism can never be driven.
  bool NeverDriven() const;

private:
  // One pass of the decision list; answers nothing, the caller compares mode, directive and command.
  void ModesPass(int32_t& cmd, bool ilActive, uint8_t target, uint8_t passMode);
  uint8_t ModeOfSave() const;
};

}  // namespace blocks
