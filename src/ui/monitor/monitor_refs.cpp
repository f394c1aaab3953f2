#include "ui/monitor/monitor_refs.h"

#include <algorithm>
#include <functional>

#include "blocks/monitor/fbmon.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/props/qvgridconvert.h"
#include "vante/exceptions.h"

namespace monitorui {

using namespace kolt;

uint32_t MonitorRefTo(TDevice* dev, TFB* fb, int field) {
  TProject* prj = CurrentProject();
  if (dev && prj && prj->GetDevice(fb) == dev) return PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(field));
  return PackRef(kRefByGlobalId, fb->GlobalId, uint32_t(field));
}

void SetRowCount(blocks::TFBGUIMon* mon, TDevice* dev, int n) {
  std::vector<uint32_t> kept(mon->Refs.begin(),
                             mon->Refs.begin() + std::min<ptrdiff_t>(n, ptrdiff_t(mon->Refs.size())));
  mon->SetRefCount(n);
  std::copy(kept.begin(), kept.end(), mon->Refs.begin());
  mon->InitRefsPtr(dev);
}

bool InsertRow(blocks::TFBGUIMon* mon, TDevice* dev, int row) {
  const int count = mon->RefCount();
  if (count >= blocks::kMaxMonitorRefs) return false;
  row = std::clamp(row, 0, count);
  std::vector<uint32_t> refs = mon->Refs;
  refs.insert(refs.begin() + row, 0u);
  mon->RefInserted(row + 1);
  mon->SetRefCount(count + 1);
  mon->Refs = refs;
  mon->InitRefsPtr(dev);
  return true;
}

void DeleteRows(blocks::TFBGUIMon* mon, TDevice* dev, std::vector<int> rows) {
  const int count = mon->RefCount();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  int removed = 0;
  props::DeleteRefListItems(mon, rows, [&](int n) {
    mon->RefDeleted(n);
    ++removed;
  });
  SetRowCount(mon, dev, count - removed);
}

TFieldAdder::TFieldAdder(blocks::TFBGUIMon* mon, TDevice* dev, int current)
    : mon_(mon), dev_(dev), insertAt_(current + 1) {}

TFieldAdder::~TFieldAdder() {
  try {
    mon_->InitRefsPtr(dev_);
  } catch (...) {}
}

void TFieldAdder::Add(TFB* fb, int field) {
  const int type = fb->FieldType(field);
  if (type == dtNone) return;
  const void* addr = fb->FieldByIndex(field);
  for (const blocks::TWatchRec& w : mon_->Watch)
    if (w.Value && w.Value == addr) {
      skipped_.push_back(fb->FieldName(field));
      return;
    }
  if (mon_->RefCount() >= blocks::kMaxMonitorRefs) throw vante::EZul("Слишком много ссылок");
  const int count = mon_->RefCount();
  const int at = std::clamp(insertAt_, 0, count);
  std::vector<uint32_t> refs = mon_->Refs;
  refs.insert(refs.begin() + at, MonitorRefTo(dev_, fb, field));
  mon_->RefInserted(at + 1);
  mon_->SetRefCount(count + 1);
  mon_->Refs = refs;
  // Resolved now, so that the next field of the group sees this one as watched.
  mon_->InitRefsPtr(dev_);
  insertAt_ = at + 1;
  ++added_;
}

void TFieldAdder::AddByKinds(TFB* fb, uint32_t mask) {
  for (int f = 1; f <= fb->NFields; ++f) {
    const TFieldInfoFull* d = fb->FieldInfoByIndex(f);
    if (d && d->AccessKind < 32 && ((mask >> d->AccessKind) & 1)) Add(fb, f);
  }
}

std::string SkippedFieldsText(const std::vector<std::string>& names, TFB* fb, bool channels) {
  if (names.empty()) return {};
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return std::string(channels ? "Каналы " : "Поля ") + list + " ФБ " + DescribeFB(fb) +
         " не добавлены потому, что они уже присутствуют в списке.";
}

}  // namespace monitorui
