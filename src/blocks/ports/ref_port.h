// The base of the port blocks that stand on another port (the transport channel, the ModBus RTU port,
// the error port): reference 1 "Port" names the lower port, whose state this port follows.
//
// A port never reaches into the lower port's resources when it is destroyed: blocks of a project go
// in any order, so a destructor closes only what the port itself owns.
#pragma once

#include <cstdint>

#include "kolt/ports/qvfbport.h"

namespace blocks {

// Reference r of a block resolved to a port block; nil when unset or unresolved. A reference to a block
// of another category, or to the block itself, is an assertion failure.
kolt::TFBPort* ResolvePortRef(kolt::TFB* self, kolt::TDevice* dev, int r);

// The lower port's Write and Read as a stacked port calls them: a missing port, or one that is not
// connected, takes and gives nothing (a closed socket port must not be asked).
uint16_t LowerWrite(kolt::TFBPort* port, const void* buf, uint16_t len);
uint16_t LowerRead(kolt::TFBPort* port, void* buf, uint16_t cap);

// Statistics counters of the port blocks stop at 65535.
inline void Bump(uint16_t& counter) {
  if (counter < 0xFFFF) ++counter;
}

class TRefPort : public kolt::TFBPort {
public:
  TRefPort(uint8_t agr, uint16_t pos);

  kolt::TFBPort* Target() const { return target_; }

  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  // Follows the lower port's state.
  void Serve() override;
  // Closes the lower port and takes its state (0 without one).
  void Close() override;
  // Without a lower port: state 3. When the settings changed: ApplySettings, Close, Initialize, then
  // the lower port's Open. The state is then the lower port's.
  void Open() override;

protected:
  // Asked after Initialize in Open: false leaves the port closed in state 3.
  virtual bool ReadyToOpen() const { return true; }
  // A lower port that connects asynchronously is carried on by the consumer's EnsureConnected.
  void ContinueConnecting() override;

  kolt::TFBPort* target_ = nullptr;
};

}  // namespace blocks
