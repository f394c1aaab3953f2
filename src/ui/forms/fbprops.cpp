/*
 * Implements the detail properties form of a block. It is a tabbed dialog whose pages are chosen
 * from the access level, the program kind, whether the block has references and whether simulation
 * is on, together with helpers that carry edits from a working copy back to the live block. Unless
 * the program kind is 1, the form makes two copies of the detail block: a working copy the pages
 * edit, and an original that tells what changed. It publishes the working copy as
 * kolt::DetailWorkCopy; with kind 1, all three are the live block itself. Page shows run under the
 * project lock on a tab change, on the first show and on a 300 ms timer. The flags and references
 * pages are built on demand and freed before the copies. A lost server link posts a rejection of
 * the form.
 */
#include "ui/forms/fbprops.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "kolt/base/connectionnotify.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/fbgrid.h"
#include "ui/forms/fbmenu.h"
#include "ui/forms/refsprop.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvcheckform.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;

// Captions are in Page order; tab index p is page p throughout the form.
const char* const kPageCaptions[kPageCount] = {"Основные",   "Настройки", "Состояние", "Тревоги",
                                               "Управление", "Флаги",     "Имитатор",  "Ссылки"};

PageLayout SetupPagesRule(int accessLevel, int programKind, bool hasRefs, bool simulationEnabled,
                          uint32_t designed) {
  ZUL_ASSERT(accessLevel >= 0 && accessLevel <= 4);
  PageLayout l;
  // The common page is never shown, whatever designed holds. Every other page starts from its
  // designed bit, and only the pages set below are forced on or off.
  uint32_t v = designed & ~PageBit(pgCommon);
  auto set = [&v](Page p, bool on) { v = on ? (v | PageBit(p)) : (v & ~PageBit(p)); };
  set(pgRefs, hasRefs && programKind != 1);
  set(pgFlags, programKind == 2 && accessLevel >= 2);
  // Example: level 1, kind 2, with references. References go on, flags stay off because the level
  // is below 2, control and simulate go on, tunings keeps its designed bit, and tunings becomes
  // the active page.
  switch (accessLevel) {
    case 0:
      set(pgControl, false);
      set(pgTunings, true);
      set(pgSimulate, false);
      l.active = pgStatus;
      break;
    case 1:
      set(pgControl, true);
      set(pgSimulate, true);
      l.active = pgTunings;
      break;
    case 2:
      set(pgSimulate, simulationEnabled);
      l.active = pgTunings;
      break;
    case 3:
      set(pgSimulate, true);
      l.active = pgSimulate;
      break;
    // Level 4 and above: control, status, alarms and simulate are forced on, and the button row is
    // hidden.
    default:
      set(pgControl, true);
      set(pgStatus, true);
      set(pgAlarms, true);
      set(pgSimulate, true);
      l.active = pgTunings;
      l.buttons = false;
      break;
  }
  l.visible = v;
  return l;
}

char FilterKey(KeyFilter filter, char key) {
  const bool digit = key >= '0' && key <= '9';
  // Backspace passes through every filter. A result of 0 means the key is refused.
  if (key == '\b') return key;
  switch (filter) {
    case KeyFilter::Flt:
      if (key == ',' || key == '.') return '.';  // the kernel's decimal separator is always "."
      return digit || key == 'E' || key == 'e' || key == '-' ? key : 0;
    case KeyFilter::Int: return digit || key == '-' ? key : 0;
    case KeyFilter::NoSign: return digit ? key : 0;
    // The key test keeps a zero key out, since strchr would otherwise match the string's
    // terminating zero.
    case KeyFilter::Mask: return std::strchr("#()+,-.0;E", key) && key ? key : 0;
  }
  return 0;
}

namespace {

bool ValuesDiffer(TFB* a, TFB* b, int field) {
  const kolt::TFieldInfoFull* d = a->FieldInfoByIndex(field);
  const int type = d ? d->DataType : a->FieldType(field);
  const void* pa = a->FieldByIndex(field);
  const void* pb = b->FieldByIndex(field);
  if (!pa || !pb) return false;
  switch (type) {
    case kolt::dtString:
      return kolt::StrView(*static_cast<const uint32_t*>(pa)) !=
             kolt::StrView(*static_cast<const uint32_t*>(pb));
    case kolt::dtReal: return *static_cast<const float*>(pa) != *static_cast<const float*>(pb);
    case kolt::dtNone: return false;
    default: return std::memcmp(pa, pb, size_t(kolt::DataTypeSize(type))) != 0;
  }
}

// Runs a button's work and shows what it raises: no exception crosses the event loop.
template <class F>
void Guarded(pel::UiServices& ui, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    ui.ShowException(e);
  } catch (...) {}
}

}  // namespace

void CopyChangedFields(TFB* fb, TFB* work, TFB* orig) {
  ZUL_ASSERT(fb && work && orig);
  // Fields are 1-based up to NFields. Only fields the live block lets be edited, and whose working
  // value differs from the original, are written, so fields the user left alone keep whatever the
  // live block holds now.
  for (int i = 1; i <= fb->NFields; ++i) {
    if (!fb->CanEditField(i) || !ValuesDiffer(work, orig, i)) continue;
    fb->SetFieldValue(i, work->FieldByIndex(i));
  }
}

void CopyChangedRefs(TFB* fb, TFB* work, TFB* orig) {
  ZUL_ASSERT(fb && work && orig);
  const int n = fb->RefCount();
  // Nothing is copied unless all three blocks report the same positive reference count and each
  // reference vector holds at least that many entries.
  if (n <= 0 || work->RefCount() != n || orig->RefCount() != n) return;
  if (int(fb->Refs.size()) < n || int(work->Refs.size()) < n || int(orig->Refs.size()) < n) return;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  // All reference changes sit between one BeginUpdate and EndUpdate. If a change throws, EndUpdate
  // still runs before the exception goes on.
  prj->BeginUpdate();
  try {
    for (int r = 1; r <= n; ++r) {
      // References are 1-based; only changed ones are written, and each is announced through
      // RefChanged.
      if (work->Ref(r) == orig->Ref(r)) continue;
      fb->Ref(r) = work->Ref(r);
      prj->RefChanged(fb, r);
    }
  } catch (...) {
    prj->EndUpdate();
    throw;
  }
  prj->EndUpdate();
}

void FreeFBCopy(TFB*& copy) {
  if (!copy) return;
  TFB* c = copy;
  // The caller's pointer is cleared before the delete, so it never points at a freed copy.
  copy = nullptr;
  c->GlobalId = 0;  // the live block keeps its identifier
  delete c;
}

// ---- the form ----

TFbProps::TFbProps(pel::UiServices& ui, uint32_t designed, QWidget* parent) : TPropsForm(parent), ui_(ui) {
  kolt::RegisterTagsNotify(&TFbProps::LinkNotify, this);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setMinimumSize(485, 419);
  resize(479, 392);

  pcProps = new QTabWidget(this);
  for (int p = 0; p < kPageCount; ++p) {
    sheets_[p] = new QWidget;
    sheets_[p]->setObjectName(QString("ts%1").arg(p));
    pcProps->addTab(sheets_[p], QString::fromUtf8(kPageCaptions[p]));
  }
  cmdMenu_ = new QMenu(this);
  for (int p = 0; p < kPageCount; ++p) sheets_[p]->setContextMenuPolicy(Qt::CustomContextMenu);
  pcProps->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right-click on the tab bar or on any page opens the block's command menu, but only while a
  // block is set and it has commands.
  auto popup = [this](QWidget* w, const QPoint& at) {
    if (FFB && BuildFBCommandMenu(cmdMenu_, FFB, ui_)) cmdMenu_->popup(w->mapToGlobal(at));
  };
  connect(pcProps, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup(pcProps, at); });
  for (int p = 0; p < kPageCount; ++p)
    connect(sheets_[p], &QWidget::customContextMenuRequested, this,
            [this, popup, p](const QPoint& at) { popup(sheets_[p], at); });
  btnCheck = new QPushButton("Проверить");
  btnSave = new QPushButton("Сохранить");
  btnApply = new QPushButton("Применить");
  btnCancel = new QPushButton("Отмена");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {btnCheck, btnSave, btnApply, btnCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(4, 4, 4, 4);
  lay->addWidget(pcProps, 1);
  lay->addLayout(buttons);
  connect(btnApply, &QPushButton::clicked, this, [this] { Guarded(ui_, [this] { ApplyClick(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Guarded(ui_, [this] { SaveClick(); }); });
  connect(btnCheck, &QPushButton::clicked, this, [this] { Guarded(ui_, [this] { CheckClick(); }); });
  // Cancel runs no work of its own, so it rejects directly without the exception guard.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The detail block and device must be set before the form is built; the form takes both here.
  ZUL_ASSERT(kolt::DetailFB != nullptr);
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  FDevice = kolt::DetailDevice;
  FFB = kolt::DetailFB;
  int refs;
  {
    ProjectLockGuard lock;
    refs = FFB->RefCount();
  }
  const PageLayout l = SetupPagesRule(kolt::AccessLevel.load(), kolt::ProgramKind.load(), refs > 0,
                                      kolt::SimulationEnabled.load() != 0, designed);
  // Tab p is visible when bit p of the layout mask is set; all four buttons follow the layout's
  // button flag.
  for (int p = 0; p < kPageCount; ++p) pcProps->setTabVisible(p, (l.visible & PageBit(Page(p))) != 0);
  pcProps->setCurrentIndex(l.active);
  for (QPushButton* b : {btnCheck, btnSave, btnApply, btnCancel}) b->setVisible(l.buttons);

  // With program kind 1 the pages edit the live block directly: working copy, original and live
  // block are one object, and ReleaseCopies deletes nothing.
  if (kolt::ProgramKind.load() == 1) {
    FWorkFB = FOrigFB = FFB;
    kolt::DetailWorkCopy = FFB;
  } else {
    ProjectLockGuard lock;
    // The copies are made with the aggregate index in the low byte and the block index from bit 8
    // up. For example, aggregate 3 and block 17 give 0x1103.
    const uint32_t packed = uint32_t(FFB->AgrIndex & 0xFF) | (uint32_t(FFB->FBIndex) << 8);
    FWorkFB = kolt::CreateFbByType(FDevice, packed, FFB->BaseType, FFB->SubType, FFB->Modifier);
    FOrigFB = kolt::CreateFbByType(FDevice, packed, FFB->BaseType, FFB->SubType, FFB->Modifier);
    ZUL_ASSERT(FWorkFB && FOrigFB);
    kolt::DetailWorkCopy = FWorkFB;
    // Both copies start equal to the live block, so comparing the working copy with the original
    // later shows exactly what the user changed.
    FOrigFB->Assign(FFB);
    FWorkFB->Assign(FFB);
  }

  timer_.setInterval(300);
  connect(&timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(pcProps, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

TFbProps::~TFbProps() {
  // First: no notification may reach a half-destroyed form.
  kolt::UnregisterTagsNotify(&TFbProps::LinkNotify, this);
  timer_.stop();
  ReleaseCopies();
}

void TFbProps::ReleaseCopies() {
  // Runs at most once, from the destructor or from any earlier caller.
  if (copiesReleased_) return;
  copiesReleased_ = true;
  // The page tables refer to the copies: they go first.
  delete FFlagsGrid;
  FFlagsGrid = nullptr;
  delete FRefsPage;
  FRefsPage = nullptr;
  ZUL_ASSERT((FWorkFB == nullptr) == (FOrigFB == nullptr));
  if (FWorkFB) {
    // When the copies are the live block, only the pointers are dropped. Real copies are deleted
    // under the project lock, and DetailWorkCopy is cleared only if it still points at this form's
    // working copy.
    if (FWorkFB == FFB && FOrigFB == FFB) {
      kolt::DetailWorkCopy = nullptr;
      FWorkFB = FOrigFB = nullptr;
    } else {
      if (kolt::DetailWorkCopy == FWorkFB) kolt::DetailWorkCopy = nullptr;
      ProjectLockGuard lock;
      FreeFBCopy(FWorkFB);
      FreeFBCopy(FOrigFB);
    }
  }
  FFB = nullptr;
}

bool TFbProps::PageVisible(Page p) const { return pcProps->isTabVisible(p); }
void TFbProps::SetPageVisible(Page p, bool on) { pcProps->setTabVisible(p, on); }
Page TFbProps::ActivePage() const { return Page(pcProps->currentIndex()); }
void TFbProps::SetActivePage(Page p) { pcProps->setCurrentIndex(p); }

void TFbProps::AlarmsShow(QObject*) {}
void TFbProps::ControlHide(QObject*) {}
void TFbProps::ControlShow(QObject*) {}
void TFbProps::GeneralShow(QObject*) {}
void TFbProps::SimulateHide(QObject*) {}
void TFbProps::SimulateShow(QObject*) {}
void TFbProps::StatusShow(QObject*) {}
void TFbProps::TuningsHide(QObject*) {}
void TFbProps::TuningsShow(QObject*) {}
void TFbProps::SimulateTimer(QObject*) {}
void TFbProps::ApplyChanges(bool) {}

void TFbProps::FlagsShow(QObject*) {
  // The table is built and embedded on the first show of the page. Later shows, including each
  // timer tick while the page is active, only repaint every cell.
  if (!FFlagsGrid) {
    FFlagsGrid = new TFBGridForm(ui_);
    FFlagsGrid->ShowFlagColumns();
    EmbedFormInSheet(sheets_[pgFlags], FFlagsGrid);
  } else {
    FFlagsGrid->Grid().InvalidateAll();
  }
}

void TFbProps::FlagsHide(QObject*) {
  // Leaving the page frees the table, and the next show builds it again.
  delete FFlagsGrid;
  FFlagsGrid = nullptr;
}

void TFbProps::RefsShow(QObject*) {
  // Nothing once the link is lost or the copies are gone. The references page edits the working
  // copy against the live block.
  if (!FFB || !FWorkFB) return;
  if (!FRefsPage) {
    FRefsPage = new TFbRefsProp(ui_, FWorkFB, FFB, FDevice);
    EmbedFormInSheet(sheets_[pgRefs], FRefsPage);
    // Made after the window's grids got the shared popup.
    if (TKOLTDataModule* m = TKOLTDataModule::Instance()) m->AttachAllGridPopups(FRefsPage);
  } else {
    FRefsPage->Refresh();
  }
}

void TFbProps::RunShow(Page p, QObject* sender) {
  // Every caller (page change, first show, timer) holds the project lock during this dispatch.
  switch (p) {
    case pgCommon: GeneralShow(sender); break;
    case pgTunings: TuningsShow(sender); break;
    case pgStatus: StatusShow(sender); break;
    case pgAlarms: AlarmsShow(sender); break;
    case pgControl: ControlShow(sender); break;
    case pgFlags: FlagsShow(sender); break;
    case pgSimulate: SimulateShow(sender); break;
    case pgRefs: RefsShow(sender); break;
    default: break;
  }
}

void TFbProps::PageChanged(int index) {
  // Tab changes before the first show, during destruction, or with no current tab are ignored.
  if (!firstShown_ || index < 0 || props::IsControlDestroying(this)) return;
  // Leaving "Флаги" frees its table; the page being entered shows itself.
  if (FFlagsGrid && index != pgFlags) FlagsHide(this);
  const Page p = Page(index);
  // Control, simulate and tunings are not shown on entering a tab; showEvent shows each of them
  // once if it is visible.
  if (p == pgControl || p == pgSimulate || p == pgTunings) return;
  ProjectLockGuard lock;
  RunShow(p, this);
}

void TFbProps::showEvent(QShowEvent* e) {
  TPropsForm::showEvent(e);
  if (firstShown_) return;
  firstShown_ = true;
  {
    ProjectLockGuard lock;
    const Page active = ActivePage();
    // The active page shows first, unless it is control, simulate or tunings. Then each of those
    // three shows if visible, all in one hold of the lock.
    if (pcProps->currentIndex() >= 0 && active != pgControl && active != pgSimulate && active != pgTunings)
      RunShow(active, this);
    if (PageVisible(pgControl)) ControlShow(this);
    if (PageVisible(pgSimulate)) SimulateShow(this);
    if (PageVisible(pgTunings)) TuningsShow(this);
  }
  QMetaObject::invokeMethod(
      this, [this] { FirstPaint(); }, Qt::QueuedConnection);
  timer_.start();
}

void TFbProps::FirstPaint() {
  if (painted_) return;
  painted_ = true;
  for (int p = 0; p < kPageCount; ++p) {
    // Pages other than flags and references that still have no direct child widget are hidden. If
    // such a page was active, tunings becomes active first.
    if (p == pgFlags || p == pgRefs || !PageVisible(Page(p))) continue;
    if (!sheets_[p]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) continue;
    if (ActivePage() == p) SetActivePage(pgTunings);
    SetPageVisible(Page(p), false);
  }
}

void TFbProps::TimerTimer() {
  try {
    // Ticks stop doing work after link loss or once the block is gone. Outside kind 1, a missing
    // current project also skips the tick.
    if (props::IsControlDestroying(this) || linkLost_ || !FFB) return;
    if (kolt::ProgramKind.load() != 1 && !kolt::CurrentProject()) return;
    ProjectLockGuard lock;
    const Page p = ActivePage();
    // The simulate page gets its own timer step, the tunings page is never refreshed by the timer,
    // and any other active page reruns its show.
    if (p == pgSimulate)
      SimulateTimer(&timer_);
    else if (pcProps->currentIndex() >= 0 && p != pgTunings)
      RunShow(p, &timer_);
  } catch (...) {
    // A page whose refresh fails simply stops changing.
  }
}

void TFbProps::CommitPages() {
  // Each button runs the hide step of the visible control, simulate and tunings pages before its
  // own work.
  if (PageVisible(pgControl)) ControlHide(this);
  if (PageVisible(pgSimulate)) SimulateHide(this);
  if (PageVisible(pgTunings)) TuningsHide(this);
}

void TFbProps::ApplyClick() {
  CommitPages();
  ApplyChanges(false);
}

void TFbProps::SaveClick() {
  CommitPages();
  ApplyChanges(true);
  // Save applies with true and then closes the form accepted; Apply leaves it open.
  accept();
}

void TFbProps::CheckClick() {
  CommitPages();
  // The check runs on the working copy, not on the live block.
  props::RunCheckAndShow(ui_, FWorkFB, true);
}

void TFbProps::LinkNotify(void* form, bool connected) {
  // Only a lost connection matters; a restored one is ignored.
  if (connected) return;
  // Runs under the notification list's lock on the announcing thread: only post. The form unregisters
  // before it is destroyed, so it is alive here; Qt drops the call if it goes before it runs.
  auto* self = static_cast<TFbProps*>(form);
  QMetaObject::invokeMethod(
      self, [self] { self->LinkLost(); }, Qt::QueuedConnection);
}

void TFbProps::LinkLost() {
  // Runs once. The timer stops and the result is set to rejected before the warning box, so the
  // form closes rejected. When the form edited the live block directly, the shared pointers are
  // dropped here. Real copies stay until ReleaseCopies frees them, which it does because FFB is
  // now null.
  if (linkLost_) return;
  linkLost_ = true;
  timer_.stop();
  setResult(QDialog::Rejected);
  if (FFB && FWorkFB == FFB && FOrigFB == FFB) {
    kolt::DetailWorkCopy = nullptr;
    FWorkFB = FOrigFB = nullptr;
  }
  FFB = nullptr;
  pel::AskOptions opt;
  opt.title = "Предупреждение";
  ui_.Ask(pel::MsgKind::Warning, "Форма детализации будет закрыта по причине разрыва связи с сервером.",
          pel::mbOk, opt);
  reject();
}

void TFbProps::BindKeyFilter(QWidget* edit, KeyFilter filter) {
  // The filter kind is stored as a dynamic property of the edit, and this form's eventFilter reads
  // it on every key press.
  edit->setProperty("kestKeyFilter", int(filter));
  edit->installEventFilter(this);
}

bool TFbProps::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const QVariant f = watched->property("kestKeyFilter");
    auto* ke = static_cast<QKeyEvent*>(e);
    const QString text = ke->text();
    // Only single printable characters typed into edits that carry a filter are handled; anything
    // else passes on.
    if (f.isValid() && text.size() == 1 && text[0].unicode() >= 0x20) {
      const char16_t c = text[0].unicode();
      // Non-ASCII characters are refused outright. A refused key beeps and is swallowed. A
      // replaced key, such as ',' turned into '.' by the Flt filter, is inserted by hand into a
      // line edit, and the original key is swallowed.
      const char out = c < 0x80 ? FilterKey(KeyFilter(f.toInt()), char(c)) : 0;
      if (!out) {
        ui_.Beep();
        return true;
      }
      if (out != char(c)) {
        if (auto* line = qobject_cast<QLineEdit*>(watched)) line->insert(QString(QChar(out)));
        return true;
      }
    }
  }
  return TPropsForm::eventFilter(watched, e);
}

void EmbedFormInSheet(QWidget* parent, QWidget* form) {
  // The form is hidden while it is turned from a top-level window into a child of the page. It is
  // then added to the page's layout, with a margin-free vertical layout made on first use, and
  // shown again.
  form->hide();
  form->setWindowFlags(Qt::Widget);
  form->setParent(parent);
  auto* lay = parent->layout();
  if (!lay) {
    lay = new QVBoxLayout(parent);
    lay->setContentsMargins(0, 0, 0, 0);
  }
  lay->addWidget(form);
  form->show();
}

}  // namespace forms
