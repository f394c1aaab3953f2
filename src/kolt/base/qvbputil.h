// The lowest kernel unit: the one error display every kernel routine uses, small memory, text and
// hexadecimal routines, the seconds-since-1980 stamp, and the hooks and state through which the kernel
// reaches the program that hosts it. Hooks are plain callables installed at start-up; while one is
// empty its caller skips it or takes the fallback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kolt {

class TFB;

// --- hooks (installed by the designer; the server leaves most empty) ---
struct KernelHooks {
  std::function<void(void* sender)> OnFBFormChanged;
  std::function<void(bool showMessage)> OnStopProject;
  std::function<void(int)> OnInitAndStart;
  std::function<void(int)> OnServeCycle;
  std::function<void()> OnProcessMessages;
  std::function<void()> OnRebuildTree;
  std::function<bool(bool bind)> OnFindImitationPair;
  std::function<bool()> OnAutoImitation;
  std::function<void(const std::string& text)> OnShowError;
  std::function<void()> OnStopServe;
  // Filled by a client of a MASTER (the server's SLAVE, a workstation) while it is connected. The
  // write-back hook sends a detail form's edits of a block (its working copy against the reference
  // copy) to the MASTER and answers whether they were echoed; with save, a project save is asked for
  // too. The command hook sends a command value to the block's command field on the MASTER. Both wait
  // for the echo, so they are called without the project lock.
  std::function<bool(bool save, TFB* block, TFB* work, TFB* ref)> WriteBackHook;
  std::function<void(TFB* block, const void* command)> RemoteCommandHook;
  // Stops the blocks' OPC client at the end of the server's scan thread; empty while none exists.
  std::function<void()> OnFinalizeOPC;
};
KernelHooks& Hooks();

// --- state shared between the kernel, the forms and the host program ---
extern std::atomic<uint8_t> StopOnEachError;      // 1
extern std::atomic<uint8_t> HideStopOnEachError;  // 1
extern std::atomic<uint8_t> ProjectRunning;       // 0
extern std::atomic<uint8_t> InScanStep;           // 0
extern std::atomic<uint8_t> ImitationPairing;     // 0
extern std::atomic<uint8_t> ImitAddrOption;       // 0
extern std::atomic<float> AvgScanInterval;        // 0
// Set while OnShowError runs on this thread; a ShowError from inside the hook takes the fallback.
bool ShowErrorBusy();

extern const char kHexDigits[17];

// --- error display ---
// Through OnShowError when installed and not already inside it; otherwise logged at level 4 and
// written as a line to standard error (the kernel has no widgets of its own).
void ShowError(const std::string& text);
// ShowError with StopOnEachError and HideStopOnEachError cleared for the call, restored afterwards.
void ShowErrorPlain(const std::string& text);
// While a scope is alive, ShowError on the thread that made it hands its texts to the sink before the
// hook is asked (the project check collects them so); other threads keep reaching the hook. Scopes nest.
// The scope keeps the sink's address: a temporary (a lambda passed straight in) is refused.
using ErrorSink = std::function<void(const std::string& text)>;
class ThreadErrorSinkScope {
public:
  explicit ThreadErrorSinkScope(const ErrorSink& sink);
  explicit ThreadErrorSinkScope(ErrorSink&&) = delete;
  ~ThreadErrorSinkScope();
  ThreadErrorSinkScope(const ThreadErrorSinkScope&) = delete;
  ThreadErrorSinkScope& operator=(const ThreadErrorSinkScope&) = delete;

private:
  const ErrorSink* saved_;
};

// --- memory (block memory: calculator code may read these blocks) ---
// Counts and element size are 16-bit quantities; the block comes back zero-filled.
void AllocArray(uint16_t oldCount, uint16_t newCount, void*& p, uint16_t elemSize);
// Like AllocArray but keeps min(old, new) elements; either size above 65,535 bytes is a range error.
void ReallocArray(uint16_t oldCount, uint16_t newCount, void*& p, uint16_t elemSize);

// --- texts ---
std::string NumToStr(int64_t v);
// printf-style text of any length, for the kernel's messages.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every character other than 0-9, A-Z, a-z and "_" becomes one "_" (per character, not per byte).
void SanitizeIdent(std::string& text);
std::string JoinLines(const std::string& a, const std::string& b);
char HexDigit(unsigned nibble);
std::string ByteToHex(uint8_t b);
void WordToHexDigits(uint16_t w, char* buf4);
std::string WordToHexStr(uint16_t w);
bool HexByteEquals(uint8_t b, const char* two);

// --- time stamps ---
// 1 January 1980 is day 1; above 65,535 is a range error.
uint16_t DaysSince1980(int year, int month, int day);
// From the kernel's UTC clock (see qvtimer.h), masked to 31 bits.
uint32_t SecondsSince1980();

}  // namespace kolt
