// The server program without a window: logging, the block families, the registry defaults, the
// single-instance lock, the server object, and the wait for a stop signal or a stop request.
#pragma once

#include <string>

namespace serverapp {

// Exit statuses.
constexpr int kExitClean = 0, kExitFailed = 1, kExitStopHook = 2;

// The registration functions of every block family linked into the server, in their fixed order,
// within the calculators' start-up (which then reads their settings from the registry): those of
// blocks::StartBlockTypes, then the designer's catalogue (blocks::RegisterCatalogue), once per process.
void RegisterServerTypes();

// The lock file a running server holds ("Kest is started" in the runtime folder, else the state
// folder).
std::string SingleInstancePath();

// Host names for a machine of its own on a shared one (several servers on loopback addresses):
// KEST_HOST_NAME replaces this computer's name, KEST_HOSTS ("NAME=a.b.c.d;...") replaces the system's
// resolver with that table (names compared without case). Unset, the system answers.
void InstallHostOverrides();

// The whole program; answers its exit status.
int RunServer(int argc, char** argv);

}  // namespace serverapp
