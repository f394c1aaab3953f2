/*
 * Opens a registry key of the local-machine hive as a settings store. It first checks that the key
 * exists, or creates it, as the mode asks. In mode 0 a missing key or a registry error yields
 * null. In the other modes, failures raise EZulG built by Refuse. The store itself is made only
 * after that check succeeds.
 */
#include "vante/registry_section.h"

#include "platform/registry.h"
#include "vante/exceptions.h"

namespace vante {

namespace {

// Builds the message from the key path and the failing step's text fragment.
[[noreturn]] void Refuse(const char* what, std::string_view path) {
  throw EZulG(std::string("Секция реестра HKEY_LOCAL_MACHINE\\") + std::string(path) + " " + what +
              ". Видимо, нет прав для доступа к реестру.");
}

}  // namespace

std::unique_ptr<IniStore> OpenLocalMachineSection(std::string_view sectionPath, uint8_t mode) {
  ZUL_ASSERT_MSG(mode <= 3, "OpenLocalMachineSection: unknown mode");
  using platform::Access;
  using platform::Hive;
  using platform::RegistryKey;
  // Only mode 2 gets a writable store; mode 3 creates the key but reads only.
  const Access access = mode == 2 ? Access::ReadWrite : Access::Read;
  try {
    if (mode <= 1) {
      if (!RegistryKey::Open(Hive::LocalMachine, sectionPath, Access::Read)) {
        if (mode == 0) return nullptr;
        Refuse("не найдена", sectionPath);
      }
    } else {
      // Modes 2 and 3 both create with write access; the result only proves the key is there.
      RegistryKey::Create(Hive::LocalMachine, sectionPath, Access::ReadWrite);
    }
  } catch (const platform::RegistryError&) {
    if (mode == 0) return nullptr;
    // Registry errors get the fragment of the mode's own step.
    Refuse(mode == 1 ? "не найдена" : mode == 2 ? "не создана" : "не открыта", sectionPath);
  }
  return MakeRegistryStore(Hive::LocalMachine, std::string(sectionPath), access);
}

}  // namespace vante
