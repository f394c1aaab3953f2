// The SFC step (8.1): one step of a sequential function chart. The steps of a sequence lie in one
// aggregate and are driven by the sequence's manager (sfc_manager.h), which activates at most one of
// them at a time. The active step runs its action (a statement calculator) and examines its transition
// conditions (Boolean calculators) in order; the first that fires makes the manager activate the
// condition's target. A step may own a subordinate sequence, which it starts when it becomes active and
// stops when it is left.
//
// Every calculator of the step reads one parameter table the step owns: entry 0 the condition-result
// byte, entries 1.. what the references resolve to (1 the manager, 2 the subordinate manager, then one
// target step per condition, then the names the texts use). Conditions live in block memory, because
// their fields are the step's fields 9 and on, four per condition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calc/front/calc.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TAgr;
}

namespace calc {

class TSFCManager;

constexpr uint16_t kSfcStepSub = 1;  // 8.1
constexpr int kMaxSfcConditions = 61;
constexpr int kSfcOwnFields = 8;

enum SfcConditionKind : uint8_t { ckRollback = 0, ckToStep = 1, ckElse = 2, ckDelayed = 3 };
enum SfcSuspension : uint8_t { goAlways = 0, goNever = 1, goMayForbid = 2, goMayAllow = 3 };

extern const char* const kSfcKindNames[4];  // "Откат", "На шаг", "Иначе", "С задержкой"
extern const char* const kSfcSuspensionNames[4];  // "Всегда", "Никогда", "Можно запретить", "Можно разрешить"

struct TSfcCondition {
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
  TSfcCondition() = default;
  ~TSfcCondition();
  TSfcCondition(const TSfcCondition&) = delete;
  TSfcCondition& operator=(const TSfcCondition&) = delete;

  uint8_t WaitMan = 0;  // true, but the transition waits for the operator
  TCalc Calc;
  uint16_t Step = 0;     // target: a position in the step's aggregate, 0 = none
  uint32_t Timeout = 0;  // ticks: the step's timeout, or the delay of kind ckDelayed
  uint8_t Kind = ckToStep;
  uint8_t GoOn = goNever;
  kolt::TTickTimer Delay = 0;
  uint32_t NameCell = 0;  // the Name field: the target's name (a string handle)
};

class TFBSfc : public kolt::TFBCmd {
public:
  TFBSfc(uint8_t agr, uint16_t pos);
  ~TFBSfc() override;

  TCalc Action;
  uint8_t ContExe = 0;  // run the action every scan, not only on the first
  uint8_t Active = 0;
  uint8_t WaitMan = 0;
  uint8_t FirstScan = 0;
  uint8_t CondResult = 0;  // parameter 0 of every calculator
  uint8_t AL_IL = 0, AL_Timer = 0, AL_Cond = 0;
  kolt::TTickTimer StepTimer = 0;
  kolt::TAgr* Agr = nullptr;
  TSFCManager* Mgr = nullptr;     // the sequence's manager
  TSFCManager* SubMgr = nullptr;  // the subordinate sequence's

  int CondCount() const { return int(conds_.size()); }
  TSfcCondition& Cond(int k);  // 1-based

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override;
  int RefCount() override { return refCount_; }
  int GetNRefs() override { return CondCount(); }
  // The condition count: every condition starts afresh (rollback first, "На шаг" after, "Никогда").
  void SetNRefs(int n) override;
  // The condition count becomes n, keeping conditions: keep[j] is the old number of the condition that
  // takes place j + 1 (each at most once); the places after them start afresh. A kept condition moves
  // as it is, with its calculator and compiled code, and its target reference moves with it; target
  // slots no condition holds any more are cleared.
  void RearrangeConditions(const std::vector<int>& keep, int n);
  void Initialize() override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  void AddTargetDefines(std::vector<std::string>& defines) override;
  TCalc* GetCalc() override { return &Action; }
  void SetRefCount(int n) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitFieldState(int i) override;
  bool RefSlotsNamed() override { return false; }

private:
  friend class TSFCManager;
  // Only the manager activates and deactivates.
  void Activate();
  void Deactivate();
  // As on deactivation, for a step whatever its state.
  void Reset();
  bool ExecutesHere();
  void RunAction();
  // Examines the conditions in order until one fires; `waiting`: some condition waits for the operator.
  void ExamineConditions(bool& waiting);
  bool ConditionValue(int k, TSfcCondition& c);
  void Fire(TSfcCondition& c);
  // The name of the block at a position of the step's aggregate; empty for none.
  std::string PositionName(int pos) const;
  void RefreshName(TSfcCondition& c);
  uint32_t StoredExtraSize(uint32_t streamFlags) const;

  // Gives the table back to block memory, also when the constructor throws after taking it.
  struct ParamTableFree {
    void operator()(uint32_t* table) const noexcept;
  };

  std::vector<std::unique_ptr<TSfcCondition>> conds_;
  std::unique_ptr<uint32_t[], ParamTableFree> params_;  // refCount_ + 1 guest addresses, block memory
  int refCount_ = 0;
  uint16_t zeroWord_ = 0;     // field 8 without a manager: calculators may write it
  unsigned activations_ = 0;  // counts activations, so a serve knows it restarted its own step
};

}  // namespace calc
