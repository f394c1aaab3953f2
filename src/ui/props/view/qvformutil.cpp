/*
 * Shared helpers of the forms. One shows a dialog modally while copying the active window's
 * stay-on-top flag. Another keeps a "destroying" mark as a dynamic Qt property, which timers and
 * handlers test up the parent chain. The last two keep window placement in a per-user registry
 * store. TPropsForm sets the mark both on close and in its destructor, so its children count as
 * destroying from either moment.
 */
#include "ui/props/view/qvformutil.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVariant>

#include "kolt/project/project_lock.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/scope_exit.h"

namespace props {

namespace {
constexpr const char* kDestroying = "kestDestroying";
constexpr const char* kPlacementRoot = "Software\\Harnit\\QV\\QVPrj";
}  // namespace

int ShowModalKeepOnTop(QDialog* form) {
  ZUL_ASSERT(form != nullptr);
  // exec blocks in a nested event loop for as long as the form stays open, so the project lock
  // must not be held across it.
  ZUL_ASSERT_MSG(!kolt::ProjectLockHeld(), "Модальное окно при захваченной блокировке проекта");
  const QWidget* active = QApplication::activeWindow();
  // The form itself is excluded, so a form that is already active does not copy its own flag.
  const bool onTop = active && active != form && (active->windowFlags() & Qt::WindowStaysOnTopHint);
  const Qt::WindowFlags own = form->windowFlags();
  form->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // The ScopeExit puts the original flags back however exec ends, including by an exception.
  const vante::ScopeExit restore([form, own] { form->setWindowFlags(own); });
  return form->exec();
}

void MarkControlDestroying(QObject* control) {
  if (control) control->setProperty(kDestroying, true);
}

bool IsControlDestroying(const QObject* control) {
  // Walks up the parents, so a child's timer also sees the mark set on its window.
  for (const QObject* o = control; o; o = o->parent())
    if (o->property(kDestroying).toBool()) return true;
  return false;
}

TPropsForm::~TPropsForm() { MarkControlDestroying(this); }

void TPropsForm::closeEvent(QCloseEvent* e) {
  MarkControlDestroying(this);
  QDialog::closeEvent(e);
}

void RestorePlacement(QWidget* w, const std::string& section) {
  const auto store = vante::OpenUserRegistryStore(kPlacementRoot);
  // With no stored Width, nothing is restored and the window keeps its size and position.
  if (!store->ValueExists(section, "Width")) return;
  const int width = store->ReadInteger(section, "Width", w->width());
  const int height = store->ReadInteger(section, "Height", w->height());
  // A stored size of zero or less is ignored, but the position below is still applied.
  if (width > 0 && height > 0) w->resize(width, height);
  // Top falls back to the current y when only Left exists.
  if (store->ValueExists(section, "Left"))
    w->move(store->ReadInteger(section, "Left", w->x()), store->ReadInteger(section, "Top", w->y()));
}

void SavePlacement(const QWidget* w, const std::string& section) {
  const auto store = vante::OpenUserRegistryStore(kPlacementRoot);
  store->WriteInteger(section, "Left", w->x());
  store->WriteInteger(section, "Top", w->y());
  store->WriteInteger(section, "Width", w->width());
  store->WriteInteger(section, "Height", w->height());
  store->Flush();
}

}  // namespace props
