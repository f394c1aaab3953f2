/*
 * Registers the dispatcher block types of this family with the kernel and, for the designer, in
 * its catalogue. RegisterIOBlocks makes each type creatable by category and subtype through a
 * TFbClassRec that pairs a CreateFbOf factory with the type's subtype constant.
 * RegisterIOCatalogue adds a named, captioned entry for the same factories on a palette. Neither
 * function calls the other, and each one registers all twelve dispatcher types.
 */
#include "blocks/io/io_registration.h"

#include "blocks/io/qvdispimit.h"
#include "blocks/io/qvio7188.h"
#include "blocks/io/qvio8000.h"
#include "blocks/io/qvioisa.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

// Every record is a function-local static, so it is built on the first call and lasts for the rest
// of the program, whatever RegisterFbClass keeps of it. A second call passes the same records
// again.
void RegisterIOBlocks() {
  static TFbClassRec d7188{&CreateFbOf<TFBDisp7188>, catIoDispatcher, kDisp7188Sub, 0, 0, nullptr};
  static TFbClassRec d8000{&CreateFbOf<TFBDisp8000>, catIoDispatcher, kDisp8000Sub, 0, 0, nullptr};
  static TFbClassRec d8024{&CreateFbOf<TFBDisp8024>, catIoDispatcher, kDisp8024Sub, 0, 0, nullptr};
  static TFbClassRec d8017{&CreateFbOf<TFBDisp8017>, catIoDispatcher, kDisp8017Sub, 0, 0, nullptr};
  static TFbClassRec imit{&CreateFbOf<TFBDispImit>, catIoDispatcher, kDispImitSub, 0, 0, nullptr};
  // The records go to RegisterFbClass in list order. The board dispatchers follow as a second
  // group below.
  for (TFbClassRec* rec : {&d7188, &d8000, &d8024, &d8017, &imit}) RegisterFbClass(*rec);
  static TFbClassRec a821{&CreateFbOf<TFBDispA821>, catIoDispatcher, kDispA821Sub, 0, 0, nullptr};
  static TFbClassRec p48d{&CreateFbOf<TFBDispP48D>, catIoDispatcher, kDispP48DSub, 0, 0, nullptr};
  static TFbClassRec do32{&CreateFbOf<TFBDispDO32>, catIoDispatcher, kDispDO32Sub, 0, 0, nullptr};
  static TFbClassRec di32{&CreateFbOf<TFBDispDI32>, catIoDispatcher, kDispDI32Sub, 0, 0, nullptr};
  static TFbClassRec u96{&CreateFbOf<TFBDispU96>, catIoDispatcher, kDispU96Sub, 0, 0, nullptr};
  static TFbClassRec ai16{&CreateFbOf<TFBDispAI16>, catIoDispatcher, kDispAI16Sub, 0, 0, nullptr};
  static TFbClassRec acl{&CreateFbOf<TFBDisp7122>, catIoDispatcher, kDisp7122Sub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&a821, &p48d, &do32, &di32, &u96, &ai16, &acl}) RegisterFbClass(*rec);
}

// Each entry pairs a factory from RegisterIOBlocks with a class name, the caption the user sees
// and a module name, and puts it on a palette. The board dispatchers A821 to 7122 go on
// kPaletteMicroPC, and the 7188, 8000, 8024 and 8017 ones on kPaletteDefault.
void RegisterIOCatalogue() {
  RegisterFBType(&CreateFbOf<TFBDisp7188>, "PFBDisp7188", "Диспетчер 70xx и 870xx", "QVIO7188", 0, nullptr, 0,
                 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDispA821>, "PFBDispA821", "Диспетчер A821", "QVIOA821", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDispP48D>, "PFBDispP48D", "Диспетчер PET-nnDIO", "QVIOP48D", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDispDO32>, "PFBDispDO32", "Диспетчер DO32-5", "QVIODO32", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDispDI32>, "PFBDispDI32", "Диспетчер DI32-5 D00", "QVIODI32", 0, nullptr, 0,
                 1, kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDispU96>, "PFBDispU96", "Диспетчер UNIO96-1", "QVIOU96", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDispAI16>, "PFBDispAI16", "Диспетчер AI16-5A", "QVIOAI16", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDisp7122>, "PFBDisp7122", "Диспетчер ACL-7122", "QVIO712n", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBDisp8000>, "PFBDisp8000", "Диспетчер 80xx DIO", "QVIO8000//QVIO8000", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDisp8024>, "PFBDisp8024", "Диспетчер 8024", "QVIO8024//QVIO8024", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDisp8017>, "PFBDisp8017", "Диспетчер 8017", "QVIO8017//QVIO8017", 0, nullptr,
                 0, 1, kPaletteDefault);
  // The imitator is the only entry on kPaletteDebug.
  RegisterFBType(&CreateFbOf<TFBDispImit>, "PFBDispImit", "Диспетчер-имитатор", "QVIOImit", 0, nullptr, 0, 1,
                 kPaletteDebug);
}

}  // namespace blocks
