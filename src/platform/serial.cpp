/*
 * Drives a serial device through termios. Open takes the device exclusively and keeps its settings
 * in Saved; Apply and SetSpeed reconfigure it; Read and Write move bytes without blocking; Close
 * puts the saved settings back before it releases the lock. Speeds with a B constant go through
 * cfsetspeed. Any other rate goes to SetSerialSpeedAny after the termios settings are written. A
 * call that fails leaves its errno in error_ for LastError.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct SerialLine::Saved {
  // The settings found at opening, which Close puts back.
  termios first{};
};

namespace {

// Rates with a constant of their own; others go through termios2.
speed_t SpeedConstant(int32_t baud) {
  // B0 marks a rate without a constant. Apply and SetSpeed reject 0 and negative rates before they
  // call this.
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return B0;
  }
}

tcflag_t DataBits(int n) {
  // Any count other than 5, 6 or 7 gives eight bits.
  switch (n) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

void ModemLine(int fd, int bit, int want) {
  // -1 leaves the line as it is; any other nonzero value sets it.
  if (want < 0) return;
  ::ioctl(fd, want ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace

SerialLine::SerialLine() = default;
SerialLine::~SerialLine() { Close(); }

bool SerialLine::IsOpen() const { return fd_ >= 0; }
int SerialLine::Handle() const { return fd_; }

bool SerialLine::Open(const std::string& device) {
  Close();
  // O_NONBLOCK keeps open from waiting for the line and stays in force, so Read and Write return
  // at once. O_NOCTTY keeps the device from becoming the controlling terminal.
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  // TIOCEXCL keeps out other users; root passes it, so the lock settles it between our own blocks.
  if (::ioctl(fd_, TIOCEXCL) != 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // A lock held through another descriptor gives EWOULDBLOCK, reported as EBUSY.
    error_ = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // The snapshot is kept only once it has been read, so Close restores only settings it actually
  // got.
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(fd_, &saved->first) != 0) {
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  saved_ = std::move(saved);
  return true;
}

bool SerialLine::Apply(const SerialPlan& plan) {
  if (fd_ < 0 || plan.baud <= 0) {
    error_ = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  // Starts from the current settings, so fields the plan does not name keep their values.
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    error_ = errno;
    return false;
  }
  ::cfmakeraw(&t);
  // Clears every framing and flow bit first, so nothing of a previous plan remains.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | DataBits(plan.dataBits);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
  switch (plan.parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Input parity checking is on for every letter except 'N'.
  if (plan.parity != 'N') t.c_iflag |= INPCK;
  // Any count other than 2 gives one stop bit.
  if (plan.stopBits == 2) t.c_cflag |= CSTOPB;
  if (plan.xonXoff) t.c_iflag |= IXON | IXOFF;
  if (plan.rtsCts) t.c_cflag |= CRTSCTS;
  // A read answers at once with whatever is buffered, matching the non-blocking descriptor.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t code = SpeedConstant(plan.baud);
  if (code != B0) ::cfsetspeed(&t, code);
  // For a rate without a constant, the termios settings are written first with the old speed and
  // termios2 then sets the rate: 250000 takes this path, while 115200 goes through cfsetspeed.
  if (::tcsetattr(fd_, TCSANOW, &t) != 0 || (code == B0 && !SetSerialSpeedAny(fd_, plan.baud))) {
    error_ = errno;
    return false;
  }
  // Modem lines are set after the framing; their results do not affect what Apply answers.
  ModemLine(fd_, TIOCM_DTR, plan.dtr);
  ModemLine(fd_, TIOCM_RTS, plan.rts);
  return true;
}

bool SerialLine::SetSpeed(int32_t baud) {
  if (fd_ < 0 || baud <= 0) {
    error_ = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  const speed_t code = SpeedConstant(baud);
  // termios2 rewrites only the speed fields; the other path rereads the current settings, so only
  // the speed changes.
  if (code == B0) {
    if (SetSerialSpeedAny(fd_, baud)) return true;
    error_ = errno;
    return false;
  }
  termios t{};
  if (::tcgetattr(fd_, &t) != 0 || ::cfsetspeed(&t, code) != 0 || ::tcsetattr(fd_, TCSANOW, &t) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

long SerialLine::Read(void* buf, size_t cap) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    // A timeout of zero: poll only asks whether data or a hang-up is pending.
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    error_ = errno;
    return -1;
  }
  if (r == 0) return 0;
  // Data still buffered is read before a hang-up is reported; a hang-up or error with nothing to
  // read gives EIO.
  if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    error_ = EIO;
    return -1;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buf, cap);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return long(n);
  // EAGAIN counts as nothing waiting, not as an error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // Readable, yet nothing came: the other end hung up.
  error_ = n < 0 ? errno : EIO;
  return -1;
}

long SerialLine::Write(const void* buf, size_t len) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::write(fd_, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return long(n);
  // A full output buffer gives 0, so the caller tries again later.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  error_ = errno;
  return -1;
}

void SerialLine::Close() {
  if (fd_ < 0) return;
  // Restores before unlocking and closing, so the next opener finds the settings from before this
  // Open.
  if (saved_) ::tcsetattr(fd_, TCSANOW, &saved_->first);
  saved_.reset();
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
