#include "kolt/names/kernel_registration.h"

#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "kolt/time/systimer.h"

namespace kolt {

void RegisterKernelTypes() {
  RegisterDevice();
  RegisterAgr();
  RegisterPrimVect();
  RegisterFBVect();
  RegisterUDPPort();
  RegisterVeltaPort();
}

void StartKernel() {
  // The self-check of each registration runs Initialize, which reads the time base.
  InstallSystemTimer();
  InitTimerSystem();
  SelectMainProject();
  RegisterKernelTypes();
}

}  // namespace kolt
