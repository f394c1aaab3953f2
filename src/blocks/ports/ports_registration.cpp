/*
 * Registers the port block family with the kernel. RegisterPortBlocks builds one class record per
 * block type, giving a factory, a category and a subtype, and hands each record to
 * RegisterFbClass; it then calls the link blocks' registration. RegisterPortCatalogue adds the
 * designer entries with a type name, display text, unit names and palette, then calls the link
 * catalogue. The records are function-local statics, so each one outlives the call whatever
 * RegisterFbClass keeps of it.
 */
#include "blocks/ports/ports_registration.h"

#include "blocks/link/link_registration.h"

#include "blocks/ports/asbus.h"
#include "blocks/ports/qvfbcom.h"
#include "blocks/ports/qvfbcros.h"
#include "blocks/ports/qvfbecho.h"
#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/qvfbetst.h"
#include "blocks/ports/qvfbfile.h"
#include "blocks/ports/qvfbiprt.h"
#include "blocks/ports/qvfbipx.h"
#include "blocks/ports/qvfbmbus.h"
#include "blocks/ports/qvfbpcom.h"
#include "blocks/ports/qvfbping.h"
#include "blocks/ports/qvfbpmon.h"
#include "blocks/ports/qvfbtcp.h"
#include "blocks/ports/qvsvport.h"
#include "blocks/ports/speedmeter.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using namespace kolt;

void RegisterPortBlocks() {
  // Every record here ends in the same 0, 0, nullptr; only the factory, the category and the
  // subtype differ.
  static TFbClassRec save{&CreateFbOf<TSavePort>, catPort, kSavePortSub, 0, 0, nullptr};
  static TFbClassRec mbus{&CreateFbOf<TModBusPort>, catPort, kModBusPortSub, 0, 0, nullptr};
  static TFbClassRec file{&CreateFbOf<TFilePort>, catPort, kFilePortSub, 0, 0, nullptr};
  static TFbClassRec cross{&CreateFbOf<TCrossPort>, catPort, kCrossPortSub, 0, 0, nullptr};
  static TFbClassRec err{&CreateFbOf<TErrPort>, catPort, kErrPortSub, 0, 0, nullptr};
  static TFbClassRec imit{&CreateFbOf<TImitPort>, catPort, kImitPortSub, 0, 0, nullptr};
  static TFbClassRec pcom{&CreateFbOf<TPortCommutator>, catPort, kPortCommutatorSub, 0, 0, nullptr};
  // The monitor, echo, ping, echo test and speed meter are registered under catMiddleLevel, and
  // the ModBus master under catFieldBus, not under catPort like the ports around them.
  static TFbClassRec pmon{&CreateFbOf<TFBPortMonitor>, catMiddleLevel, kPortMonitorSub, 0, 0, nullptr};
  static TFbClassRec echo{&CreateFbOf<TFBEcho>, catMiddleLevel, kEchoSub, 0, 0, nullptr};
  static TFbClassRec ping{&CreateFbOf<TFBPing>, catMiddleLevel, kPingSub, 0, 0, nullptr};
  static TFbClassRec etst{&CreateFbOf<TFBEchoTest>, catMiddleLevel, kEchoTestSub, 0, 0, nullptr};
  static TFbClassRec speed{&CreateFbOf<TSpeedMeter>, catMiddleLevel, kSpeedMeterSub, 0, 0, nullptr};
  static TFbClassRec asbus{&CreateFbOf<TASBus>, catFieldBus, kASBusSub, 0, 0, nullptr};
  // The records are registered in the order of this list, using pointers to the statics above.
  for (TFbClassRec* rec :
       {&save, &mbus, &file, &cross, &err, &imit, &pcom, &pmon, &echo, &ping, &etst, &speed, &asbus})
    RegisterFbClass(*rec);
  static TFbClassRec com{&CreateFbOf<TComPort>, catPort, kComPortSub, 0, 0, nullptr};
  static TFbClassRec com0{&CreateFbOf<TCom0Port>, catPort, kCom0PortSub, 0, 0, nullptr};
  // COM1-COM4 get kCom0PortSub plus their port number, the same values the TComLowPort aliases
  // carry; with kCom0PortSub at 12, COM3 gets subtype 15.
  static TFbClassRec com1{&CreateFbOf<TCom1Port>, catPort, kCom0PortSub + 1, 0, 0, nullptr};
  static TFbClassRec com2{&CreateFbOf<TCom2Port>, catPort, kCom0PortSub + 2, 0, 0, nullptr};
  static TFbClassRec com3{&CreateFbOf<TCom3Port>, catPort, kCom0PortSub + 3, 0, 0, nullptr};
  static TFbClassRec com4{&CreateFbOf<TCom4Port>, catPort, kCom0PortSub + 4, 0, 0, nullptr};
  // RS-485 has its own subtype, while its type TRS485Port opens port number 2.
  static TFbClassRec rs485{&CreateFbOf<TRS485Port>, catPort, kRS485PortSub, 0, 0, nullptr};
  static TFbClassRec tcp{&CreateFbOf<TFBTCPPort>, catPort, kTCPPortSub, 0, 0, nullptr};
  static TFbClassRec vcom{&CreateFbOf<TTCP7188Port>, catPort, kVcomPortSub, 0, 0, nullptr};
  static TFbClassRec server{&CreateFbOf<TTCPServerPort>, catPort, kTCPServerPortSub, 0, 0, nullptr};
  // The IPX port is registered for run time here, but RegisterPortCatalogue below gives it no
  // designer entry.
  static TFbClassRec ipx{&CreateFbOf<TFBIPXPort>, catPort, kIPXPortSub, 0, 0, nullptr};
  for (TFbClassRec* rec : {&com, &com0, &com1, &com2, &com3, &com4, &rs485, &tcp, &vcom, &server, &ipx})
    RegisterFbClass(*rec);
  // The link blocks are registered inside this same call, after the port classes, so the start-up
  // code calls only RegisterPortBlocks.
  RegisterLinkBlocks();
}

// Each entry passes the factory, a type name, the display text, a unit name text (passed as
// written, slashes included) and a palette constant from ports_registration.h.
void RegisterPortCatalogue() {
  RegisterFBType(&CreateFbOf<TSavePort>, "PSavePort", "Транспортный канал", "QVSVPort", 0, nullptr, 0, 1,
                 kPaletteMicroPC);
  RegisterFBType(&CreateFbOf<TFBPortMonitor>, "PFBPortMonitor", "Монитор активности порта", "QVFBPMon", 0,
                 nullptr, 0, 1, kPaletteMasterSlave);
  // The ModBus RTU, file and null ports go to kPaletteUnused; the echo, ping, echo test and speed
  // meter go to kPaletteDebug.
  RegisterFBType(&CreateFbOf<TModBusPort>, "PModBusPort", "ModBus RTU порт", "QVFBMBus", 0, nullptr, 0, 1,
                 kPaletteUnused);
  RegisterFBType(&CreateFbOf<TFilePort>, "PFilePort", "Эмуляция порта через файлы", "QVFBFile", 0, nullptr, 0,
                 0, kPaletteUnused);
  RegisterFBType(&CreateFbOf<TCrossPort>, "PCrossPort", "Нуль-порт для связи агрегатов", "QVFBCros", 0,
                 nullptr, 0, 1, kPaletteUnused);
  RegisterFBType(&CreateFbOf<TASBus>, "PASBus", "ModBus_", "ASBus", 0, nullptr, 0, 1, kPaletteSpecial);
  RegisterFBType(&CreateFbOf<TErrPort>, "PErrPort", "Порт для имитации ошибок", "QVFBErrP", 0, nullptr, 0, 1,
                 kPaletteDefault);
  RegisterFBType(&CreateFbOf<TImitPort>, "PImitPort", "Порт-имитатор", "QVFBIPrt", 0, nullptr, 0, 1,
                 kPaletteDefault);
  RegisterFBType(&CreateFbOf<TPortCommutator>, "PPortCommutator", "Порт-коммутатор", "QVFBPCom", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBEcho>, "PFBEcho", "Эхо-заглушка для порта", "QVFBEcho", 0, nullptr, 0, 1,
                 kPaletteDebug);
  RegisterFBType(&CreateFbOf<TFBPing>, "PFBPing", "Измеритель Ping", "QVFBPing", 0, nullptr, 0, 1,
                 kPaletteDebug);
  RegisterFBType(&CreateFbOf<TFBEchoTest>, "PFBEchoTest", "Эхо-тест порта", "QVFBETst", 0, nullptr, 0, 1,
                 kPaletteDebug);
  RegisterFBType(&CreateFbOf<TSpeedMeter>, "PSpeedMeter", "Измеритель скорости системы", "SpeedMeter", 0,
                 nullptr, 0, 0, kPaletteDebug);
  // kPaletteDefault (-1) leaves the choice of palette to the block category, as the header states.
  RegisterFBType(&CreateFbOf<TComPort>, "PComPort", "COM порт", "QVFBCOMport/QVFBCom/QV71Com", 0, nullptr, 0,
                 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TCom0Port>, "PCom0Port", "COM0 порт для 8000", "QVFBComN//QV71Com0", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TCom1Port>, "PCom1Port", "COM1 порт для 7188/8000", "QVFBComN//QV71Com1", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TCom2Port>, "PCom2Port", "COM2 порт для 7188", "QVFBComN//QV71Com2", 0, nullptr,
                 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TCom3Port>, "PCom3Port", "COM3 порт для 7188/8000", "QVFBComN//QV71Com3", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TCom4Port>, "PCom4Port", "COM4 порт для 7188/8000", "QVFBComN//QV71Com4", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TRS485Port>, "PRS485", "COM2/3 порт для 7188/8000", "QVFBComN//QV71R485", 0,
                 nullptr, 0, 1, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TFBTCPPort>, "PTCPPort", "TCP/IP", "QVFBTCPPort//QV71TCP", 0, nullptr, 0, 1,
                 kPaletteDefault);
  RegisterFBType(&CreateFbOf<TTCP7188Port>, "PTCP7188Port", "VCOM порт TCP/IP для 7188", "QVFBTCP7188port", 0,
                 nullptr, 0, 0, kPaletteDefault);
  RegisterFBType(&CreateFbOf<TTCPServerPort>, "PTCPServerPort", "TCP/IP сервер", "QVFBTCPServerPort", 0,
                 nullptr, 0, 0, kPaletteDefault);
  // The link catalogue is added last, in the same call.
  RegisterLinkCatalogue();
}

}  // namespace blocks
