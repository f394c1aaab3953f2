/*
 * Makes the five DataLink block types known to the system in two independent ways.
 * RegisterDataLinkBlocks registers them as run-time classes, each created through CreateFbOf and
 * keyed by a category and a subtype constant. RegisterDataLinkCatalogue lists them in the
 * designer's catalogue, each with a name, a caption, a unit and the DataLink palette. Both
 * functions register the same five types: the configurator, the two readers and the two writers.
 */
#include "blocks/datalink/datalink_registration.h"

#include "blocks/datalink/qvfbdcnf.h"
#include "blocks/datalink/qvfbdlnk.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterDataLinkBlocks() {
  // The configurator goes under the middle-level category and the four readers and writers under
  // the data category, each with its own subtype.
  static TFbClassRec conf{&CreateFbOf<TFBDataConf>, catMiddleLevel, kDataConfSub, 0, 0, nullptr};
  static TFbClassRec write{&CreateFbOf<TFBDataLinkWrite>, catData, kDataLinkWriteSub, 0, 0, nullptr};
  static TFbClassRec read{&CreateFbOf<TFBDataLinkRead>, catData, kDataLinkReadSub, 0, 0, nullptr};
  static TFbClassRec refWrite{&CreateFbOf<TFBDataLinkRefWrite>, catData, kDataLinkRefWriteSub, 0, 0, nullptr};
  static TFbClassRec refRead{&CreateFbOf<TFBDataLinkRefRead>, catData, kDataLinkRefReadSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&conf, &write, &read, &refWrite, &refRead}) RegisterFbClass(*rec);
}

void RegisterDataLinkCatalogue() {
  // Each entry pairs a type's factory with its catalogue name, caption and unit, and puts it on
  // the DataLink palette.
  RegisterFBType(&CreateFbOf<TFBDataLinkRead>, "PFBDataLinkRead", "Читатель DataLink", "QVFBDLnk", 0, nullptr,
                 0, 1, kPaletteDataLink);
  RegisterFBType(&CreateFbOf<TFBDataLinkRefRead>, "PFBDataLinkRefRead", "Читатель DataLink по ссылке",
                 "QVFBDLnk", 1, nullptr, 2, 1, kPaletteDataLink);
  RegisterFBType(&CreateFbOf<TFBDataLinkWrite>, "PFBDataLinkWrite", "Писатель DataLink", "QVFBDLnk", 0,
                 nullptr, 0, 1, kPaletteDataLink);
  RegisterFBType(&CreateFbOf<TFBDataLinkRefWrite>, "PFBDataLinkRefWrite", "Писатель DataLink по ссылкам",
                 "QVFBDLnk", 1, nullptr, 2, 1, kPaletteDataLink);
  RegisterFBType(&CreateFbOf<TFBDataConf>, "PFBDataConf", "Конфигуратор Data Link", "QVFBDCnf", 1, nullptr, 2,
                 1, kPaletteDataLink);
}

}  // namespace blocks
