/*
 * Owns one dlopen handle: Open creates it, Symbol looks up names through it, and the destructor
 * closes it. Failures copy the loader's error text into the caller's string.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string LoaderText() {
  const char* text = ::dlerror();
  return text ? text : "unknown loader error";
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string& error) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    error = LoaderText();
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::Symbol(const std::string& name, std::string& error) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (!address) error = LoaderText();
  return address;
}

}  // namespace platform
