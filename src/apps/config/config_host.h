// The host program kestconfig5 without Qt: it loads the applet library and drives it through the
// applet protocol, and sets or clears the access levels' passwords without a window.
#pragma once

#include <string>
#include <vector>

namespace configapp {

// Exit statuses.
constexpr int kHostDone = 0, kHostFailed = 1, kHostRefused = 2;

inline constexpr const char* kAppletLibrary = "libkestconfig5.so";

// Loads the library and runs init, count, inquire, double click, stop and exit. kHostFailed with a
// line on standard error naming the library and the loader's text when it cannot be loaded, or when
// its init fails.
int RunApplet(const std::string& libraryPath);

// --set-password N / --clear-password N for N 1-4: two lines read without echo (or from standard
// input when it is no terminal), checked by the password rules, written as a verifier. kHostRefused
// with the rule's text (or the usage) on standard error. The typed text is never echoed, logged or
// stored.
int RunPasswordCommand(bool clear, const std::string& levelText);

// The whole program: arguments without the program name.
int RunHost(const std::vector<std::string>& args);

}  // namespace configapp
