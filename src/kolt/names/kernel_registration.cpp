#include "kolt/names/kernel_registration.h"

#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/random_source.h"
#include "kolt/time/systimer.h"

namespace kolt {

void RegisterKernelTypes() {
  RegisterDevice();
  RegisterAgr();
  RegisterPrimVect();
  RegisterFBVect();
}

void StartKernel() {
  // The self-check of each registration runs Initialize, which reads the time base.
  InstallSystemTimer();
  InitTimerSystem();
  SeedRandomFromClock();
  SelectMainProject();
  RegisterKernelTypes();
}

}  // namespace kolt
