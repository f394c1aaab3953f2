/*
 * Copies one field value by its data type: numeric types by their width in bytes, strings by a
 * refcounted handle assignment, so both cells then share one body. Type 8 leaves the destination
 * unchanged.
 */
#include "kolt/block/fldutils.h"

#include <cstring>

#include "kolt/block/fbstring.h"
#include "vante/exceptions.h"

namespace kolt {

void CopyFieldValue(const void* src, void* dst, uint8_t dataType) {
  switch (dataType) {
    case 1:
    case 2: std::memcpy(dst, src, 1); break;
    case 3:
    case 4: std::memcpy(dst, src, 2); break;
    case 5:
    case 6: std::memcpy(dst, src, 4); break;
    case 7: {
      uint32_t h;
      std::memcpy(&h, src, 4);
      // StrAssign drops the destination's former string, so dst must hold a valid handle or 0.
      StrAssign(*static_cast<uint32_t*>(dst), h);
      break;
    }
    case 8: break;
    default:
      vante::AssertFailed(("CopyFieldValue: тип " + std::to_string(dataType)).c_str(), __FILE__, __LINE__);
  }
}

}  // namespace kolt
