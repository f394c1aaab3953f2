/*
 * Lists a field's named values by asking the block for the text of each candidate value through
 * ValueText. The field's type decides which values are tried and when the list stops.
 * GetRefValueNames first resolves a packed reference to its block and field.
 */
#include "kolt/block/field_value_names.h"

#include <string>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// The block's text for value v of the field. The cell is as wide as the widest field type read here,
// and little-endian, so byte and integer fields read v from it alike.
std::string ValueText(TFB* fb, int field, int32_t v, bool asIdentifiers) {
  const int32_t cell = v;
  return asIdentifiers ? fb->GetFieldCommandText(field, &cell) : fb->GetFieldValueText(field, &cell);
}

}  // namespace

std::vector<TValueName> GetFieldValueNames(TFB* fb, int field, bool asIdentifiers) {
  ZUL_ASSERT(fb != nullptr);
  std::vector<TValueName> names;
  int type = fb->FieldType(field);
  // The command field is listed as a byte field whatever type it declares.
  if (const TFieldInfoFull* cmd = fb->CommandFieldInfo(); cmd && cmd->FldInd == field) type = dtByte;
  switch (type) {
    case dtBoolean: {
      const std::string f = ValueText(fb, field, 0, asIdentifiers);
      const std::string t = ValueText(fb, field, 1, asIdentifiers);
      // An empty text or the bare digit means the block names no value, so "False" or "True" takes
      // its place.
      names.push_back({f.empty() || f == "0" ? "False" : f, 0});
      names.push_back({t.empty() || t == "1" ? "True" : t, 1});
      break;
    }
    case dtByte:
      for (int32_t v = 0; v <= 255; ++v) {
        std::string name = ValueText(fb, field, v, asIdentifiers);
        // Stops before the first unnamed or self-numbered value: texts "Стоп", "Пуск", "3" for 0,
        // 1, 2 give two entries. Value 0 may have an empty name.
        if ((v > 0 && name.empty()) || name == std::to_string(v)) break;
        names.push_back({std::move(name), v});
      }
      break;
    case dtInteger: {
      bool named = false;
      for (int b = 0; b < 32; ++b) {
        const int32_t bit = int32_t(uint32_t(1) << b);
        std::string name = ValueText(fb, field, bit, asIdentifiers);
        // E.g. for b = 4 the texts "", "4" and "16" all leave the bit unnamed. Once any bit is
        // named, all 32 entries are kept, unnamed ones included.
        named =
            named || !(name.empty() || name == std::to_string(b) || name == std::to_string(uint32_t(bit)));
        names.push_back({std::move(name), bit});
      }
      if (!named) names.clear();
      break;
    }
    default: break;
  }
  return names;
}

std::vector<TValueName> GetRefValueNames(TDevice* dev, uint32_t ref, bool asIdentifiers) {
  TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  // Field 0 means the reference designates no field.
  if (!fb || RefField(ref) == 0) return {};
  return GetFieldValueNames(fb, RefField(ref), asIdentifiers);
}

}  // namespace kolt
