/*
 * Implements the SFC step block, whose fields are its own fields 2–8 followed by four fields per
 * condition, and whose references are numbered 1 for the manager, 2 for the subordinate manager,
 * 2+k for the target of condition k, then the action's parameter names. InitRefsPtr turns those
 * references into Mgr, SubMgr and each condition's Step position, then binds the parameter table
 * that the action and every condition calculator share. Serve runs the action on the first scan,
 * or on every scan when ContExe is set, then examines conditions in order; the first that fires
 * asks the manager to activate its target. SaveExtra and LoadExtra store the condition calculators
 * last to first, then the action, then each condition's timeout, kind and suspension. LoadExtra
 * recognises older records by their first byte and moves the stored references up to make room.
 */
#include "calc/blocks/sfc_step.h"

#include <algorithm>
#include <cstring>

#include "calc/blocks/sfc_manager.h"
#include "calc/compiler/project_compiler.h"
#include "calc/front/calc_binding.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace calc {

using kolt::TFieldInfoFull;

// Indexed by SfcConditionKind and SfcSuspension values; every caller checks the bound (<=
// ckDelayed, <= goMayAllow) before indexing.
const char* const kSfcKindNames[4] = {"Откат", "На шаг", "Иначе", "С задержкой"};
const char* const kSfcSuspensionNames[4] = {"Всегда", "Никогда", "Можно запретить", "Можно разрешить"};

namespace {

constexpr uint8_t kEditor = 1, kTuning = 5, kComputedBoth = 13, kStatus = 14, kStatusSU = 15, kAlarm = 17;
// Format markers of the stored extra data; a first byte below them begins a calculator record (the
// oldest form, which lacked both manager references).
constexpr uint8_t kMarkerCurrent = 254;
// LoadExtra treats 255 as a one-slot reference shift; any byte other than these two markers is
// read again as the start of calculator data.
constexpr uint8_t kMarkerNoSubMgr = 255;

// Parts of a condition's four fields, in field order.
enum CondPart { cpName = 0, cpGoOn = 1, cpWaitMan = 2, cpStep = 3 };

// Valid only for i > kSfcOwnFields. Field 9 gives condition 1, part 0 (Name); field 12 gives
// condition 1, part 3 (Step); field 13 gives condition 2, Name.
int CondOfField(int i) { return (i - kSfcOwnFields - 1) / 4 + 1; }
int PartOfField(int i) { return (i - kSfcOwnFields - 1) % 4; }

// Indexed by field number: FieldInfoByIndex reads only entries 2..8, and field 1 goes to TFBCmd.
TFieldInfoFull gOwnFields[kSfcOwnFields + 1] = {
    {},
    {},  // Command: TFBCmd's
    {"Active", "Шаг активен", 2, kStatus, kolt::dtBoolean},
    {"WaitMan", "Переход на следующий шаг приостановлен", 3, kStatus, kolt::dtBoolean},
    {"ContExe", "Выполнять ST постоянно", 4, kEditor, kolt::dtBoolean},
    {"AL_IL", "Откат по блокировке", 5, kAlarm, kolt::dtBoolean},
    {"AL_Timer", "Переход по таймеру", 6, kAlarm, kolt::dtBoolean},
    {"AL_Cond", "Переход по условию", 7, kAlarm, kolt::dtBoolean},
    {"CurStep", "Номер текущего шага SFC", 8, kComputedBoth, kolt::dtWord},
};

// The descriptors of fields 9-252, the same for every step.
TFieldInfoFull* CondFieldInfo(int i) {
  // Built once, on first use, for all kMaxSfcConditions: 8 + 4*61 + 1 = 253 entries, with entries
  // 0..8 left empty. Callers must bound i by the step's own CondCount.
  static std::vector<TFieldInfoFull> infos = [] {
    static const char* const parts[4] = {"Name", "GoOn", "WaitMan", "Step"};
    static const char* const comments[4] = {"Имя условия", "Приостановка",
                                            "Переход на следующий шаг приостановлен",
                                            "Шаг для перехода по условию"};
    static const uint8_t kinds[4] = {kStatusSU, kTuning, kStatus, kEditor};
    static const uint8_t types[4] = {kolt::dtString, kolt::dtByte, kolt::dtBoolean, kolt::dtWord};
    std::vector<TFieldInfoFull> v(kSfcOwnFields + 4 * kMaxSfcConditions + 1);
    for (int f = kSfcOwnFields + 1; f < int(v.size()); ++f) {
      const int part = PartOfField(f);
      // For example, field 14: (14-9)/4+1 = 2 and (14-9)%4 = 1, giving "Cond002.GoOn".
      v[size_t(f)] = {kolt::FormatText("Cond%.3d.%s", CondOfField(f), parts[part]), comments[part],
                      uint8_t(f), kinds[part], types[part]};
    }
    return v;
  }();
  return &infos[size_t(i)];
}

kolt::TRefInfo* CondRefInfo(int k) {
  // Entry k describes reference 2+k (condition k's target); entry 0 is unused.
  static std::vector<kolt::TRefInfo> infos = [] {
    std::vector<kolt::TRefInfo> v(kMaxSfcConditions + 1);
    for (int c = 1; c <= kMaxSfcConditions; ++c)
      v[size_t(c)] = {1,      kolt::FormatText("Cond%.3d", c), "Шаг SFC", kolt::catSfcStep, kSfcStepSub, 0,
                      nullptr};
    return v;
  }();
  return &infos[size_t(k)];
}

kolt::TRefInfo gManagerRef{1, "Blk", "Менеджер для этого шага SFC", kolt::catGroup, 5, 0, nullptr};
kolt::TRefInfo gSubManagerRef{1, "SubMgr", "Менеджер подчинённой SFC-последовательности", kolt::catSfcStep, 2,
                              0, nullptr};

// A text in single quotes, each single quote inside doubled.
std::string Quoted(const std::string& text) {
  // For example, it's becomes 'it''s'.
  std::string out = "'";
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

// Decides whether ConditionValue runs a condition's calculator or falls back to the default given
// by its kind.
bool Compiled(const TCalc& c) { return c.Mode != 0 || c.ModeInUse != 0; }

}  // namespace

// --- conditions --------------------------------------------------------------------------------------

void* TSfcCondition::operator new(size_t size) { return platform::BlockAlloc(size); }
void TSfcCondition::operator delete(void* p) noexcept { platform::BlockFree(p); }

// Releases the string handle behind the Name field.
TSfcCondition::~TSfcCondition() { kolt::StrClear(NameCell); }

// --- the step ----------------------------------------------------------------------------------------

TFBSfc::TFBSfc(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = kolt::catSfcStep;
  SubType = kSfcStepSub;
  NFields = kSfcOwnFields;
  Flags |= kolt::fbComplex;
  // Makes the table for references 1 and 2 before any condition exists, so that conditions added
  // later have a table to borrow.
  SetRefCount(2);
  // A step placed while its controller is being made or loaded joins the sequence of its aggregate:
  // the aggregate's own, else the first block there that owns one.
  kolt::TDevice* dev = kolt::CreatingDevice();
  // Outside controller creation, or with an aggregate number out of range, the step stays unbound
  // until InitRefsPtr runs.
  if (!dev || agr < 1 || agr > kolt::kMaxAgrs) return;
  ZUL_ASSERT(dev->BaseType == kolt::catController);
  Agr = dev->Agrs[agr];
  ZUL_ASSERT_MSG(Agr != nullptr, "Нет агрегата для шага SFC");
  if ((Mgr = FindSFCManager(Agr)) != nullptr) {
    Refs[0] = kolt::PackRef(agr, 0, 0);
    return;
  }
  for (int p = 1; p <= Agr->Count(); ++p) {
    kolt::TFB* fb = Agr->FBAt(p);
    if (TSFCManager* m = fb ? FindSFCManager(fb) : nullptr) {
      Mgr = m;
      Refs[0] = kolt::PackRef(agr, uint32_t(p), 0);
      return;
    }
  }
}

void TFBSfc::ParamTableFree::operator()(uint32_t* table) const noexcept { platform::BlockFree(table); }

// The calculators only borrow the table: their records go after it, on their own.
TFBSfc::~TFBSfc() {
  // The conditions go first, then the table their calculators borrowed.
  conds_.clear();
  params_.reset();
}

TSfcCondition& TFBSfc::Cond(int k) {
  // Throws for k outside 1..CondCount.
  if (k < 1 || k > CondCount()) throw vante::ERangeError();
  return *conds_[size_t(k - 1)];
}

void* TFBSfc::FieldByIndex(int i) {
  const int own = kSfcOwnFields + 4 * CondCount();
  if (i > kSfcOwnFields && i <= own) {
    TSfcCondition& c = *conds_[size_t(CondOfField(i) - 1)];
    switch (PartOfField(i)) {
      // The Name field is refreshed from the target's current name on every access.
      case cpName: RefreshName(c); return &c.NameCell;
      case cpGoOn: return &c.GoOn;
      case cpWaitMan: return &c.WaitMan;
      default: return &c.Step;
    }
  }
  switch (i) {
    case 2: return &Active;
    case 3: return &WaitMan;
    case 4: return &ContExe;
    case 5: return &AL_IL;
    case 6: return &AL_Timer;
    case 7: return &AL_Cond;
    // The kernel's shared zero is never written; calculators may write this field.
    case 8: return Mgr ? &Mgr->CurStep : &zeroWord_;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBSfc::FieldInfoByIndex(int i) {
  // Field 1 and every field past the conditions (virtual fields) fall to TFBCmd.
  if (i >= 2 && i <= kSfcOwnFields) return &gOwnFields[i];
  if (i > kSfcOwnFields && i <= kSfcOwnFields + 4 * CondCount()) return CondFieldInfo(i);
  return TFBCmd::FieldInfoByIndex(i);
}

void TFBSfc::InitFieldState(int i) {
  TFBCmd::InitFieldState(i);
  // Operators see and switch the suspension: it always travels up.
  if (i > kSfcOwnFields && i <= kSfcOwnFields + 4 * CondCount() && PartOfField(i) == cpGoOn)
    FieldStates[size_t(i - 1)].SendUp = 1;
}

kolt::TRefInfo* TFBSfc::RefInfoByIndex(int r) {
  if (r == 1) return &gManagerRef;
  if (r == 2) return &gSubManagerRef;
  if (r > 2 && r <= 2 + CondCount()) return CondRefInfo(r - 2);
  // References past the condition targets are described by the action's parameter list.
  return const_cast<kolt::TRefInfo*>(Action.ParamRefInfo(r, Refs.data()));
}

void TFBSfc::SetRefCount(int n) {
  ZUL_ASSERT(n >= 0 && n <= kMaxParamNumber);
  // The new table has n+1 zeroed words; entry 0 and the resolved addresses are filled in only by
  // InitRefsPtr.
  auto* table = static_cast<uint32_t*>(platform::BlockAlloc(size_t(n + 1) * 4));
  std::memset(table, 0, size_t(n + 1) * 4);
  // Every borrower switches to the new table before reset frees the old one.
  Action.BorrowParams(table, n);
  for (auto& c : conds_) c->Calc.BorrowParams(table, n);
  params_.reset(table);
  refCount_ = n;
  // Entries already in Refs are kept; new ones start at 0.
  Refs.resize(size_t(n), 0);
}

void TFBSfc::SetNRefs(int n) {
  if (n < 0 || n > kMaxSfcConditions) throw vante::ERangeError();
  const int oldOwn = kSfcOwnFields + 4 * CondCount();
  const int own = kSfcOwnFields + 4 * n;
  // NFields is a byte, so the conditions' fields plus the virtual fields must not exceed 255.
  ZUL_ASSERT_MSG(own + int(VirtFields.size()) <= 255, "Слишком много полей у шага SFC");
  // All existing conditions are destroyed. RearrangeConditions moves its conditions out before
  // calling this.
  conds_.clear();
  conds_.reserve(size_t(n));
  for (int k = 1; k <= n; ++k) {
    auto c = std::make_unique<TSfcCondition>();
    c->Calc.BorrowParams(params_.get(), refCount_);
    // Only the first new condition is a rollback, aimed at the manager's ILStep when a manager is
    // known.
    if (k == 1) {
      c->Kind = ckRollback;
      if (Mgr) c->Step = Mgr->ILStep;
    }
    conds_.push_back(std::move(c));
  }
  NFields = uint8_t(own + int(VirtFields.size()));
  // States exist only once they have been built. Condition states are inserted or erased at the
  // oldOwn boundary, so the virtual fields' states stay behind them. For example, going from 2 to
  // 3 conditions: oldOwn 16, own 20, four states inserted at index 16, and fields 17..20
  // initialised.
  if (!FieldStates.empty()) {
    if (own > oldOwn)
      FieldStates.insert(FieldStates.begin() + oldOwn, size_t(own - oldOwn), kolt::TFieldState{});
    else
      FieldStates.erase(FieldStates.begin() + own, FieldStates.begin() + oldOwn);
    for (int i = oldOwn + 1; i <= own; ++i) InitFieldState(i);
  }
  if (OwnFieldCount != 0 || !FieldStates.empty()) OwnFieldCount = uint8_t(own);
  // Virtual fields are renumbered to follow the last condition field.
  for (size_t k = 0; k < VirtFields.size(); ++k) VirtFields[k].Info.FldInd = uint8_t(own + 1 + k);
  // Slots for the new conditions' targets when there are none yet; references already there stay as
  // they are, since compiled code numbers its parameters by them.
  const int had = refCount_;
  if (had < 2 + n) {
    SetRefCount(2 + n);
    // Slots below `had` already cover conditions 1..had-2, so filling starts at condition had-1.
    // For example, had = 2 and n = 2: the table grows to 4 and conditions 1 and 2 fill Refs[2] and
    // Refs[3] when they have a Step. The table never shrinks here.
    for (int k = std::max(1, had - 1); k <= n; ++k)
      if (conds_[size_t(k - 1)]->Step != 0)
        Refs[size_t(1 + k)] = kolt::PackRef(AgrIndex, conds_[size_t(k - 1)]->Step, 0);
  }
}

void TFBSfc::RearrangeConditions(const std::vector<int>& keep, int n) {
  const int oldCount = CondCount();
  // keep must fit in n and name each old condition (1..oldCount) at most once.
  if (int(keep.size()) > n) throw vante::ERangeError();
  std::vector<bool> taken(size_t(oldCount), false);
  for (const int k : keep) {
    if (k < 1 || k > oldCount || taken[size_t(k - 1)]) throw vante::ERangeError();
    taken[size_t(k - 1)] = true;
  }
  // Targets are captured before SetNRefs can write Refs for fresh conditions.
  std::vector<uint32_t> targets(size_t(oldCount), 0);
  for (int k = 1; k <= oldCount && 2 + k <= int(Refs.size()); ++k)
    targets[size_t(k - 1)] = Refs[size_t(1 + k)];
  // Moved out so that the clear in SetNRefs does not destroy them; if it throws, they are put
  // back.
  std::vector<std::unique_ptr<TSfcCondition>> old = std::move(conds_);
  conds_.clear();
  try {
    SetNRefs(n);
  } catch (...) {
    conds_ = std::move(old);
    throw;
  }
  for (size_t j = 0; j < keep.size(); ++j) conds_[j] = std::move(old[size_t(keep[j] - 1)]);
  // SetNRefs may have replaced the table while the kept conditions were moved out, so all of them
  // borrow again.
  for (auto& c : conds_) c->Calc.BorrowParams(params_.get(), refCount_);
  // Example: old 3, keep {3,1}, n = 2. Refs[2] takes old target 3, Refs[3] takes old target 1, and
  // Refs[4] (old condition 3's slot) is cleared. Places beyond oldCount keep what SetNRefs wrote.
  for (int k = 1; k <= std::max(n, oldCount) && 2 + k <= int(Refs.size()); ++k) {
    if (k <= int(keep.size()))
      Refs[size_t(1 + k)] = targets[size_t(keep[size_t(k - 1)] - 1)];
    else if (k <= oldCount)
      Refs[size_t(1 + k)] = 0;
  }
}

std::string TFBSfc::PositionName(int pos) const {
  if (pos == 0 || !Agr) return {};
  const kolt::TFB* fb = Agr->FBAt(pos);
  return fb ? fb->Name : std::string();
}

void TFBSfc::RefreshName(TSfcCondition& c) {
  // Compared after conversion to CP1251; the handle is rewritten only on a change.
  const std::string name = vante::Utf8ToCp1251(PositionName(c.Step));
  if (kolt::StrView(c.NameCell) != name) kolt::StrSet(c.NameCell, name);
}

void TFBSfc::InitRefsPtr(kolt::TDevice* dev) {
  // Nothing stale is left when a reference raises.
  Mgr = SubMgr = nullptr;
  for (auto& c : conds_) c->Step = 0;
  // Entry 0 points to CondResult; every other entry stays 0 until BindCalcParams fills it.
  std::memset(params_.get(), 0, size_t(refCount_ + 1) * 4);
  params_[0] = platform::ToGuest(&CondResult);
  if (dev) {
    // Agr is taken again from the device, so a step built outside creation gets its aggregate
    // here.
    Agr = AgrIndex >= 1 && AgrIndex <= kolt::kMaxAgrs ? dev->Agrs[AgrIndex] : nullptr;
    // 1. The manager: the block reference 1 names, else the step's aggregate when it owns a sequence.
    if (kolt::TFB* fb = refCount_ >= 1 ? dev->GetFBByRef(Refs[0]) : nullptr) {
      Mgr = FindSFCManager(fb);
      if (!Mgr)
        throw vante::EZul(kolt::FormatText(
            "Ссылка Blk шага SFC указывает на %s, не являющийся SFC-менеджером", fb->Name.c_str()));
    } else if (Agr) {
      Mgr = FindSFCManager(Agr);
    }
    // 2. The targets: positions in the step's own aggregate. Another aggregate's block or a field is no
    // target (Initialize reports it).
    for (int k = 1; k <= CondCount() && 2 + k <= refCount_; ++k) {
      const uint32_t ref = Refs[size_t(1 + k)];
      // Empty references and references to a field are skipped, leaving Step 0.
      if (ref == 0 || kolt::RefField(ref) != 0) continue;
      if (kolt::RefAgr(ref) == AgrIndex) {
        conds_[size_t(k - 1)]->Step = kolt::RefPos(ref);
      } else if (kolt::RefAgr(ref) == kolt::kRefByGlobalId) {
        kolt::TFB* fb = dev->GetFBByRef(ref);
        // A reference by global id counts only when it resolves to a whole block in the step's own
        // device and aggregate.
        if (fb && fb->DevIndex == DevIndex && fb->AgrIndex == AgrIndex && fb->FBIndex != 0)
          conds_[size_t(k - 1)]->Step = fb->FBIndex;
      }
    }
    for (auto& c : conds_) RefreshName(*c);
    // 3. The subordinate sequence's manager; a step named there gives none.
    if (kolt::TFB* fb = refCount_ >= 2 ? dev->GetFBByRef(Refs[1]) : nullptr) {
      SubMgr = FindSFCManager(fb);
      // A step named here leaves SubMgr null without an error.
      if (!SubMgr && !dynamic_cast<TFBSfc*>(fb))
        throw vante::EZul(kolt::FormatText(
            "Ссылка SubMgr шага SFC указывает на %s, не являющийся SFC-менеджером", fb->Name.c_str()));
    }
  }
  // 4. What the calculators read: the action and the conditions share its table.
  BindCalcParams(Action, dev, Refs, &CondResult);
  Action.Link();
  for (auto& c : conds_) c->Calc.Link();
}

void TFBSfc::UnpackCommand(int i) {
  // Only field 1 (Command) is forwarded, and only when a manager is known.
  if (i == 1 && Mgr) Mgr->PostCommand(Command);
}

void TFBSfc::ForwardCommand(int i) { UnpackCommand(i); }

void TFBSfc::Reset() {
  kolt::StopTimer(StepTimer);
  Active = 0;
  WaitMan = 0;
  for (auto& c : conds_) {
    c->WaitMan = 0;
    kolt::ResetTimer(c->Delay);
  }
  // Position 0 stops the subordinate sequence.
  if (SubMgr) SubMgr->ActivateStep(0);
}

void TFBSfc::Activate() {
  ZUL_ASSERT(!Active);
  // Serve compares this count to tell whether the step was restarted during its own scan.
  ++activations_;
  Active = 1;
  WaitMan = 0;
  FirstScan = 1;
  kolt::StartTimer(StepTimer);
  AL_IL = AL_Timer = AL_Cond = 0;
  // The subordinate sequence starts at its initial step.
  if (SubMgr) SubMgr->ActivateStep(SubMgr->InitStep);
}

void TFBSfc::Deactivate() {
  ZUL_ASSERT(Active);
  Reset();
}

void TFBSfc::Initialize() {
  try {
    // A step without conditions gets two, the first being a rollback.
    if (CondCount() == 0) SetNRefs(2);
    Reset();
    for (int k = 1; k <= CondCount() && 2 + k <= refCount_; ++k) {
      const uint32_t ref = Refs[size_t(1 + k)];
      if (ref == 0) continue;
      const uint8_t a = kolt::RefAgr(ref);
      // Repeats the rules InitRefsPtr applies, so a target it silently skipped is reported here. A
      // global-id reference that left Step 0 was not resolved to a block of this aggregate.
      if ((a != AgrIndex && a != kolt::kRefByGlobalId) || kolt::RefField(ref) != 0 ||
          (a == kolt::kRefByGlobalId && conds_[size_t(k - 1)]->Step == 0))
        throw vante::EZul(kolt::FormatText(
            "Условие %d шага SFC должно ссылаться на целый ФБ своего агрегата (ссылка %d.%d.%d)", k, a,
            kolt::RefPos(ref), kolt::RefField(ref)));
    }
  } catch (...) {
    // The other blocks go on initialising.
    kolt::ReportFbException("TFBSfc.Initialize", this);
  }
}

bool TFBSfc::ExecutesHere() {
  kolt::TDevice* dev = MyDevice();
  // The step runs everywhere unless fbOnlyNU is set, and then only on a device that RunsOnSU.
  return (dev && dev->RunsOnSU()) || !(Flags & kolt::fbOnlyNU);
}

void TFBSfc::RunAction() { ExecuteCalc(Action, *this, "TFBSfc.Serve Calc Exec - действия на шаге"); }

// Callers reach this only from Serve, after it has returned when Mgr is null.
void TFBSfc::Fire(TSfcCondition& c) { Mgr->ActivateStep(c.Step); }

bool TFBSfc::ConditionValue(int k, TSfcCondition& c) {
  bool value;
  if (c.Kind == ckElse) {
    // An else condition with a timeout never becomes true here; it fires through the step timeout
    // in ExamineConditions.
    value = c.Timeout == 0;
  } else if (Compiled(c.Calc)) {
    // An earlier condition's value must not stand for one that raises.
    CondResult = 0;
    ExecuteCalc(c.Calc, *this, kolt::FormatText("TFBSfc.Serve Calc Exec - условие шага %d", k));
    value = CondResult != 0;
  } else {
    // Without a calculator: delayed is true, to-step is true only without a timeout, and rollback
    // is false.
    value = c.Kind == ckDelayed || (c.Kind == ckToStep && c.Timeout == 0);
  }
  if (c.Kind == ckDelayed) {
    // The delay restarts on the first scan, resets while the value is false, and fires only once
    // the elapsed time strictly exceeds Timeout.
    if (FirstScan) kolt::ResetTimer(c.Delay);
    if (!value)
      kolt::ResetTimer(c.Delay);
    else if (!kolt::TimerRunning(c.Delay))
      kolt::StartTimer(c.Delay);
    value = value && kolt::TimerElapsed(c.Delay) > c.Timeout;
  }
  return value;
}

void TFBSfc::ExamineConditions(bool& waiting) {
  for (int k = 1; k <= CondCount(); ++k) {
    TSfcCondition& c = *conds_[size_t(k - 1)];
    // The step timeout is checked before the value. It fires regardless of value and suspension
    // and ends the examination.
    if (c.Kind != ckDelayed && c.Timeout != 0 && kolt::TimerElapsed(StepTimer) > c.Timeout) {
      AL_Timer = 1;
      return Fire(c);
    }
    if (!ConditionValue(k, c)) {
      c.WaitMan = 0;
      continue;
    }
    // A suspension outside the four values waits for the operator, as "Всегда" does.
    const uint8_t goOn = c.GoOn <= goMayAllow ? c.GoOn : uint8_t(goAlways);
    // Rollback and else conditions ignore the suspension. goAlways and goMayForbid set WaitMan and
    // let the later conditions still be examined.
    if (goOn == goNever || goOn == goMayAllow || c.Kind == ckRollback || c.Kind == ckElse) {
      AL_Cond = 1;
      return Fire(c);
    }
    c.WaitMan = 1;
    waiting = true;
  }
}

void TFBSfc::Serve() {
  if (!ExecutesHere()) return;
  const unsigned activationsBefore = activations_;
  if (!Ready) {
    Ready = 1;
    // A step that the manager's first serve has already activated keeps its subordinate sequence.
    if (!Active && SubMgr) SubMgr->ActivateStep(0);
  }
  if (!Active || !Mgr) return;
  if (FirstScan || ContExe) RunAction();
  bool waiting = false;
  // The first scan ends here, unless the step was activated again meanwhile (a condition whose target
  // is the step itself restarts it).
  auto finish = [&] {
    WaitMan = Active && waiting ? 1 : 0;
    if (activations_ == activationsBefore) FirstScan = 0;
  };
  try {
    // Active is checked again after the action has run.
    if (Active) ExamineConditions(waiting);
  } catch (...) {
    // WaitMan and FirstScan are settled even when a condition raises.
    finish();
    throw;
  }
  finish();
}

// --- stored extra data -------------------------------------------------------------------------------

uint32_t TFBSfc::StoredExtraSize(uint32_t streamFlags) const {
  // Six bytes per condition (timeout, kind, suspension) plus the marker byte; the size word itself
  // is not counted. For example, two conditions give 13 plus the calculators.
  uint32_t n = Action.StoredSize(streamFlags) + 6u * uint32_t(CondCount()) + 1;
  for (const auto& c : conds_) n += c->Calc.StoredSize(streamFlags);
  return n;
}

void TFBSfc::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  // In a lower-level image each calculator's size is one short; readers parse, they do not skip by it.
  const uint32_t size = StoredExtraSize(streamFlags);
  // The size is written as a 16-bit word.
  if (size > 0xFFFF)
    throw vante::EZul(kolt::FormatText("Шаг SFC %s слишком велик для записи (%u байт)", Name.c_str(), size));
  s.WriteWord(uint16_t(size));
  s.WriteByte(kMarkerCurrent);
  // Conditions are written last to first, and LoadExtra reads them in the same order; the
  // per-condition trailer comes after, first to last.
  for (int k = CondCount(); k >= 1; --k) conds_[size_t(k - 1)]->Calc.Store(s, streamFlags);
  Action.Store(s, streamFlags);
  for (const auto& c : conds_) {
    s.WriteDword(c->Timeout);
    s.WriteByte(c->Kind);
    s.WriteByte(c->GoOn);
  }
}

void TFBSfc::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  // A size of 0 means no extra data was stored.
  if (s.ReadWordValue() == 0) {
    if (CondCount() == 0) SetNRefs(2);
    return;
  }
  // Remembered so that the oldest form can read its first byte again as calculator data.
  const uint32_t at = s.Position();
  const uint8_t marker = s.ReadByteValue();
  if (marker != kMarkerCurrent) {
    // Older records lacked the subordinate manager's reference, the oldest both manager references:
    // the stored references move up behind them.
    const int shift = marker == kMarkerNoSubMgr ? 1 : 2;
    if (shift == 2) s.Seek(at);
    kolt::TDevice* dev = MyDevice();
    ZUL_ASSERT_MSG(shift == 1 || dev != nullptr, "Шаг SFC старого формата читается без контроллера");
    const int old = RefCount();
    SetRefCount(std::min(old + shift, kMaxParamNumber));
    // For example, oldest form with three references: the table grows to 5, Refs[4..2] take
    // Refs[2..0], and slots 0 and 1 are cleared. Growth is capped at kMaxParamNumber, so the last
    // references can drop.
    for (int r = RefCount(); r > 2; --r) Refs[size_t(r - 1)] = Refs[size_t(r - 1 - shift)];
    Refs[1] = 0;
    if (shift == 2) Refs[0] = 0;
    // References are resolved again under the new numbering; with a shift of 1 the device may be
    // null.
    InitRefsPtr(dev);
  }
  for (int k = CondCount(); k >= 1; --k) conds_[size_t(k - 1)]->Calc.Load(s, streamFlags);
  Action.Load(s, streamFlags);
  for (const auto& c : conds_) {
    const uint32_t timeout = s.ReadDword();
    const uint8_t kind = s.ReadByteValue();
    const uint8_t goOn = s.ReadByteValue();
    // Only the kind is checked. An out-of-range suspension is kept, and ExamineConditions treats
    // it as goAlways.
    if (kind > ckDelayed) throw vante::EZul(kolt::FormatText("Неверный тип условия шага SFC: %d", kind));
    c->Timeout = timeout;
    c->Kind = kind;
    c->GoOn = goOn;
  }
  if (CondCount() == 0) SetNRefs(2);
}

// --- texts and checks --------------------------------------------------------------------------------

std::string TFBSfc::FieldValueText(int i, const void* value) {
  if (!value) return TFBCmd::FieldValueText(i, value);
  if (i == 8) {
    const uint16_t pos = *static_cast<const uint16_t*>(value);
    // Field 8 shows the name of the sequence's current step; with no aggregate, 0 reads "<Нет>"
    // and anything else reads as empty.
    if (Agr) return Agr->GetFBName(pos);
    return pos == 0 ? "<Нет>" : std::string();
  }
  if (i > kSfcOwnFields && i <= kSfcOwnFields + 4 * CondCount()) {
    switch (PartOfField(i)) {
      case cpGoOn: {
        const uint8_t v = *static_cast<const uint8_t*>(value);
        return v <= goMayAllow ? kSfcSuspensionNames[v] : std::string();
      }
      case cpStep: {
        const uint16_t pos = *static_cast<const uint16_t*>(value);
        return pos == 0 || !Agr ? std::string() : Agr->GetFBName(pos);
      }
      default: break;
    }
  }
  return TFBCmd::FieldValueText(i, value);
}

void TFBSfc::ExportText(int, std::string& text) {
  text.clear();
  for (const auto& c : conds_) {
    // One line per condition: target or "<None>", kind, timeout, suspension and the quoted
    // calculator text. Out-of-range kinds and suspensions print empty between the brackets.
    const std::string target = c->Step != 0 ? PositionName(c->Step) : std::string("<None>");
    const std::string line = kolt::FormatText(
        "%s <%s> %u <%s> %s", target.c_str(), c->Kind <= ckDelayed ? kSfcKindNames[c->Kind] : "", c->Timeout,
        c->GoOn <= goMayAllow ? kSfcSuspensionNames[c->GoOn] : "", Quoted(c->Calc.Text.ToUtf8()).c_str());
    text = kolt::JoinLines(text, line);
  }
}

void TFBSfc::CheckSettings(std::string& text) {
  TFBCmd::CheckSettings(text);
  text = kolt::JoinLines(text, ProjectCompiler().CheckFB(this));
  std::string clashes;
  kolt::CheckFieldNameClashes(this, clashes);
  text = kolt::JoinLines(text, clashes);
  kolt::TProject* prj = kolt::CurrentProject();
  const std::string full = prj ? prj->GetFullFBName(this, false) : Name;
  for (int k = 1; k <= CondCount(); ++k) {
    const TSfcCondition& c = *conds_[size_t(k - 1)];
    // A delayed condition needs a nonzero delay.
    if (c.Kind == ckDelayed && c.Timeout == 0)
      text = kolt::JoinLines(
          text, kolt::FormatText("В %d шаге %s должна быть указана ненулевая задержка.", k, full.c_str()));
    if (c.Step == 0) continue;
    // A target must be an SFC step in this aggregate that belongs to the same manager.
    auto* target = dynamic_cast<TFBSfc*>(Agr ? Agr->FBAt(c.Step) : nullptr);
    if (!target)
      text = kolt::JoinLines(
          text,
          kolt::FormatText("В условии %d шага %s запроектирован переход на ФБ %s, не являющийся шагом SFC.",
                           k, full.c_str(), PositionName(c.Step).c_str()));
    else if (target->Mgr != Mgr)
      text = kolt::JoinLines(text, kolt::FormatText("В условии %d шага %s запроектирован переход на шаг %s, "
                                                    "относящийся к другой SFC-последовательности.",
                                                    k, full.c_str(), target->Name.c_str()));
  }
}

void TFBSfc::AddTargetDefines(std::vector<std::string>& defines) {
  // Gathers the routine names of the action and of every condition calculator.
  AddProcNameLines(Action, defines);
  for (const auto& c : conds_) AddProcNameLines(c->Calc, defines);
}

}  // namespace calc
