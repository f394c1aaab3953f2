/*
 * Registers the raw-slurry basin complex's block classes and then its blend routines, and puts the
 * same classes into one palette category. Each class record pairs a creator template with a base
 * and sub type. The records and catalogue rows are function statics, so they exist for the
 * program's whole run. RegisterPlantCatalogue registers its category before adding the rows that
 * name it.
 */
#include "blocks/plant/plant_registration.h"

#include "blocks/plant/blend/blend_routines.h"
#include "blocks/plant/slurry/labx.h"
#include "blocks/plant/slurry/mech_st.h"
#include "blocks/plant/slurry/raw_silo.h"
#include "blocks/plant/slurry/raw_silo2.h"
#include "blocks/plant/slurry/tech_card.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

// Registers five classes, then the blend routines; the remaining zeros and nil of each record are
// passed unchanged to RegisterFbClass.
void RegisterPlantBlocks() {
  static TFbClassRec labX{&CreateFbOf<TFBLabX>, kLabXBase, kLabXSub, 0, 0, nullptr};
  static TFbClassRec rawSilo{&CreateFbOf<TRawSilo>, kRawSiloBase, kRawSiloSub, 0, 0, nullptr};
  static TFbClassRec rawSilo2{&CreateFbOf<TRawSilo2>, kRawSilo2Base, kRawSilo2Sub, 0, 0, nullptr};
  static TFbClassRec mechSt{&CreateFbOf<TMechSt>, kMechStBase, kMechStSub, 0, 0, nullptr};
  static TFbClassRec techCard{&CreateFbOf<TBCTechCard>, kTechCardBase, kTechCardSub, 0, 0, nullptr};
  RegisterFbClass(labX);
  RegisterFbClass(rawSilo);
  RegisterFbClass(rawSilo2);
  RegisterFbClass(techCard);
  RegisterFbClass(mechSt);
  // The calculator's blend routines come with the basins whose records they read.
  RegisterBlendRoutines();
}

// The category must exist before the rows below refer to kPaletteNorrat.
void RegisterPlantCatalogue() {
  RegisterPaletteCategory(kPaletteNorrat, "&Специальные\\&Норрат");
  struct Row {
    TFbCreateProc create;
    const char *type, *caption, *targets;
  };
  // Row order is the order the types appear in the palette; each row gives the creator, the type
  // name, the caption shown and the target name.
  static const Row rows[] = {
      {&CreateFbOf<TFBLabX>, "PFBLabX", "Спектрометр", "QVFBLabX"},
      {&CreateFbOf<TRawSilo>, "PRawSilo", "Сырьевой бассейн", "RawSilo"},
      {&CreateFbOf<TRawSilo2>, "PRawSilo2", "Сырьевой бассейн2", "RawSilo2"},
      {&CreateFbOf<TBCTechCard>, "PBCTechCard", "Технологическая карта комплекса бассейнов",
       "BasComplexTechCard"},
      {&CreateFbOf<TMechSt>, "PMechSt", "Механизм с контролируемым статусом работы", "MechSt"},
  };
  // Every row goes into the same category, with zero or nil for the arguments between targets and
  // the category.
  for (const Row& r : rows)
    RegisterFBType(r.create, r.type, r.caption, r.targets, 0, nullptr, 0, 0, kPaletteNorrat);
}

}  // namespace blocks
