/*
 * Adds one catalogue row for each of the kernel's block types, giving each its create procedure,
 * type name, caption and a group string, with every row ending in kByKind. The four channel boards
 * take their names and captions from kIOBoardTypes.
 */
#include "kolt/names/kernel_catalogue.h"

#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbios.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/ports/qvfbudp.h"
#include "kolt/ports/qvfbvelta.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"

namespace kolt {

void RegisterKernelCatalogue() {
  constexpr int32_t kByKind = -1;
  RegisterFBType(CreateAgr, "PAgr", "Простой агрегат", "Agr", 0, nullptr, 0, 1, kByKind);
  RegisterFBType(CreateDevice, "PDevice", "Контроллер", "Device", 0, nullptr, 0, 1, kByKind);
  // The order must match the rows of kIOBoardTypes, because the loop pairs them by index.
  const TFbCreateProc boards[4] = {&CreateFbOf<TFBIOBoolInp>, &CreateFbOf<TFBIOBoolOut>,
                                   &CreateFbOf<TFBIOFltInp>, &CreateFbOf<TFBIOFltOut>};
  for (int k = 0; k < 4; ++k)
    RegisterFBType(boards[k], kIOBoardTypes[k].TypeName, kIOBoardTypes[k].Caption, "QVFBIOs", 2, nullptr, 0,
                   1, kByKind);
  RegisterFBType(&CreateFbOf<TFBUDPPort>, "PUDPPort", "UDP порт", "QVFBUDP//QVFBUDP", 0, nullptr, 0, 1,
                 kByKind);
  RegisterFBType(&CreateFbOf<TFBSharedMemPort>, "PVeltaPort", "Velta-порт (связь программ через память)",
                 "QVFBVelta/", 0, nullptr, 0, 0, kByKind);
}

}  // namespace kolt
