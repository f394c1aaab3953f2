// The field editor's operations on a data container, without a window: inserting, deleting and
// exchanging fields, binding a field to another block's field, the cell rules, and the descendants'
// additions for data calculators (procedure parameter kinds, templates with their instances, library
// declarations). The form (data_form.h) drives them; refusals come back as values for it to show.
//
// Every write to the block and every walk over the project's references runs under the project lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kolt {
class TFB;
class TDevice;
class TProject;
}  // namespace kolt

namespace calc {
class TFBData;
}

namespace forms {

// The result of an edit: refused edits carry the message the form shows (empty when the form only
// beeps), and leave the block as it was.
struct EditResult {
  bool ok = true;
  std::string message;
  bool warning = true;  // a warning box, else an error box
  static EditResult Refused(std::string text, bool warning = true) {
    return {false, std::move(text), warning};
  }
};

// Tells the project window that a block changed (its tree and pages follow); empty until the designer
// fills it. Window thread only.
std::function<void(kolt::TFB* fb)>& BlockChangedHook();
// Calls the hook when it is set.
void TellBlockChanged(kolt::TFB* fb);

// The data types of the Type column (0-8) and the default field of an insert.
extern const char* const kFieldTypeNames[9];
constexpr uint8_t kNewFieldAccess = 10;  // "Уставка"

class TDataFieldEditor {
public:
  TDataFieldEditor(calc::TFBData* fb, kolt::TDevice* dev, kolt::TProject* prj);
  virtual ~TDataFieldEditor() = default;
  TDataFieldEditor(const TDataFieldEditor&) = delete;
  TDataFieldEditor& operator=(const TDataFieldEditor&) = delete;

  calc::TFBData* Block() const { return fb_; }
  kolt::TProject* Project() const { return prj_; }
  int FieldCount() const;
  // Leading fields and references that are the block's own.
  int FixedFields() const;
  int FixedRefs() const;
  // The Ref column: types whose catalogue reference-edit mode is 1.
  bool RefsShown() const;

  // Told after every change the project window should learn of.
  std::function<void()> OnChanged;

  // --- the operations the descendants override (field numbers from 1) ---
  virtual void InsertRef(int field);
  virtual void DeleteRef(int field);
  virtual void ExchangeFields(int a, int b);
  virtual void FieldsChanged() {}
  virtual int RefOfField(int field) const;
  virtual EditResult SetFieldRef(uint32_t old, int field, int n);
  virtual bool EditMode() const;

  // --- structural edits ---
  // A new field before field `pos` (count + 1: at the end).
  EditResult InsertField(int pos);
  // Deletes the fields (any order); fixed fields refuse the whole deletion.
  EditResult DeleteFields(std::vector<int> fields);
  // Exchanges field with its neighbour (delta -1 or +1).
  EditResult MoveField(int field, int delta);
  // Field `field` takes reference n, whose entry has just been written; `old` was there before.
  EditResult AssignRef(uint32_t old, int field, int n);
  // Writes reference n of the field's row and applies it (what the Ref cell's edit does).
  EditResult EditRef(int field, uint32_t ref);

  // --- cells ---
  virtual bool CellEditable(int field, int column) const;
  EditResult SetName(int field, const std::string& text);
  EditResult SetComment(int field, const std::string& text);
  EditResult SetType(int field, uint8_t type);
  EditResult SetAccess(int field, uint8_t kind);

  // --- adding from another block ---
  // "Добавить поля ФБ": copies of the source's fields of the chosen access kinds after field `after`.
  EditResult AddFieldsOf(kolt::TFB* src, const std::vector<uint8_t>& kinds, int after);
  // "Добавить ссылки ФБ" (ioOnly: "… на УСО"): a field per field reference of the source, which is then
  // re-pointed to it.
  EditResult AddRefsOf(kolt::TFB* src, bool ioOnly, int after);

  // "Привязать плату УСО": the board's channels that no reference of the project reads yet go, in
  // order, to the next free fields (no reference, the channel's type, an access kind that fits the
  // board's direction) after the last one bound; binding stops when no field fits. Answers how many
  // were bound.
  int BindBoard(kolt::TFB* board);

  // The columns, as the form numbers them.
  enum Column { colName, colComment, colType, colAccess, colValue, colRef };

protected:
  // Whether the field's reference designates a field (the Type cell follows the target then).
  bool FieldBound(int field) const;
  // Type and descriptor of the field a reference designates; false when there is none.
  bool TargetOf(uint32_t ref, int& type, std::string& name, std::string& comment) const;
  // The reference a block of this controller uses for a field of `src`.
  uint32_t RefTo(kolt::TFB* src, int field) const;
  // Inserts a field with a descriptor after field `after`; false with the message when full.
  bool AddField(int after, const std::string& name, const std::string& comment, uint8_t type, uint8_t access,
                EditResult& refusal);
  void Changed() const;

  calc::TFBData* fb_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

// The field editor of data calculators, procedures, templates, instances and declarations: parameter
// kinds and flags, and every instance of a template kept in step with it.
class TDataSCVEditor : public TDataFieldEditor {
public:
  using TDataFieldEditor::TDataFieldEditor;

  static const char* const kParamKindNames[6];  // "Нет" … "Результат"
  // The ExtParams texts of the block's type: (clear, set).
  std::pair<const char*, const char*> ParamFlagNames() const;
  bool IsProcedure() const;
  bool IsTemplate() const;
  bool IsInstance() const;
  bool IsDeclaration() const;
  // The first row shown: templates and instances hide field 1, the template link.
  int FirstShownField() const;

  void InsertRef(int field) override;
  void DeleteRef(int field) override;
  void ExchangeFields(int a, int b) override;
  void FieldsChanged() override;
  EditResult SetFieldRef(uint32_t old, int field, int n) override;
  bool EditMode() const override;
  bool CellEditable(int field, int column) const override;

  // ParamKind: byte i - 1 of the procedure's kind text (0 past its end).
  uint8_t ParamKind(int field) const;
  EditResult SetParamKind(int field, uint8_t kind);
  // ExtParams: the parameter flag.
  bool ParamFlag(int field) const;
  EditResult SetParamFlag(int field, bool set);
  // Whether the structural edits (insert, delete, move) are open: not for instances.
  bool StructureEditable() const;

  enum ExtraColumn { colParamKind = colRef + 1, colExtParams };
};

}  // namespace forms
