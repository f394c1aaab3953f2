#include "ui/forms/refsprop.h"

#include <QComboBox>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;
using pel::TCellData;

const char* const kTrustTexts[4][2] = {
    {"Вход", "Вход"}, {"Имитация", "Имитация"}, {"Всегда Off", "Всегда 0"}, {"Всегда On", ""}};

bool IsBooleanRefKind(int kind) { return kind == 2 || kind == 3 || kind == 6; }

TrustChoices FillTrustChoices(const kolt::TRefInfo& info) {
  TrustChoices out;
  const int column = IsBooleanRefKind(info.Kind) ? 0 : 1;
  for (int mode = 0; mode < 4; ++mode) {
    const std::string text = kTrustTexts[mode][column];
    if (text.empty() || (mode == 1 && info.ReqKind == 1)) continue;
    out.emplace_back(text, mode);
  }
  return out;
}

int TrustTextToMode(const std::string& text, const TrustChoices& offered) {
  for (const auto& [t, mode] : offered)
    if (t == text) return mode;
  for (int mode = 0; mode < 4; ++mode)
    for (int c = 0; c < 2; ++c)
      if (*kTrustTexts[mode][c] && text == kTrustTexts[mode][c]) return mode;
  return -1;
}

void SetTrustMode(TFB* fb, int refNo, int mode) {
  const kolt::TRefInfo* info = fb->RefInfoByIndex(refNo);
  // "Всегда On" is offered for every Boolean kind, discrete outputs included; it is accepted for them.
  if (mode == 3 && !(info && IsBooleanRefKind(info->Kind)))
    throw vante::EZul("Значение <Всегда On> допустимо только для логических полей");
  if (refNo < 1 || refNo > 16) throw vante::ERangeError();
  fb->SetRefMode(refNo, uint8_t(mode));
}

// ---- the references page ----

TFbRefsProp::TFbRefsProp(pel::UiServices& ui, TFB* work, TFB* fb, kolt::TDevice* dev, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      grid_(std::make_unique<pel::TTabListGrid>()),
      work_(work),
      fb_(fb),
      dev_(dev) {
  ZUL_ASSERT(work != nullptr);
  ZUL_ASSERT(fb != nullptr);
  ZUL_ASSERT(dev != nullptr);
  grid_->SetUi(&ui_);
  grid_->IsEditableGrid = true;
  BuildColumns();
  auto& cols = grid_->Columns();
  bool hasArray, readOnly;
  {
    ProjectLockGuard lock;
    hasArray = work_->RefCount() > 0;
    readOnly = kolt::GetFBTypeRefMode(work_) == 2;
  }
  cols[cName].SetVisible(hasArray);
  const bool expert = kolt::AccessLevel.load() > 2;
  cols[cRefType].SetVisible(expert);
  cols[cCanTrust].SetVisible(expert);
  grid_->SetEditing(!readOnly);
  view_ = new pel::TabListGridView(*grid_, this);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(view_);
  grid_->Loaded();
  if (kolt::AccessLevel.load() < 2) {
    // "Ссылка" moves to the fourth place.
    std::vector<int> order = grid_->ColumnOrder();
    auto it = std::find(order.begin(), order.end(), int(cName));
    if (it != order.end()) {
      order.erase(it);
      order.insert(order.begin() + std::min<size_t>(3, order.size()), int(cName));
      grid_->SetColumnOrder(order);
    }
  }
  Refresh();
}

TFbRefsProp::~TFbRefsProp() {
  delete view_;
  view_ = nullptr;
}

void TFbRefsProp::Refresh() {
  int n;
  {
    ProjectLockGuard lock;
    n = work_->RefCount();
  }
  if (grid_->ItemCount() != n) {
    grid_->SetItemCount(n);
    grid_->Reload(true);
  } else {
    grid_->InvalidateAll();
  }
}

std::vector<int> TFbRefsProp::VisibleColumns() const {
  std::vector<int> out;
  for (int c : grid_->ColumnOrder())
    if (grid_->Columns()[c].Visible()) out.push_back(c);
  return out;
}

std::string TFbRefsProp::CellText(int row, Col col) const { return grid_->Columns()[col].GetCellText(row); }

bool TFbRefsProp::SetCellText(int row, Col col, const std::string& text) {
  return grid_->Columns()[col].SetEditText(row, text);
}

bool TFbRefsProp::CellEditable(int obj, Col col) const {
  ProjectLockGuard lock;
  const int n = obj + 1;
  switch (col) {
    case cIdent:
    case cName:
    case cComment: return props::CanEditRefTarget(work_, n);
    case cTrust: return props::CanEditRefTrust(work_, n);
    case cPermit: return props::CanEditRefPermit(work_, n);
    default: return false;
  }
}

void TFbRefsProp::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  const char* idents[kColCount] = {"Ident", "Name", "Comment", "Trust", "Permit", "RefType", "CanTrust"};
  const char* captions[kColCount] = {"Имя", "Ссылка", "Комментарий", "Доверие", "Доступ", "Тип", "Сорт"};
  for (int c = 0; c < kColCount; ++c) {
    cols[c].Ident = idents[c];
    cols[c].Caption = captions[c];
    cols[c].DataType = pel::cdtString;
  }
  cols[cIdent].SetWidth(80);
  cols[cIdent].OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    d = TCellData::Str(kolt::RefName(work_, obj + 1));
  };
  cols[cIdent].OnItemHint = [this](int obj, int, pel::HintInfo& h) {
    ProjectLockGuard lock;
    h.text = kolt::RefComment(work_, obj + 1);
  };

  pel::TColumnData& name = cols[cName];
  name.SetWidth(180);
  name.Options |= pel::coEditEnable;
  name.EditStyle = pel::TColumnEditStyle::cesEllipsis;
  name.OnGetCellData = [this](int obj, TCellData& d) {
    try {
      uint32_t ref;
      {
        ProjectLockGuard lock;
        ref = work_->Ref(obj + 1);
      }
      const kolt::ProjectScope keep(kolt::CurrentProject());
      TFB* const saved = kolt::CurrentFB;
      kolt::CurrentFB = work_;
      props::RefCellGetData(dev_, ref, d);
      kolt::CurrentFB = saved;
    } catch (...) {
      d = TCellData::Null(pel::cdtString);
    }
  };
  name.OnEditShow = [this](int obj, bool& can) { can = CellEditable(obj, cName); };
  auto changed = [this](int n) {
    if (work_ != fb_) return;
    ProjectLockGuard lock;
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->RefChanged(fb_, n);
  };
  name.OnSetEditValue = [this, changed](int obj, const TCellData& d) {
    const int n = obj + 1;
    uint32_t ref;
    kolt::TRefInfo info;
    {
      ProjectLockGuard lock;
      ref = work_->Ref(n);
      if (const kolt::TRefInfo* i = work_->RefInfoByIndex(n)) info = *i;
    }
    props::RefCellSetEditValue(ui_, dev_, work_, ref, &info, d);
    {
      ProjectLockGuard lock;
      work_->Ref(n) = ref;
    }
    changed(n);
  };
  name.OnEditButtonClick = [this, changed](int obj) {
    const int n = obj + 1;
    uint32_t ref;
    kolt::TRefInfo info;
    {
      ProjectLockGuard lock;
      ref = work_->Ref(n);
      if (const kolt::TRefInfo* i = work_->RefInfoByIndex(n)) info = *i;
    }
    if (!props::RefCellPickByTree(dev_, ref, &info)) return;
    {
      ProjectLockGuard lock;
      work_->Ref(n) = ref;
    }
    changed(n);
    grid_->InvalidateAll();
  };

  cols[cComment].DataType = pel::cdtLongString;
  cols[cComment].SetWidth(160);
  cols[cComment].OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    d = TCellData::Str(i ? i->Comment : std::string(), pel::cdtLongString);
  };

  pel::TColumnData& trust = cols[cTrust];
  trust.Alignment = pel::TColumnAlignment::caCenter;
  trust.EditStyle = pel::TColumnEditStyle::cesPickList;
  trust.Options |= pel::coEditEnable;
  trust.SetWidth(90);
  trust.OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    d = TCellData::Null(pel::cdtString);
    if (!i || (i->ReqKind != 1 && i->ReqKind != 2)) return;
    const int mode = work_->GetRefMode(obj + 1);
    d = TCellData::Str(kTrustTexts[mode][IsBooleanRefKind(i->Kind) ? 0 : 1]);
  };
  trust.OnGetPicklist = [this](int obj, std::vector<std::string>& list) {
    ProjectLockGuard lock;
    list.clear();
    if (const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1))
      for (const auto& c : FillTrustChoices(*i)) list.push_back(c.first);
  };
  trust.OnEditShow = [this](int obj, bool& can) { can = CellEditable(obj, cTrust); };
  trust.OnSetEditText = [this](int obj, const std::string& text) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    ZUL_ASSERT(i != nullptr);
    const int mode = TrustTextToMode(text, FillTrustChoices(*i));
    if (mode < 0) throw vante::EConvertError("\"" + text + "\" не является допустимым значением");
    SetTrustMode(work_, obj + 1, mode);
  };

  pel::TColumnData& permit = cols[cPermit];
  permit.EditStyle = pel::TColumnEditStyle::cesPickList;
  permit.Options |= pel::coEditEnable;
  permit.SetWidth(60);
  permit.OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    d = TCellData::Null(pel::cdtString);
    if (!i || (i->ReqKind != 1 && i->ReqKind != 2) || obj >= 16) return;
    d = TCellData::Str(((work_->PermitBits >> obj) & 1) == 0 ? "Есть" : "Нету");
  };
  permit.OnGetPicklist = [](int, std::vector<std::string>& list) { list = {"Нету", "Есть"}; };
  permit.OnEditShow = [this](int obj, bool& can) { can = CellEditable(obj, cPermit); };
  permit.OnSetEditText = [this](int obj, const std::string& text) {
    if (obj >= 16) throw vante::ERangeError();
    if (text != "Есть" && text != "Нету")
      throw vante::EConvertError("\"" + text + "\" не является допустимым значением");
    ProjectLockGuard lock;
    const uint16_t bit = uint16_t(1u << obj);
    work_->PermitBits =
        text == "Есть" ? uint16_t(work_->PermitBits & ~bit) : uint16_t(work_->PermitBits | bit);
  };

  cols[cRefType].DataType = pel::cdtEnum;
  cols[cRefType].EnumValues.assign(kolt::kRefKindPlural, kolt::kRefKindPlural + kolt::kRefKindCount);
  cols[cRefType].OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    d = i ? TCellData::Int(i->Kind, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };
  cols[cCanTrust].DataType = pel::cdtEnum;
  cols[cCanTrust].EnumValues.assign(kolt::kReqKindNames, kolt::kReqKindNames + kolt::kReqKindCount);
  cols[cCanTrust].OnGetCellData = [this](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TRefInfo* i = work_->RefInfoByIndex(obj + 1);
    d = i ? TCellData::Int(i->ReqKind, pel::cdtEnum) : TCellData::Null(pel::cdtEnum);
  };

  for (int c = 0; c < kColCount; ++c) {
    const Col own = c <= cComment ? cName : Col(c);
    cols[c].OnGetCellAttr = [this, own](int obj, int state, pel::CellAttr& a) {
      if (state & (pel::gdSelected | pel::gdFocused)) return;
      if (own >= cRefType || !CellEditable(obj, own)) a.fontColor = 0xC0C0C0;
    };
  }
}

// ---- the trust frame ----

TTrustRefFrame::TTrustRefFrame(QWidget* parent) : QWidget(parent) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  box_ = new QGroupBox("Признак доверия", this);
  auto* inner = new QVBoxLayout(box_);
  cbTrust_ = new QComboBox(box_);
  inner->addWidget(cbTrust_);
  lay->addWidget(box_);
  connect(cbTrust_, &QComboBox::currentIndexChanged, this, [this] {
    if (!updating_) TrustChanged();
  });
}

void TTrustRefFrame::Setup(int refNo, bool showName) {
  ZUL_ASSERT(refNo >= 1 && refNo <= 16);
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  refNo_ = refNo;
  TrustChoices choices;
  bool visible, enabled;
  std::string caption = "Признак доверия";
  {
    ProjectLockGuard lock;
    const kolt::TRefInfo* info = kolt::DetailFB->RefInfoByIndex(refNo);
    if (!info) {
      setVisible(false);
      return;
    }
    if (showName) caption = kolt::RefName(kolt::DetailFB, refNo);
    choices = FillTrustChoices(*info);
    visible = info->ReqKind == 1 || info->ReqKind == 2;
    enabled = props::CanEditRefTrust(kolt::DetailFB, refNo);
  }
  box_->setTitle(QString::fromStdString(caption));
  updating_ = true;
  cbTrust_->clear();
  for (const auto& [text, mode] : choices) cbTrust_->addItem(QString::fromStdString(text), mode);
  updating_ = false;
  setVisible(visible);
  setEnabled(enabled);
  lastIndex_ = -1;
  UpdateTrust();
}

void TTrustRefFrame::UpdateTrust() {
  ZUL_ASSERT(refNo_ >= 1 && refNo_ <= 16);
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  int mode;
  {
    ProjectLockGuard lock;
    mode = kolt::DetailFB->GetRefMode(refNo_);
  }
  int index = cbTrust_->findData(mode);
  if (index < 0) {
    index = cbTrust_->findData(2);
    ZUL_ASSERT(index >= 0);
    ProjectLockGuard lock;
    kolt::DetailFB->SetRefMode(refNo_, 2);
  }
  if (index != lastIndex_) {
    updating_ = true;
    cbTrust_->setCurrentIndex(index);
    updating_ = false;
    lastIndex_ = index;
  }
}

void TTrustRefFrame::TrustChanged() {
  ZUL_ASSERT(refNo_ >= 1 && refNo_ <= 16);
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  if (cbTrust_->currentIndex() < 0) return;
  const int mode = cbTrust_->currentData().toInt();
  ProjectLockGuard lock;
  const kolt::TRefInfo* info = kolt::DetailFB->RefInfoByIndex(refNo_);
  ZUL_ASSERT(info != nullptr);
  ZUL_ASSERT(info->ReqKind == 1 || info->ReqKind == 2);
  if (kolt::DetailFB->GetRefMode(refNo_) == mode) return;
  kolt::DetailFB->SetRefMode(refNo_, uint8_t(mode));
  if (kolt::ProjectRunning.load())
    if (kolt::TDevice* dev = kolt::DetailFB->MyDevice()) kolt::DetailFB->InitRefsPtr(dev);
  lastIndex_ = cbTrust_->currentIndex();
}

}  // namespace forms
