// Registration of the port block family: the port blocks that stand on other ports, the stand-in
// ports, the line test blocks and the ModBus master. The programs call RegisterPortBlocks once at
// start-up, after kolt::StartKernel and before a project is loaded; the designer also calls
// RegisterPortCatalogue for its catalogue.
#pragma once

namespace blocks {

// The run-time types: transport channel 13.7, ModBus RTU port 13.9, file port 13.3, null port 13.5,
// error port 13.8, imitation port 13.20, port switch 13.17, port monitor 14.22, echo 14.3, ping
// meter 14.4, echo test 14.8, speed meter 14.10, ModBus master 22.1.
void RegisterPortBlocks();
// Their entries in the designer's catalogue (no property form: the user interface attaches it).
void RegisterPortCatalogue();

// Palette categories the entries name.
constexpr int kPaletteDefault = -1;  // by block category
constexpr int kPaletteDebug = 19;    // "&УСО\&Отладка"
constexpr int kPaletteSpecial = 22;  // "&Специальные"
constexpr int kPaletteMicroPC = 0x6A;
constexpr int kPaletteMasterSlave = 0x6B;
constexpr int kPaletteUnused = 0x6D;

}  // namespace blocks
