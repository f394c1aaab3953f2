/*
 * Hosts page forms as tabs of a QTabWidget and runs lookups in a modal dialog. Forms are built by
 * class name from a static registry that RegisterPageForm fills; CreatePageForm stamps the class
 * on the form's helper. TPelPageControl builds each page through EmbedForm and routes tab changes
 * through Switched, which exits the page being left, enters the new one, and carries the current
 * object between pages. Closing, cloning and replacing set closing_ while they reshape the tabs,
 * so Qt's currentChanged does not re-enter Switched, and each of them does its own entering and
 * exiting.
 */
#include "ui/pel/view/pagecontrol.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "ui/pel/view/actionmodule.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace pel {

namespace {

// UTF-8 conversions in both directions.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// A function-local static, so registrations made from other static initializers find the map
// already built.
std::map<std::string, PageFormFactory>& Registry() {
  static std::map<std::string, PageFormFactory> r;
  return r;
}

// Passes w to the action module's ActivateHelpers when a module exists.
void ActivateFor(QWidget* w) {
  if (QtActionModule* m = QtActionModule::Instance()) m->ActivateHelpers(w);
}

// Enter chooses, Escape cancels.
class LookupDialog : public QDialog {
public:
  using QDialog::QDialog;

protected:
  // A plain Return or Enter accepts directly; with modifiers, or for any other key, QDialog
  // decides.
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
      accept();
      return;
    }
    QDialog::keyPressEvent(e);
  }
};

}  // namespace

// ---- forms ----

PelPageForm::PelPageForm(QWidget* parent) : QWidget(parent) { QtActionModule::SetHelper(this, &helper_); }

// Detaches the grid from the helper, then deletes the direct child widgets while the form's
// members still exist.
PelPageForm::~PelPageForm() {
  helper_.SetGrid(nullptr);
  // Views refer to the grid: they go before it.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void RegisterPageForm(const std::string& className, PageFormFactory factory) {
  // A second registration under the same name replaces the first.
  Registry()[className] = std::move(factory);
}

PelPageForm* CreatePageForm(const std::string& className) {
  const auto it = Registry().find(className);
  // An unknown name throws vante::EZul naming the class.
  if (it == Registry().end()) throw vante::EZul("Форма " + className + " не зарегистрирована");
  PelPageForm* f = it->second();
  ZUL_ASSERT(f != nullptr);
  f->Helper().FormClass = className;
  // Forms that handle their own closing keep their lifetime; all others are deleted when closed.
  if (!f->OwnCloseHandling()) f->setAttribute(Qt::WA_DeleteOnClose);
  return f;
}

void InstallLookupForms() {
  // The form sits in a margin-free modal dialog; prepare may refuse before anything shows. The
  // helper's OnCloseLookup ends the dialog with the form's verdict, and accept reads the results
  // only after an accepted exec. The dialog lives on the stack, so the form it owns through the
  // layout goes with it on every return.
  RunLookupForm() = [](const std::string& cls, const std::function<bool(TPageHelper&)>& prepare,
                       const std::function<void(TPageHelper&)>& accept) {
    LookupDialog dialog(QApplication::activeWindow());
    PelPageForm* form = CreatePageForm(cls);
    // Delete-on-close is turned off, because the dialog owns the form and accept must still reach
    // its helper after exec returns.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);  // the dialog owns it from here
    dialog.setWindowTitle(form->windowTitle());
    if (!prepare(form->Helper())) return LookupResult::Refused;
    form->Helper().OnCloseLookup = [&dialog](bool ok) { ok ? dialog.accept() : dialog.reject(); };
    if (dialog.exec() != QDialog::Accepted) return LookupResult::Cancelled;
    accept(form->Helper());
    return LookupResult::Accepted;
  };
}

// ---- the control ----

TPelPageControl::TPelPageControl(QWidget* parent) : QTabWidget(parent) {
  setObjectName(QStringLiteral("PelPageControl"));
  // Qt's tab changes go to Switched except while closing_ is set.
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    if (!closing_) Switched(index);
  });
  tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click on a tab makes it current and then opens PopupMenu at the click; clicks beside
  // the tabs are ignored.
  connect(tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const int i = tabBar()->tabAt(pos);
    if (i < 0) return;
    setCurrentIndex(i);
    if (PopupMenu) PopupMenu->popup(tabBar()->mapToGlobal(pos));
  });
  // Key presses on the tab bar pass through eventFilter, so the menu key works while the tab bar
  // has focus.
  tabBar()->installEventFilter(this);
}

TPelPageControl::~TPelPageControl() {
  // Stops Switched and clears each form's pointer to this control before the tabs are torn down.
  closing_ = true;
  for (int i = 0; i < count(); ++i)
    if (TPageHelper* h = PageHelperAt(i)) h->PageHost = nullptr;
}

// Null for indexes that hold no PelPageForm, including indexes out of range.
TPageHelper* TPelPageControl::PageHelperAt(int index) const {
  auto* f = qobject_cast<PelPageForm*>(widget(index));
  return f ? &f->Helper() : nullptr;
}

// A linear search by helper address; -1 when the helper is not a page here.
int TPelPageControl::IndexOfHelper(const TPageHelper& helper) const {
  for (int i = 0; i < count(); ++i)
    if (PageHelperAt(i) == &helper) return i;
  return -1;
}

PelPageForm* TPelPageControl::ActivePageForm() const { return qobject_cast<PelPageForm*>(currentWidget()); }

bool TPelPageControl::IsActivePage(const TPageHelper& page) const {
  return currentIndex() >= 0 && PageHelperAt(currentIndex()) == &page;
}

// Sets up the helper: host, closability, parent helper found from this control, shared CommonData,
// page data, saved settings and font. If any step throws, the ScopeExit deletes the form; Release
// hands the form over only after every step has succeeded.
PelPageForm* TPelPageControl::EmbedForm(const std::string& formClass, bool closable, const PageData& pageData,
                                        intptr_t userData) {
  PelPageForm* form = CreatePageForm(formClass);
  vante::ScopeExit drop([form] { delete form; });
  TPageHelper& h = form->Helper();
  h.PageHost = this;
  h.SetClosable(closable);
  h.ParentHelper = QtActionModule::FindHelper(this);
  h.SetCommonData(CommonData);
  h.SetData(pageData, userData);
  h.LoadSettings();
  h.ApplyFont(nullptr);
  drop.Release();
  return form;
}

int TPelPageControl::AddPage(const std::string& formClass, const PageData& pageData, intptr_t userData,
                             bool closable, const std::string& caption) {
  PelPageForm* form = EmbedForm(formClass, closable, pageData, userData);
  // An empty caption uses the form's window title.
  const QString text = caption.empty() ? form->windowTitle() : Q(caption);
  const int index = addTab(form, text);
  if (count() == 1) Switched(index);
  return index;
}

// savedChanged_ becomes true only when an earlier position was saved with a different key; e.g.
// leaving a page on key 7 after one saved at key 5.
void TPelPageControl::SavePosition(int index) {
  TPageHelper* h = PageHelperAt(index);
  if (!h) return;
  TTopPos p;
  h->GetTopPos(p);
  savedChanged_ = savedValid_ && p.key != saved_.key;
  saved_ = p;
  savedValid_ = true;
}

// Pages that show the same objects follow each other's current object.
void TPelPageControl::RestorePosition(int index) {
  TPageHelper* h = PageHelperAt(index);
  if (!h) return;
  // The page takes the saved position when the last saved page changed key, or when its own key
  // differs. Its position then becomes the saved one, and the change flag clears.
  if (savedValid_) {
    TTopPos own;
    h->GetTopPos(own);
    if (savedChanged_ || own.key != saved_.key) h->SetTopPos(saved_);
  }
  SavePosition(index);
  savedChanged_ = false;
}

// Activates helpers for the current page, or for the control itself when no page is current.
void TPelPageControl::ActivateChain() {
  QWidget* page = currentWidget();
  ActivateFor(page ? page : this);
}

// A page being left that differs from the new one saves its position and gets DoExit. active_
// becomes the new index. The new page takes focus if the control is visible and focus is not
// already inside it, takes the shared position when more than one page exists, activates its
// helpers and gets DoEnter. Index -1 only activates the control's helpers. OnChange fires in every
// case.
void TPelPageControl::Switched(int index) {
  TPageHelper* now = index >= 0 ? PageHelperAt(index) : nullptr;
  if (active_ >= 0 && active_ < count() && PageHelperAt(active_) != now) {
    SavePosition(active_);
    if (TPageHelper* old = PageHelperAt(active_)) old->DoExit();
  }
  active_ = index;
  if (index >= 0) {
    QWidget* page = widget(index);
    if (isVisible() && page && !page->isAncestorOf(QApplication::focusWidget())) page->setFocus();
    if (count() > 1) RestorePosition(index);
    ActivateChain();
    if (now) now->DoEnter();
  } else {
    ActivateFor(this);
  }
  if (OnChange) OnChange();
}

void TPelPageControl::SetActivePageIndex(int index) {
  // Out-of-range indexes are passed on as -1.
  if (index < 0 || index >= count()) index = -1;
  setCurrentIndex(index);
}

// OnDestroyPage still sees the page. An active page saves its position and exits before removal.
// Removal runs with closing_ set, so Qt's currentChanged does not reach Switched, and the form is
// hidden and deleted on a later event-loop pass. Afterwards Switched runs once for the chosen
// neighbour, or with -1 when none is left; closing an inactive page only re-reads the current
// index.
void TPelPageControl::ClosePageAt(int index) {
  ZUL_ASSERT(index >= 0 && index < count());
  if (OnDestroyPage) OnDestroyPage(index);
  TPageHelper* h = PageHelperAt(index);
  const bool wasActive = index == currentIndex();
  QWidget* next = currentWidget();
  if (wasActive) {
    SavePosition(index);
    if (h) h->DoExit();
    // The next page when the first closes, else the previous one.
    next = index == 0 ? widget(1) : widget(index - 1);
  }
  QWidget* form = widget(index);
  // The form no longer points to this control once its tab is gone.
  if (h) h->PageHost = nullptr;
  {
    closing_ = true;
    vante::ScopeExit done([this] { closing_ = false; });
    removeTab(index);
    form->hide();
    form->deleteLater();
    // With active_ at -1, the following Switched treats no page as left and does not call DoExit a
    // second time.
    active_ = -1;
    if (next) setCurrentWidget(next);
  }
  active_ = -1;
  if (wasActive) {
    Switched(next ? indexOf(next) : -1);
  } else {
    active_ = currentIndex();
    ActivateChain();
  }
}

void TPelPageControl::ClosePage(TPageHelper& page) {
  const int i = IndexOfHelper(page);
  if (i < 0) return;
  ClosePageAt(i);
  // Closing the last page also closes the top-level window, unless the control is itself the
  // window.
  if (count() == 0 && window() != this) window()->close();
}

// Appends a closable copy with the same form class, page data, caption and tooltip, then rebinds
// the current page's helper.
int TPelPageControl::ClonePageAt(int index) {
  TPageHelper* h = PageHelperAt(index);
  ZUL_ASSERT(h != nullptr);
  PageData pageData;
  intptr_t userData = 0;
  h->GetData(pageData, userData);
  const int i = AddPage(h->FormClass, pageData, userData, true, S(tabText(index)));
  setTabToolTip(i, tabToolTip(index));
  if (TPageHelper* active = PageHelperAt(currentIndex())) active->Rebind();
  return i;
}

void TPelPageControl::ClonePage(TPageHelper& page) {
  const int i = IndexOfHelper(page);
  if (i >= 0) ClonePageAt(i);
}

void TPelPageControl::ReplacePage(int index, const std::string& formClass, int settingsMask,
                                  intptr_t userData) {
  // Runs later from the event loop holding a QPointer, so it is skipped if the page was deleted
  // meanwhile or the control is closing. Errors go to the control's Ui, or to the default UI
  // services.
  QPointer<QWidget> page = widget(index);
  ZUL_ASSERT(page != nullptr);
  QTimer::singleShot(0, this, [this, page, formClass, settingsMask, userData] {
    if (!page || closing_) return;
    try {
      ReplaceNow(page, formClass, settingsMask, userData);
    } catch (const std::exception& e) {
      if (UiServices* ui = Ui ? Ui : DefaultUiServices()) ui->ShowException(e);
    }
  });
}

void TPelPageControl::ReplaceNow(QWidget* page, const std::string& formClass, int settingsMask,
                                 intptr_t userData) {
  const int index = indexOf(page);
  ZUL_ASSERT(index >= 0);
  TPageHelper* old = PageHelperAt(index);
  ZUL_ASSERT(old != nullptr);
  // Reads the old data (userData is only the starting value and may be overwritten), exits the
  // page if active, and detaches its grid before the new form is built.
  const bool active = index == currentIndex();
  PageData pageData;
  intptr_t ud = userData;
  old->GetData(pageData, ud);
  if (active) old->DoExit();
  const QString oldCaption = page->windowTitle();
  const QString tab = tabText(index);
  const bool closable = old->Closable();
  old->SetGrid(nullptr);
  PelPageForm* form = nullptr;
  {
    // SettingsMask takes settingsMask only while the new form is built and loads its settings, and
    // is restored even on failure; without an action module nothing changes.
    TActionModule* m = TActionModule::Instance();
    const int mask = m ? m->SettingsMask : 1;
    if (m) m->SettingsMask = settingsMask;
    vante::ScopeExit restore([m, mask] {
      if (m) m->SettingsMask = mask;
    });
    try {
      form = EmbedForm(formClass, closable, pageData, ud);
    } catch (...) {
      // The page cannot show anything any more: it closes.
      if (active) savedValid_ = false;
      ClosePageAt(index);
      throw;
    }
  }
  {
    // Inserts the new form at the old index and removes the old tab, now at index + 1, both with
    // closing_ set so neither reaches Switched. A custom caption is kept; otherwise the new form's
    // title is used.
    closing_ = true;
    vante::ScopeExit done([this] { closing_ = false; });
    insertTab(index, form, tab == oldCaption ? form->windowTitle() : tab);
    removeTab(index + 1);
    old->PageHost = nullptr;
    page->hide();
    page->deleteLater();
    if (active) setCurrentIndex(index);
  }
  // An active page is entered directly, setting active_ without Switched, so no saved position is
  // applied to it.
  if (active) {
    active_ = index;
    form->Helper().DoEnter();
    ActivateChain();
  }
}

// The Application key or Shift+F10: the tab popup 8 pixels right of and below the tab's corner.
bool TPelPageControl::MenuKey(QKeyEvent* e) {
  // Returns true when the key was used. Focus moves to the page before the menu opens; without
  // PopupMenu or a current tab the key falls through.
  const bool menuKey =
      e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier);
  if (!menuKey || !PopupMenu || currentIndex() < 0) return false;
  if (QWidget* page = currentWidget()) page->setFocus();
  PopupMenu->popup(tabBar()->mapToGlobal(tabBar()->tabRect(currentIndex()).topLeft() + QPoint(8, 8)));
  return true;
}

void TPelPageControl::keyPressEvent(QKeyEvent* e) {
  if (!MenuKey(e)) QTabWidget::keyPressEvent(e);
}

// Menu keys pressed while the tab bar has focus are consumed here; everything else proceeds
// normally.
bool TPelPageControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabBar() && event->type() == QEvent::KeyPress && MenuKey(static_cast<QKeyEvent*>(event)))
    return true;
  return QTabWidget::eventFilter(watched, event);
}

// After Qt's resize, every page's helper gets Resize, not only the visible page's.
void TPelPageControl::resizeEvent(QResizeEvent* e) {
  QTabWidget::resizeEvent(e);
  for (int i = 0; i < count(); ++i)
    if (TPageHelper* h = PageHelperAt(i)) h->Resize();
}

}  // namespace pel
