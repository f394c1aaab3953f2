// The control forms' project: the forms fixture's project with the control block types registered, so
// that ULUs, valves and points can be placed in its aggregate.
#pragma once

#include <mutex>

#include <vector>

#include "blocks/control/abp.h"
#include "blocks/control/apoint.h"
#include "blocks/control/calculu.h"
#include "blocks/control/dpoint.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/pls.h"
#include "blocks/control/vlv2.h"
#include "ui/forms/forms_fixture.h"

namespace propstest {

// The control types these tests place, each once (other suites of the binary register test types
// that share numbers with some control types, so the family is not registered whole).
inline void RegisterControlTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Type {
      TFbCreateProc create;
      uint16_t base, sub;
    };
    static const Type types[] = {
        {&CreateFbOf<blocks::TMotor>, catLowerLevel, blocks::kMotorSub},
        {&CreateFbOf<blocks::TMtr2>, catLowerLevel, blocks::kMtr2Sub},
        {&CreateFbOf<blocks::TMtr3>, catLowerLevel, blocks::kMtr3Sub},
        {&CreateFbOf<blocks::TVLV2>, catLowerLevel, blocks::kVlv2Sub},
        {&CreateFbOf<blocks::TABP>, catLowerLevel, blocks::kAbpSub},
        {&CreateFbOf<blocks::TCalcUlu>, catLowerLevel, blocks::kCalcUluSub},
        {&CreateFbOf<blocks::TIVC>, catLowerLevel, blocks::kIvcSub},
        {&CreateFbOf<blocks::TIvcI>, catLowerLevel, blocks::kIvcISub},
        {&CreateFbOf<blocks::TIServo>, catLowerLevel, blocks::kIServoSub},
        {&CreateFbOf<blocks::TIAPoint>, catAnalog, blocks::kIAPointSub},
        {&CreateFbOf<blocks::TPls>, catDiscrete, blocks::kPlsSub},
        {&CreateFbOf<blocks::TDPoint>, catDiscrete, blocks::kDPointSub},
    };
    static std::vector<TFbClassRec> recs;
    recs.reserve(std::size(types));
    for (const Type& t : types) {
      if (FindFbClass(t.base, t.sub, 0)) continue;
      recs.push_back(TFbClassRec{t.create, t.base, t.sub, 0, 0, nullptr});
      RegisterFbClass(recs.back());
    }
  });
}

class ControlForms : public FormsFixture {
protected:
  void SetUp() override {
    RegisterControlTypes();
    FormsFixture::SetUp();
    kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 14) + vante::EncodeTime(8, 0, 0, 0));
    // The controller runs on the middle level: the control blocks execute here unless a test says not.
    prj.Devices[1]->Flags |= fbOnlySU;
  }
  // The controller leaves the middle level: a block of the lower level only is mirrored here.
  void MirrorOnly(TFB* fb) {
    prj.Devices[1]->Flags = uint16_t(prj.Devices[1]->Flags & ~fbOnlySU);
    fb->Flags |= fbOnlyNU;
  }
  template <class T>
  T* AddControl(int pos, const char* name, uint16_t sub, uint16_t base = kolt::catLowerLevel) {
    T* fb = build.Block<T>(prj.Devices[1], agr->AgrIndex, pos, name, sub, base);
    fb->InitRefArray();
    fb->InitAllFieldStates();
    return fb;
  }
};

}  // namespace propstest
