// The base of every block that moves bytes (category 13): five fields, the connection state and the
// six port operations every port type keeps. Consumers hold a reference to the port and, once per
// scan, call EnsureConnected and then Read and Write; a port never pushes data.
//
// Ports report failure only through their results (0 bytes) and through Connected = 3, never by
// raising to the consumer. A concrete port closes in its own destructor by a qualified call to its
// own Close (this base's destructor can no longer reach it), and never raises there.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/project/device.h"

namespace kolt {

// Values of Connected.
enum PortState : uint8_t { psClosed = 0, psConnecting = 1, psConnected = 2, psFailed = 3 };
extern const char* const kPortStateNames[4];

// A packet port that drops what it receives (its own broadcast, a foreign sender) reads on past it
// within one Read, passing over at most this many: 0 means nothing is waiting, never "one was dropped",
// so a stray sender cannot end its consumer's read pass, and a flood of them costs a bounded call.
constexpr int kMaxDroppedPerRead = 64;

class TFBPort : public TFB, public TClosablePort {
public:
  TFBPort(uint8_t agr, uint16_t pos);
  ~TFBPort() override;

  uint8_t Connected = psClosed;  // 1
  uint16_t COMPort = 2;          // 2
  int32_t Speed = 115200;        // 3
  uint32_t Format = 0;           // 4, string handle ("8N1")
  uint8_t Imited = 0;            // 5

  // The settings the port was last opened with.
  uint16_t AppliedPort = 0;
  int32_t AppliedSpeed = 0;
  uint32_t AppliedFormat = 0;  // string handle

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(TDevice*) override {}
  void Initialize() override { Ready = 1; }
  std::string FieldValueText(int i, const void* value) override;

  // --- port operations, slot order 54-59 ---
  // Releases the channel if it is open; Connected 0. Safe when nothing is open.
  virtual void Close() = 0;
  // Sends at most len bytes at once without blocking; the count taken, 0 when nothing could go.
  virtual uint16_t Write(const void* buf, uint16_t len) = 0;
  // What is waiting, at most cap bytes, at once; packet ports give one packet per call (passing over
  // the ones they drop, kMaxDroppedPerRead at most).
  virtual uint16_t Read(void* buf, uint16_t cap) = 0;
  // Opens or reopens, but only when SettingsChanged: ApplySettings, Close, then open; Connected 1
  // while under way, 2 when open, 3 when it failed (exceptions of the opening included).
  virtual void Open() = 0;
  // The current settings differ from the applied ones, or the port is not connected.
  virtual bool SettingsChanged();
  virtual void ApplySettings();

  void ClosePort() override { Close(); }

  // Connected as read on the scan: some ports set it from threads of their own (the TCP ports' connect
  // and accept threads), so it is loaded as an atomic of its width, with no lock on the scan's path.
  uint8_t ConnectionState();

  std::string FormatText() const;  // the format as CP1251 bytes

protected:
  // Called by EnsureConnected instead of reopening while Connected is 1: a port that connects
  // asynchronously finishes its opening here. Nothing by default.
  virtual void ContinueConnecting() {}
  friend bool EnsureConnected(TFBPort* port);
};

// Before every exchange: a port in state 0 or 3 is closed and opened again (port types with a
// reconnect pause throttle that through SettingsChanged); answers whether it is connected now.
bool EnsureConnected(TFBPort* port);
// The settings differ from the applied ones in the speed only (SettingsChanged with the applied speed
// taken from the current one for the question).
bool OnlySpeedChanged(TFBPort* port);

}  // namespace kolt
