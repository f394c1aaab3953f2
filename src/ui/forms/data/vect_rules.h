// What the vector window decides without drawing: the element types a vector may take, a type change,
// the names texts the project already uses, and an access change with its check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace blocks {
class TFBUniVector;
}

namespace forms {

// The type box's entries (data types 1.., "ФБ" only for the reference vector) and whether it is enabled.
std::vector<std::string> VectTypeChoices(uint16_t subType);
bool VectTypeEditable(uint16_t subType);

// The caller holds the project lock throughout.
// A new element type: the vector is emptied first, so no element is reinterpreted.
void SetVectType(blocks::TFBUniVector* v, uint8_t type);
// Every distinct non-empty names text of the project's vectors, in the order first met.
std::vector<std::string> ProjectVectorNames(kolt::TProject* prj);
// The access kind of the vector and of each element; `findings` gets the block check's lines when the
// new kind leaves an archive or send-up flag unusable (empty when nothing was found).
void SetVectAccess(blocks::TFBUniVector* v, uint8_t kind, std::vector<std::string>& findings);

}  // namespace forms
