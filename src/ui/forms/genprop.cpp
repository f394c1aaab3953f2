/*
 * Fills the description frame from kolt::DetailFB and writes it back, and carries the user's
 * changes to the execution place and master aggregate. LoadFromFB reads everything it shows into
 * locals under the project lock, then fills the widgets after the lock is released. SaveToFB
 * writes back only the name, comment and category. The execution place and the master aggregate
 * skip SaveToFB: they go into the block as soon as the user picks them. Every message to the user
 * and every hook is called only after the lock scope has closed.
 */
#include "ui/forms/genprop.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/qvnamestab.h"
#include "ui/forms/qvpropstab.h"
#include "ui/pel/ui_services.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/view/qvagrprop.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;

bool NameCharAccepted(char32_t c) {
  // Code point 8 is backspace; the test compares whole code points, so it sees letters outside one
  // byte.
  return c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0x0410 && c <= 0x044F);
}

int ExecPlaceIndex(const TFB* fb) {
  // Example: fbOnlyNU set and fbOnlySU clear gives 2; both set gives 3; neither gives 0.
  return ((fb->Flags & kolt::fbOnlyNU) ? 2 : 0) + ((fb->Flags & kolt::fbOnlySU) ? 1 : 0);
}

bool MustRunOnNU(const TFB* fb) {
  return (fb->Flags & kolt::fbComplex) && fb->BaseType != kolt::catController && !kolt::IsOutputBoard(fb);
}

void SetExecPlace(TFB* fb, int index) {
  // Sets or clears one bit and leaves every other flag as it was.
  auto set = [fb](uint16_t bit, bool on) { fb->Flags = uint16_t(on ? fb->Flags | bit : fb->Flags & ~bit); };
  set(kolt::fbOnlySU, (index & 1) != 0);
  set(kolt::fbOnlyNU, (index & 2) != 0);
}

bool ChooseMasterAgr(pel::UiServices& ui, kolt::TAgr* agr, TFB* chosen) {
  ZUL_ASSERT(agr != nullptr);
  const char* error = nullptr;
  {
    ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    if (!chosen) {
      agr->SetParent(0);
    } else if (chosen->BaseType == kolt::catAggregate) {
      const uint16_t old = agr->MasterAgr;
      agr->SetParent(chosen->GlobalId);
      if (!prj->MasterChainValid(agr->GlobalId)) {
        // The chain test runs on the changed parent, so the old master is put back before the
        // error is reported.
        agr->SetParent(old);
        error = "Неверный выбор, образовалось кольцо или в цепочке есть ссылка на чужой контроллер!";
      }
    } else {
      ZUL_ASSERT(chosen->BaseType == kolt::catController);
      // A controller gets no chain test, only the same-device check.
      if (chosen->DevIndex == agr->DevIndex)
        agr->SetParent(chosen->GlobalId);
      else
        error = "Можно выбрать только контроллер, в котором находится этот агрегат!";
    }
  }
  if (!error) return true;
  ui.Ask(pel::MsgKind::Error, error, pel::mbCancel);
  return false;
}

TGenProp::TGenProp(pel::UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  auto* top = new QGridLayout(this);
  auto panel = [](const char* name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  edtName = new QLineEdit;
  edtName->setObjectName("edtName");
  // Both filtered boxes are handled in eventFilter: name keys are checked, and the master box is
  // cleared by keys.
  edtName->installEventFilter(this);
  btnBehaviours = new QPushButton("Флаги");
  btnBehaviours->setObjectName("btnBehaviours");
  AddrPanel = panel("AddrPanel");
  TypePanel = panel("TypePanel");
  top->addWidget(new QLabel("Имя"), 0, 0);
  top->addWidget(edtName, 0, 1);
  top->addWidget(btnBehaviours, 0, 2);
  top->addWidget(new QLabel("Адрес"), 1, 0);
  top->addWidget(AddrPanel, 1, 1, 1, 2);
  top->addWidget(new QLabel("Тип"), 2, 0);
  top->addWidget(TypePanel, 2, 1, 1, 2);

  gbCommment = new QGroupBox("Комментарии");
  CommentMemo = new QPlainTextEdit;
  CommentMemo->setObjectName("CommentMemo");
  (new QVBoxLayout(gbCommment))->addWidget(CommentMemo);
  top->addWidget(gbCommment, 3, 0, 1, 3);

  auto* row = new QHBoxLayout;
  gbCat = new QGroupBox("Категория");
  cbCat = new QComboBox;
  cbCat->setObjectName("cbCat");
  (new QVBoxLayout(gbCat))->addWidget(cbCat);
  gbMainAgr = new QGroupBox("Мастер-агрегат");
  cbMainAgr = new QLineEdit;
  cbMainAgr->setObjectName("cbMainAgr");
  cbMainAgr->setReadOnly(true);
  cbMainAgr->installEventFilter(this);
  auto* ellipsis = new QToolButton;
  ellipsis->setText("...");
  connect(ellipsis, &QToolButton::clicked, this, [this] { MainAgrButtonClick(); });
  auto* agrRow = new QHBoxLayout(gbMainAgr);
  agrRow->addWidget(cbMainAgr, 1);
  agrRow->addWidget(ellipsis);
  gbExecute = new QGroupBox("Выполнение");
  cbExecute = new QComboBox;
  cbExecute->setObjectName("cbExecute");
  (new QVBoxLayout(gbExecute))->addWidget(cbExecute);
  row->addWidget(gbCat, 1);
  row->addWidget(gbMainAgr, 2);
  row->addWidget(gbExecute, 1);
  top->addLayout(row, 4, 0, 1, 3);

  auto* buttons = new QHBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* caption, GroupTable t) {
    b = new QPushButton(caption);
    b->setObjectName(name);
    // Each button captures its own table value, so all five share one handler.
    connect(b, &QPushButton::clicked, this, [this, t] { ShowGroupTable(t); });
    buttons->addWidget(b);
  };
  button(btnNames, "btnNames", "Имена ФБ", GroupTable::Names);
  button(btnProps, "btnProps", "Свойства ФБ", GroupTable::Settings);
  button(btnRefs, "btnRefs", "Ссылки ФБ", GroupTable::Refs);
  button(btnAlarms, "btnAlarms", "Алармы ФБ", GroupTable::Alarms);
  button(btnLibrs, "btnLibrs", "Библиотеки", GroupTable::Libraries);
  buttons->addStretch(1);
  top->addLayout(buttons, 5, 0, 1, 3);
  top->setColumnStretch(1, 1);
  top->setRowStretch(3, 1);

  connect(btnBehaviours, &QPushButton::clicked, this, [this] { BehavioursClick(); });
  connect(cbExecute, &QComboBox::activated, this, [this](int i) { ExecuteChanged(i); });
}

TGenProp::~TGenProp() = default;

kolt::TAgr* TGenProp::DetailAgr() const {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr && fb->BaseType == kolt::catAggregate);
  return static_cast<kolt::TAgr*>(fb);
}

void TGenProp::LoadFromFB() {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  // The Done guard clears loading_ on every exit, exceptions included, so ExecuteChanged is never
  // left muted.
  loading_ = true;
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{loading_};
  std::string name, comment, type, addr;
  std::vector<std::string> places, cats;
  bool container = false, isAgr = false, hasLibs = false;
  int category = 0;
  {
    ProjectLockGuard lock;
    name = fb->Name;
    comment = fb->Comment;
    // snprintf cuts both texts to fit the 1023 characters that the 1024-byte buffer holds.
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s (%s)     BaseType=%d  SubType=%d  Modifier=%d     %s",
                  kolt::FBTypeNameOf(fb).c_str(), kolt::ShortTypeName(kolt::GetFBTypeName(fb)).c_str(),
                  fb->BaseType, fb->SubType, fb->Modifier,
                  kolt::DescribeTargets(kolt::GetFBTypeTargets(fb)).c_str());
    type = buf;
    std::snprintf(buf, sizeof buf, "DevIndex=%d AgrIndex=%d FBIndex=%d  GlobalId=%d", fb->DevIndex,
                  fb->AgrIndex, fb->FBIndex, fb->GlobalId);
    addr = buf;
    mustRunOnNU_ = MustRunOnNU(fb);
    const char* const* texts = kolt::ExecPlaceNames(fb);
    // Exactly four names are taken, one for each index 0-3 that ExecPlaceIndex can return.
    for (int i = 0; i < 4; ++i) places.push_back(texts[i]);
    container = fb->BaseType == kolt::catController || fb->BaseType == kolt::catAggregate;
    isAgr = fb->BaseType == kolt::catAggregate;
    if (isAgr) hasLibs = !static_cast<kolt::TAgr*>(fb)->Libraries.empty();
    if (!container) {
      kolt::TProject* prj = kolt::CurrentProject();
      ZUL_ASSERT(prj != nullptr);
      kolt::TAgr* agr = prj->GetAgr(fb);
      ZUL_ASSERT(agr != nullptr);
      cats = agr->Groups;
      // An out-of-range category falls back to the first group: with three groups, Category 5
      // shows as 0.
      category = fb->Category < cats.size() ? fb->Category : 0;
    }
  }
  const QString qname = QString::fromStdString(name);
  edtName->setText(qname);
  edtName->setToolTip(qname);
  CommentMemo->setPlainText(QString::fromStdString(comment));
  TypePanel->setText(QString::fromStdString(type));
  TypePanel->setToolTip(TypePanel->text());
  AddrPanel->setText(QString::fromStdString(addr));
  AddrPanel->setToolTip(AddrPanel->text());
  cbExecute->clear();
  for (const std::string& p : places) cbExecute->addItem(QString::fromStdString(p));
  // Filled only after the combo has its items, so the index lands on an existing entry.
  ShowExecPlace();
  gbCat->setVisible(!container);
  // The group table buttons show only for a controller or aggregate; Libraries shows only for an
  // aggregate and is enabled only when it has libraries.
  for (QPushButton* b : {btnNames, btnProps, btnAlarms, btnRefs}) b->setVisible(container);
  btnLibrs->setVisible(isAgr);
  btnLibrs->setEnabled(hasLibs);
  gbMainAgr->setVisible(isAgr);
  if (isAgr) ShowMasterChain();
  cbCat->clear();
  for (const std::string& c : cats) cbCat->addItem(QString::fromStdString(c));
  // With no groups the index is left alone; SaveToFB then clamps the -1 to 0.
  if (!cats.empty()) cbCat->setCurrentIndex(category);
}

void TGenProp::ShowMasterChain() {
  kolt::TAgr* agr = DetailAgr();
  std::string path;
  {
    ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    path = prj->GetAgrPath(agr->MasterAgr);
  }
  cbMainAgr->setText(QString::fromStdString(path));
}

void TGenProp::ColourExecute(int index) {
  QPalette p = cbExecute->palette();
  // Red warns that the block should run on the lower level while index 0, neither "only" flag, is
  // chosen.
  p.setColor(QPalette::ButtonText,
             mustRunOnNU_ && index == 0 ? QColor(Qt::red) : palette().color(QPalette::WindowText));
  // The closed combo and its list share the colour.
  p.setColor(QPalette::Text, p.color(QPalette::ButtonText));
  cbExecute->setPalette(p);
}

void TGenProp::ShowExecPlace() {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  int index;
  {
    ProjectLockGuard lock;
    index = ExecPlaceIndex(fb);
  }
  cbExecute->setCurrentIndex(index);
  ColourExecute(index);
}

void TGenProp::SaveToFB() {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  // The widgets are read before the lock is taken; the texts are stored trimmed.
  const std::string name = edtName->text().trimmed().toStdString();
  const std::string comment = CommentMemo->toPlainText().trimmed().toStdString();
  // cbCat is visible only for non-containers, and -1 then means the category is left alone.
  const int category = cbCat->isVisibleTo(this) ? std::max(cbCat->currentIndex(), 0) : -1;
  ProjectLockGuard lock;
  fb->Name = name;
  fb->Comment = comment;
  if (category >= 0) fb->Category = uint8_t(category);
}

bool TGenProp::NameKeyPress(char32_t c) {
  if (NameCharAccepted(c)) return true;
  ui_.Beep();
  return false;
}

bool TGenProp::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, e);
  auto* k = static_cast<QKeyEvent*>(e);
  if (watched == edtName) {
    const QString t = k->text();
    // Empty text, backspace and control keys pass unchecked, so editing and navigation keys still
    // work.
    if (t.isEmpty() || k->key() == Qt::Key_Backspace || t.at(0).category() == QChar::Other_Control)
      return false;
    for (char32_t c : t.toUcs4())
      if (!NameKeyPress(c)) return true;
    return false;
  }
  if (watched == cbMainAgr &&
      (k->key() == Qt::Key_Delete || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Escape)) {
    MainAgrClear();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void TGenProp::ExecuteChanged(int index) {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  // Skips the fills LoadFromFB makes and the -1 index of an emptied combo.
  if (loading_ || index < 0) return;
  ColourExecute(index);
  {
    ProjectLockGuard lock;
    SetExecPlace(fb, index);
  }
  // The flag check runs after the lock is released, since it may talk to the user.
  props::CheckDesignerFlags(ui_, fb);
}

void TGenProp::ShowGroupTable(GroupTable table) {
  // A bound handler replaces the built-in tables entirely.
  if (OnShowGroupTable) {
    OnShowGroupTable(table);
    return;
  }
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  switch (table) {
    case GroupTable::Names: ShowNamesTable(ui_, fb); break;
    case GroupTable::Settings: ShowPropsTable(ui_, fb, false); break;
    case GroupTable::Alarms: ShowPropsTable(ui_, fb, true); break;
    case GroupTable::Refs: ShowRefsTable(ui_, fb); break;
    case GroupTable::Libraries: props::ShowLibraries(ui_, DetailAgr()); break;
  }
}

void TGenProp::BehavioursClick() {
  ShowBehavioursForm(ui_);
  // The behaviour form may change the place flags, so the combo is read again from the block.
  ShowExecPlace();
}

void TGenProp::MainAgrButtonClick() {
  kolt::TAgr* agr = DetailAgr();
  kolt::TRefInfo info;
  info.Kind = 1;
  info.Name = "MainAgr";
  info.Comment = "Мастер-аргерат";
  uint32_t ref;
  {
    ProjectLockGuard lock;
    // The current master, packed as a global-id reference, is the picker's starting point.
    ref = kolt::PackRef(kolt::kRefByGlobalId, agr->MasterAgr, 0);
  }
  // A cancelled pick changes nothing.
  if (!props::PickRefByTree(ref, info)) return;
  TFB* chosen;
  {
    ProjectLockGuard lock;
    // Without a detail device, or when the reference finds no block, chosen is null and
    // ChooseMasterAgr clears the master.
    chosen = kolt::DetailDevice ? kolt::DetailDevice->GetFBByRef(ref) : nullptr;
  }
  ChooseMasterAgr(ui_, agr, chosen);
  // The tree refresh and the redisplay run even when the choice was refused; the box then shows
  // the master that was kept.
  if (auto& hook = props::TreeHooks().OnRefreshSearchTree) hook(agr);
  ShowMasterChain();
}

void TGenProp::MainAgrClear() {
  kolt::TAgr* agr = DetailAgr();
  {
    ProjectLockGuard lock;
    // Parent 0 means no master, as in ChooseMasterAgr's null branch.
    agr->SetParent(0);
  }
  ShowMasterChain();
  if (auto& hook = props::TreeHooks().OnRefreshSearchTree) hook(agr);
}

}  // namespace forms
