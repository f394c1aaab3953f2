// Where the program lives and where a user's files go: the program's own path, the per-user state
// folder ($XDG_STATE_HOME/kest, else ~/.local/state/kest) and the runtime folder ($XDG_RUNTIME_DIR).
#pragma once

#include <string>

namespace platform {

std::string ProgramPath();    // the running executable, from /proc/self/exe; "" when unreadable
std::string ProgramFolder();  // its folder
std::string ProgramName();    // its file name without the extension

// $HOME, else the home folder of the user's account; "" when neither is an absolute path.
std::string HomeDir();
// Created with mode 0700 on first use; raises std::runtime_error when it cannot be created.
std::string StateDir();
// "" when $XDG_RUNTIME_DIR is unset or not an absolute path.
std::string RuntimeDir();

// Creates the folder and its missing parents with the given mode; false on failure (errno set).
bool MakeDirs(const std::string& path, unsigned mode);

}  // namespace platform
