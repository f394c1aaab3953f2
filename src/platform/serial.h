// Serial lines through the terminal interface: open with an exclusive lock, apply a line plan, read
// and write without blocking, and restore the settings found at opening when closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// What a line is set to, free of terminal headers. Modem lines: -1 leave, 0 clear, 1 set.
struct SerialPlan {
  int32_t baud = 9600;
  int dataBits = 8;   // 5-8
  char parity = 'N';  // N, E, O, M (mark), S (space)
  int stopBits = 1;   // 1 or 2
  bool xonXoff = false;
  bool rtsCts = false;
  int dtr = -1;
  int rts = -1;
  bool operator==(const SerialPlan&) const = default;
};

class SerialLine {
public:
  SerialLine();
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens the device non-blocking, exclusive (TIOCEXCL and an advisory lock, so a second opener
  // fails with EBUSY) and keeps its settings for Close. False with LastError().
  bool Open(const std::string& device);
  // Raw mode with the plan's framing; reads return at once with what is there.
  bool Apply(const SerialPlan& plan);
  // Changes the speed of the open line only.
  bool SetSpeed(int32_t baud);
  // What is waiting, at most cap bytes: the count, 0 when nothing; -1 on an error or a hang-up
  // (LastError() then tells which; EIO for a hang-up).
  long Read(void* buf, size_t cap);
  // What the line takes at once: the count (0 when its buffer is full); -1 on an error.
  long Write(const void* buf, size_t len);
  // Restores the first settings, releases the lock and closes.
  void Close();
  bool IsOpen() const;
  int Handle() const;
  int LastError() const { return error_; }

private:
  struct Saved;
  int fd_ = -1;
  int error_ = 0;
  std::unique_ptr<Saved> saved_;
};

// The speed of a line (either end of a pseudo-terminal), also one without a B constant; 0 on an error.
int32_t SerialSpeed(int fd);
// Sets a speed without a B constant (termios2); false with errno on an error.
bool SetSerialSpeedAny(int fd, int32_t baud);

}  // namespace platform
