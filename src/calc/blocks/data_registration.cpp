/*
 * Registers the five data block types (container, data calculator, data procedure, template and
 * instance) in the data category under their sub-type numbers, then installs routine 45 with the
 * procedure lookup hooks and the parametrized calculators' library hook.
 */
#include "calc/blocks/data_registration.h"

#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace calc {

void RegisterDataCalcTypes() {
  using kolt::CreateFbOf;
  using kolt::TFbClassRec;
  static TFbClassRec container{&CreateFbOf<TFBData>, kolt::catData, kDataContainerSub, 0, 0, nullptr};
  static TFbClassRec dataCalc{&CreateFbOf<TFBDataCalc>, kolt::catData, kDataCalcSub, 0, 0, nullptr};
  static TFbClassRec procedure{&CreateFbOf<TFBDataProc>, kolt::catData, kDataProcSub, 0, 0, nullptr};
  static TFbClassRec templ{&CreateFbOf<TDataClass>, kolt::catData, kTemplateSub, 0, 0, nullptr};
  static TFbClassRec instance{&CreateFbOf<TDataExample>, kolt::catData, kInstanceSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&container, &dataCalc, &procedure, &templ, &instance}) kolt::RegisterFbClass(*rec);
  // The registry's hooks must still be empty here, so this part of start-up runs once.
  RegisterDataProcedures();
  InstallNotParamHook();
}

}  // namespace calc
