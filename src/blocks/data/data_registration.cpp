#include "blocks/data/data_registration.h"

#include "blocks/data/qvfbdref.h"
#include "blocks/data/qvfbtabs.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterDataBlocks() {
  static TFbClassRec tabStr{&CreateFbOf<TFBTabStr>, catData, kTabStrSub, 0, 0, nullptr};
  static TFbClassRec dataRef{&CreateFbOf<TFBDataRef>, catData, kDataRefSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&tabStr, &dataRef}) RegisterFbClass(*rec);
}

void RegisterDataCatalogue() {
  RegisterFBType(&CreateFbOf<TFBTabStr>, "PFBTabStr", "Строка таблицы", "QVFBTabStr", 0, nullptr, 0, 1,
                 kPaletteOutdated);
  RegisterFBType(&CreateFbOf<TFBDataRef>, "PFBDataRef", "Коммутатор данных", "QVFBDRef", 1, nullptr, 0, 1,
                 kPaletteDataContainers);
}

}  // namespace blocks
