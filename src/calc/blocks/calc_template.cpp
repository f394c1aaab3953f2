/*
 * Implements the parametrized data calculator, calculator templates and their instances. An
 * instance finds its template through reference 1 (BindTemplate). UpdateFromTemplate and RemapRefs
 * then align the instance's fields (by name), parameter flags and references with the template's.
 * The project's CalcInstances list is the state they share: instances join it in their constructor
 * and leave it in their destructor, and a template scans it (Examples) to push changes of field
 * count, numbering, flags and loaded code to its instances. An instance's Serve runs the
 * template's compiled code on the instance's own parameter table, and saving writes that code once
 * per controller other than the template's.
 */
#include "calc/blocks/calc_template.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace calc {

using kolt::TFB;

namespace {

// Descriptor of reference 1, asking for a data-category block with the template subtype;
// RefInfoByIndex hands it out for r == 1 on templates and instances alike.
const kolt::TRefInfo kClassRef{1, "Class", "Шаблон калькулятора", kolt::catData, kTemplateSub, 0, nullptr};

// Collects the project's instances in creation order into a new vector, so a change to the list
// during a caller's loop does not disturb the loop; a null project gives an empty list.
std::vector<TDataExample*> InstancesOf(kolt::TProject* prj) {
  std::vector<TDataExample*> out;
  if (prj)
    for (TFB* fb : prj->CalcInstances) out.push_back(static_cast<TDataExample*>(fb));
  return out;
}

// True only for 1..OwnFieldCount, so a block with no fields has no own field and index 0 never
// qualifies.
bool OwnField(const kolt::TFB* fb, int i) { return i >= 1 && i <= fb->OwnFieldCount; }

}  // namespace

// --- the parametrized data calculator ----------------------------------------------------------------

TFBParamDataCalc::TFBParamDataCalc(uint8_t agr, uint16_t pos) : TFBDataCalc(agr, pos) {}

void TFBParamDataCalc::DeleteField(int n) {
  TFBDataCalc::DeleteField(n);
  // Flags i+1..255 move down one place so each flag stays with its field; e.g. deleting field 3
  // moves flag 4 to 3, and slot 255, which nothing shifts into, is cleared.
  for (int i = n; i < 255; ++i) PutInSet(ParamFlags, i, InSet(ParamFlags, i + 1));
  PutInSet(ParamFlags, 255, false);
}

void TFBParamDataCalc::InsertField(int n) {
  TFBDataCalc::InsertField(n);
  // Shifting runs from the top so no flag is overwritten before it is read; flag 255 falls off and
  // the new field n starts as a template field.
  for (int i = 255; i > n; --i) PutInSet(ParamFlags, i, InSet(ParamFlags, i - 1));
  PutInSet(ParamFlags, n, false);
}

void TFBParamDataCalc::ExportParams(const char* clearName, const char* setName, std::string& text) {
  text.clear();
  // Each own field's line names its flag (setName when set, clearName when clear); the text then
  // comes from GetCalc, so an instance exports its template's text.
  for (int i = 1; i <= OwnFieldCount; ++i)
    text =
        kolt::JoinLines(text, ExportLine(i) + " Тип параметра=" + Quoted(ParamFlag(i) ? setName : clearName));
  text = kolt::JoinLines(text, GetCalc()->Text.ToUtf8());
}

void TFBParamDataCalc::SetParamFlag(int i, bool set) {
  // Only own fields carry a flag: index 0 and indices past OwnFieldCount are rejected.
  ZUL_ASSERT(OwnField(this, i));
  PutInSet(ParamFlags, i, set);
}

void InstallNotParamHook() {
  auto& hook = kolt::PrjHooks().OnKeepLibraryField;
  ZUL_ASSERT_MSG(!hook, "the library field hook is taken");
  // False for null blocks, for blocks outside data category with subtypes from the template to the
  // library descriptor, and for blocks that are not parametrized calculators; true only for an own
  // field whose flag is clear.
  hook = [](TFB* fb, int i) {
    if (!fb || fb->BaseType != kolt::catData || fb->SubType < kTemplateSub ||
        fb->SubType > kolt::kLibraryDescriptorSub)
      return false;
    auto* p = dynamic_cast<TFBParamDataCalc*>(fb);
    return p && OwnField(p, i) && !p->ParamFlag(i);
  };
}

// --- the template ------------------------------------------------------------------------------------

TDataClass::TDataClass(uint8_t agr, uint16_t pos) : TFBParamDataCalc(agr, pos) {
  // TDataExample's constructor runs after this one and replaces this subtype and the calculator
  // flags.
  SubType = kTemplateSub;
  Calc.Flags |= cfSharedCode;
  SetNRefs(1);
  SetClassField();
}

TDataClass::~TDataClass() {
  // Instances must not keep a template that is gone.
  for (TDataExample* e : InstancesOf(kolt::CurrentProject())) {
    // PrevTemplate is cleared too: otherwise a later template placed at the same address would
    // pass BindTemplate's comparison as the one already applied.
    if (e->Template == this) e->Template = nullptr;
    if (e->PrevTemplate == this) e->PrevTemplate = nullptr;
  }
}

void TDataClass::SetClassField() {
  // A block with no fields gets no link field; otherwise field 1 becomes a typeless field named
  // __Class__.
  if (OwnFieldCount < 1) return;
  SetFieldType(1, kolt::dtNone);
  Infos[0] = kolt::TFieldInfoFull{"__Class__", "Ссылка на шаблон", 1, 0, kolt::dtNone};
}

std::vector<TDataExample*> TDataClass::Examples() {
  std::vector<TDataExample*> out;
  for (TDataExample* e : InstancesOf(kolt::CurrentProject()))
    if (e->Template == this) out.push_back(e);
  return out;
}

void TDataClass::UpdateExamples() {
  // Each bound instance re-maps descriptors, flags and references to this template, then rebinds
  // its parameter table on its own device.
  for (TDataExample* e : Examples()) {
    e->RemapRefs();
    e->InitRefsPtr(e->MyDevice());
  }
}

kolt::TRefInfo* TDataClass::RefInfoByIndex(int r) {
  if (r == 1) return const_cast<kolt::TRefInfo*>(&kClassRef);  // a constant nobody writes through
  return TFBParamDataCalc::RefInfoByIndex(r);
}

void TDataClass::InitRefsPtr(kolt::TDevice* dev) {
  // Bound is read before the base call sets it, so only a rebinding of an already bound template
  // updates the instances, not the first binding.
  const bool wasBound = Bound;
  TFBParamDataCalc::InitRefsPtr(dev);
  if (wasBound) UpdateExamples();
}

void TDataClass::SetRefCount(int n) {
  TFBParamDataCalc::SetRefCount(n);
  // Instances follow the template's reference count; those already at n are left alone.
  for (TDataExample* e : Examples())
    if (e->RefCount() != n) e->SetRefCount(n);
}

void TDataClass::FieldCountChanged(int n) {
  // Instances whose field count differs get the template's count before the template's own
  // handling runs.
  for (TDataExample* e : Examples())
    if (e->OwnFieldCount != n) e->SetNRefs(n);
  TFBParamDataCalc::FieldCountChanged(n);
}

void TDataClass::RenumberFields() {
  TFBParamDataCalc::RenumberFields();
  for (TDataExample* e : Examples()) e->RenumberFields();
}

void TDataClass::FieldFlagsChanged(int i) {
  // Both the index and the template's state table are checked; instances with a shorter table are
  // skipped below.
  if (!OwnField(this, i) || size_t(i) > FieldStates.size()) return;
  const kolt::TFieldState& mine = FieldStates[size_t(i - 1)];
  for (TDataExample* e : Examples()) {
    if (size_t(i) > e->FieldStates.size()) continue;
    kolt::TFieldState& theirs = e->FieldStates[size_t(i - 1)];
    theirs.Archive = mine.Archive;
    theirs.SendUp = mine.SendUp;
    theirs.UserLevel = mine.UserLevel;
    // Only the three low Override bits are taken from the template (the bits RemapRefs reads for
    // archive, send-up and user level); higher bits stay the instance's, e.g. theirs 0b1010 and
    // mine 0b0101 give 0b1101.
    theirs.Override = uint8_t((theirs.Override & ~7u) | (mine.Override & 7u));
  }
}

void TDataClass::LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) {
  TFBParamDataCalc::LoadTypeData(s, streamFlags);
  SetClassField();  // a short record names field 1 "Field1"
}

void TDataClass::WriteTemplateData(kolt::TQVStream& s, uint32_t streamFlags, TCalc& calc) {
  // The size counts the 32-byte flag set plus the stored calculator and must fit the 16-bit word;
  // e.g. a 1000-byte calculator gives 1032.
  const uint32_t size = calc.StoredSize(streamFlags) + 32;
  ZUL_ASSERT(size <= 0xFFFF);
  s.WriteWord(uint16_t(size));
  // 32 bytes hold one bit for each field index 0..255.
  s.Write(ParamFlags.data(), 32);
  calc.Store(s, streamFlags);
}

void TDataClass::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  WriteTemplateData(s, streamFlags, Calc);
}

void TDataClass::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  // A zero size word carries no template data: the compiled code is dropped and the flags stay as
  // they were.
  if (s.ReadWordValue() == 0) {
    Calc.ClearCompiled();
  } else {
    s.Read(ParamFlags.data(), 32);
    Calc.Load(s, streamFlags);
  }
  // PrevTemplate is cleared so BindTemplate updates each instance's fields even though its
  // template is unchanged, provided the template is bound.
  for (TDataExample* e : Examples()) {
    e->PrevTemplate = nullptr;
    e->BindTemplate();
  }
}

void TDataClass::Serve() { TFBData::Serve(); }  // the code runs in the instances

bool TDataClass::FieldWritable(const kolt::TFieldInfoFull* d) {
  if (d && ParamFlag(d->FldInd) && OwnField(this, d->FldInd)) return false;  // an instance field
  return TFBParamDataCalc::FieldWritable(d);
}

uint8_t TDataClass::FieldArchiveFlag(int i) {
  // Archive and send-up flags of a field are reported by the side holding its value: the template
  // for template fields and, through TDataExample's opposite test, the instance for instance
  // fields.
  return OwnField(this, i) && ParamFlag(i) ? 0 : TFBParamDataCalc::FieldArchiveFlag(i);
}

uint8_t TDataClass::FieldSendUpFlag(int i) {
  return OwnField(this, i) && ParamFlag(i) ? 0 : TFBParamDataCalc::FieldSendUpFlag(i);
}

void TDataClass::ExportText(int, std::string& text) { ExportParams("Шаблон", "Экземпляр", text); }

void TDataClass::SetParamFlag(int i, bool set) {
  TFBParamDataCalc::SetParamFlag(i, set);
  // Clearing the flag leaves the reference untouched; only setting it empties the template's slot
  // and its target.
  const int r = FieldRefIndex(i);
  if (!set || r < 1 || r > RefCount()) return;
  // An instance field has its reference on each instance.
  Refs[size_t(r - 1)] = 0;
  Targets[r - 1] = 0;
}

void TDataClass::CollectWatchedFields(FieldSet& set, int& count) {
  TFBParamDataCalc::CollectWatchedFields(set, count);
  // Instance fields are removed from the watched set, with the count lowered once for each;
  // TDataExample removes the opposite fields.
  for (int i = 1; i <= OwnFieldCount; ++i) {
    if (!InSet(set, i) || !ParamFlag(i)) continue;  // template fields only
    PutInSet(set, i, false);
    --count;
  }
}

// --- the instance ------------------------------------------------------------------------------------

TDataExample::TDataExample(uint8_t agr, uint16_t pos) : TDataClass(agr, pos) {
  // Assignment replaces the flags set by the template constructor: the record is marked as holding
  // code it does not own.
  SubType = kInstanceSub;
  Calc.Flags = cfSharedCode | cfCodeNotOwned;
  Flags |= kolt::fbReinitRefsOnNU;
  // An instance created while no project is current is never listed, so no template finds it and
  // FirstCarriedOnController's assertion fails for it.
  if (kolt::TProject* prj = kolt::CurrentProject()) prj->CalcInstances.push_back(this);
}

TDataExample::~TDataExample() {
  // std::erase removes every occurrence of this block from the list.
  if (kolt::TProject* prj = kolt::CurrentProject()) std::erase(prj->CalcInstances, this);
}

calc::TCalc* TDataExample::GetCalc() { return Template ? &Template->Calc : &Calc; }

kolt::TFieldInfoFull* TDataExample::FieldInfoByIndex(int i) {
  // While suspended_ is set (during UpdateFromTemplate) the own descriptors are answered;
  // otherwise a shared field shows the template's descriptor only when both sides agree on its
  // data type.
  if (Template && !suspended_ && OwnField(this, i) && OwnField(Template, i)) {
    kolt::TFieldInfoFull& theirs = Template->Infos[size_t(i - 1)];
    // Until the next re-map the cell holds a value of the own descriptor's type.
    if (theirs.DataType == Infos[size_t(i - 1)].DataType) return &theirs;
  }
  return TDataClass::FieldInfoByIndex(i);
}

void TDataExample::BindTemplate() {
  TDataClass* t = nullptr;
  // Reference 1 must name a whole block (field 0) that is a template on this block's device; an
  // empty reference, no device or any other block leaves Template null.
  const uint32_t ref = Refs.empty() ? 0 : Refs[0];
  kolt::TDevice* dev = MyDevice();
  if (dev && ref != 0 && kolt::RefField(ref) == 0) {
    // Only a template: an instance named here would make the re-map go round in a circle.
    TFB* fb = dev->GetFBByRef(ref);
    if (fb && fb->BaseType == kolt::catData && fb->SubType == kTemplateSub) t = dynamic_cast<TDataClass*>(fb);
  }
  Template = t;
  // Fields update only when the template differs from the last one applied and is bound, or when
  // there is none; an unbound template is applied later, e.g. from Initialize or the template's
  // LoadExtra.
  if ((!t || t->Bound) && t != PrevTemplate) {
    UpdateFromTemplate(false);
    PrevTemplate = t;
  }
}

void TDataExample::PreInitRefs(kolt::TDevice*) {
  // Clearing Bound makes the coming InitRefsPtr count as a first binding, and until then
  // FieldByIndex resolves targets anew on each access.
  Bound = 0;
  BindTemplate();
}

void TDataExample::InitRefsPtr(kolt::TDevice* dev) {
  ZUL_ASSERT(!Refs.empty());
  // Binding first fixes GetCalc: with a template, the base fills this instance's parameter table
  // but does not link the own record.
  BindTemplate();
  TDataClass::InitRefsPtr(dev);
}

void TDataExample::Initialize() {
  // A template changed since the last update is bound again before the base initialization.
  if (Template != PrevTemplate) InitRefsPtr(MyDevice());
  TDataClass::Initialize();
}

void TDataExample::Serve() {
  if (ExecutesHere()) {
    TCalc& code = Template ? Template->Calc : Calc;
    // New code given to the running template (a detail form's): the instances follow its parameter list
    // before it runs on their tables.
    if (Template && code.Mode != 0 && code.Code32.Ptr != code.CodeInUse.Ptr) Template->UpdateExamples();
    try {
      // The template's code runs on this instance's parameter table, so one compiled program
      // serves every instance.
      code.ExecuteWith(Calc.Params, Calc.ParamCount);
    } catch (...) {
      if (Template)
        kolt::ReportFbException("TDataClass Калькуляторы данного шаблона отключены до перекомпиляции.",
                                Template);
      else
        kolt::ReportFbException("TDataExample.Serve Calc Exec. Калькулятор отключен до перекомпиляции.",
                                this);
    }
  }
  TFBData::Serve();
}

kolt::TRefInfo* TDataExample::RefInfoByIndex(int r) {
  if (r == 1) return TDataClass::RefInfoByIndex(1);
  if (r < 1 || r > RefCount()) return nullptr;
  // With both offsets 1, reference r describes field r; e.g. reference 3 belongs to field 3.
  const int i = r - FirstRefOffset() + FirstFieldOffset();
  if (OwnField(this, i)) return FieldRefInfo(i, r, true);
  // Other references are parameters named in the text: the template's record describes them, the
  // own record if it gives none.
  const kolt::TRefInfo* info = GetCalc()->ParamRefInfo(r, Refs.data());
  return const_cast<kolt::TRefInfo*>(info ? info : Calc.ParamRefInfo(r, Refs.data()));
}

// These go straight to TFBParamDataCalc, skipping the template versions: an instance has no
// instances to update, and its instance fields stay writable.
void TDataExample::SetRefCount(int n) { TFBParamDataCalc::SetRefCount(n); }
void TDataExample::FieldCountChanged(int n) { TFBParamDataCalc::FieldCountChanged(n); }
void TDataExample::RenumberFields() { TFBParamDataCalc::RenumberFields(); }
void TDataExample::FieldFlagsChanged(int i) { TFBParamDataCalc::FieldFlagsChanged(i); }
bool TDataExample::FieldWritable(const kolt::TFieldInfoFull* d) { return TFBParamDataCalc::FieldWritable(d); }

uint8_t TDataExample::FieldArchiveFlag(int i) {
  // The mirror of the template's test: template fields report 0 here.
  return OwnField(this, i) && !ParamFlag(i) ? 0 : TFBParamDataCalc::FieldArchiveFlag(i);
}

uint8_t TDataExample::FieldSendUpFlag(int i) {
  return OwnField(this, i) && !ParamFlag(i) ? 0 : TFBParamDataCalc::FieldSendUpFlag(i);
}

// The container's answers, then what the kernel's hooks say of the template's field, so that a
// modifier attached to a template field applies to every instance.
std::string TDataExample::FieldValueText(int i, const void* value) {
  std::string text = TFBParamDataCalc::FieldValueText(i, value);
  const auto& hook = kolt::BlockHooks().OnFieldValueText;
  // The hook receives the template, so a modifier set on a template field shapes the text of this
  // instance's field.
  if (Template && OwnField(this, i) && hook) hook(Template, i, value, text);
  return text;
}

std::string TDataExample::FieldCommandText(int i, const void* value) {
  std::string text = TFBParamDataCalc::FieldCommandText(i, value);
  const auto& hook = kolt::BlockHooks().OnFieldCommandText;
  if (Template && OwnField(this, i) && hook) hook(Template, i, value, text);
  return text;
}

uint8_t TDataExample::FieldStatus(int i) {
  uint8_t status = TFBParamDataCalc::FieldStatus(i);
  const auto& hook = kolt::BlockHooks().OnFieldStatus;
  // The status hook gets the template but this instance's own cell.
  if (Template && OwnField(this, i) && hook) hook(Template, i, FieldByIndex(i), status);
  return status;
}

void TDataExample::ResolveTarget(int r) {
  kolt::TDevice* dev = MyDevice();
  const uint32_t ref = Refs[size_t(r - 1)];
  // The slot holds the resolved target's guest address, or 0 when there is no device or the
  // reference is empty.
  Targets[r - 1] = dev && ref != 0 ? platform::ToGuest(dev->ResolveRef(ref)) : 0;
}

void TDataExample::SetParamFlag(int i, bool set) {
  TFBParamDataCalc::SetParamFlag(i, set);
  const int r = FieldRefIndex(i);
  if (r < 1 || r > RefCount()) return;
  // An instance field holds no reference; a template field points at the template's reference,
  // translated, or at the template's own field; with no template it holds none.
  Refs[size_t(r - 1)] = set || !Template ? 0 : TemplateFieldRef(i);
  ResolveTarget(r);
}

void TDataExample::CollectWatchedFields(FieldSet& set, int& count) {
  TFBParamDataCalc::CollectWatchedFields(set, count);
  for (int i = 1; i <= OwnFieldCount; ++i) {
    if (!InSet(set, i) || ParamFlag(i)) continue;  // instance fields only
    PutInSet(set, i, false);
    --count;
  }
}

// Template code in a file: the set and the record are parsed and dropped; the size word is not used to
// skip, a lower-level image's is one short.
void TDataExample::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  if (s.ReadWordValue() == 0) return;
  FieldSet flags;
  s.Read(flags.data(), 32);
  // A record with no parameters takes the calculator so reading ends past it; nothing of it is
  // kept.
  TCalc scratch;
  scratch.SetParamCount(0);
  scratch.Load(s, streamFlags);
}

bool TDataExample::FirstCarriedOnController() {
  bool listed = false;
  TDataExample* first = nullptr;
  for (TDataExample* e : InstancesOf(kolt::CurrentProject())) {
    if (e == this) listed = true;
    // The carrier is the first listed instance with the same template and device that
    // FBRunsOnlyOnSU does not exclude; e.g. A and B on one controller with A listed first: A
    // writes the code, B a zero word.
    if (!first && e->Template == Template && e->DevIndex == DevIndex && !kolt::FBRunsOnlyOnSU(e)) first = e;
  }
  ZUL_ASSERT_MSG(listed, "Экземпляр калькулятора не в списке экземпляров проекта");
  return first == this;
}

// The lower level gets the template's code once per controller other than the template's: from the
// first instance there that its image carries.
void TDataExample::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  // A zero word is written for full records, for an unbound instance, for one on the template's
  // controller and for each instance but the carrier.
  if ((streamFlags & sfFullRecord) || !Template || Template->DevIndex == DevIndex ||
      !FirstCarriedOnController()) {
    s.WriteWord(0);
    return;
  }
  TCalc& code = Template->Calc;
  const uint8_t flags = code.Flags;
  // The code is written as owned, and the ScopeExit restores the flags even when writing throws.
  code.Flags = uint8_t(flags & ~cfCodeNotOwned);
  const vante::ScopeExit restore([&code, flags] { code.Flags = flags; });
  Template->WriteTemplateData(s, streamFlags, code);
}

uint32_t TDataExample::Translate(uint32_t ref) {
  TDataClass* t = Template;
  kolt::TDevice* tdev = t && ref != 0 ? t->MyDevice() : nullptr;
  TFB* target = tdev ? tdev->GetFBByRef(ref) : nullptr;
  if (!target) return 0;
  const int f = kolt::RefField(ref);
  // A reference into one of the template's instance fields is redirected to the same field of this
  // instance; the template's device becomes a device reference, and other blocks are named by
  // global id. Empty or unknown references give 0.
  if (target == t && f >= 1 && t->ParamFlag(f))
    return kolt::PackRef(kolt::kRefByGlobalId, GlobalId, uint32_t(f));
  if (target == tdev) return kolt::PackRef(kolt::kRefDevice, 0, uint32_t(f));
  return kolt::PackRef(kolt::kRefByGlobalId, target->GlobalId, uint32_t(f));
}

uint32_t TDataExample::TemplateFieldRef(int i) {
  const uint32_t ref = Template->FieldRef(i);
  // A template field with no reference in the template points at the template's own field, e.g.
  // field 4 gives a global-id reference to the template's field 4.
  return ref != 0 ? Translate(ref) : kolt::PackRef(kolt::kRefByGlobalId, Template->GlobalId, uint32_t(i));
}

void TDataExample::RemapRefs() {
  TDataClass* t = Template;
  ZUL_ASSERT(t != nullptr);
  if (OwnFieldCount != t->OwnFieldCount) SetNRefs(t->OwnFieldCount);
  // The old flags reveal fields that have just become instance fields.
  const FieldSet old = ParamFlags;
  ParamFlags = t->ParamFlags;
  if (RefCount() != t->RefCount()) SetRefCount(t->RefCount());
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TDevice* dev = MyDevice();
  auto changed = [&](int r, uint32_t was) {
    // Changes are reported to the project only when a project and a device exist.
    if (prj && dev && Refs[size_t(r - 1)] != was) prj->MarkRefChanged(this, r);
  };
  // Field 1 is skipped: it stays the link to the template.
  for (int i = 2; i <= OwnFieldCount; ++i) {
    const kolt::TFieldInfoFull& theirs = t->Infos[size_t(i - 1)];
    SetFieldType(i, theirs.DataType);  // the value is cleared when the type changes
    kolt::TFieldInfoFull& mine = Infos[size_t(i - 1)];
    const uint8_t access = mine.AccessKind;
    mine.Name = theirs.Name;
    mine.Comment = theirs.Comment;
    mine.AccessKind = theirs.AccessKind;
    mine.FldInd = uint8_t(i);
    if (access != theirs.AccessKind && size_t(i) <= FieldStates.size()) {
      // The states the user has not set follow the new access kind.
      const kolt::TFieldState def = MakeFieldState(theirs.AccessKind);
      kolt::TFieldState& st = FieldStates[size_t(i - 1)];
      // Override bits 1, 2 and 4 mark archive, send-up and user level as set by the user; only
      // unmarked states take the new defaults.
      if (!(st.Override & 1)) st.Archive = def.Archive;
      if (!(st.Override & 2)) st.SendUp = def.SendUp;
      if (!(st.Override & 4)) st.UserLevel = def.UserLevel;
      ResetWatch();
    }
    const int r = FieldRefIndex(i);
    // A field with no reference slot keeps only its descriptor.
    if (r > RefCount()) continue;
    uint32_t& ref = Refs[size_t(r - 1)];
    const uint32_t was = ref;
    if (!ParamFlag(i))
      ref = TemplateFieldRef(i);
    else if (!InSet(old, i) && ref != 0 && dev && dev->GetFBByRef(ref) == t)
      ref = 0;  // a template field become an instance field no longer points into the template
    changed(r, was);
  }
  // Parameters the template's text named.
  for (int r = FieldRefIndex(OwnFieldCount) + 1; r <= t->RefCount() && r <= RefCount(); ++r) {
    const uint32_t was = Refs[size_t(r - 1)];
    Refs[size_t(r - 1)] = Translate(t->Refs[size_t(r - 1)]);
    changed(r, was);
  }
}

void TDataExample::UpdateFromTemplate(bool takeValues) {
  TDataClass* t = Template;
  kolt::TProject* prj = kolt::CurrentProject();
  if (!t || !prj) {
    // No template: the references are the fields', and the template fields have none.
    const int count = FieldRefIndex(OwnFieldCount);
    if (RefCount() != count) SetRefCount(count);
    for (int i = 2; i <= OwnFieldCount; ++i) {
      const int r = FieldRefIndex(i);
      if (ParamFlag(i) || r > RefCount()) continue;
      Refs[size_t(r - 1)] = 0;
      Targets[r - 1] = 0;
    }
    return;
  }
  // The fields follow the template's by name; field 1 stays the link to the template.
  struct Kept {
    int to;
    kolt::TFieldInfoFull info;
    uint32_t value, ref;
    bool flag;
    kolt::TFieldState state;
  };
  std::vector<Kept> kept;
  // moved records whether other blocks' references into this block need resolving again.
  bool moved = OwnFieldCount != t->OwnFieldCount;
  {
    // The project's matching reads this instance's own descriptors, not the template's; the
    // ScopeExit clears the flag even when matching throws.
    suspended_ = true;
    const vante::ScopeExit resume([this] { suspended_ = false; });
    prj->RemapRefsByFieldNames(this, t);
    for (const auto& [from, to] : prj->MatchFieldsByName(this, t)) {
      // Field 1 and pairs outside either block's fields are not carried.
      if (from < 2 || to < 2 || !OwnField(this, from) || !OwnField(t, to)) continue;
      moved = moved || from != to;
      Kept k{to,
             Infos[size_t(from - 1)],
             Values[from - 1],
             FieldRef(from),
             ParamFlag(from),
             size_t(from) <= FieldStates.size() ? FieldStates[size_t(from - 1)] : kolt::TFieldState{}};
      if (k.info.DataType == kolt::dtString) kolt::StrAddRef(k.value);  // a copy of the string
      kept.push_back(k);
    }
  }
  // Also moved when a field other than field 1 found no match, e.g. 5 own fields with 3 matches
  // gives 3 + 1 != 5; the max keeps a block with no fields unmoved.
  moved = moved || kept.size() + 1 != size_t(std::max<int>(OwnFieldCount, 1));
  for (int i = 2; i <= OwnFieldCount; ++i) ClearField(i);
  SetNRefs(t->OwnFieldCount);
  // Indexed by field number after the resize; entry 0 is unused.
  std::vector<bool> placed(size_t(OwnFieldCount) + 1, false);
  for (int i = 2; i <= OwnFieldCount; ++i) {
    Infos[size_t(i - 1)] = kolt::TFieldInfoFull{};
    Infos[size_t(i - 1)].FldInd = uint8_t(i);
    PutInSet(ParamFlags, i, false);
    const int r = FieldRefIndex(i);
    if (r > RefCount()) continue;
    Refs[size_t(r - 1)] = 0;
    Targets[r - 1] = 0;
  }
  // Matched fields return at the template's index, with their descriptor, value, flag, state and
  // reference.
  for (const Kept& k : kept) {
    Infos[size_t(k.to - 1)] = k.info;
    Infos[size_t(k.to - 1)].FldInd = uint8_t(k.to);
    Values[k.to - 1] = k.value;  // the copy moves into the cell
    PutInSet(ParamFlags, k.to, k.flag);
    if (size_t(k.to) <= FieldStates.size()) FieldStates[size_t(k.to - 1)] = k.state;
    const int r = FieldRefIndex(k.to);
    if (r <= RefCount()) Refs[size_t(r - 1)] = k.ref;
    placed[size_t(k.to)] = true;
  }
  // Taking values replaces even the matched fields with the template's values, types and flags;
  // the archive handle is not copied.
  if (takeValues) {
    for (int i = 2; i <= OwnFieldCount; ++i) {
      ClearField(i);
      Infos[size_t(i - 1)].DataType = t->Infos[size_t(i - 1)].DataType;
      if (Infos[size_t(i - 1)].DataType == kolt::dtString)
        kolt::StrAssign(Values[i - 1], t->Values[i - 1]);
      else
        Values[i - 1] = t->Values[i - 1];
      if (size_t(i) <= FieldStates.size() && size_t(i) <= t->FieldStates.size()) {
        FieldStates[size_t(i - 1)] = t->FieldStates[size_t(i - 1)];
        FieldStates[size_t(i - 1)].ArchiveHandle = 0;
        placed[size_t(i)] = true;
      }
    }
    ParamFlags = t->ParamFlags;
  }
  // RemapRefs then sets names, types and references from the template.
  RemapRefs();
  for (int i = 2; i <= OwnFieldCount; ++i)
    if (!placed[size_t(i)] && size_t(i) <= FieldStates.size()) InitFieldState(i);
  if (moved) {
    // References of other blocks moved with the fields: the project resolves them again.
    prj->RefsDirty = 1;
    if (prj->Resolving) prj->RepeatRequest = 1;
  }
}

}  // namespace calc
