// Registry sections opened as settings stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vante/inistore.h"

namespace platform {
enum class Hive;
enum class Access;
}  // namespace platform

namespace vante {

// A store whose sections are subkeys of rootKey in the hive. A read-only store raises on writes.
std::unique_ptr<IniStore> MakeRegistryStore(platform::Hive hive, std::string rootKey,
                                            platform::Access access);

// Opens a key of the local-machine hive as a store. Mode 0: read an existing key, else null; 1: the
// same, else EZulG "... не найдена ..."; 2: create it writable, else "... не создана ..."; 3: create it,
// opened to read, else "... не открыта ...". Any other mode is an assertion.
std::unique_ptr<IniStore> OpenLocalMachineSection(std::string_view sectionPath, uint8_t mode);

}  // namespace vante
