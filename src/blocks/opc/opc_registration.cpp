/*
 * Registers the four OPC block types in two ways: as run-time classes for the block engine and as
 * catalogue entries on the designer's palette under category kPaletteOpc.
 */
#include "blocks/opc/opc_registration.h"

#include "blocks/opc/qvfbopc.h"
#include "blocks/opc/qvfbopcparam.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

// RegisterFbClass receives each record by reference; the function-local statics keep the records
// alive for the whole program.
void RegisterOpcBlocks() {
  static TFbClassRec param{&CreateFbOf<TFBOPCParam>, catMiddleLevel, kOpcParamSub, 0, 0, nullptr};
  static TFbClassRec read{&CreateFbOf<TFBOPCRead>, catData, kOpcReadSub, 0, 0, nullptr};
  static TFbClassRec write{&CreateFbOf<TFBOPCWrite>, catData, kOpcWriteSub, 0, 0, nullptr};
  static TFbClassRec refWrite{&CreateFbOf<TFBOPCRefWrite>, catData, kOpcRefWriteSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&param, &read, &write, &refWrite}) RegisterFbClass(*rec);
}

// The palette category is registered first so that the four entries referring to kPaletteOpc have
// a category to join.
void RegisterOpcCatalogue() {
  RegisterPaletteCategory(kPaletteOpc, "&Специальные\\&OPC");
  RegisterFBType(&CreateFbOf<TFBOPCParam>, "PFBOPCparam", "Блок параметров OPC", "QVFBOPC", 2, nullptr, 0, 0,
                 kPaletteOpc);
  RegisterFBType(&CreateFbOf<TFBOPCRead>, "PFBOPCread", "Чтение из OPC", "QVFBOPC", 1, nullptr, 1, 0,
                 kPaletteOpc);
  RegisterFBType(&CreateFbOf<TFBOPCWrite>, "PFBOPCwrite", "Запись в OPC", "QVFBOPC", 1, nullptr, 1, 0,
                 kPaletteOpc);
  RegisterFBType(&CreateFbOf<TFBOPCRefWrite>, "PFBOPCRefWrite", "Запись в OPC по ссылке", "QVFBOPC", 1,
                 nullptr, 1, 0, kPaletteOpc);
}

}  // namespace blocks
