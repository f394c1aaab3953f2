/*
 * Compiles a calculator block's text against the current project. It turns the block's references
 * into a numbered parameter list and answers the expression compiler's callbacks for names, types,
 * writes, design-time constants, named values and routines. It then writes the final list and the
 * written-parameter mask back into the block. Build fills params_, nameIndex_ and useCounts_, and
 * the callbacks grow or shrink that list while comp_ compiles. CompileFB, CheckFB and
 * CompileForLink wrap a run in the busy_ guard, the project lock and a current-device scope, and
 * clear the lists afterwards. One shared instance serves the project, and each thread compiling
 * for link keeps its own.
 */
#include "calc/compiler/project_compiler.h"

#include <exception>

#include "calc/blocks/calc_kinds.h"
#include "calc/blocks/calc_template.h"
#include "calc/exec/native_exec.h"
#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/field_value_names.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/textcase.h"

namespace calc {

namespace {

using kolt::TFB;

constexpr uint16_t kControllerTimerSub = 21;  // 14.21
// Used both when the block's fixed references exceed the parameter limit and when a name would add
// an entry past kMaxNamedParams.
const char* const kTooManyParams = "Слишком много параметров в калькуляторе. Разделите его на два";
// Compared with kolt::ProgramKind: only in this program kind does Compile mark changed references
// and set the device's change flags.
constexpr uint8_t kDesignerProgram = 1;

// The name index compares Windows-1251 names without regard to case.
std::string Key(std::string_view cp1251) {
  // Each byte is folded on its own, so two spellings that differ only in case give one key and
  // find one index entry.
  std::string key(cp1251);
  for (char& c : key) c = char(vante::FoldCp1251(uint8_t(c)));
  return key;
}

// Device names come in UTF-8 and are converted first, so they match keys built from the compiler's
// Windows-1251 names.
std::string KeyOfUtf8(const std::string& utf8) { return Key(vante::Utf8ToCp1251(utf8)); }

// Value-type codes by field data type.
int ValueTypeOfField(int dataType) {
  // Any data type without a case here, such as a block field, gives vtNone, which OnParamType
  // reports as a field with no usable type.
  switch (dataType) {
    case kolt::dtBoolean: return vtBoolean;
    case kolt::dtByte: return vtByte;
    case kolt::dtWord: return vtWord;
    case kolt::dtSmallint: return vtInt;
    case kolt::dtInteger: return vtLong;
    case kolt::dtReal: return vtFloat;
    case kolt::dtString: return vtString;
    default: return vtNone;
  }
}

kolt::TFBPrimVect* VectorOf(TFB* fb) {
  // The BaseType test comes before the cast, so only blocks marked as vectors are cast; a null
  // block gives null.
  return fb && fb->BaseType == kolt::catVector ? dynamic_cast<kolt::TFBPrimVect*>(fb) : nullptr;
}

// The value type a whole-block reference to a vector has, by its element type; a vector of references
// whose first reference names a vector of values refers to vectors of that kind.
int VectorType(kolt::TFBPrimVect* v) {
  switch (v->ElemType) {
    case kolt::dtBoolean: return vtBooleanVector;
    case kolt::dtSmallint: return vtIntVector;
    case kolt::dtReal: return vtFloatVector;
    case kolt::dtString: return vtStringVector;
    case kolt::dtBlock: {
      // Only a first reference to a whole block (field 0) is looked through; an empty vector, or
      // one whose first reference names a field, stays a plain block vector.
      if (v->Refs.empty() || kolt::RefField(v->Refs[0]) != 0) return vtBlockVector;
      kolt::TDevice* dev = v->MyDevice();
      // A missing device, a missing block, or a block that is not a vector all leave the result at
      // vtBlockVector.
      kolt::TFBPrimVect* first = VectorOf(dev ? dev->GetFBByRef(v->Refs[0]) : nullptr);
      if (!first) return vtBlockVector;
      switch (first->ElemType) {
        case kolt::dtBoolean: return vtBooleanVectorRef;
        case kolt::dtSmallint: return vtIntVectorRef;
        case kolt::dtReal: return vtFloatVectorRef;
        case kolt::dtString: return vtStringVectorRef;
        default: return vtBlockVector;
      }
    }
    // Element types with no case here, such as byte or integer, give vtOpaqueVector.
    default: return vtOpaqueVector;
  }
}

// A Boolean field of a forwarding data container whose own reference of the same number leads to
// field 1 of a controller timer (14.21): a two-byte flag.
bool IsTimerFlag(TFB* container, int field) {
  if (!kolt::IsForwardingDataType(container->BaseType, container->SubType)) return false;
  // The field number is 1-based and must fall within both the stored Refs and RefCount; for
  // example, field 3 of a container with two references gives false.
  if (field < 1 || size_t(field) > container->Refs.size() || field > container->RefCount()) return false;
  const uint32_t ref = container->Refs[size_t(field - 1)];
  kolt::TDevice* dev = container->MyDevice();
  // Only a reference to field 1 is looked up; any other field number leaves timer null.
  TFB* timer = dev && kolt::RefField(ref) == 1 ? dev->GetFBByRef(ref) : nullptr;
  return timer && timer->BaseType == kolt::catMiddleLevel && timer->SubType == kControllerTimerSub;
}

std::string FullName(TFB* fb) {
  kolt::TProject* prj = kolt::CurrentProject();
  // Without a current project, the block's own short name is used.
  return prj ? prj->GetFullFBName(fb) : fb->Name;
}

// A flag set for a scope and put back on every path.
class FlagScope {
public:
  // The prior value is saved rather than assumed false, so nested scopes each put back what they
  // found.
  FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

private:
  bool& flag_;
  bool saved_;
};

std::unique_ptr<TQVPrjCompiler>& Instance() {
  // Stays empty until CreateProjectCompiler runs; ProjectCompiler asserts on that.
  static std::unique_ptr<TQVPrjCompiler> instance;
  return instance;
}

}  // namespace

TQVPrjCompiler& ProjectCompiler() {
  ZUL_ASSERT_MSG(Instance() != nullptr, "the project compiler is created by the calculator registration");
  return *Instance();
}

void CreateProjectCompiler() {
  // Repeated calls keep the existing instance and its state.
  if (!Instance()) Instance() = std::make_unique<TQVPrjCompiler>();
}

void InstallCompilerForLink() {
  // The callback ignores the TCalc it is given; CompileForLink compiles the text of the block's
  // own calculator.
  SetTextCompiler([](TFB* owner, const TCalc&, std::vector<uint8_t>& byteCode) {
    // Being thread_local, link compiles on different threads never share params_ or busy_; each
    // thread creates its compiler on first use and keeps it.
    thread_local std::unique_ptr<TQVPrjCompiler> compiler;
    if (!compiler) compiler = std::make_unique<TQVPrjCompiler>();
    return compiler->CompileForLink(owner, byteCode);
  });
}

// comp_ calls back into this object. Both generators resolve routine numbers through routines_,
// which Build clears at the start of every run.
TQVPrjCompiler::TQVPrjCompiler() : comp_(this) {
  comp_.SetGenerators(&gen32_, &gen16_);
  gen32_.SetRoutineDescriptors([this](int n) { return routines_.ByNumber(n); });
  gen16_.SetRoutineDescriptors([this](int n) { return routines_.ByNumber(n); });
}

TQVPrjCompiler::~TQVPrjCompiler() = default;

bool TQVPrjCompiler::Runs() const { return kolt::ProjectRunning.load() != 0; }

// Leaves routines_, written_ and errorText_ as they are; Build resets those itself, and CheckFB
// reads errorText_ after the lists are cleared.
void TQVPrjCompiler::ClearLists() {
  params_.clear();
  nameIndex_.clear();
  released_.clear();
  useCounts_.clear();
}

// Lines accumulate, so a compile error added by Compile lands below the too-many-parameters line
// added by Build.
void TQVPrjCompiler::AddError(const std::string& line) { errorText_ = kolt::JoinLines(errorText_, line); }

uint32_t TQVPrjCompiler::EntryRef(int number) const {
  // Negative or out-of-range numbers give reference 0.
  return number >= 0 && size_t(number) < params_.size() ? params_[size_t(number)].Ref : 0;
}

// --- the parameter list -----------------------------------------------------------------------------

void TQVPrjCompiler::BuildParamList(TFB* fb) {
  // The assertion comes before the FlagScope, so a nested call fails without the outer busy_ being
  // reset when it unwinds.
  ZUL_ASSERT_MSG(!busy_, "TQVPrjCompiler: re-entered");
  FlagScope busy(busy_, true);
  kolt::ProjectLockGuard lock;
  Build(fb);
}

void TQVPrjCompiler::Build(TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  routines_.Clear();
  // A lower-level block is compiled for both targets (comp_.Targets 3); a block that runs only on
  // SU, or a library descriptor, is compiled for one.
  lowerLevel_ = !kolt::FBRunsOnlyOnSU(fb) &&
                !(fb->BaseType == kolt::catData && fb->SubType == kolt::kLibraryDescriptorSub);
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  dev_ = prj->GetDevice(fb);
  // AgrIndex is range-checked before it indexes Agrs.
  ZUL_ASSERT(dev_ != nullptr && fb->AgrIndex >= 1 && fb->AgrIndex <= kolt::kMaxAgrs);
  agr_ = dev_->Agrs[fb->AgrIndex];
  ZUL_ASSERT(agr_ != nullptr);
  fb_ = fb;
  comp_.SoftReal = dev_->Real48;
  refArea_ = 0;
  ClearLists();
  // written_ holds one bit per parameter number that the code writes, and it starts clear on every
  // run.
  written_.fill(0);
  const bool step = IsSFCStep(fb);
  ZUL_ASSERT_MSG(step || IsCalculatorFB(fb), "TQVPrjCompiler: the block carries no calculator of its own");
  if (step) {
    BuildStepEntries(fb);
  } else if (OnParamType(0) == rmProgram) {
    params_.push_back({});
  } else {
    params_.push_back({{}, kolt::PackRef(fb->AgrIndex, fb->FBIndex, 1)});
    written_[0] |= 1;
  }
  // SFC steps have no fixed references; BuildStepEntries lays out their entries.
  const int fixed = step ? 0 : fb->GetNRefs();
  for (int r = 1; r <= fixed; ++r)
    params_.push_back({{}, r <= int(fb->Refs.size()) && r <= fb->RefCount() ? fb->Refs[size_t(r - 1)] : 0});
  errorText_.clear();
  // Parameter 255 stands for a pushed vector in byte code, and a table holds at most 254: a fixed
  // reference cannot take a number above that.
  tooManyFixed_ = int(params_.size()) - 1 > kMaxParamNumber;
  if (tooManyFixed_) AddError(kTooManyParams);
  for (size_t i = 0; i < params_.size(); ++i) {
    params_[i].Name = dev_->RefToName(params_[i].Ref);
    if (!params_[i].Name.empty()) nameIndex_.emplace(KeyOfUtf8(params_[i].Name), int(i));
    // Each entry starts with one use. For a fixed reference, a lookup by name raises this to two
    // and a later Release brings it back to one, so the entry stays.
    useCounts_.push_back(1);
  }
}

int TQVPrjCompiler::AddParam(uint32_t ref, bool& added, std::string& message) {
  added = false;
  // Linear search: a reference already listed returns its number without adding a use, so one
  // field reached by two spellings shares one number.
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].Ref == ref) return int(i);
  // At the limit nothing is added; the message is set and -1 returned.
  if (params_.size() >= size_t(kMaxNamedParams)) {
    message = kTooManyParams;
    return -1;
  }
  // The new entry's single use stands for the lookup that asked for it, so one Release can drop it
  // again.
  params_.push_back({dev_->RefToName(ref), ref});
  useCounts_.push_back(1);
  added = true;
  return int(params_.size() - 1);
}

// A parameter the code does not need (a constant, a field asked only for its value names) leaves the
// list when nothing else uses it and it is the last one; its name then stands for the released
// reference, which a later use adds again.
void TQVPrjCompiler::Release(int number) {
  ZUL_ASSERT(number >= 0 && size_t(number) < params_.size());
  // Only the last entry may leave, so other numbers never shift. For example, with entries 0..5,
  // releasing 3 only lowers its count.
  if (useCounts_[size_t(number)] > 1 || size_t(number) + 1 != params_.size()) {
    --useCounts_[size_t(number)];
    return;
  }
  // The reference is kept in released_ so a later use of its name can bring it back.
  released_.push_back(params_.back().Ref);
  params_.pop_back();
  useCounts_.pop_back();
  bool found = false;
  for (auto& [key, value] : nameIndex_) {
    if (value != number) continue;
    // The index value becomes the bitwise complement of the released_ slot, which is always
    // negative: slot 0 gives -1 and slot 2 gives -3. Every name that pointed at the entry is
    // redirected.
    value = ~int(released_.size() - 1);
    found = true;
  }
  ZUL_ASSERT_MSG(found, "TQVPrjCompiler: a released parameter has no name");
}

// --- the events --------------------------------------------------------------------------------------

unsigned TQVPrjCompiler::Provided() const { return 0xFF; }

bool TQVPrjCompiler::OnParamByName(std::string_view name, int& number, bool, std::string& message) {
  const std::string key = Key(name);
  // A nonnegative index value is a live number and gains one use. A negative one is ~slot in
  // released_, and that reference is appended again, possibly under a new number.
  if (auto it = nameIndex_.find(key); it != nameIndex_.end()) {
    if (it->second >= 0) {
      number = it->second;
      ++useCounts_[size_t(number)];
      return true;
    }
    bool added;
    const int n = AddParam(released_[size_t(~it->second)], added, message);
    // On failure the index entry stays negative, so a later lookup tries again.
    if (n < 0) return false;
    it->second = n;
    number = n;
    return true;
  }
  const std::string written = vante::Cp1251ToUtf8(name);
  std::string fullName;
  uint32_t ref = 0;
  // Resolves the name as a field reference first; ref stays 0 when it does not resolve.
  kolt::ResolveFieldRef(dev_, agr_, fb_, fullName, ref, written);
  // A block by its full name: a procedure of a block is called through it.
  if (ref == 0) kolt::ResolveFieldRefByFullName(dev_, agr_, fb_, fullName, ref, written);
  // An unresolved name fails without setting message.
  if (ref == 0 || !dev_->ResolveRef(ref)) return false;
  TFB* target = dev_->GetFBByRef(ref);
  const int field = kolt::RefField(ref);
  // Field 0 means the whole block, which has no field description, so its flags are 0.
  const kolt::TFieldInfoFull* d = field ? target->FieldInfoByIndex(field) : nullptr;
  const uint32_t flags = d ? kolt::AccessKindFlags(d->AccessKind) : 0;
  // Design data is compiled in as constants: it may come from anywhere.
  if (lowerLevel_ && !(flags & kolt::akDesignSU)) {
    if (kolt::FBRunsOnlyOnSU(target)) {
      message = kolt::FormatText("Мы комплируем для НУ, а ФБ %s нет на НУ", FullName(target).c_str());
      return false;
    }
    if (flags & kolt::akNotOnNU) {
      message = kolt::FormatText("Мы комплируем для НУ, а поля %s нет на НУ", written.c_str());
      return false;
    }
    // A field without a description fails without a message, except on I/O boards.
    if (field != 0 && !d && target->BaseType != kolt::catIoBoard) return false;
  }
  // refArea_ is nonzero only while comp_.Compile runs. Value 2 admits only the device or this
  // block; value 1 also admits blocks with the same DevIndex and AgrIndex.
  if (refArea_ != 0 && target != dev_ && target != fb_) {
    if (refArea_ == 2) {
      message = kolt::FormatText("Ссылка %s должна указывать на свой ФБ или контроллер", written.c_str());
      return false;
    }
    if (refArea_ == 1 && (target->DevIndex != fb_->DevIndex || target->AgrIndex != fb_->AgrIndex)) {
      message = kolt::FormatText("%s находится в чужом агрегате", FullName(target).c_str());
      return false;
    }
  }
  bool added;
  const int n = AddParam(ref, added, message);
  if (n < 0) return false;
  // Only a newly added reference gets this name indexed; a reference already listed under another
  // name keeps its number, and this spelling is resolved again on its next use.
  if (added) {
    // The name was not found at the top, so a duplicate here would break the index.
    const bool fresh = nameIndex_.emplace(key, n).second;
    ZUL_ASSERT_MSG(fresh, "TQVPrjCompiler: a name entered twice");
  }
  number = n;
  return true;
}

std::string TQVPrjCompiler::OnParamName(int number) {
  // Entry 0 is named after the block itself, even when its reference is 0.
  if (number == 0) return dev_->GetLocalFBName(fb_);
  if (number < 0 || size_t(number) >= params_.size()) return {};
  return dev_->RefToText(params_[size_t(number)].Ref);
}

int TQVPrjCompiler::OnParamType(int number) {
  // Number 0 is the result kind: rm codes for calculators, vtBoolean for SFC steps, and vtNone for
  // calculator subtypes not listed.
  if (number == 0) {
    if (IsSFCStep(fb_)) return vtBoolean;
    if (fb_->BaseType != kolt::catCalculator) return rmProgram;
    switch (fb_->SubType) {
      case 1: return rmBoolean;
      case 2: return rmFloat;
      case 7: return rmFormula;
      case 8:
      case 9: return rmProgram;
      default: return vtNone;
    }
  }
  if (number < 0 || size_t(number) >= params_.size()) return vtNone;
  const uint32_t ref = params_[size_t(number)].Ref;
  TFB* target = dev_->GetFBByRef(ref);
  if (!target) return vtNone;
  if (kolt::RefField(ref) != 0) {
    const int type = ValueTypeOfField(target->FieldType(kolt::RefField(ref)));
    // Boolean fields that are timer flags are typed vtFlag; every other field takes its value type
    // from its data type.
    return type == vtBoolean && IsTimerFlag(target, kolt::RefField(ref)) ? vtFlag : type;
  }
  // A whole-block reference has a type only when it names a vector.
  if (kolt::TFBPrimVect* v = VectorOf(target)) return VectorType(v);
  return vtNone;
}

const void* TQVPrjCompiler::OnStPar(int number, bool follow) {
  if (number < 0 || size_t(number) >= params_.size()) return nullptr;
  uint32_t ref = params_[size_t(number)].Ref;
  // With follow set, a vector of block references is replaced by its first reference. Any other
  // existing block is replaced by its field 1, so block P of aggregate A becomes field 1 of A:P.
  if (follow && kolt::RefField(ref) == 0) {
    TFB* target = dev_->GetFBByRef(ref);
    kolt::TFBPrimVect* v = VectorOf(target);
    if (v && v->ElemType == kolt::dtBlock && !v->Refs.empty())
      ref = v->Refs[0];
    else if (target)
      ref = kolt::PackRef(kolt::RefAgr(ref), kolt::RefPos(ref), 1);
  }
  // The pointer returned points at a member that the next call overwrites, so the caller must use
  // it first.
  stParRef_ = ref;
  return &stParRef_;
}

std::string TQVPrjCompiler::CheckSTParam(const void* block, const STParamDesc& param) {
  // block must be a pointer obtained from OnStPar, which points at a uint32_t reference.
  return CheckRoutineArgument(*static_cast<const uint32_t*>(block), param);
}

bool TQVPrjCompiler::OnParamWrite(int number, std::string& message) {
  if (number < 0 || size_t(number) >= params_.size()) return false;
  uint32_t ref = params_[size_t(number)].Ref;
  // A vector of values is written through its first element; a vector of references through what it
  // refers to.
  for (int depth = 0; kolt::RefField(ref) == 0 && depth < kolt::kMaxRefDepth; ++depth) {
    kolt::TFBPrimVect* v = VectorOf(dev_->GetFBByRef(ref));
    if (!v) break;
    if (v->ElemType != kolt::dtBlock) {
      ref = kolt::PackRef(kolt::RefAgr(ref), kolt::RefPos(ref), 1);
      break;
    }
    if (v->Refs.empty()) break;
    ref = v->Refs[0];
  }
  if (kolt::RefField(ref) == 0) return true;  // a block as such: nothing to check or mark
  TFB* target = dev_->GetFBByRef(ref);
  if (!target) return false;
  int kind;
  // The access kind comes from the field description. I/O boards without one get kind 12 for the
  // three input subtypes and 20 for all others.
  if (const kolt::TFieldInfoFull* d = target->FieldInfoByIndex(kolt::RefField(ref))) {
    kind = d->AccessKind;
  } else if (target->BaseType == kolt::catIoBoard) {
    const uint16_t s = target->SubType;
    kind = s == kolt::ioDiscreteIn || s == kolt::ioAnalogIn || s == kolt::ioRealIn ? 12 : 20;
  } else {
    return false;
  }
  const uint32_t flags = kolt::AccessKindFlags(kind);
  // Kinds outside the name table print as "?".
  const char* kindName = kind >= 0 && kind < kolt::kAccessKindCount ? kolt::kAccessKindNames[kind] : "?";
  const std::string text = OnParamName(number);
  // On the lower level, writes are refused to blocks that run only on SU, to fields flagged not on
  // NU, and to setpoint or directive channels. On the upper level, status and alarm channels of
  // blocks that also run lower are refused.
  if (lowerLevel_) {
    if (kolt::FBRunsOnlyOnSU(target))
      message = kolt::FormatText("Нельзя присваивать на НУ полю %s , так как ФБ %s отсутствует на НУ",
                                 text.c_str(), dev_->GetLocalFBName(target).c_str());
    else if (flags & kolt::akNotOnNU)
      message = kolt::FormatText("Нельзя присваивать на НУ полю %s (тип доступа %s), так его нет на НУ",
                                 text.c_str(), kindName);
    else if (flags & (kolt::akSetpointChannel | kolt::akDirectiveValueChannel))
      message =
          kolt::FormatText("Нельзя присваивать на НУ полю %s (тип доступа %s), так как оно передаётся с СУ",
                           text.c_str(), kindName);
  } else if (!kolt::FBRunsOnlyOnSU(target) && (flags & (kolt::akStatusChannel | kolt::akAlarmChannel))) {
    message =
        kolt::FormatText("Нельзя присваивать на CУ полю %s (тип доступа %s), так как оно передаётся с НУ",
                         text.c_str(), kindName);
  }
  if (!message.empty()) return false;
  // Parameter n sets bit n&7 of byte n>>3; for example, 10 sets bit 2 of byte 1. Numbers above 255
  // are not marked.
  if (number <= 255) written_[size_t(number) >> 3] |= uint8_t(1u << (number & 7));
  return true;
}

const void* TQVPrjCompiler::OnParamConst(int number) {
  // Entry 0 and whole-block references never yield constants.
  if (number <= 0 || size_t(number) >= params_.size()) return nullptr;
  const uint32_t ref = params_[size_t(number)].Ref;
  if (kolt::RefField(ref) == 0) return nullptr;
  TFB* target = dev_->GetFBByRef(ref);
  const kolt::TFieldInfoFull* d = target ? target->FieldInfoByIndex(kolt::RefField(ref)) : nullptr;
  // Only fields whose access kind carries akDesignSU are compiled in as constants.
  if (!d || !(kolt::AccessKindFlags(d->AccessKind) & kolt::akDesignSU)) return nullptr;
  // The value is taken before Release, which touches only the lists. The pointer leads into the
  // target block's own field storage.
  const void* value = target->FieldByIndex(kolt::RefField(ref));
  Release(number);
  return value;
}

bool TQVPrjCompiler::OnNamedValue(int number, std::string_view valueName, int32_t& value,
                                  bool resolvedForIt) {
  if (number < 0 || size_t(number) >= params_.size()) return false;
  const std::string wanted = vante::Cp1251ToUtf8(valueName);
  bool found = false;
  // Names compare without regard to case, empty names are skipped, and the first match wins.
  for (const kolt::TValueName& v : kolt::GetRefValueNames(dev_, params_[size_t(number)].Ref, true)) {
    if (v.Name.empty() || !vante::SameText(v.Name, wanted)) continue;
    value = v.Value;
    found = true;
    break;
  }
  // Only a field named for this value alone is dropped again: the code may read the field of "!Value".
  // A name that is not found fails the compile, whose message names the field.
  if (resolvedForIt && found) Release(number);
  return found;
}

// Routines are looked up in the context of the block being compiled.
const STProcDesc* TQVPrjCompiler::OnFindSTProc(std::string_view name) { return routines_.ByName(name, fb_); }

// --- compiling ---------------------------------------------------------------------------------------

void TQVPrjCompiler::CompileFB(TFB* fb) {
  ZUL_ASSERT_MSG(!busy_, "TQVPrjCompiler: re-entered");
  FlagScope busy(busy_, true);
  ZUL_ASSERT(fb != nullptr);
  // An instance runs its template's code and is never compiled on its own. A pass over every calculator
  // meets it: it is reported for the block like any failure here, and the pass goes on.
  try {
    // The assertion is caught right here, so an instance is reported through ReportFbException
    // like any other failure.
    ZUL_ASSERT_MSG(!(fb->BaseType == kolt::catData && fb->SubType == 29),
                   "TQVPrjCompiler: a calculator instance uses its template's code");
  } catch (...) {
    kolt::ReportFbException("TQVPrjCompiler.CompileFB", fb);
    return;
  }
  // A calculator that may not be recompiled online stops the running project first; a check applies
  // nothing and stops nothing. The hook may ask the user: not under the project lock.
  if (!checkOnly_) {
    const TCalc* calc = fb->GetCalc();
    if (calc && !(calc->Flags & cfOnlineCompile) && kolt::Hooks().OnStopProject)
      kolt::Hooks().OnStopProject(true);
  }
  // The exception is held until the device scope and lock are gone, so ClearLists runs on failure
  // too and the report runs outside the lock.
  std::exception_ptr failure;
  {
    kolt::ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    kolt::CurrentDeviceScope compiling(prj->GetDevice(fb));
    try {
      Compile(fb);
    } catch (...) {
      failure = std::current_exception();
    }
    ClearLists();
  }
  if (failure) {
    try {
      // The exception is rethrown so that ReportFbException sees it as the current exception.
      std::rethrow_exception(failure);
    } catch (...) {
      kolt::ReportFbException("TQVPrjCompiler.CompileFB", fb);
    }
  }
}

void TQVPrjCompiler::Compile(TFB* fb) {
  Build(fb);
  // Error positions are set again only when comp_ fails.
  errorStart_ = errorEnd_ = 0;
  // SFC steps are compiled by CompileStep and skip everything below.
  if (IsSFCStep(fb)) return CompileStep(fb);
  TCalc* calc = fb->GetCalc();
  ZUL_ASSERT(calc != nullptr);
  // A check compiles a copy and leaves the block's record alone.
  std::unique_ptr<TCalc> copy;
  if (checkOnly_) {
    copy = std::make_unique<TCalc>();
    copy->Text = calc->Text;
    // The copy takes Text, RefArea and Flags without cfCodeNotOwned; its compiled code is dropped
    // on return.
    copy->Flags = uint8_t(calc->Flags & ~cfCodeNotOwned);
    copy->RefArea = calc->RefArea;
    calc = copy.get();
  }
  bool compiled = false;
  // With too many fixed references nothing is compiled; Build has already added the error.
  if (!tooManyFixed_) {
    // Old code is cleared first, so a failed compile leaves none behind.
    calc->ClearCompiled();
    comp_.Targets = lowerLevel_ ? 3 : 1;
    // refArea_ is set only around comp_.Compile, so OnParamByName restricts names only during
    // compiling.
    refArea_ = calc->RefArea;
    comp_.SharedCode = (calc->Flags & cfSharedCode) ? 1 : 0;
    compiled = comp_.Compile(calc->Text, OnParamType(0));
    if (compiled) {
      comp_.StoreResult(*calc);
    } else {
      AddError(comp_.ErrorText);
      errorStart_ = comp_.ErrorStart;
      errorEnd_ = comp_.ErrorEnd;
    }
    refArea_ = 0;
    // While the project runs, code larger than QvcMaxOnlineData adds an error and sets Mode to 0.
    // Otherwise, outside a check, the block is marked fbInternalChanged.
    if (compiled && (calc->Flags & cfOnlineCompile)) {
      const uint32_t size = calc->StoredSize(0);
      if (Runs() && size > dev_->QvcMaxOnlineData) {
        AddError(
            kolt::FormatText("Размер кода НУ (%u) больше предельного (%u). Такой калькулятор не может иметь "
                             "призак Online-компиляции.",
                             size, unsigned(dev_->QvcMaxOnlineData)));
        calc->Mode = 0;
      } else if (!checkOnly_) {
        fb->Flags |= kolt::fbInternalChanged;
      }
    }
  }
  // A check, too many references, or a failed compile while running leaves the block untouched; a
  // failed compile while stopped still writes the list.
  if (checkOnly_ || tooManyFixed_ || (!compiled && Runs())) return;

  // The block's references follow the final parameter list.
  const int count = int(params_.size()) - 1;
  const bool countChanged = count != fb->RefCount();
  if (countChanged) fb->SetRefCount(count);
  const bool designer = kolt::ProgramKind.load() == kDesignerProgram;
  kolt::TProject* prj = kolt::CurrentProject();
  for (int i = 1; i <= count; ++i) {
    uint32_t& entry = fb->Ref(i);
    // Only entries that changed are written and, in the designer program, marked.
    if (entry == params_[size_t(i)].Ref) continue;
    entry = params_[size_t(i)].Ref;
    if (designer) prj->MarkRefChanged(fb, i);
  }
  calc->WrittenParams = written_;
  calc->CodeParams = uint8_t(count);
  // A template's instances follow its new parameter list.
  if (fb->BaseType == kolt::catData && fb->SubType == kTemplateSub)
    if (auto* tmpl = dynamic_cast<TDataClass*>(fb)) tmpl->UpdateExamples();
  // Refreshed after the references are final, since the loop above may have changed them.
  fb->InitRefsPtr(dev_);
  if (designer) {
    dev_->SuPrjChanged = 1;
    if (lowerLevel_) dev_->LowPrjChanged = 1;
    if (countChanged) fb->Flags |= kolt::fbRefsChanged;
  }
}

bool TQVPrjCompiler::CompileForLink(TFB* fb, std::vector<uint8_t>& byteCode) {
  // Unlike CompileFB, this returns false instead of asserting when busy or when the block lacks a
  // device, calculator or aggregate. It never writes into the block.
  if (busy_ || !fb) return false;
  FlagScope busy(busy_, true);
  kolt::ProjectLockGuard lock;
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TDevice* dev = prj ? prj->GetDevice(fb) : nullptr;
  const TCalc* calc = fb->GetCalc();
  if (!dev || !calc || !IsCalculatorFB(fb) || fb->AgrIndex < 1 || fb->AgrIndex > kolt::kMaxAgrs ||
      !dev->Agrs[fb->AgrIndex])
    return false;
  kolt::CurrentDeviceScope compiling(dev);
  // Declared after the lock, so it clears the lists and refArea_ on every return, including a
  // throw from Build, while the lock is still held.
  vante::ScopeExit clear([this] {
    ClearLists();
    refArea_ = 0;
  });
  Build(fb);
  if (tooManyFixed_) return false;
  comp_.Targets = lowerLevel_ ? 3 : 1;
  refArea_ = calc->RefArea;
  comp_.SharedCode = (calc->Flags & cfSharedCode) ? 1 : 0;
  if (!comp_.Compile(calc->Text, OnParamType(0))) return false;
  // Only the byte code leaves; params_ is cleared on return.
  byteCode = comp_.ByteCode();
  return true;
}

std::string TQVPrjCompiler::CheckFB(TFB* fb) {
  {
    // checkOnly_ is set only for CompileFB and restored before errorText_ is read; ClearLists
    // leaves errorText_ intact.
    FlagScope check(checkOnly_, true);
    CompileFB(fb);
  }
  // An empty result means the check found no errors.
  if (errorText_.empty()) return {};
  return kolt::FormatText("В %s при компиляции найдены ошибки -- %s", kolt::DescribeFB(fb).c_str(),
                          errorText_.c_str());
}

}  // namespace calc
