// Project files (".QVP"), library files (".QVL") and lower-level controller files (".QVC"): the file
// header, one structure section and one values section per controller, the stream kinds and their
// flag words, and the structure checksum the settings file compares.
#pragma once

#include <cstdint>
#include <string>

namespace kolt {

class TProject;
class TDevice;
class TQVStream;

// Stream kinds of a controller section.
enum StreamKind : int {
  skProject = 0,     // project and library files
  skLowerLevel = 1,  // lower-level controller file, lower-to-middle link records
  skDesignData = 2,  // checksum stream without references
  skSizing = 3,      // sizing pass for the lower level
};

uint32_t GetStreamFlags(TDevice* dev, int kind);

// Loading fills the project: controllers already in their slots stay and are loaded into. A wrong
// magic or controller count shows "Неверный формат QVP-файла" and aborts silently.
void LoadProjectFile(TProject& prj, const std::string& fileName);
void LoadProjectStream(TProject& prj, TQVStream& s);
// Written whole through a memory stream and the safe save, then the settings file.
void SaveProjectFile(TProject& prj, const std::string& fileName);
void SaveProjectStream(TProject& prj, TQVStream& s);
// The server's minute check: when SaveRequest is set, clears it and saves the project to its file.
// True when it saved; a failed save sets the request again and raises.
bool SaveProjectIfRequested(TProject& prj);

// One section: the flags dword (a byte without header, an older layout), the record count, records.
void LoadDevice(TQVStream& s, TDevice* dev, bool withHeader = true);
void SaveSectionHeader(TDevice* dev, TQVStream& s, uint32_t flags);
// Answers false when a partial save stopped at its per-call limit.
bool SaveSection(TDevice* dev, TQVStream& s, uint32_t flags);
// The number of records a section of these flags holds.
int SectionRecordCount(TDevice* dev, uint32_t flags);

void SaveToStream(TDevice* dev, TQVStream& s, int kind);
void SaveToFile(TDevice* dev, const std::string& fileName, int kind);

// CRC-32 steps over access kind, data type and field number of every saved field (access-kind bit 18)
// of the controller, its aggregates and their blocks.
uint32_t DeviceStructureChecksum(TDevice* dev);

}  // namespace kolt
