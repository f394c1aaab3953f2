// Loading and freeing the server's projects, and the server's use of the project lock.
//
// Loading and freeing run on a short-lived worker thread whose current project is the target, while
// the caller waits (on the window thread dispatching cross-thread calls). A load reads the file into a
// fresh project first; only a load that succeeded replaces the target's contents, and only then is
// the project prepared for running, so a half-read file never reaches its controllers. Neither thread
// takes the project lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace kest {

// True while the main project holds a successfully loaded project.
extern std::atomic<bool> ProjectLoaded;

// The server's command-line arguments after the program's name; the first names the project file
// when the profile is not asked.
void SetServerArguments(std::vector<std::string> args);

// Loads the main project from the profile's PrjFileName (fromProfile, or no argument given) or from
// the first argument. Without reload a loaded project is kept as it is. Errors are logged; false.
bool LoadMainProject(bool fromProfile, bool reload);
// A missing name or file shows an error box and logs it at level 5; a failed load logs "Ошибка (...)
// при загрузке проекта ..." at level 5 and leaves the project empty. The project is prepared for
// running, unless it is not the main project while the main project is loaded: then (a project that
// is only compared) only its extenders are applied.
bool LoadProjectFromFile(kolt::TProject* project, const std::string& fileName);
// The same from a project file's bytes in memory, as the MASTER sends them; the file name is cleared.
bool LoadProjectFromMemory(kolt::TProject* project, const void* image, size_t size);
// Empties the project (nothing without one); the main project is then no longer loaded.
void CleanProject(kolt::TProject* project);

// The server object's start and end of its use of the project lock (kolt's LockProject and
// UnlockProject, which always exist). The end asserts that the calling thread no longer holds it.
void InitProjectLock();
void FreeProjectLock();
bool ProjectLockInUse();

// The error boxes of project loading: shown through vante::ShowErrorBox on the window thread; other
// threads post them and go on. A text whose box is still open or pending is not shown twice.
void ShowProjectErrorBox(const std::string& text);

}  // namespace kest
