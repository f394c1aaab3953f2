// TRawSilo: one basin of the raw-slurry basin complex. It turns the level meter's emptiness reading into
// a filtered emptiness and a volume, estimates in- and outflow, raises leak and overflow alarms, watches
// its valves and homogeniser, and for vertical and horizontal basins runs the phases that fill it and
// sink doses into a horizontal basin, each valve movement preceded by the pre-start signal. It carries
// its chemistry in the order of the blend record (without the use-mode byte) and the accounting of each
// dose. The complex (TBasinLink) starts the phases, sets the use modes and keeps the histories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "blocks/plant/slurry/basin_geometry.h"
#include "blocks/plant/slurry/basin_link.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

class TUlu;
class TPls;
class TBasInfos;

constexpr uint16_t kRawSiloBase = 17, kRawSiloSub = 4;

enum BasinType : uint8_t {
  btUndefined = 0,
  btVertical = 1,
  btHorizontal = 2,
  btAgitator = 3,
  btCalculated = 4
};
enum BasinUseMode : uint8_t { umNotUsed = 0, umInUse = 1, umFull = 2, umCorrBas = 3 };

// The chemistry run: the blend record's singles from Volume to MaxX.
enum ChemIndex : int {
  chVolume = 0,
  chMinVolume,
  chAvailableVolume,
  chReserv,
  chDensity,
  chHumidity,
  chWetMass,
  chDryMass,
  chCa,
  chSi,
  chAl,
  chMg,
  chK,
  chS,
  chFe,
  chKh,
  chP,
  chN,
  chMinCriterion,
  chMinX,
  chMaxX,
  kChemCount
};

// The command value of use-mode menu item n: a negative command whose low byte is the item.
constexpr int32_t UseModeCommand(int item) { return int32_t(0x80000000u | (uint32_t(item) & 0xFFu)); }

class TRawSilo : public kolt::TFBCmd {
public:
  TRawSilo(uint8_t agr, uint16_t pos);
  ~TRawSilo() override;

  float Chem[kChemCount] = {};
  uint16_t Sim = 0;
  float D = 0, Hbas = 0, Vcon = 0, LLB = 0, Lhmg = 0, Ltube = 0;
  uint8_t WrongGBOpening = 0;
  float VO = 0, DLest = 0, DLLB = 0;
  uint16_t DLcntHB = 0;
  float CloseLag = 0, DVSink = 0;
  uint8_t Repair = 0, IsLA = 0, IsLS = 0, BasType = 0, ProbesFixed = 0;
  float VDoseReal = 0, DVcur = 0;
  int32_t DLcnt = 0;
  float LCalc = 0, LCur = 0;
  uint32_t StatStr = 0;   // string handle
  uint8_t ReadyBits = 0;  // field "Ready": bits 0-3 (TFB::Ready is the started flag)
  float Vnet = 0, Vmax = 0, VDose = 0, VStop = 0;
  uint8_t Step = 0;
  float PPP = 0, Hman = 0;
  uint8_t ALeak = 0, AVHH = 0, AVCHH = 0, ALSLA = 0, BasState = 0, HmState = 0;
  float LeakCtrlTime = 720, LPrecTimeAgo = 0, KnownLeak = 0.1f, StopVol = 0;
  uint8_t PassingMode = 0, AVCHCPLX = 0, CanAcceptSludge = 0;
  float StableMeasureZone = 0, TowerDiam = 0;
  uint32_t EngName = 0;
  float DCon = 0;
  uint16_t HMGCloseDelay = 600;
  float CLF = 0, TCLF = 0, DL_OK = 0, OutVBVolume = 0;
  uint8_t FillingDone = 0;
  float SunkGBVolume = 0;
  uint8_t GbSinkDone = 0, AdvSinkState = 0;
  uint32_t DateStart = 0, DateEnd = 0;
  uint16_t DestSilo = 0;
  uint8_t DosingDone = 0;
  uint32_t DateGBStartSink = 0, DateGBEndSink = 0;

  // Set by the complex.
  TBasinLink* Complex = nullptr;
  uint16_t RowBit = 0;
  uint8_t UseMode = 0;
  uint8_t SinkMode = 0;
  uint8_t NextForFilling = 0;
  std::unique_ptr<TBasInfos> History;
  float DoseStartVolume = 0;  // the volume at the start of the current dose period
  bool StatusChanged = false;

  // Operations the complex calls.
  float VolumeAt(float l) const;
  float EmptinessAt(float v) const;
  void ComputeModuli();
  void FixReadiness();
  void SetDoseInput(float value);
  uint8_t BasStateOf() const { return BasState; }
  void CloseShiftPeriod() { CloseShift(false); }
  void CloseShiftPeriodAtStart() { CloseShift(true); }
  void OpenShiftPeriod();
  bool HasAdvance() const;
  std::string AdvanceList() const;
  std::string StatText() const;
  void RebuildStatStr();
  void SetMenuMask();
  bool Sinking() const { return sinking_; }
  kolt::TTickTimer FilterTimer() const { return filterTimer_; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 7; }
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void GetMemberKind(uint8_t& kind, void*& p) override;
  void CommandNames(int variant, std::string& text) override;
  const kolt::TMsgInfo* GetMsgInfo(int msg) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitFieldState(int i) override;

  // References as resolved.
  const float* HI = nullptr;
  TPls* PPS = nullptr;
  const uint8_t* SSL = nullptr;
  TUlu* VLVIn = nullptr;
  TUlu* VLVOut = nullptr;
  TUlu* Hmg = nullptr;
  const uint8_t* SinkStatus = nullptr;

private:
  TBasinGeometry Shape() const;
  bool Open(const TUlu* v) const;
  bool Closed(const TUlu* v) const;
  bool Moving(const TUlu* v) const;
  bool ClosedSteady(const TUlu* v) const;
  void Drive(TUlu* v, bool on);
  // Starts the pre-start signal (when there is one); PpsDone answers whether it is over.
  void SignalPps();
  bool PpsDone() const;
  void HmgOn(bool on);
  void ReadyAction(int bits, bool set);
  void UseModeCommand(int item);
  void RunCommand(int c);
  void ToggleIsLA();
  void VerticalPhases();
  void HorizontalPhases();
  void Filter();
  void FullCheck();
  void EverySecond();
  void CloseShift(bool atStart);
  void SetText(uint32_t& cell, const std::string& text);

  float hc_ = 0;
  float raw_ = 0, lastJump_ = 0, lastSignificant_ = 0, prevStepVolume_ = 0;
  int outOfBand_ = 0;
  float sinkRate_ = 0, nominalRate_ = 0, estimate_ = 0;
  bool filterRestart_ = false;
  float inflow_ = 0, outflow_ = 0;
  float fillStartVolume_ = 0, filledVolume_ = 0, sinkStartVolume_ = 0;
  bool sinking_ = false, prevSinking_ = false;
  bool menuRefresh_ = false, hmgHeld_ = false, hmgRunning_ = false, hmgWish_ = false;
  bool openedByOperator_ = false;
  uint8_t prevRepair_ = 0, prevIsLA_ = 0, prevBasState_ = 0, prevPassing_ = 0, prevWrongGB_ = 0,
          prevAVHH_ = 0;
  uint8_t prevALSLA_ = 0;
  float prevLLB_ = 0;
  bool prevPumpFlag_ = false;
  bool startupDone_ = false;
  kolt::TTickTimer startTimer_ = 0, filterTimer_ = 0, leakTimer_ = 0, fullTimer_ = 0, hmgTimer_ = 0;
  kolt::TMsgInfo msg_;
};

extern const char* const kBasinStepTexts[25];

}  // namespace blocks
