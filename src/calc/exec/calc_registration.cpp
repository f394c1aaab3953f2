/*
 * Registers the calculator library at start-up. RegisterCalcTypes installs the calling convention
 * and the string routines, then ties the 16-bit run-time routine numbers to their module. It
 * registers a class record for each calculator kind, the SFC step and the two alarm blocks, then
 * the alarm hooks, the data calculators, the declaration type and the routine libraries, and
 * creates the project compiler last. RegisterCalcCatalogue is separate: it gives the designer
 * catalogue one entry per row of a fixed table, with caption, target name, palette category and
 * edit flags.
 */
#include "calc/exec/calc_registration.h"

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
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
#include "kolt/names/qvprjreg.h"
#include "kolt/procs/qvstreg.h"

namespace calc {

void RegisterCalcTypes() {
  // Comes first because the routine registrations further down, starting with the string routines
  // on the next line, are checked by it as they register.
  InstallCallingConvention();
  RegisterStringRoutines();
  // The 16-bit code calls these by number; their module text names them in its ProcNames.
  for (int n : {kRoutineRealFromInt, kRoutineRealAdd, kRoutineRealSub, kRoutineRealMul, kRoutineRealDiv,
                kRoutineRealCompare, kRoutineStrAssign})
    kolt::RegisterSTProcName(n, kRunTime16Module);

  using kolt::CreateFbOf;
  using kolt::TFbClassRec;
  // Function-local statics are built once, on the first call, and live for the whole process. Each
  // record holds the factory, the category and the sub-kind, and leaves its last three fields zero
  // or null.
  static TFbClassRec logical{&CreateFbOf<TDCV>, kolt::catCalculator, kLogicalCalcSub, 0, 0, nullptr};
  static TFbClassRec analog{&CreateFbOf<TACV>, kolt::catCalculator, kAnalogCalcSub, 0, 0, nullptr};
  static TFbClassRec multiLine{&CreateFbOf<TSCV>, kolt::catCalculator, kMultiLineCalcSub, 0, 0, nullptr};
  static TFbClassRec architecture{
      &CreateFbOf<TASCV>, kolt::catArchitecture, kArchitectureCalcSub, 0, 0, nullptr};
  kolt::RegisterFbClass(logical);
  kolt::RegisterFbClass(analog);
  kolt::RegisterFbClass(multiLine);
  kolt::RegisterFbClass(architecture);
  // The SFC step has a category of its own, catSfcStep, rather than the calculator category.
  static TFbClassRec sfcStep{&CreateFbOf<TFBSfc>, kolt::catSfcStep, kSfcStepSub, 0, 0, nullptr};
  kolt::RegisterFbClass(sfcStep);
  static TFbClassRec alarmModifier{
      &CreateFbOf<TFBAlm>, kolt::catCalculator, kAlarmModifierSub, 0, 0, nullptr};
  // Unlike the alarm modifier above, this one is filed under the middle-level category.
  static TFbClassRec enumAlarm{&CreateFbOf<TEnumAlm>, kolt::catMiddleLevel, kEnumAlarmSub, 0, 0, nullptr};
  kolt::RegisterFbClass(alarmModifier);
  kolt::RegisterFbClass(enumAlarm);
  // The alarm hooks are installed only after both alarm classes are registered.
  InstallAlarmHooks();
  RegisterDataCalcTypes();
  RegisterDeclarationType();
  routines::RegisterRoutineLibraries();

  // The compiler is created after every type and routine library has registered, and is installed
  // for linking right after.
  CreateProjectCompiler();
  InstallCompilerForLink();
}

void RegisterCalcCatalogue() {
  using kolt::CreateFbOf;
  // Palette categories: by the block's category (-1), the calculators (8), the data blocks (13), the
  // obsolete (0x6C) and the unused ones (0x6D).
  constexpr int32_t kByCategory = -1, kCalculators = 8, kData = 13, kObsolete = 0x6C, kUnused = 0x6D;
  // mayRunOnNU, refEditCount and refMode are passed to RegisterFBType as small flag values.
  // category is either a palette number or kByCategory (-1), which files the type under its
  // block's category.
  struct Row {
    kolt::TFbCreateProc create;
    const char* type;
    const char* caption;
    const char* targets;
    uint8_t mayRunOnNU, refEditCount, refMode;
    int32_t category;
  };
  // Only the two alarm types have mayRunOnNU 0, and only the template and the instance have
  // refEditCount 1.
  const Row rows[] = {
      {&CreateFbOf<TFBData>, "PFBData", "Контейнер данных", "QVFBData", 1, 0, 0, kData},
      {&CreateFbOf<TFBDataCalc>, "PFBDataCalc", "Калькулятор данных", "QVFBDSCV", 1, 0, 1, kCalculators},
      {&CreateFbOf<TFBDataProc>, "PFBDataProc", "Процедура данных", "QVFBPSCV", 1, 0, 1, kCalculators},
      {&CreateFbOf<TDataClass>, "PDataClass", "Шаблон калькулятора", "QVFBCSCV", 1, 1, 1, kCalculators},
      {&CreateFbOf<TDataExample>, "PDataExample", "Экземпляр калькулятора", "QVFBESCV", 1, 1, 1,
       kCalculators},
      {&CreateFbOf<TFBDecl>, "PDeclare", "Описатель библиотеки", "QVFBDecl", 1, 0, 1, kCalculators},
      {&CreateFbOf<TFBAlm>, "PAlm", "Модификатор алармов", "QVFBAlm", 0, 0, 2, kCalculators},
      {&CreateFbOf<TFBSfc>, "PFBSFC", "Шаг SFC", "QVFBSFC", 1, 0, 2, kByCategory},
      {&CreateFbOf<TEnumAlm>, "PEnumAlm", "Модификатор аларма", "EnumAlm", 0, 0, 0, kByCategory},
      // The single-text calculators: kept for stored projects, offered under the obsolete and unused
      // categories.
      {&CreateFbOf<TDCV>, "PDCV", "Логический калькулятор", "QVFBDCV", 1, 0, 2, kObsolete},
      {&CreateFbOf<TACV>, "PACV", "Аналоговый калькулятор", "QVFBACV", 1, 0, 2, kObsolete},
      {&CreateFbOf<TSCV>, "PSCV", "Многострочный калькулятор", "QVFBSCV", 1, 0, 2, kObsolete},
      {&CreateFbOf<TASCV>, "PASCV", "Архитектурный калькулятор", "QVFBASCV", 1, 0, 2, kUnused},
  };
  // Rows register in table order, one call each. The argument order is not the field order:
  // refMode comes before the null argument, and refEditCount and mayRunOnNU come after it.
  for (const Row& r : rows)
    kolt::RegisterFBType(r.create, r.type, r.caption, r.targets, r.refMode, nullptr, r.refEditCount,
                         r.mayRunOnNU, r.category);
}

}  // namespace calc
