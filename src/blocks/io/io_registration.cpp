#include "blocks/io/io_registration.h"

#include "blocks/io/qvdispimit.h"
#include "blocks/io/qvio7188.h"
#include "blocks/io/qvio8000.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterIOBlocks() {
  static TFbClassRec d7188{&CreateFbOf<TFBDisp7188>, catIoDispatcher, kDisp7188Sub, 0, 0, nullptr};
  static TFbClassRec d8000{&CreateFbOf<TFBDisp8000>, catIoDispatcher, kDisp8000Sub, 0, 0, nullptr};
  static TFbClassRec d8024{&CreateFbOf<TFBDisp8024>, catIoDispatcher, kDisp8024Sub, 0, 0, nullptr};
  static TFbClassRec d8017{&CreateFbOf<TFBDisp8017>, catIoDispatcher, kDisp8017Sub, 0, 0, nullptr};
  static TFbClassRec imit{&CreateFbOf<TFBDispImit>, catIoDispatcher, kDispImitSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&d7188, &d8000, &d8024, &d8017, &imit}) RegisterFbClass(*rec);
}

void RegisterIOCatalogue() {
  RegisterFBType(&CreateFbOf<TFBDisp7188>, "PFBDisp7188", "Диспетчер 70xx и 870xx", "QVIO7188", 0, nullptr, 0,
                 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDisp8000>, "PFBDisp8000", "Диспетчер 80xx DIO", "QVIO8000//QVIO8000", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDisp8024>, "PFBDisp8024", "Диспетчер 8024", "QVIO8024//QVIO8024", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDisp8017>, "PFBDisp8017", "Диспетчер 8017", "QVIO8017//QVIO8017", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBDispImit>, "PFBDispImit", "Диспетчер-имитатор", "QVIOImit", 0, nullptr, 0, 1,
                 kPaletteDebug);
}

}  // namespace blocks
