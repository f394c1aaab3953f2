/*
 * Wraps the kernel's value names: IdentDisplay picks identifiers or display texts, then the names
 * of integer bits that only repeat the bit number or its value are emptied, except on the block's
 * command field.
 */
#include "ui/props/qvgridenum.h"

#include "kolt/block/fb.h"
#include "kolt/project/device.h"

namespace props {

uint8_t IdentDisplay = 0;

namespace {

ValueNames WithUnnamedBits(kolt::TFB* fb, int field, ValueNames names) {
  const kolt::TFieldInfoFull* cmd = fb ? fb->CommandFieldInfo() : nullptr;
  if (!fb || fb->FieldType(field) != kolt::dtInteger || (cmd && cmd->FldInd == field)) return names;
  for (kolt::TValueName& n : names)
    for (int b = 0; b < 32; ++b)
      if (uint32_t(n.Value) == 1u << b) n.Name = BitName(n.Name, b);
  return names;
}

}  // namespace

std::string BitName(const std::string& text, int b) {
  // For b = 3, the texts "3" and "8" both give an empty name; any other text is kept as it is.
  if (text == std::to_string(b) || text == std::to_string(1u << b)) return {};
  return text;
}

ValueNames GetFieldValueNames(kolt::TFB* fb, int field) {
  return WithUnnamedBits(fb, field, kolt::GetFieldValueNames(fb, field, IdentDisplay != 0));
}

ValueNames GetRefValueNames(kolt::TDevice* dev, uint32_t ref) {
  kolt::TFB* fb = dev ? dev->GetFBByRef(ref) : nullptr;
  return WithUnnamedBits(fb, kolt::RefField(ref), kolt::GetRefValueNames(dev, ref, IdentDisplay != 0));
}

}  // namespace props
