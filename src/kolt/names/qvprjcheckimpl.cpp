/*
 * Checks block types and block instances of the current project by raising an assertion failure
 * through Finding at the first violation found. CheckFBType runs the static checks first: fields,
 * virtual fields, references and the type-data header. It then runs the extender hook and
 * exercises InitRefsPtr and Initialize against one lazily created test controller, which
 * FreeCheckDevice releases. CheckAllDevices walks devices, aggregates and their positions and
 * applies CheckFBInstance to each, adding the checks for name, GlobalId and field states.
 */
#include "kolt/names/qvprjcheckimpl.h"

#include <cstdio>
#include <map>
#include <memory>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

// Never returns, so code after a Finding may assume the checked condition held.
[[noreturn]] void Finding(const std::string& text) { vante::AssertFailed(text.c_str(), __FILE__, __LINE__); }

std::unique_ptr<TDevice>& CheckDevice() {
  static std::unique_ptr<TDevice> dev;
  return dev;
}

TDevice* TestDevice() {
  auto& dev = CheckDevice();
  // Created on first use and reused by every later check until FreeCheckDevice.
  if (!dev) dev.reset(static_cast<TDevice*>(CreateDevice(1)));
  return dev.get();
}

// Type rules exist only for kinds 0, 17, 18 and 19; every other kind accepts any type.
bool TypeSuitsKind(int kind, int type) {
  if (kind == 0) return type == 0;
  if (kind == 17 || kind == 18) return type == 1 || type == 2 || type == 3 || type == 5;
  if (kind == 19) return type == 6;
  return true;
}

const char* DataTypeText(int t) { return DataTypeName(t); }
const char* KindText(int k) { return k >= 0 && k < kAccessKindCount ? kAccessKindNames[k] : "?"; }

void CheckFields(TFB* fb, const std::string& desc) {
  const int n = fb->NFields;
  // Every field from 1 to NFields needs a descriptor whose FldInd equals its index, a nonzero
  // address and a type its access kind allows.
  for (int i = 1; i <= n; ++i) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d) Finding(FormatText("FieldInfoByIndex(%d) = Nil в %s", i, desc.c_str()));
    if (d->FldInd != i)
      Finding(FormatText("FieldInfoByIndex(%d).FldInd <> %d (поле %s) в %s", i, i, d->Name.c_str(),
                         desc.c_str()));
    if (!fb->FieldByIndex(i)) Finding(FormatText("Адрес Nil у поля %s в %s", d->Name.c_str(), desc.c_str()));
    if (!TypeSuitsKind(d->AccessKind, d->DataType))
      Finding(FormatText("Тип поля (%s) не соответствует правам доступам (%s) у поля %s в %s",
                         DataTypeText(d->DataType), KindText(d->AccessKind), d->Name.c_str(), desc.c_str()));
    // Fields whose access flags have bit 5 set get UnpackCommand called once, and any exception
    // becomes a finding.
    if (AccessKindFlags(d->AccessKind) & (1u << 5)) {
      try {
        fb->UnpackCommand(i);
      } catch (const std::exception& e) {
        Finding(FormatText("Ошибка %s при вызове UnpackCommand в %s", e.what(), desc.c_str()));
      }
    }
  }
  if (n >= 255) return;  // there is no field 256 to ask about
  // Example: with NFields 30, both lookups for field 31 must return nothing.
  if (const TFieldInfoFull* d = fb->FieldInfoByIndex(n + 1))
    Finding(FormatText("FieldInfoByIndex(%d) <> Nil (поле %s) при NFields=%d в %s", n + 1, d->Name.c_str(), n,
                       desc.c_str()));
  if (fb->FieldByIndex(n + 1))
    Finding(FormatText("Адрес НЕ Nil у поля %d при NFields=%d в %s", n + 1, n, desc.c_str()));
}

void CheckVirtualFields(TFB* fb, const std::string& desc) {
  // Swap in one test field, ask for it, and put the block back as it was whatever happens.
  struct Saved {
    TFB* fb;
    std::vector<TVirtFieldInfo> virt;
    uint8_t nFields, own;
    // The destructor restores the block even when Finding leaves by throwing.
    ~Saved() {
      fb->VirtFields = std::move(virt);
      fb->NFields = nFields;
      fb->OwnFieldCount = own;
    }
  } saved{fb, fb->VirtFields, fb->NFields, fb->OwnFieldCount};
  static uint32_t testValue;
  int own;
  if (!saved.virt.empty()) {
    // With virtual fields present, the block's own fields must be fewer than NFields and more than
    // zero; the test field goes right after them.
    ZUL_ASSERT(saved.own != 0 && saved.own < saved.nFields);
    own = saved.own;
  } else {
    own = saved.nFields;
  }
  if (own >= 255) return;
  TVirtFieldInfo rec;
  rec.Info.Name = "TestVirtualField";
  rec.Info.FldInd = uint8_t(own + 1);
  rec.Info.DataType = dtInteger;
  rec.Info.AccessKind = 1;
  rec.Value = &testValue;
  fb->VirtFields.assign(1, rec);
  fb->OwnFieldCount = uint8_t(own);
  // Example: 30 own fields and 2 virtual ones give test field 31 and an NFields of 31.
  fb->NFields = uint8_t(own + 1);
  const TFieldInfoFull* d = fb->FieldInfoByIndex(own + 1);
  const void* v = fb->FieldByIndex(own + 1);
  if (!d && !v) Finding("Нет поддержки виртуальных полей в " + desc);
  // The lookup must hand back the descriptor stored in VirtFields, not a copy.
  if (d != &fb->VirtFields[0].Info) Finding("Проблемы с виртуальными полями в FieldInfoByIndex у " + desc);
  // testValue is static so its address stays fixed between calls.
  if (v != &testValue) Finding("Проблемы с виртуальными полями в FieldByIndex у " + desc);
}

void CheckRefs(TFB* fb, const std::string& desc) {
  std::map<std::string, int> names;  // folded name -> first slot
  const int n = fb->RefCount();
  for (int i = 1; i <= n; ++i) {
    const TRefInfo* info = fb->RefInfoByIndex(i);
    if (!info) Finding(FormatText("RefInfoByIndex(%d) = Nil в %s", i, desc.c_str()));
    if (!RefInfoValid(*info, i))
      Finding(FormatText("Неверное описание ссылки %s (%d) в %s", info->Name.c_str(), i, desc.c_str()));
    // Types that share one unnamed descriptor for all their slots have nothing to clash.
    if (info->Name.empty()) continue;
    // Names are compared after FoldCase, so names differing only in letter case clash; the map
    // keeps the first slot for the message.
    auto [it, added] = names.emplace(vante::FoldCase(info->Name), i);
    if (!added)
      Finding(FormatText("Ссылка %s (%d) в ФБ %s имеет такое же имя, как и ссылка %d", info->Name.c_str(), i,
                         desc.c_str(), it->second));
  }
}

// Type data that is not empty starts with 255 and a word with the length of the rest: only so can a
// loader skip the record of a block it cannot make.
void CheckTypeData(TFB* fb, const std::string& desc) {
  // Both flag sets are tried, and empty output is accepted for either.
  for (const uint32_t flags : {uint32_t(0x1517A9 | sfKindMark), uint32_t(0x40300)}) {
    TQVMemStream s;
    try {
      fb->SaveTypeData(s, flags);
    } catch (const std::exception& e) {
      Finding(FormatText("Ошибка <%s> в SaveTypeData для %s", e.what(), desc.c_str()));
    }
    const uint32_t n = s.Size();
    if (n == 0) continue;
    const uint8_t* b = s.Data();
    // The length is little-endian: 7 bytes in all must start 255, 4, 0.
    if (n < 3 || b[0] != 255 || uint32_t(b[1] | b[2] << 8) != n - 3)
      Finding(FormatText("Данные типа %s не начинаются с байта 255 и длины (поток %X)", desc.c_str(), flags));
  }
}

}  // namespace

std::function<void(TFB*)>& ExtenderCheckHook() {
  static std::function<void(TFB*)> hook;
  return hook;
}

void FreeCheckDevice() { CheckDevice().reset(); }

void CheckFBType(TFB* fb, const std::string& desc) {
  ZUL_ASSERT(fb != nullptr);
  CheckFields(fb, desc);
  CheckVirtualFields(fb, desc);
  CheckRefs(fb, desc);
  CheckTypeData(fb, desc);
  // The extender hook runs only when one is installed.
  if (IsExtender(fb) && ExtenderCheckHook()) ExtenderCheckHook()(fb);
  TDevice* dev = TestDevice();
  try {
    // References are bound to the shared test controller before Initialize runs.
    fb->InitRefsPtr(dev);
  } catch (const std::exception& e) {
    Finding(FormatText("Ошибка <%s> в InitRefsPtr для %s", e.what(), desc.c_str()));
  }
  try {
    fb->Initialize();
  } catch (const std::exception& e) {
    Finding(FormatText("Ошибка <%s> в Initialize для %s", e.what(), desc.c_str()));
  }
}

void CheckFBTypeNamed(TFB* fb, const std::string& caption) { CheckFBType(fb, "ФБ типа \"" + caption + "\""); }

void CheckFBInstance(TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  const std::string desc = DescribeFB(fb);
  if (fb->Name.empty()) Finding("Нет имени у " + desc);
  TProject* prj = CurrentProject();
  // The project's lookup by GlobalId must return this same block.
  if (!prj || prj->FindFBByGlobalId(fb->GlobalId) != fb)
    Finding(FormatText("GlobalId %d не указывает на %s", fb->GlobalId, desc.c_str()));
  // Field states must be empty exactly when NFields is 0.
  if (fb->FieldStates.empty() != (fb->NFields == 0))
    Finding(FormatText("Массив состояний полей не соответствует NFields=%d в %s", fb->NFields, desc.c_str()));
  CheckFBType(fb, desc);
}

void CheckAllDevices() {
  TProject* prj = CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  for (int d = 1; d <= kMaxDevices; ++d) {
    TDevice* dev = prj->Devices[d];
    if (!dev) continue;
    ZUL_ASSERT(dev->DevIndex == d);
    CheckFBInstance(dev);
    for (int a = 1; a <= kMaxAgrs; ++a) {
      TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      if (agr->DevIndex != d)
        Finding(FormatText("DevIndex агрегата %s не равен %d", DescribeFB(agr).c_str(), d));
      if (agr->Name.empty()) Finding("Нет имени у " + DescribeFB(agr));
      CheckFBInstance(agr);
      for (int p = 1; p <= agr->Count(); ++p) {
        TFB* fb = agr->FBAt(p);
        if (!fb) Finding(FormatText("Пустая позиция %d в %s", p, DescribeFB(agr).c_str()));
        if (fb->DevIndex != d) Finding(FormatText("DevIndex %s не равен %d", DescribeFB(fb).c_str(), d));
        if (fb->Name.empty()) Finding("Нет имени у " + DescribeFB(fb));
        CheckFBInstance(fb);
      }
    }
    // Runs after each block of the device was passed to InitRefsPtr with the test controller by
    // CheckFBType.
    dev->InitRefsInAllFB();
  }
}

}  // namespace kolt
