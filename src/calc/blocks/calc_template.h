// Calculator templates (18.28) and their instances (18.29). A template holds field definitions and one
// statement program compiled as shared code (parameters reached through the table the caller passes);
// every instance binds to a template through its reference 1 and runs the template's code with its own
// parameter table. Fields marked as instance fields have their own value and reference on each
// instance; the other (template) fields take the template's reference, or the template's own field.
//
// TFBParamDataCalc, the parametrized data calculator, adds the per-field parameter flag; it is also the
// base of the library declaration.
//
// "Template" means type 18.28: TDataExample derives from TDataClass. The project keeps its instances
// in creation order; a template's instances are those whose bound template is that block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/data_calculator.h"

namespace calc {

constexpr uint16_t kTemplateSub = 28;  // 18.28
constexpr uint16_t kInstanceSub = 29;  // 18.29

class TFBParamDataCalc : public TFBDataCalc {
public:
  TFBParamDataCalc(uint8_t agr, uint16_t pos);

  FieldSet ParamFlags{};
  bool ParamFlag(int i) const { return i >= 1 && i <= 255 && InSet(ParamFlags, i); }

  // The flags move with the fields.
  void DeleteField(int n) override;
  void InsertField(int n) override;

  // One line per field with the name of its flag (clear, set), then the calculator text.
  virtual void ExportParams(const char* clearName, const char* setName, std::string& text);
  virtual void SetParamFlag(int i, bool set);
};

class TDataExample;

class TDataClass : public TFBParamDataCalc {
public:
  TDataClass(uint8_t agr, uint16_t pos);
  ~TDataClass() override;

  // The project's instances bound to this template, in the project's order.
  std::vector<TDataExample*> Examples();
  // Re-maps the references of every instance to this template and binds them again (after a compile).
  void UpdateExamples();

  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void SetRefCount(int n) override;
  void FieldCountChanged(int n) override;
  void RenumberFields() override;
  void FieldFlagsChanged(int i) override;
  void LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void Serve() override;
  bool FieldWritable(const kolt::TFieldInfoFull* d) override;
  uint8_t FieldArchiveFlag(int i) override;
  uint8_t FieldSendUpFlag(int i) override;
  void ExportText(int n, std::string& text) override;
  void SetParamFlag(int i, bool set) override;
  void CollectWatchedFields(FieldSet& set, int& count) override;
  int FirstFieldOffset() override { return 1; }
  int FirstRefOffset() override { return 1; }

  // The size word (the calculator's stored size + 32), the parameter flags, the calculator.
  void WriteTemplateData(kolt::TQVStream& s, uint32_t streamFlags, TCalc& calc);

protected:
  // Field 1 is the link to the template.
  void SetClassField();
};

class TDataExample : public TDataClass {
public:
  TDataExample(uint8_t agr, uint16_t pos);
  ~TDataExample() override;

  TDataClass* Template = nullptr;      // from reference 1
  TDataClass* PrevTemplate = nullptr;  // the one the fields were last updated from

  // The block of reference 1 when it is a template; updates the fields when that template is bound and
  // is not the one they were updated from.
  void BindTemplate();
  // The fields follow the template's by name (values, references, flags and states of matched fields
  // move with them); with `takeValues` the template's values and states are taken as well.
  void UpdateFromTemplate(bool takeValues);
  // The parameter flags, descriptors and references follow the template after it changed.
  void RemapRefs();

  calc::TCalc* GetCalc() override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void PreInitRefs(kolt::TDevice* dev) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Initialize() override;
  void Serve() override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void SetRefCount(int n) override;
  void FieldCountChanged(int n) override;
  void RenumberFields() override;
  void FieldFlagsChanged(int i) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  bool FieldWritable(const kolt::TFieldInfoFull* d) override;
  uint8_t FieldArchiveFlag(int i) override;
  uint8_t FieldSendUpFlag(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
  uint8_t FieldStatus(int i) override;
  void SetParamFlag(int i, bool set) override;
  void CollectWatchedFields(FieldSet& set, int& count) override;

protected:
  bool AdoptsReferencedTypes() override { return Template == nullptr; }

private:
  // A reference of the template as this instance holds it.
  uint32_t Translate(uint32_t ref);
  // What a template field of this instance references: the template's reference, or its own field.
  uint32_t TemplateFieldRef(int i);
  void ResolveTarget(int r);
  bool FirstCarriedOnController();
  bool suspended_ = false;  // FieldInfoByIndex answers the own descriptors
};

// The kernel's question while a library loads into an aggregate: field i of a parametrized data
// calculator carries its value over when it is not a parameter. Installed by the registration (the
// hook must still be empty).
void InstallNotParamHook();

}  // namespace calc
