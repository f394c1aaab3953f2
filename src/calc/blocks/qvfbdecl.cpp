#include "calc/blocks/qvfbdecl.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc {

const char* const kDeclarationText =
    "Case Status Of [\r\n   !Attach: [\r\n                    ];\r\n   !Check:  [\r\n                    "
    "];\r\n];";

namespace {

constexpr uint8_t kOptionalRO = 0, kRequiredRO = 3, kRequiredOnlySU = 4, kOptionalRW = 6, kRequiredRW = 7,
                  kRequiredRWOnlySU = 10;

// The check routines have no block of their own to ask: the declaration whose descriptor was handed out
// last on this thread is the one checked (the callers ask for a descriptor, then check with it).
thread_local const TFBDecl* tAsked = nullptr;

std::string AgrName(const kolt::TFB* fb) {
  kolt::TProject* prj = kolt::CurrentProject();
  kolt::TAgr* agr = prj && fb ? prj->GetAgr(fb) : nullptr;
  return agr ? agr->Name : std::string("<Nil>");
}

kolt::TFB* Target(uint32_t ref) {
  kolt::TDevice* dev = kolt::CurrentDevice();
  if (!dev && tAsked) dev = const_cast<TFBDecl*>(tAsked)->MyDevice();
  try {
    return dev && ref != 0 ? dev->GetFBByRef(ref) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool SameAgr(const kolt::TFB* a, const kolt::TFB* b) {
  return a->DevIndex == b->DevIndex && a->AgrIndex == b->AgrIndex;
}

bool CheckExternal(uint32_t ref, std::string& message) {
  kolt::TFB* t = Target(ref);
  if (!tAsked || !t || !SameAgr(t, tAsked)) return true;
  message =
      kolt::FormatText("ссылка должна указывать на ФБ из ИНОГО агрегата, чем %s ", AgrName(tAsked).c_str());
  return false;
}

bool CheckInner(uint32_t ref, std::string& message) {
  if (!tAsked) return true;
  const std::string own = AgrName(tAsked);
  kolt::TFB* t = Target(ref);
  if (!t) {
    message = kolt::FormatText("ссылка должна указывать на ФБ из ТОГО ЖЕ агрегата (%s), а не быть ПУСТОЙ",
                               own.c_str());
    return false;
  }
  if (SameAgr(t, tAsked)) return true;
  if (kolt::IsAggregate(t) || t->AgrIndex == kolt::kRefDevice)
    message = kolt::FormatText("ссылка должна указывать на ФБ из ТОГО ЖЕ агрегата (%s), а не на %s ",
                               own.c_str(), kolt::DescribeFB(t).c_str());
  else
    message = kolt::FormatText("ссылка должна указывать на ФБ из ТОГО ЖЕ агрегата (%s), а не из %s ",
                               own.c_str(), AgrName(t).c_str());
  return false;
}

}  // namespace

TFBDecl::TFBDecl(uint8_t agr, uint16_t pos) : TFBParamDataCalc(agr, pos) {
  SubType = kDeclarationSub;
  SharedInAgr = 1;
  Calc.Text = CalcText::FromUtf8(kDeclarationText);
}

kolt::TRefInfo* TFBDecl::RefInfoByIndex(int r) {
  kolt::TRefInfo* base = TFBParamDataCalc::RefInfoByIndex(r);
  if (!base) return nullptr;
  tAsked = this;
  const int i = r - FirstRefOffset() + FirstFieldOffset();
  if (i >= 1 && i <= OwnFieldCount) {
    // A library's fields are required: its inner fields in its own aggregate, its external references
    // in another.
    ZUL_ASSERT(base->ReqKind == kOptionalRO || base->ReqKind == kOptionalRW);
    base->ReqKind = base->ReqKind == kOptionalRO ? kRequiredRO : kRequiredRW;
    base->Check = ParamFlag(i) ? CheckExternal : CheckInner;
    return base;
  }
  // The text's own parameters are needed on the middle level only, where the declaration runs.
  ZUL_ASSERT(base->ReqKind == kRequiredRO || base->ReqKind == kRequiredRW);
  if (beyond_.size() < size_t(r)) beyond_.resize(size_t(r));
  kolt::TRefInfo& info = beyond_[size_t(r - 1)];
  info = *base;
  info.ReqKind = base->ReqKind == kRequiredRO ? kRequiredOnlySU : kRequiredRWOnlySU;
  return &info;
}

void TFBDecl::SetParamFlag(int i, bool set) {
  TFBParamDataCalc::SetParamFlag(i, set);
  const int r = FieldRefIndex(i);
  if (r < 1 || r > RefCount()) return;
  Refs[size_t(r - 1)] = 0;
  if (Targets) Targets[r - 1] = 0;
}

void TFBDecl::Serve() { TFBData::Serve(); }  // the calculator runs on request only

// As a template's: the size word (the calculator's stored size + 32), the parameter flags, the
// calculator; a size word of 0 stands for no calculator.
void TFBDecl::SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  const uint32_t size = Calc.StoredSize(streamFlags) + 32;
  ZUL_ASSERT(size <= 0xFFFF);
  s.WriteWord(uint16_t(size));
  s.Write(ParamFlags.data(), 32);
  Calc.Store(s, streamFlags);
}

void TFBDecl::LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) {
  if (s.ReadWordValue() == 0) {
    Calc.ClearCompiled();
    return;
  }
  s.Read(ParamFlags.data(), 32);
  Calc.Load(s, streamFlags);
}

void TFBDecl::ExportText(int, std::string& text) { ExportParams("Внутреннее поле", "Внешняя ссылка", text); }

void TFBDecl::CheckSettings(std::string& text) {
  TFBParamDataCalc::CheckSettings(text);
  kolt::TDevice* dev = MyDevice();
  if (!dev) return;
  // The scan must never see the state: the check holds the project for the run.
  kolt::ProjectLockGuard lock;
  struct Restore {
    kolt::TDevice* dev;
    uint8_t state;
    ~Restore() { dev->Status = state; }
  } restore{dev, dev->Status};
  dev->Status = kDeviceCheckState;
  Calc.Execute();
}

void RegisterDeclarationType() {
  static kolt::TFbClassRec rec{&kolt::CreateFbOf<TFBDecl>, kolt::catData, kDeclarationSub, 0, 0, nullptr};
  kolt::RegisterFbClass(rec);
}

}  // namespace calc
