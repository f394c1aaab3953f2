/*
 * Keeps the registered detail-window factories and opens a block's detail window. ShowDetail saves
 * the current detail block and device and calls CreateDetailForm, which sets them, picks the
 * monitor hook, a registered factory or the default form, records the result in g_detailForm and
 * attaches the shared grid popups. A non-monitor form is then shown modally and deleted.
 * g_detailForm is non-null only while one window is being created or shown, and CreateDetailForm
 * asserts that.
 */
#include "ui/forms/detail_registry.h"

#include <QDialog>
#include <deque>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/defaultprops.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvformutil.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace forms {

namespace {

// The registered classes live as long as the program; the catalogue holds pointers to them.
std::deque<DetailFormClass>& Classes() {
  // A deque keeps earlier elements in place on push_back and pop_back, so the pointers held by the
  // catalogue stay valid.
  static std::deque<DetailFormClass> classes;
  return classes;
}

QWidget* g_detailForm = nullptr;

// The block type's number of a monitor block.
constexpr uint16_t kMonitorBaseType = 11;

bool IsMonitorWindow(const QWidget* w) {
  auto& hook = IsMonitorWindowHook();
  return w && hook && hook(w);
}

QWidget* CreateDetailForm(pel::UiServices& ui, kolt::TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  // A second detail window while one is being shown fails here, before DetailFB or DetailDevice is
  // touched.
  ZUL_ASSERT(g_detailForm == nullptr);
  kolt::DetailFB = fb;
  {
    kolt::ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    kolt::DetailDevice = prj->GetDevice(fb);
  }
  ZUL_ASSERT(kolt::DetailDevice != nullptr);
  const DetailFormClass* cls = FindDetailForm(fb);
  QWidget* form = nullptr;
  if (fb->BaseType == kMonitorBaseType) {
    // Monitor blocks open their own windows whether or not a class is registered for their type.
    static const DetailFormClass none;
    if (auto& hook = ShowMonitorFormHook())
      form = hook(cls ? *cls : none, kolt::DetailFB, kolt::DetailDevice);
  } else if (cls && cls->Create) {
    form = cls->Create(ui);
  }
  // A null answer from the hook or the factory, or a monitor block with no hook, falls back to the
  // default form.
  if (!form) form = new TDefaultFbProps(ui);
  g_detailForm = form;
  if (TKOLTDataModule* m = TKOLTDataModule::Instance()) m->AttachAllGridPopups(form);
  if (!IsMonitorWindow(form)) {
    std::string caption;
    {
      kolt::ProjectLockGuard lock;
      // Example: name "P1" with comment "pump" gives "P1 (pump)"; with no comment, just "P1".
      caption = fb->Name + (fb->Comment.empty() ? std::string() : " (" + fb->Comment + ")");
    }
    form->setWindowTitle(QString::fromStdString(caption));
  }
  return form;
}

}  // namespace

bool RegisterDetailForm(uint16_t baseType, uint16_t subType, uint16_t modifier, DetailFormFactory create) {
  Classes().push_back(DetailFormClass{std::move(create)});
  if (kolt::AttachFBForm(baseType, subType, modifier, &Classes().back())) return true;
  // A failed attachment removes only the class just added, so no earlier address moves.
  Classes().pop_back();
  return false;
}

const DetailFormClass* FindDetailForm(const kolt::TFB* fb) {
  return static_cast<const DetailFormClass*>(kolt::GetFBPropertyForm(fb));
}

MonitorFormHook& ShowMonitorFormHook() {
  static MonitorFormHook hook;
  return hook;
}

std::function<bool(const QWidget*)>& IsMonitorWindowHook() {
  static std::function<bool(const QWidget*)> hook;
  return hook;
}

QWidget* DetailForm() { return g_detailForm; }

int ShowDetail(pel::UiServices& ui, kolt::TFB* fb) {
  kolt::TFB* const savedFB = kolt::DetailFB;
  kolt::TDevice* const savedDev = kolt::DetailDevice;
  struct Restore {
    kolt::TFB* fb;
    kolt::TDevice* dev;
    ~Restore() {
      kolt::DetailFB = fb;
      kolt::DetailDevice = dev;
    }
  } restore{savedFB, savedDev};
  // A null block opens nothing and answers 2; Restore still runs.
  if (!fb) return 2;
  int result = 2;
  bool mine = false;
  try {
    QWidget* form = CreateDetailForm(ui, fb);
    // mine is set only once this call has made the form, so a failed second-window assertion never
    // deletes the window already being shown.
    mine = true;
    if (IsMonitorWindow(form)) {
      // A monitor window lives on by itself, so it is forgotten here but not deleted.
      g_detailForm = nullptr;
      return 2;
    }
    auto* dlg = qobject_cast<QDialog*>(form);
    ZUL_ASSERT(dlg != nullptr);
    struct Free {
      QWidget*& slot;
      QWidget* w;
      ~Free() {
        slot = nullptr;
        delete w;
      }
    } freeForm{g_detailForm, form};
    const int r = props::ShowModalKeepOnTop(dlg);
    result = r == QDialog::Accepted ? 1 : 2;
  } catch (const vante::EAssertionFailed&) {
    if (mine && g_detailForm) {
      delete g_detailForm;
      g_detailForm = nullptr;
    }
    pel::AskOptions opt;
    opt.title = "Информация";
    ui.Ask(pel::MsgKind::Information,
           "Для данного ФБ (BaseTyp = " + std::to_string(fb->BaseType) +
               ", SubType = " + std::to_string(fb->SubType) + ") форма детализации отсутствует.",
           pel::mbOk, opt);
    result = 2;
  } catch (const std::exception& e) {
    vante::Log(std::string("ShowDetail: ") + e.what(), 4);
    result = 2;
  }
  return result;
}

}  // namespace forms
