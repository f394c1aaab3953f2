#include "blocks/control/control_registration.h"

#include "blocks/control/abp.h"
#include "blocks/control/calculu.h"
#include "blocks/control/interf.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/pid.h"
#include "blocks/control/pidlow.h"
#include "blocks/control/pls.h"
#include "blocks/control/sfculu.h"
#include "blocks/control/vlv2.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace blocks {

using namespace kolt;

void RegisterControlBlocks() {
  static TFbClassRec motor{&CreateFbOf<TMotor>, catLowerLevel, kMotorSub, 0, 0, nullptr};
  static TFbClassRec mtr2{&CreateFbOf<TMtr2>, catLowerLevel, kMtr2Sub, 0, 0, nullptr};
  static TFbClassRec mtr3{&CreateFbOf<TMtr3>, catLowerLevel, kMtr3Sub, 0, 0, nullptr};
  static TFbClassRec vlv2{&CreateFbOf<TVLV2>, catLowerLevel, kVlv2Sub, 0, 0, nullptr};
  // Blocks stored under 1.19 load as gate valves.
  static TFbClassRec vlv2Alias{&CreateFbOf<TVLV2>, catLowerLevel, kVlv2AliasSub, 0, 1, nullptr};
  RegisterFbClass(motor);
  RegisterFbClass(mtr2);
  RegisterFbClass(mtr3);
  RegisterFbClass(vlv2);
  LinkFbClass(vlv2Alias);
  static TFbClassRec pls{&CreateFbOf<TPls>, catDiscrete, kPlsSub, 0, 0, nullptr};
  RegisterFbClass(pls);
  static TFbClassRec interf{&CreateFbOf<TInterf>, catOperatorUi, kInterfSub, 0, 0, nullptr};
  static TFbClassRec pid{&CreateFbOf<TPID>, catLowerLevel, kPidSub, 0, 0, nullptr};
  RegisterFbClass(interf);
  RegisterFbClass(pid);
  static TFbClassRec pidLow{&CreateFbOf<TPIDLow>, catLowerLevel, kPidLowSub, 0, 0, nullptr};
  RegisterFbClass(pidLow);
  static TFbClassRec servo{&CreateFbOf<TIServo>, catLowerLevel, kIServoSub, 0, 0, nullptr};
  RegisterFbClass(servo);
  static TFbClassRec ivci{&CreateFbOf<TIvcI>, catLowerLevel, kIvcISub, 0, 0, nullptr};
  static TFbClassRec ivcLim{&CreateFbOf<TIvcLim>, catVector, kIvcLimSub, 0, 0, nullptr};
  RegisterFbClass(ivci);
  RegisterFbClass(ivcLim);
  static TFbClassRec ivc{&CreateFbOf<TIVC>, catLowerLevel, kIvcSub, 0, 0, nullptr};
  RegisterFbClass(ivc);
  static TFbClassRec abp{&CreateFbOf<TABP>, catLowerLevel, kAbpSub, 0, 0, nullptr};
  RegisterFbClass(abp);
  static TFbClassRec calcUlu{&CreateFbOf<TCalcUlu>, catLowerLevel, kCalcUluSub, 0, 0, nullptr};
  RegisterFbClass(calcUlu);
  static TFbClassRec sfcUlu{&CreateFbOf<TSfcUlu>, catLowerLevel, kSfcUluSub, 0, 0, nullptr};
  RegisterFbClass(sfcUlu);
  RegisterSfcUluManager();
}

}  // namespace blocks
