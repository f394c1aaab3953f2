/*
 * Reads single bits of an access kind's flag word for the field-kind table and sizes its header
 * row.
 */
#include "ui/props/fieldkinds.h"

#include <cmath>

#include "kolt/block/qvaccess.h"

namespace props {

int FieldKindCell(int bit, int kind) {
  if (bit < 0 || bit >= 32) return 0;
  return (kolt::AccessKindFlags(kind) >> bit) & 1u;
}

int FieldKindHeaderHeight(int defaultRowHeight, double defaultRowLines) {
  // Example: height 20 with 1.5 lines per row gives round(93.33) = 93.
  return int(std::lround(defaultRowHeight * 7 / defaultRowLines));
}

}  // namespace props
