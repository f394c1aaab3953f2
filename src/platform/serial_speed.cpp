// The speed through termios2, which takes any rate. Kept apart from serial.cpp: the kernel's
// termbits header and the C library's termios header cannot share a file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/serial.h"

namespace platform {

int32_t SerialSpeed(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return int32_t(t.c_ospeed);
}

bool SetSerialSpeedAny(int fd, int32_t baud) {
  if (baud <= 0) {
    errno = EINVAL;
    return false;
  }
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = speed_t(baud);
  t.c_ospeed = speed_t(baud);
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace platform
