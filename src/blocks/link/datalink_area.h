// What the IP parity block needs of a DataLink block: its area name. The DataLink reader and writer
// implement it; after a new name the caller resolves the block's references again.
#pragma once

#include <string_view>

namespace blocks {

class TDataLinkArea {
public:
  virtual ~TDataLinkArea() = default;
  // The name as CP1251 bytes, at most 8 of them.
  virtual void SetAreaName(std::string_view cp1251) = 0;
};

}  // namespace blocks
