/*
 * Registers the seven link-family block types in two independent ways. RegisterLinkBlocks adds
 * run-time class records, each pairing a CreateFbOf factory with a category and subtype.
 * RegisterLinkCatalogue adds the designer's catalogue entries, each with a type name, caption,
 * further name and palette group. Both functions list the same seven types, so a type added to one
 * normally needs its entry in the other as well.
 */
#include "blocks/link/link_registration.h"

#include "blocks/link/master_slave.h"
#include "blocks/link/qvfbior.h"
#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterLinkBlocks() {
  // The records are function-level statics, so each outlives this call whatever RegisterFbClass
  // keeps of it.
  static TFbClassRec wlink{&CreateFbOf<TFBWLink>, catLink, kWLinkSub, 0, 0, nullptr};
  static TFbClassRec rin{&CreateFbOf<TFBIORealInp>, catIoBoard, ioRealIn, 0, 0, nullptr};
  static TFbClassRec rout{&CreateFbOf<TFBIORealOut>, catIoBoard, ioRealOut, 0, 0, nullptr};
  static TFbClassRec parity{&CreateFbOf<TIPodd>, catMiddleLevel, kIPParitySub, 0, 0, nullptr};
  static TFbClassRec is7188{&CreateFbOf<TFBIs7188>, catMiddleLevel, kIs7188Sub, 0, 0, nullptr};
  static TFbClassRec slink{&CreateFbOf<TFBSettingsLink>, catMiddleLevel, kSettingsLinkSub, 0, 0, nullptr};
  static TFbClassRec led{&CreateFbOf<TFBShowLed>, catMiddleLevel, kShowLedSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&wlink, &rin, &rout, &parity, &is7188, &slink, &led}) RegisterFbClass(*rec);
}

void RegisterLinkCatalogue() {
  RegisterFBType(&CreateFbOf<TFBWLink>, "PFBWLink", "Связь НУ-СУ", "QVFBWLnk", 0, nullptr, 0, 1,
                 kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBSettingsLink>, "PFBSettingsLink", "Связь настроек Master-Slave", "QVFBSLnk",
                 0, nullptr, 0, 1, kPaletteMasterSlave);
  RegisterFBType(&CreateFbOf<TIPodd>, "PIPodd", "Определитель чётности IP-адреса", "QVFBIPod", 0, nullptr, 0,
                 1, kPaletteMasterSlave);
  RegisterFBType(&CreateFbOf<TFBIs7188>, "PFBIs7188", "Определитель 7188/8000", "QVFB7188", 0, nullptr, 0, 1,
                 kPaletteMasterSlave);
  RegisterFBType(&CreateFbOf<TFBShowLed>, "PFBShowLed", "Индикаторы 7188/8000", "QVFBLed", 0, nullptr, 0, 1,
                 kPaletteDebug);
  // The property form of the points is attached by the user interface.
  RegisterFBType(&CreateFbOf<TFBIORealInp>, "PFBIORealInp", "УСО вещественного ввода", "QVFBIOr", 2, nullptr,
                 0, 1, kPaletteDefault);
  // Both real points share the fourth argument and pass 2 where every other entry here passes 0;
  // they differ only in factory, type name and caption.
  RegisterFBType(&CreateFbOf<TFBIORealOut>, "PFBIORealOut", "УСО вещественного вывода", "QVFBIOr", 2, nullptr,
                 0, 1, kPaletteDefault);
}

}  // namespace blocks
