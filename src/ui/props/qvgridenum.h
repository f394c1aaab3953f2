// The value names of a field as the grids show them: the block's display texts, or its identifiers
// while IdentDisplay is set (the window thread's switch, toggled from the grids' popup menus).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/field_value_names.h"

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace props {

// Window thread only.
extern uint8_t IdentDisplay;

// Forces IdentDisplay for a scope and puts the previous value back, also on an exception.
class IdentDisplayScope {
public:
  explicit IdentDisplayScope(bool on) : saved_(IdentDisplay) { IdentDisplay = on ? 1 : 0; }
  ~IdentDisplayScope() { IdentDisplay = saved_; }
  IdentDisplayScope(const IdentDisplayScope&) = delete;
  IdentDisplayScope& operator=(const IdentDisplayScope&) = delete;

private:
  uint8_t saved_;
};

using ValueNames = std::vector<kolt::TValueName>;

// The names by IdentDisplay. The caller holds the project lock over a live block. The bits of an integer
// field that count as unnamed have an empty name here.
ValueNames GetFieldValueNames(kolt::TFB* fb, int field);
ValueNames GetRefValueNames(kolt::TDevice* dev, uint32_t ref);
// The name of bit b as the block's text gives it: empty when the text is empty or merely the number b or
// 1 shl b.
std::string BitName(const std::string& text, int b);

}  // namespace props
