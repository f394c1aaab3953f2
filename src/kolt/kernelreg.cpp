#include "kolt/kernelreg.h"

#include "kolt/agr.h"
#include "kolt/device.h"
#include "kolt/qvfbprvc.h"
#include "kolt/qvfbvect.h"
#include "kolt/qvproject.h"
#include "kolt/qvtimer.h"
#include "kolt/systimer.h"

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
  SelectMainProject();
  RegisterKernelTypes();
}

}  // namespace kolt
