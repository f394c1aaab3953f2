// TMark: the cement grade, a record of quality limits (sieve residues, specific surface, gypsum and slag
// content, density). It is a row of a table aggregate: it answers the table's row kind with the
// records of its eleven columns.
#pragma once

#include <cstdint>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kMarkSub = 2;  // category 17

// One column record of a table row, packed: the field's number; the column's name and unit, each a
// length byte and 10 Windows-1251 bytes; the colour as a little-endian $00BBGGRR dword.
constexpr int kColumnRecordSize = 1 + 11 + 11 + 4;

class TMark : public kolt::TFB {
public:
  static constexpr int kColumns = 11;
  TMark(uint8_t agr, uint16_t pos);

  // R8L, R8H, R2L, R2H, SL, SH, SO3L, SO3H, SlagH, SlagL, Dens: fields 1-11.
  float Limits[kColumns] = {};

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  int RefCount() override { return 0; }
  // The row kind 11 and the eleven column records (kColumns × kColumnRecordSize bytes).
  void GetMemberKind(uint8_t& kind, void*& p) override;
};

}  // namespace blocks
