// The controller's run: initialisation before a run, the scan step with its state machine, the
// pre-serve list, the link and architecture steps, the lower-level save timers, and the resolution
// of all references of the controller.
#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// When both level flags are set, the block runs on neither level. Such blocks are skipped when
// counting, serving and picking the link or architecture block.
bool ExecutesNowhere(const TFB* fb) { return (fb->Flags & (fbOnlyNU | fbOnlySU)) == (fbOnlyNU | fbOnlySU); }
// A block is served on the middle level unless it is restricted to the lower level and lacks the
// complex flag.
bool ServedOnSU(const TFB* fb) { return (fb->Flags & fbComplex) || !(fb->Flags & fbOnlyNU); }

// Only these data sub-types can join GlobalDataList. A shared data block of any other sub-type
// stays out.
bool IsGlobalDataSubType(uint16_t s) {
  return s == 1 || s == 2 || (s >= 14 && s <= 20) || s == 22 || s == 23 || (s >= 27 && s <= 30);
}

// The second visibility byte after the header of a shareable data block.
bool GlobalFlagOf(TFB* fb) {
  const auto* sharing = dynamic_cast<const TFBSharing*>(fb);
  return sharing && sharing->SharedInDevice != 0;
}

}  // namespace

void TDevice::Initialize() {
  ResetLowSave();
  LowPrjChanged = 0;
  LowResetByPower = 0;
  UseLowLevel = !RunsOnSU() && !(Flags & fbOnlySU);
  StartTimer(InitTimer);
  AgrCount = uint16_t(LastAgrIndex());

  NotLink = 1;
  LinkBlock = nullptr;
  ArchBlock = nullptr;
  CanLocalOutput = CanRemoteOutput = IsMaster = 0;
  // Both flags start equal, so SaveStep issues no simulation-mode command until RequestedLowSim
  // changes.
  LowSimPrj = RequestedLowSim = SimulationEnabled.load(std::memory_order_relaxed);
  FirstScan = 1;
  Status = 0;
  LinkSeen = 0;
  LowSaveError = 0;
  GlobalDataList.clear();

  const bool onSU = RunsOnSU();
  // The first pass counts the pre-serve blocks and picks the single link block and the single
  // architecture block. A second block of either kind fails the assertion.
  int counted = 0;
  {
    AllOnSUScope scope(onSU);
    for (int a = 1; a <= AgrCount; ++a) {
      TAgr* agr = Agrs[a];
      if (!agr) continue;
      agr->Initialize();
      for (int p = 1; p <= agr->Count(); ++p) {
        TFB* fb = agr->FBAt(p);
        if (!fb || ExecutesNowhere(fb)) continue;
        switch (fb->BaseType) {
          case catIoDispatcher:
          case catMonitor:
          case catPort:
            if (onSU || ServedOnSU(fb)) ++counted;
            break;
          case catLink:
            if (ServedOnSU(fb)) {
              ZUL_ASSERT_MSG(LinkBlock == nullptr, "Второй ФБ связи НУ и СУ в контроллере");
              LinkBlock = fb;
            }
            break;
          case catArchitecture:
            if (ServedOnSU(fb)) {
              ZUL_ASSERT_MSG(ArchBlock == nullptr, "Второй архитектурный ФБ в контроллере");
              ArchBlock = fb;
            }
            break;
          case catData:
            if (IsGlobalDataSubType(fb->SubType) && GlobalFlagOf(fb)) GlobalDataList.push_back(fb);
            break;
          default: break;
        }
      }
    }
  }
  // Stored from the end towards the start; PreServe walks from the end, so they run in project order.
  PreServeList.assign(size_t(counted), nullptr);
  // Example: A, B, C in project order are stored as [C, B, A]. The closing assertion checks that
  // both passes found the same count.
  int k = counted;
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    for (int p = 1; p <= agr->Count(); ++p) {
      TFB* fb = agr->FBAt(p);
      if (!fb || ExecutesNowhere(fb)) continue;
      if ((fb->BaseType == catIoDispatcher || fb->BaseType == catMonitor || fb->BaseType == catPort) &&
          (onSU || ServedOnSU(fb))) {
        ZUL_ASSERT(k > 0);
        PreServeList[size_t(--k)] = fb;
      }
    }
  }
  ZUL_ASSERT(k == 0);
  // The simulation object is created once and restarted at every Initialize while CanImit is set.
  if (ExternalImitation.load(std::memory_order_relaxed) && DevIndex != 0) {
    if (!Simulation) Simulation = CreateDeviceSim(this);
    if (CanImit) Simulation->Start();
  }
}

void TDevice::PreServe() {
  if (ExternalImitation.load(std::memory_order_relaxed) && DevIndex != 0) {
    if (!Simulation) {
      Simulation = CreateDeviceSim(this);
      if (CanImit) Simulation->Start();
    }
    if (bool(CanImit) != Simulation->Enabled()) Simulation->SetEnabled(CanImit != 0);
    if (CanImit) {
      // While imitation is enabled, its step decides Ready, and status 2 marks a step without
      // active exchange.
      Ready = Simulation->Step() ? 1 : 0;
      if (!Ready) Status = 2;
    }
  }
  const bool readyBefore = Ready != 0;
  if (Ready && FirstScan) Status = 3;
  // From the last entry to the first; a block may leave the list during its own call.
  for (size_t k = PreServeList.size(); k-- > 0;) {
    if (k >= PreServeList.size()) continue;
    TFB* fb = PreServeList[k];
    try {
      fb->PreServe();
    } catch (...) {
      ReportFbException("TFB.PresServe", fb);
    }
    if (ProfilingOn) ProfileFB(fb->GlobalId);
    // Ready stays set only if every pre-serve block is ready. Losing it here gives status 3.
    Ready = (Ready && fb->Ready) ? 1 : 0;
  }
  if (readyBefore && !Ready) Status = 3;
}

void TDevice::Serve() {
  // TurnedOff 2 skips the whole scan, including the save step.
  if (TurnedOff == 2) {
    Status = 0;
    return;
  }
  AllOnSUScope scope(RunsOnSU());
  // A non-master controller skips the pre-serve and link steps and starts the scan not ready with
  // status 1. The architecture step may still make it ready.
  Ready = IsMaster;
  if (IsMaster) {
    PreServe();
    if (ProfilingOn) ProfileFB(-3);
    ServeLinkFB();
    if (ProfilingOn) ProfileFB(-2);
  } else {
    Status = 1;
  }
  const bool readyBefore = Ready != 0;
  ServeArchFB();
  if (readyBefore && !Ready) Status = 5;
  if (Ready) {
    // TurnedOff 1 keeps the controller ready but leaves its aggregates unserved. FirstScan clears
    // only on a ready scan.
    if (TurnedOff == 1) {
      Status = 6;
    } else {
      Status = 7;
      ServeAggregates();
    }
    FirstScan = 0;
  }
  SaveStep();
  if (ProfilingOn) ProfileFB(-1);
}

void TDevice::ServeAggregates() {
  const bool onSU = RunsOnSU();
  for (int a = 1; a <= AgrCount && a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr || ExecutesNowhere(agr)) continue;
    if ((agr->Flags & fbOnlyNU) && !(agr->Flags & fbComplex) && !onSU) continue;
    try {
      agr->Serve();
    } catch (...) {
      ReportFbException("TAgr.Serve", agr);
    }
    if (ProfilingOn) ProfileFB(agr->GlobalId);
  }
}

void TDevice::ServeLinkFB() {
  if (Ready && LinkBlock) {
    InLinkStep = 1;
    try {
      LinkBlock->PreServe();
    } catch (...) {
      InLinkStep = 0;
      ReportFbException("TFB.PresServe", LinkBlock);
    }
    InLinkStep = 0;
    // LinkSeen is sticky: once the link block has been ready, the controller stays ready even when
    // the block is not. Until then the status is 4.
    LinkSeen = (LinkSeen || LinkBlock->Ready) ? 1 : 0;
    Ready = LinkSeen;
    if (!LinkSeen) Status = 4;
  }
}

void TDevice::ServeArchFB() {
  if (ArchBlock) {
    try {
      ArchBlock->PreServe();
    } catch (...) {
      ReportFbException("TFB.PresServe", ArchBlock);
    }
  } else {
    // Without an architecture block the controller is master. NotLink is 0 on the middle level,
    // with no link block, or with a connected one; only a lower-level controller whose link block
    // is down gets 1.
    IsMaster = 1;
    const auto* state = dynamic_cast<const TLinkState*>(LinkBlock);
    const bool connected = state && state->LinkConnected();
    NotLink = (RunsOnSU() || !LinkBlock || connected) ? 0 : 1;
    CanLocalOutput = Ready;
    CanRemoteOutput = NotLink ? 0 : 1;
  }
}

void TDevice::SaveStep() {
  // Sets command 2 when simulation is requested and 1 otherwise. This repeats every scan until
  // LowSimPrj matches the request.
  if (RequestedLowSim != LowSimPrj) {
    Command = RequestedLowSim ? 2 : 1;
    Flags |= fbCommandsChanged;
  }
  // While a save awaits confirmation, a changed save counter confirms it and resets the state. An
  // unchanged counter after 6000 timer units marks an error and issues command 3 again.
  if (TimerRunning(SaveConfirmTimer)) {
    if (LowSaveCnt != LowSaveCntSnapshot) {
      ResetLowSave();
    } else if (TimerElapsed(SaveConfirmTimer) >= 6000) {
      LowSaveError = 1;
      Command = 3;
      UnpackCommand(1);
    }
  }
  // Saves once SavePause has passed since the change and, if a save happened before, MaxSaveDelay
  // since it; the defaults are 6000 and 18000.
  if (LowPrjChanged) {
    if (!TimerRunning(ChangedTimer)) StartTimer(ChangedTimer);
    if (TimerElapsed(ChangedTimer) >= uint32_t(SavePause) &&
        (!TimerRunning(LastLowSaveTimer) || TimerElapsed(LastLowSaveTimer) >= uint32_t(MaxSaveDelay))) {
      LowPrjChanged = 0;
      Command = 3;
      UnpackCommand(1);
    }
  }
}

void TDevice::Stop() {
  Status = 0;
  if (Simulation) Simulation->Stop();
  if (!RunsOnSU()) NotLink = 1;
  // Exceptions from closing a port are swallowed, so every port block gets closed.
  for (int a = 1; a <= LastAgrIndex(); ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    for (int p = 1; p <= agr->Count(); ++p) {
      TFB* fb = agr->FBAt(p);
      if (!fb || fb->BaseType != catPort) continue;
      try {
        if (auto* port = dynamic_cast<TClosablePort*>(fb)) port->ClosePort();
      } catch (...) {}
    }
  }
}

namespace {

// One resolution step over every aggregate's blocks and then the aggregate; a block that raises is
// shown and the others go on.
void RunOnAllBlocks(TDevice* dev, const char* what, void (TFB::*step)(TDevice*)) {
  // EAbort passes through and ends the whole pass, while any other std::exception is shown and the
  // next block runs. Each aggregate's blocks come before the aggregate itself.
  auto run = [&](TFB* fb) {
    try {
      (fb->*step)(dev);
    } catch (const vante::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      ShowError(std::string(what) + ": " + e.what());
    }
  };
  for (int a = 1; a <= kMaxAgrs; ++a) {
    TAgr* agr = dev->Agrs[a];
    if (!agr) continue;
    ZUL_ASSERT(agr->BaseType == catAggregate);
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p)) run(fb);
    run(agr);
  }
}

}  // namespace

void TDevice::PreInitRefsInAllFB() {
  RunOnAllBlocks(this, "PreInitRefsInAllFB", &TFB::PreInitRefs);
  // The controller's own references are resolved after all its blocks.
  InitRefsPtr(this);
}

void TDevice::InitRefsInAllFB() {
  RunOnAllBlocks(this, "InitRefsInAllFB", &TFB::InitRefsPtr);
  InitRefsPtr(this);
}

void TDevice::InitTepFields() {
  // Unlike the reference passes, each aggregate is handled here before its blocks.
  for (int a = 1; a <= AgrCount && a <= kMaxAgrs; ++a) {
    TAgr* agr = Agrs[a];
    if (!agr) continue;
    agr->InitTepFields();
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p)) fb->InitTepFields();
  }
}

}  // namespace kolt
