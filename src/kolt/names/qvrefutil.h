// Turning a name written inside a block into a packed reference: bare field names, block.field,
// aggregate.block.field and names qualified by the controller, searched in a fixed order; the check
// that the names a block sees unqualified are unique; display names of reference slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

class TFB;
class TDevice;
class TAgr;

// Data blocks whose fields others may name unqualified: category 18 of these subtypes.
bool IsSharedDataType(uint16_t baseType, uint16_t subType);
// Shared data blocks that only stand for fields of other blocks (their reference i is field i's target).
bool IsForwardingDataType(uint16_t baseType, uint16_t subType);

// Nothing found leaves ref 0 (or without a field byte); fullName is the text it was found under.
void ResolveFieldRef(TDevice* dev, TAgr* agr, TFB* fb, std::string& fullName, uint32_t& ref,
                     const std::string& name);
void ResolveFieldRefByFullName(TDevice* dev, TAgr* agr, TFB* fb, std::string& fullName, uint32_t& ref,
                               const std::string& name);
bool FindGlobalDataField(TDevice* dev, TFB* fb, const std::string& name, std::string& fullName,
                         uint32_t& ref);

// Empty report when every unqualified name the block sees is unique; otherwise one CR LF joined line per
// clash.
void CheckFieldNameClashes(TFB* fb, std::string& report);
void FormatFieldNameClashes(const std::vector<TFB*>& blocks, std::string& report);

// The slot's name, or "Ссылка " and the number; its comment, or the name of its reference kind.
std::string RefName(TFB* fb, int r);
std::string RefComment(TFB* fb, int r);

}  // namespace kolt
