#include "blocks/link/link_registration.h"

#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterLinkBlocks() {
  static TFbClassRec wlink{&CreateFbOf<TFBWLink>, catLink, kWLinkSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&wlink}) RegisterFbClass(*rec);
}

void RegisterLinkCatalogue() {
  RegisterFBType(&CreateFbOf<TFBWLink>, "PFBWLink", "Связь НУ-СУ", "QVFBWLnk", 0, nullptr, 0, 1,
                 kPaletteDefault);
}

}  // namespace blocks
