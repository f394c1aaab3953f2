// One set of conversions between a field of a block and a grid cell, which every grid of the block user
// interface binds its columns to: value cells (text, edit style, pick list, typed text, writing with the
// edit-permission rules, the bit-set editor), comment and level cells, reference cells, and two small
// reference operations.
//
// A cell names its field by a packed reference inside a controller, so one column can show fields of
// many blocks. Every call into a live block takes the project lock; questions and messages are asked
// with it released. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/pel/cells.h"
#include "ui/pel/column.h"

namespace kolt {
class TFB;
class TDevice;
struct TRefInfo;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace props {

// Integer cells of 10 or more (as unsigned) are shown in hexadecimal. Window thread only.
extern uint8_t HexDisplay;

// Field value to cell; valueAddr and fb, when given, stand for the field's value and its block. Never
// raises: "<Nil>" without a block or value, "<?????>" for a value not available here, "<Exception>".
void FieldCellGetData(kolt::TDevice* dev, uint32_t ref, pel::TCellData& data, const void* valueAddr = nullptr,
                      kolt::TFB* fb = nullptr);
// Edit style and parse type of a value cell; type comes in as the column's type.
void FieldCellGetEditStyle(kolt::TDevice* dev, uint32_t ref, pel::TInplaceEditStyle& style,
                           pel::TCellDataType& type);
// The field's value names, those with an empty (trimmed) name left out.
void FieldCellGetPicklist(kolt::TDevice* dev, uint32_t ref, std::vector<std::string>& picklist);
// Typed text to a cell of data's type: a value name for enumerations (a range error when none fits), a
// list of bit names for integers typed as text, else the column's own conversion.
void FieldCellStringToData(const pel::TColumnData& column, const std::string& text, pel::TCellData& data,
                           uint32_t ref, kolt::TDevice* dev);
bool FieldCellCanEdit(kolt::TDevice* dev, uint32_t ref);
// Cell to field. A value outside the field type's range raises a range error and writes nothing; a
// refused edit is an error box, or at the simulation level in the designer and in a server serving its
// own project a question whose OK writes anyway.
void FieldCellSetData(pel::UiServices& ui, kolt::TDevice* dev, uint32_t ref, const pel::TCellData& data,
                      void* valueAddr = nullptr, kolt::TFB* fb = nullptr);
// The bit-set editor of an integer field, then FieldCellSetData on the block.
void FieldCellEditSetValue(pel::UiServices& ui, kolt::TDevice* dev, uint32_t ref, kolt::TFB* fb = nullptr);
void FieldCellGetComment(kolt::TDevice* dev, uint32_t ref, pel::TCellData& data);
// The alarm level of an alarm field; null for other fields.
void FieldCellGetLevel(kolt::TDevice* dev, uint32_t ref, pel::TCellData& data);

// The text of a reference entry of the block being edited (relative to kolt::CurrentFB).
void RefCellGetData(kolt::TDevice* dev, uint32_t ref, pel::TCellData& data);
void RefCellItemHint(kolt::TDevice* dev, uint32_t ref, pel::HintInfo& hint);
// Typed text to the reference entry `ref` of fb: empty clears it with a beep; a text that names nothing,
// or a target the descriptor's kind does not take, is refused with a warning and leaves it unchanged.
void RefCellSetEditValue(pel::UiServices& ui, kolt::TDevice* dev, kolt::TFB* fb, uint32_t& ref,
                         const kolt::TRefInfo* info, const pel::TCellData& data);

// Removes the references whose 0-based numbers the list holds: later entries move down and the
// vacated entries at the end become 0. The callback gets each removed 1-based number, highest first.
void DeleteRefListItems(kolt::TFB* fb, std::vector<int> list, const std::function<void(int)>& callback);
// Copies the type, and on request the name and the comment, of the field that reference refNo of
// kolt::DetailFB designates into DetailFB's own descriptor of field.
void CopyFieldDescFromRef(int refNo, int field, bool copyName, bool copyComment);

}  // namespace props
