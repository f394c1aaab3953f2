/*
 * Describes one cement grade as a table row of eleven real limits, fields 1-11 stored in Limits.
 * FieldByIndex and FieldInfoByIndex map a field number straight to its limit and its descriptor.
 * GetMemberKind gives the table the row kind and a packed record for each column. Those records
 * are built once by MakeColumns and then shared by every TMark.
 */
#include "blocks/control/cement_grade.h"

#include <array>
#include <string>

#include "kolt/block/fbtypes.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// The access kind given to every limit field.
constexpr uint8_t akTuning = 5;
constexpr uint32_t kWhite = 0x00FFFFFF, kBlue = 0x00FF0000;

// Entry 0 is left empty, so the table is indexed directly by field number.
TFieldInfoFull gMarkFields[12] = {
    {},
    {"R8L", "Нижняя граница остатка на сите 008", 1, akTuning, dtReal},
    {"R8H", "Верхняя граница остатка на сите 008", 2, akTuning, dtReal},
    {"R2L", "Нижняя граница остатка на сите 002", 3, akTuning, dtReal},
    {"R2H", "Верхняя граница остатка на сите 002", 4, akTuning, dtReal},
    {"SL", "Нижняя граница удельной поверхности", 5, akTuning, dtReal},
    {"SH", "Верхняя граница удельной поверхности", 6, akTuning, dtReal},
    {"SO3L", "Нижняя граница содержания гипса", 7, akTuning, dtReal},
    {"SO3H", "Верхняя граница содержания гипса", 8, akTuning, dtReal},
    {"SlagH", "Верхняя граница содержания шлака", 9, akTuning, dtReal},
    {"SlagL", "Нижняя граница содержания шлака", 10, akTuning, dtReal},
    {"Dens", "Удельный вес", 11, akTuning, dtReal},
};

// Column names as the table shows them; they differ from the field names in one blank.
const char* const kColumnNames[TMark::kColumns] = {"R8L",  "R8H",  "R2L",   "R2H",   "SL",   "SH",
                                                   "SO3L", "SO3H", "SlagH", "SlagL", "Dens "};

// Writes a length byte followed by at most 10 Windows-1251 bytes. Unused bytes keep the zeros of
// the table's initialisation. For example, "%" gives a length of 1 and one byte.
void PutText(uint8_t* at, const std::string& utf8) {
  const std::string cp = vante::Utf8ToCp1251(utf8);
  ZUL_ASSERT(cp.size() <= 10);
  at[0] = uint8_t(cp.size());
  for (size_t k = 0; k < cp.size(); ++k) at[1 + k] = uint8_t(cp[k]);
}

using ColumnTable = std::array<uint8_t, size_t(TMark::kColumns) * kColumnRecordSize>;

ColumnTable MakeColumns() {
  ColumnTable t{};
  for (int c = 0; c < TMark::kColumns; ++c) {
    // Record layout: byte 0 is the field number, bytes 1-11 the name, 12-22 the unit and 23-26 the
    // colour (1 + 11 + 11 + 4 = 27 bytes).
    uint8_t* rec = t.data() + c * kColumnRecordSize;
    // Column c describes field c + 1, so column 0 is field 1, R8L.
    rec[0] = uint8_t(c + 1);
    PutText(rec + 1, kColumnNames[c]);
    PutText(rec + 12, c == 10 ? "кг/куб.м" : "%");
    // Lower limits white, upper limits blue; the density white.
    const uint32_t colour = c == 10 || c % 2 == 0 ? kWhite : kBlue;
    // The low byte goes first: b = 0 stores colour & 0xFF.
    for (int b = 0; b < 4; ++b) rec[23 + b] = uint8_t(colour >> (8 * b));
  }
  return t;
}

}  // namespace

TMark::TMark(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catTableRow;
  SubType = kMarkSub;
  NFields = kColumns;
}

void* TMark::FieldByIndex(int i) {
  // For example, field 1 is Limits[0] and field 11 is Limits[10].
  if (i >= 1 && i <= kColumns) return &Limits[i - 1];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TMark::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= kColumns) return &gMarkFields[i];
  return TFB::FieldInfoByIndex(i);
}

void TMark::GetMemberKind(uint8_t& kind, void*& p) {
  // A function-local static, built on the first call and shared by all instances afterwards.
  static ColumnTable columns = MakeColumns();
  kind = kColumns;
  p = columns.data();
}

}  // namespace blocks
