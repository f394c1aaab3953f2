#include "blocks/link/link_registration.h"

#include "blocks/link/qvfbior.h"
#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterLinkBlocks() {
  static TFbClassRec wlink{&CreateFbOf<TFBWLink>, catLink, kWLinkSub, 0, 0, nullptr};
  static TFbClassRec rin{&CreateFbOf<TFBIORealInp>, catIoBoard, ioRealIn, 0, 0, nullptr};
  static TFbClassRec rout{&CreateFbOf<TFBIORealOut>, catIoBoard, ioRealOut, 0, 0, nullptr};
  for (TFbClassRec* rec : {&wlink, &rin, &rout}) RegisterFbClass(*rec);
}

void RegisterLinkCatalogue() {
  RegisterFBType(&CreateFbOf<TFBWLink>, "PFBWLink", "Связь НУ-СУ", "QVFBWLnk", 0, nullptr, 0, 1,
                 kPaletteDefault);
  // The property form of the points is attached by the user interface.
  RegisterFBType(&CreateFbOf<TFBIORealInp>, "PFBIORealInp", "УСО вещественного ввода", "QVFBIOr", 2, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBIORealOut>, "PFBIORealOut", "УСО вещественного вывода", "QVFBIOr", 2, nullptr,
                 0, 1, kPaletteDefault);
}

}  // namespace blocks
