// Adds the values of registry fragments that the registry root (KEST_REGISTRY_DIR) lacks; values
// already there stay as they are. The run script fills its registry root with it.
#include <cstdio>
#include <exception>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s fragment.reg...\n", argv[0]);
    return 2;
  }
  try {
    for (int i = 1; i < argc; ++i) {
      const int added = platform::ImportMissingValues(platform::Hive::LocalMachine, argv[i]);
      std::printf("%s: %d value(s) added\n", argv[i], added);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
