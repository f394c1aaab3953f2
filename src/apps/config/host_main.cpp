/*
 * Passes the command-line arguments, without the program name, to configapp::RunHost.
 */
#include <string>
#include <vector>

#include "apps/config/config_host.h"

int main(int argc, char** argv) {
  return configapp::RunHost(std::vector<std::string>(argv + 1, argv + argc));
}
