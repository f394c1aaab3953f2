#include "calc/exec/calc_registration.h"

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/data_registration.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/blocks/sfc_step.h"
#include "calc/codegen/codegen16.h"
#include "calc/codegen/codegen386.h"
#include "calc/compiler/project_compiler.h"
#include "calc/exec/routine_stubs.h"
#include "calc/exec/string_routines.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstreg.h"

namespace calc {

void RegisterCalcTypes() {
  InstallCallingConvention();
  RegisterStringRoutines();
  // The 16-bit code calls these by number; their module text names them in its ProcNames.
  for (int n : {kRoutineRealFromInt, kRoutineRealAdd, kRoutineRealSub, kRoutineRealMul, kRoutineRealDiv,
                kRoutineRealCompare, kRoutineStrAssign})
    kolt::RegisterSTProcName(n, kRunTime16Module);

  using kolt::CreateFbOf;
  using kolt::TFbClassRec;
  static TFbClassRec logical{&CreateFbOf<TDCV>, kolt::catCalculator, kLogicalCalcSub, 0, 0, nullptr};
  static TFbClassRec analog{&CreateFbOf<TACV>, kolt::catCalculator, kAnalogCalcSub, 0, 0, nullptr};
  static TFbClassRec multiLine{&CreateFbOf<TSCV>, kolt::catCalculator, kMultiLineCalcSub, 0, 0, nullptr};
  static TFbClassRec architecture{
      &CreateFbOf<TASCV>, kolt::catArchitecture, kArchitectureCalcSub, 0, 0, nullptr};
  kolt::RegisterFbClass(logical);
  kolt::RegisterFbClass(analog);
  kolt::RegisterFbClass(multiLine);
  kolt::RegisterFbClass(architecture);
  static TFbClassRec sfcStep{&CreateFbOf<TFBSfc>, kolt::catSfcStep, kSfcStepSub, 0, 0, nullptr};
  kolt::RegisterFbClass(sfcStep);
  static TFbClassRec alarmModifier{
      &CreateFbOf<TFBAlm>, kolt::catCalculator, kAlarmModifierSub, 0, 0, nullptr};
  static TFbClassRec enumAlarm{&CreateFbOf<TEnumAlm>, kolt::catMiddleLevel, kEnumAlarmSub, 0, 0, nullptr};
  kolt::RegisterFbClass(alarmModifier);
  kolt::RegisterFbClass(enumAlarm);
  InstallAlarmHooks();
  RegisterDataCalcTypes();
  RegisterDeclarationType();
  routines::RegisterRoutineLibraries();

  CreateProjectCompiler();
  InstallCompilerForLink();
}

}  // namespace calc
