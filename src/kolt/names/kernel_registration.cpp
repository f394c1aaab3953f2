/*
 * Starts the kernel in a fixed order and puts its process-wide state back for tests. StartKernel
 * brings up timing, the random seed and the main project before RegisterKernelTypes.
 * ResetKernelState tears down in steps: pending settings writes, the self-check controller, time,
 * per-thread context, hooks, switches and cycle state, then the registries that were asked for.
 */
#include "kolt/names/kernel_registration.h"

#include "kolt/base/connectionnotify.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/settings_writer.h"
#include "kolt/io/qvfbios.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvddev.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/random_source.h"
#include "kolt/time/systimer.h"

namespace kolt {

// Registers the controller first and the channel boards last.
void RegisterKernelTypes() {
  RegisterDevice();
  RegisterAgr();
  RegisterPrimVect();
  RegisterFBVect();
  RegisterUDPPort();
  RegisterVeltaPort();
  RegisterIOBoards();
}

void StartKernel() {
  // The self-check of each registration runs Initialize, which reads the time base.
  InstallSystemTimer();
  InitTimerSystem();
  SeedRandomFromClock();
  SelectMainProject();
  RegisterKernelTypes();
}

namespace {

// Clears the time base, the wall clock and every boundary and interval flag, so no new-day or
// new-second event survives into the next test.
void ResetTime() {
  ResetTimeBase();
  SetWallClock(nullptr, nullptr);
  NewDay = NewHour = NewMinute = NewSecond = 0;
  HourBoundary = MinuteBoundary = SecondBoundary = 0;
  NewTepInterval = 0;
  TepIntervalTimer = 0;
}

// Drops every current and detail pointer and the record reader's state.
void ResetThreadContext() {
  SetCurrentProject(nullptr);
  CurrentFB = nullptr;
  SetCreatingFB(nullptr);
  SetCreatingDevice(nullptr);
  ResetRecordReader();
  AgrNumberShift = 0;
  DetailFB = nullptr;
  DetailDevice = nullptr;
  DetailWorkCopy = nullptr;
}

// Each hook table is replaced by its default-constructed value.
void ResetHooks() {
  Hooks() = KernelHooks{};
  BlockHooks() = FBHooks{};
  PrjHooks() = ProjectHooks{};
  FbUtilHooksRef() = FbUtilHooks{};
  ExtenderCheckHook() = nullptr;
  SetDeviceSimFactory(nullptr);
  SetLinkFunctionForTests(nullptr);
  SetSettingsWriteFunctionForTests(nullptr);
  ClearTagsNotify();
}

void ResetSwitches() {
  ProgramKind = 0;
  AccessLevel = 0;
  ExternalImitation = 0;
  UseVelta = 0;
  SimulationEnabled = 0;
  SaveRequest = 0;
  SetAllOnSU(false);
  SetImitIP({});
  ServerErrorText.clear();
  StopOnEachError = 1;
  HideStopOnEachError = 1;
  ProjectRunning = 0;
  InScanStep = 0;
  ImitationPairing = 0;
  ImitAddrOption = 0;
  ClearImitPair();
  AvgScanInterval = 0.0f;
}

void ResetCycleState() {
  ScanDateTime = 0;
  TepInterval = 0;
  TepIntervalStart = 0;
  SavedTepStart = 0;
  TepIntervalEnd = 0;
  TepElapsed = 0;
  ProfilingOn = 0;
  ProfiledScans = 0;
}

}  // namespace

// Runs before the resets below, which empty time and hooks.
void ResetKernelState(unsigned registries) {
  // Snapshots still on their way land first (a test's folder may go next).
  FlushSettingsWrites();
  // The self-check's controller goes first, while the time base and hooks its blocks may use stand.
  FreeCheckDevice();
  ResetTime();
  ResetThreadContext();
  ResetHooks();
  ResetSwitches();
  ResetCycleState();
  // The catalogue and the procedure tables are emptied only when their bits are set; with the
  // default kKeepRegistries both survive.
  if (registries & kResetCatalogue) ResetCatalogueForTests();
  if (registries & kResetProcedures) {
    ResetSTProcTableForTests();
    ResetSTRegistryForTests();
  }
}

}  // namespace kolt
