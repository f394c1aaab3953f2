/*
 * Writes to the standard streams with raw write calls, looping until every byte has gone. It also
 * reads one line of standard input a byte at a time, turning terminal echo off while a secret is
 * typed. The line writers build one buffer, so the text and its line feed go out in a single
 * WriteAll.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves past what went and tries again with
    // the rest.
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

bool StdinIsTerminal() { return ::isatty(0) == 1; }

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
  const bool tty = StdinIsTerminal();
  termios saved{};
  bool restore = false;
  if (tty) {
    // Descriptor 2 is standard error, and the prompt is shown only on a terminal.
    WriteAll(2, prompt);
    if (::tcgetattr(0, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // With ECHO cleared the typed text stays hidden, while ECHONL still echoes the Enter so the
      // cursor moves on.
      quiet.c_lflag |= ECHONL;
      // Echo is restored later only if this change took effect. TCSAFLUSH drops input typed before
      // the prompt.
      restore = ::tcsetattr(0, TCSAFLUSH, &quiet) == 0;
    }
  }
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of input; any other error also ends the line.
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (restore) ::tcsetattr(0, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A lone "\n" sets any and yields an empty string; end of input with no byte read yields
  // nullopt.
  if (!any) return std::nullopt;
  return line;
}

}  // namespace platform
