#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return WriteAll(fd, line);
}

}  // namespace

bool WriteStdout(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }
bool WriteStderr(std::string_view bytes) { return WriteAll(STDERR_FILENO, bytes); }
bool WriteStdoutLine(std::string_view text) { return WriteLine(STDOUT_FILENO, text); }
bool WriteStderrLine(std::string_view text) { return WriteLine(STDERR_FILENO, text); }

}  // namespace platform
