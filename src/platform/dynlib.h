// Shared libraries loaded at run time: a program that drives a library by its exported entry points.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
public:
  // Loads the library with its symbols kept to itself; null with the loader's text in error.
  static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string& error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol; null with the loader's text in error.
  void* Symbol(const std::string& name, std::string& error) const;

private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
