// Browsing a server's address space, item properties, the type tables that decide which items suit
// which fields, the texts the forms show, and the list of servers of a computer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/opc/opc_api.h"
#include "kolt/block/fbtypes.h"

namespace blocks::opc {

// The variant type a field of a data type is requested as: 0 none VT_NULL, 1 VT_BOOL, 2 VT_UI1,
// 3 VT_UI2, 4 VT_I2, 5 VT_I4, 6 VT_R4, 7 VT_BSTR; other types VT_NULL.
uint16_t FieldVariantType(int dataType);
// Type class (also the browser's image index): BOOL 1; I1, UI1 2; UI2 3; I2 4; I4, UI4, I8, UI8, INT,
// UINT 5; R4, R8, CY 6; BSTR, LPSTR, LPWSTR 7; EMPTY 12; others 0. Equal classes are compatible.
int TypeClass(uint16_t vt);
// Whether a variant type suits a field data type: the class of the field's own variant type.
bool TypeMatches(int dataType, uint16_t vt);
// The variant types listed for a field data type (its own first).
std::vector<uint16_t> FieldVariantTypes(int dataType);
// The canonical type the properties give: property 1 numeric, else property 1's text by name, else
// property 2's type; 1 (VT_NULL) when none.
uint16_t CanonicalTypeOf(const std::vector<ItemProperty>& props);

std::string VariantTypeName(uint16_t vt);
std::string QualityText(uint16_t quality);
std::string AccessRightsText(uint32_t rights);
std::string PropertyValueText(const ItemProperty& prop);

// The item's properties; empty when the call fails.
std::vector<ItemProperty> GetItemProperties(IItemProperties* props, const std::string& itemId);
// Branches (full paths) and leaves (item IDs) of the server's address space; with a descriptor only the
// leaves whose type suits its field's data type and whose access rights suit its requirement. Raises
// when the server offers no browser.
void BrowseServer(IServer& server, std::vector<std::string>& branches, std::vector<std::string>& leaves,
                  const kolt::TRefInfo* ref);
// "<Не выбрано>" then the servers of the host, ".N" suffixes dropped, duplicates once; cached per host
// for 6,000 ticks.
void ListOpcServers(const std::string& host, std::vector<std::string>& out);
void ClearServerListCache();

// The text before the first "\" of a server key ("." when there is none after the first character) and
// the text after it.
std::string ServerHost(const std::string& key);
std::string ServerProgID(const std::string& key);

}  // namespace blocks::opc
