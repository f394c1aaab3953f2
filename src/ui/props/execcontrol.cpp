/*
 * Derives the execution control window's link statuses, colours, texts and control rules from the
 * kernel's switches. TExecControlModel polls the current project on each Tick. A tick reads every
 * device under the project lock and keeps one row per device. It reports in TickResult only what
 * changed since the last tick: the changed rows' indexes, the worst link status, the scan time,
 * the control rules and the kernel's address option.
 */
#include "ui/props/execcontrol.h"

#include <algorithm>
#include <cmath>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace props {

// Each of the four links is idle unless external imitation is on and the device can imitate. It is
// 0 when no active simulation runs with the project, and only otherwise takes the simulation's own
// state.
LinkStatuses DeviceLinkStatuses(bool externalImitation, bool running, const DeviceLinkInputs& in) {
  LinkStatuses s{};
  for (size_t n = 0; n < 4; ++n) {
    if (!externalImitation || !in.canImit)
      s[n] = kLinkStatusIdle;
    else if (!in.hasSimulation || !running || !in.simulationActive)
      s[n] = 0;
    else
      s[n] = in.linkStates[n];
  }
  return s;
}

uint8_t WorstLinkStatus(const std::vector<LinkStatuses>& rows) {
  // The smallest value counts as worst, and no rows give lsOK.
  uint8_t worst = kolt::lsOK;
  for (const LinkStatuses& r : rows)
    for (uint8_t s : r) worst = std::min(worst, s);
  return worst;
}

std::string LinkStatusText(uint8_t status) {
  if (status == kLinkStatusUnknown) return "Неизвестно (НУ)";
  if (status == kLinkStatusIdle) return "Не выполняется";
  // Any other value above lsOK has no name and gives an empty text.
  return status <= kolt::lsOK ? kolt::kLinkStateNames[status] : std::string();
}

uint32_t DeviceStateColor(uint8_t state, bool running) {
  // While running, only state 7 is green, states 0, 5 and 6 are yellow, and the rest are red;
  // while stopped, only state 0 is green.
  if (running) {
    if (state == 7) return kGreen;
    return state == 0 || state == 5 || state == 6 ? kYellow : kRed;
  }
  return state == 0 ? kGreen : kYellow;
}

uint32_t LinkStatusColor(uint8_t status) {
  if (status == kolt::lsOK || status == kLinkStatusIdle) return kGreen;
  return status == kLinkStatusUnknown ? kYellow : kRed;
}

uint32_t StatusLabelColor(uint8_t worst) { return worst == kolt::lsOK ? kGreen : kRed; }

std::array<std::string, 4> ExecLevelTexts(bool withoutLowLevel) {
  // The last letter of "Сейчаc" and the "C" of "CУ" are Latin, as the program has always shown them.
  return {withoutLowLevel ? "Сейчаc на CУ" : "Сейчаc на НУ", "Только на СУ", "На НУ", "На СУ"};
}

std::string ScanIntervalText(int ms) { return std::to_string(ms) + " миллисекунд"; }

ExecControlState ExecControlRules(const ExecControlInputs& in) {
  ExecControlState s;
  const bool d = in.designer, r = in.running;
  s.levelEditable = d && !r;
  // The switches depend only on an access level of 2 or more, not on the designer or on running.
  s.switchesEditable = in.accessLevel >= 2;
  s.imitMode = {d && !r, in.externalImitation, true};
  s.withoutLowLevel = {d && !r, in.allOnSU, true};
  s.inPrjImit = {d && in.pairFound && in.addressesDiffer && in.externalImitation && !r, in.imitationPairing,
                 d && in.addressesDiffer};
  s.useVelta = {d && !r && in.allDevicesOnSU, in.useVelta && in.allDevicesOnSU, true};
  s.imitIP = {d && !in.useVelta && (!r || !in.anyCanImit), false, true};
  s.autoButton = {
      d && in.externalImitation && !r && (in.addressesDiffer || (in.useVelta && in.allDevicesOnSU)), false,
      d && in.autoImitationHook && !in.simulatorProject};
  // Start and stop differ only in running: the first flag is set for start while stopped and for
  // stop while running, and in the designer only.
  s.start = {d && !r, false, true};
  s.stop = {d && r, false, true};
  s.imitSheetVisible = d || in.externalImitation;
  s.linkColumnsVisible = in.imitModeChecked && r;
  return s;
}

bool ImitAddrOptionRule(bool imitationPairing, bool pairAllOnSU) { return imitationPairing && pairAllOnSU; }

bool UseVeltaAfterClick(bool checked, bool allDevicesOnSU) { return checked && allDevicesOnSU; }

TExecControlModel::TExecControlModel(kolt::TProject* prj) : prj_(prj) {
  ZUL_ASSERT(prj_ != nullptr);
  kolt::ProjectLockGuard lock;
  // One default row per device, which Tick fills in.
  rows_.resize(size_t(prj_->DeviceCount()));
}

void TExecControlModel::Tick(bool fromTimer, TickResult& out) {
  out.rows.clear();
  out.status = out.time = out.enabling = out.addrOption = out.skipped = false;
  // Nothing is read for a project that is no longer current, and the result carries only skipped.
  if (kolt::CurrentProject() != prj_) {
    out.skipped = true;
    return;
  }
  const bool designer = kolt::ProgramKind.load() == 1;
  kolt::ProjectLockGuard lock;
  const bool running = kolt::ProjectRunning.load() != 0;
  const bool extImit = kolt::ExternalImitation.load() != 0;
  // Link statuses only change while something runs; a control's change asks for them anyway.
  const bool links = !fromTimer || !designer || running;
  bool anyCanImit = false;
  uint8_t worst = kolt::lsOK;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Devices are indexed from 1, rows from 0.
    kolt::TDevice* dev = prj_->Devices[i + 1];
    if (!dev) continue;
    // The row starts as a copy of the stored one, so when links are not read the old link statuses
    // stay and still count toward the worst.
    Row r = rows_[i];
    // OnlySU gives 1, OnlyNU gives 2, both give 3, and neither gives 0.
    r.level = uint8_t(((dev->Flags & kolt::fbOnlySU) ? 1 : 0) + ((dev->Flags & kolt::fbOnlyNU) ? 2 : 0));
    r.turnOff = dev->TurnedOff;
    r.canImit = dev->CanImit;
    r.state = dev->Status;
    anyCanImit = anyCanImit || dev->CanImit != 0;
    if (links) {
      DeviceLinkInputs in;
      in.canImit = dev->CanImit != 0;
      in.hasSimulation = dev->Simulation != nullptr;
      in.simulationActive = in.hasSimulation && dev->Simulation->Active();
      if (in.simulationActive)
        for (int n = 0; n < 4; ++n) {
          const uint8_t* p = dev->Simulation->LinkState(n);
          // A link with no state reads as unknown.
          in.linkStates[size_t(n)] = p ? *p : kLinkStatusUnknown;
        }
      r.links = DeviceLinkStatuses(extImit, running, in);
    }
    for (uint8_t st : r.links) worst = std::min(worst, st);
    if (!(r == rows_[i])) {
      rows_[i] = r;
      out.rows.push_back(int(i));
    }
  }
  // A call that does not come from the timer always reports the status, whether it changed or not.
  if (links && (worst != worst_ || !fromTimer)) {
    worst_ = worst;
    out.status = true;
  }
  // The status is reported only when the rounded millisecond count changes.
  const int ms = int(std::lround(kolt::AvgScanInterval.load()));
  if (ms != scanMs_) {
    scanMs_ = ms;
    out.time = true;
  }
  allOnSU_ = prj_->AllDevicesRunOnSU();
  ExecControlInputs in;
  in.designer = designer;
  in.running = running;
  in.externalImitation = extImit;
  in.allOnSU = kolt::AllOnSUSetting();
  in.imitationPairing = kolt::ImitationPairing.load() != 0;
  in.pairFound = pairFound;
  in.addressesDiffer = addressesDiffer;
  in.allDevicesOnSU = allOnSU_;
  in.useVelta = kolt::UseVelta.load() != 0;
  in.accessLevel = kolt::AccessLevel.load();
  in.anyCanImit = anyCanImit;
  in.autoImitationHook = static_cast<bool>(kolt::Hooks().OnAutoImitation);
  in.simulatorProject = simulatorProject;
  in.imitModeChecked = imitModeChecked;
  const ExecControlState e = ExecControlRules(in);
  // The first tick always reports the rules.
  if (!enablingKnown_ || !(e == enabling_)) {
    enabling_ = e;
    enablingKnown_ = true;
    out.enabling = true;
  }
  const uint8_t option = ImitAddrOptionRule(in.imitationPairing, kolt::ImitPairAllOnSU.load() != 0) ? 1 : 0;
  if (kolt::ImitAddrOption.load() != option) {
    kolt::ImitAddrOption = option;
    out.addrOption = true;
  }
  // The pair is cleared on every tick while pairing is off.
  if (!in.imitationPairing) kolt::ClearImitPair();
}

}  // namespace props
