/*
 * Implements the group summary. InitRefsPtr resolves each condition to a ULU or another group-mode
 * block. Serve reads each resolved member's mode into facts and sets one bit per condition in the
 * masks for not ready, local, alarm, interlock, auto-or-on and on. It derives the combined Mode by
 * a fixed priority and writes the summaries only when something changed. Nested group blocks pass
 * their own summaries up. CheckSettings flags a condition that points at the block itself, and
 * RegisterGroupModeOwner exposes the resolved members to the calculator's group routines.
 */
#include "blocks/control/group_mode.h"

#include <mutex>

#include "blocks/control/ulu.h"
#include "calc/routines/group_owners.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akStatus = 14;
// Indexed by field number; fields 1 and 2 describe TFBBuzz's State and BitStates, which
// FieldByIndex leaves to the base class.
TFieldInfoFull gGroupFields[14] = {
    {},
    {"ILstate", "Блокировка", 1, akStatus, dtBoolean},
    {"ILbitStates", "Маска состояний блокировки", 2, akStatus, dtInteger},
    {"NRstate", "Неисправен", 3, akStatus, dtBoolean},
    {"NRbitStates", "Маска состояний \"Неисправен\"", 4, akStatus, dtInteger},
    {"LocState", "Местный режим", 5, akStatus, dtBoolean},
    {"LocBitStates", "Маска состояний \"Местный режим\"", 6, akStatus, dtInteger},
    {"AlmState", "Авария", 7, akStatus, dtBoolean},
    {"AlmBitStates", "Маска состояний \"Авария\"", 8, akStatus, dtInteger},
    {"Mode", "Суммарный режим работы", 9, akStatus, dtByte},
    {"AutoState", "Авторежим или включено", 10, akStatus, dtBoolean},
    {"AutoBitStates", "Маска состояний \"Авторежим или включено\"", 11, akStatus, dtInteger},
    {"OnState", "Группа включена", 12, akStatus, dtBoolean},
    {"OnBitStates", "Маска состояний \"Группа включена\"", 13, akStatus, dtInteger},
};
// Any ULU type and the group-mode block itself: the kernel's block group 17.
TRefInfo gMemberRef{1, "", "УЛУ", catGroup, 17, 3, nullptr};

// One member's contribution to the summary, gathered in the same shape from a ULU or from a nested
// group.
struct Facts {
  bool nr = false, loc = false, starting = false, alm = false, il = false, manual = false, on = false,
       autoOrOn = false;
};

}  // namespace

TGroupMode::TGroupMode(uint8_t agr, uint16_t pos) : TFBBuzz(agr, pos) {
  SubType = kGroupModeSub;
  NFields = 13;
}

void* TGroupMode::FieldByIndex(int i) {
  switch (i) {
    case 3: return &NRstate;
    case 4: return &NRbitStates;
    case 5: return &LocState;
    case 6: return &LocBitStates;
    case 7: return &AlmState;
    case 8: return &AlmBitStates;
    case 9: return &Mode;
    case 10: return &AutoState;
    case 11: return &AutoBitStates;
    case 12: return &OnState;
    case 13: return &OnBitStates;
    default: return TFBBuzz::FieldByIndex(i);
  }
}

TFieldInfoFull* TGroupMode::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 13) return &gGroupFields[i];
  return TFBBuzz::FieldInfoByIndex(i);
}

// Every condition shares one description; the valid range follows Count(), the condition count.
TRefInfo* TGroupMode::RefInfoByIndex(int r) { return r >= 1 && r <= Count() ? &gMemberRef : nullptr; }

void TGroupMode::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  for (int i = 1; i <= Count(); ++i) {
    const uint32_t ref = Ref(i);
    // A condition must name a block, not a field of it.
    ZUL_ASSERT_MSG(RefField(ref) == 0, ("Ссылка на поле вместо ФБ в " + DescribeFBRef(this, i)).c_str());
    auto* member = static_cast<TFB*>(dev->ResolveRef(ref));
    // Members of any other type stay nullptr and are skipped by Serve and by the calculator's
    // routines.
    if (!dynamic_cast<TUlu*>(member) && !dynamic_cast<TGroupMode*>(member)) member = nullptr;
    Entries[size_t(i - 1)].Member = member;
  }
}

void TGroupMode::Serve() {
  uint32_t nr = 0, loc = 0, alm = 0, il = 0, autoMask = 0, onMask = 0;
  bool anyStarting = false, anyManual = false, allAuto = true, allOn = true;
  int resolved = 0;
  for (int i = 0; i < Count(); ++i) {
    const Entry& e = Entries[size_t(i)];
    if (!e.Member) continue;
    Facts f;
    // A nested group reports its summarised state: its interlock comes from State, and its on and
    // auto facts come from OnState and AutoState.
    if (auto* g = dynamic_cast<TGroupMode*>(e.Member)) {
      f.nr = g->NRstate;
      f.loc = g->LocState;
      f.starting = g->Mode == UluMode::Start;
      f.alm = g->AlmState;
      f.il = g->State;
      f.manual = g->Mode == UluMode::Man;
      f.on = g->OnState;
      f.autoOrOn = g->AutoState;
    } else {
      const auto* u = static_cast<const TUlu*>(e.Member);
      if (u->Mode > UluMode::Auto) {
        // Counts for nothing; reported, and the other members go on.
        try {
          vante::AssertFailed(("TGroupMode: режим УЛУ " + std::to_string(u->Mode)).c_str(), __FILE__,
                              __LINE__);
        } catch (...) {
          ReportFbException("TGroupMode.Serve", this);
        }
        continue;
      }
      f.nr = u->Mode == UluMode::NotReady;
      f.loc = u->Mode == UluMode::Loc;
      f.starting = u->Mode == UluMode::Start;
      f.alm = u->Mode == UluMode::Alarm;
      f.il = u->Mode == UluMode::FMan || u->Mode == UluMode::IL;
      f.manual = u->Mode == UluMode::Man;
      // A ULU counts as on when it is neither not ready nor starting, GS is clear, and SSF matches
      // the condition's Inv. For example, Inv 1 needs a nonzero SSF, while Inv 0 needs SSF zero.
      f.on = u->Mode != UluMode::NotReady && u->Mode != UluMode::Start && !u->GS &&
             (u->SSF != 0) == (e.Inv != 0);
      // autoOrOn also holds for a ULU that is in Auto but not on.
      f.autoOrOn = f.on || u->Mode == UluMode::Auto;
    }
    // resolved counts the members that contributed, so a group with none reports neither AutoState
    // nor OnState.
    ++resolved;
    // Conditions beyond 32 share bits: condition 0 and condition 32 both set bit 0.
    const uint32_t bit = 1u << (i % 32);
    if (f.nr) nr |= bit;
    if (f.loc) loc |= bit;
    if (f.alm) alm |= bit;
    if (f.il) il |= bit;
    anyStarting = anyStarting || f.starting;
    anyManual = anyManual || f.manual;
    if (f.autoOrOn)
      autoMask |= bit;
    else
      allAuto = false;
    if (f.on)
      onMask |= bit;
    else
      allOn = false;
  }
  // Priority from first to last is not ready, local, starting, alarm, interlock, manual; Auto
  // applies when none of these does. For example, one member local and another in alarm gives Loc.
  uint8_t mode = UluMode::Auto;
  if (nr)
    mode = UluMode::NotReady;
  else if (loc)
    mode = UluMode::Loc;
  else if (anyStarting)
    mode = UluMode::Start;
  else if (alm)
    mode = UluMode::Alarm;
  else if (il)
    mode = UluMode::IL;
  else if (anyManual)
    mode = UluMode::Man;
  // When the mode and every mask are unchanged, the early return leaves all summary fields as they
  // were.
  if (mode == Mode && int32_t(il) == BitStates && int32_t(nr) == NRbitStates &&
      int32_t(loc) == LocBitStates && int32_t(alm) == AlmBitStates && int32_t(autoMask) == AutoBitStates &&
      int32_t(onMask) == OnBitStates)
    return;
  // The interlock summary lives in TFBBuzz's State and BitStates, fields 1 and 2.
  State = il != 0;
  BitStates = int32_t(il);
  NRstate = nr != 0;
  NRbitStates = int32_t(nr);
  LocState = loc != 0;
  LocBitStates = int32_t(loc);
  AlmState = alm != 0;
  AlmBitStates = int32_t(alm);
  Mode = mode;
  // An empty group, or one with no resolved member, is neither in auto nor on.
  AutoState = allAuto && resolved > 0;
  AutoBitStates = int32_t(autoMask);
  OnState = allOn && resolved > 0;
  OnBitStates = int32_t(onMask);
}

void TGroupMode::CheckSettings(std::string& text) {
  // Any earlier text is discarded and TFBBuzz's check is not called, so the text holds only this
  // block's own findings.
  text.clear();
  TDevice* dev = MyDevice();
  if (!dev) return;
  for (int i = 1; i <= Count(); ++i) {
    // Field references are not checked. A block reference is compared by GlobalId, and GlobalId 0
    // never counts as a match.
    const TFB* member = RefField(Ref(i)) == 0 ? dev->GetFBByRef(Ref(i)) : nullptr;
    if (member && member->GlobalId == GlobalId && GlobalId != 0)
      text = JoinLines(text,
                       FormatText("В %s ссылка на самого себя, что НЕДОПУСТИМО!", DescribeFB(this).c_str()));
  }
}

std::string TGroupMode::FieldValueText(int i, const void* value) {
  if (!value) return TFBBuzz::FieldValueText(i, value);
  switch (i) {
    case 4:
    case 6:
    case 8:
    case 11:
    // The five mask fields show as MaskText of their 32-bit value.
    case 13: return MaskText(*static_cast<const int32_t*>(value));
    case 9: {
      const uint8_t m = *static_cast<const uint8_t*>(value);
      // Modes up to Auto have texts; any other value shows as empty text.
      return m <= UluMode::Auto ? kUluModeTexts[m] : "";
    }
    default: return TFBBuzz::FieldValueText(i, value);
  }
}

void RegisterGroupModeOwner() {
  static std::once_flag once;
  // call_once keeps the registration single even when callers run concurrently.
  std::call_once(once, [] {
    // Members as resolved at start-up: a reference to another type stays nil, as in the summary.
    calc::RegisterGroupOwner(catCalculator, kGroupModeSub, 0, [](TFB* owner) {
      const auto* g = static_cast<const TGroupMode*>(owner);
      std::vector<calc::GroupMember> out;
      out.reserve(g->Entries.size());
      // One element per condition, in order, with Inv turned into a needed-state flag.
      for (const TFBBuzz::Entry& e : g->Entries) out.push_back({e.Member, e.Inv != 0});
      return out;
    });
  });
}

}  // namespace blocks
