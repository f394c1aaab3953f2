/*
 * Builds a block's command popup menu, runs the command the user clicks, and shows the
 * behaviour-flag checklist of the detail block. The menu builder stores the block's project and
 * GlobalId in a file-level record. Each click looks the block up again through that record under
 * the project lock, so a click does nothing if the block is gone or the project has changed since
 * the menu was built. A command goes to the remote command hook, which is called outside the lock,
 * or else is written straight into the block's command field. The behaviour form reads the flags
 * under the lock, then writes them back on every check change and once more after the modal form
 * closes.
 */
#include "ui/forms/fbmenu.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/view/qvformutil.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;

// Each separator ends a part, so "a;;b" gives "a", "", "b". A trailing separator adds no empty
// last part ("a;" gives just "a"), and an empty text gives no parts at all.
std::vector<std::string> SplitToStrings(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

namespace {

// The block of the last built command menu, by identity: the click finds it again.
struct CommandMenuBlock {
  kolt::TProject* project = nullptr;
  uint16_t globalId = 0;
} g_menuFB;

// Null when no menu was built, when the current project is not the one the menu was built in, or
// when the stored id is 0. Otherwise it returns whatever the project's lookup by GlobalId gives.
TFB* ResolveMenuFB() {
  if (!g_menuFB.project || g_menuFB.project != kolt::CurrentProject() || g_menuFB.globalId == 0)
    return nullptr;
  return g_menuFB.project->FindFBByGlobalId(g_menuFB.globalId);
}

}  // namespace

bool BuildFBCommandMenu(QMenu* menu, TFB* fb, pel::UiServices& ui) {
  ZUL_ASSERT(fb != nullptr);
  std::string names;
  uint16_t enabled;
  {
    ProjectLockGuard lock;
    // The identity is stored in the same hold of the lock as the names and the enable mask are
    // read, so the menu shown and the block a click resolves agree.
    g_menuFB = {kolt::CurrentProject(), fb->GlobalId};
    fb->CommandNames(0, names);
    enabled = fb->MenuMask;
    if (!names.empty()) ZUL_ASSERT(fb->CommandFieldInfo() != nullptr);
  }
  // The menu's own action, its entry when used as a submenu, is hidden when there are no commands.
  // All existing items are hidden first, and only those named below are shown again.
  menu->menuAction()->setVisible(!names.empty());
  const QList<QAction*> existing = menu->actions();
  for (QAction* a : existing) a->setVisible(false);
  if (names.empty()) return false;
  const std::vector<std::string> parts = SplitToStrings(names, ';');
  QList<QAction*> items = menu->actions();
  // Items past the current count are created once, each bound to its fixed 1-based command number
  // through the lambda and the action's data; later builds only retext and re-enable them.
  // Example: "Пуск;;Стоп" gives items 1-3, with item 2 hidden because its part is empty.
  for (size_t k = 0; k < parts.size(); ++k) {
    QAction* a;
    if (int(k) < items.size()) {
      a = items[int(k)];
    } else {
      a = menu->addAction(QString());
      const int command = int(k) + 1;
      a->setData(command);
      QObject::connect(a, &QAction::triggered, menu, [&ui, command] { CommandClick(ui, command); });
      items.append(a);
    }
    a->setText(QString::fromStdString(parts[k]));
    a->setVisible(!parts[k].empty());
    // Only the first 16 commands have an enable bit in the 16-bit MenuMask, so command 17 and
    // later are always greyed. Example: MenuMask 0x0005 enables commands 1 and 3.
    a->setEnabled(k < 16 && ((enabled >> k) & 1) != 0);
  }
  return true;
}

void CommandClick(pel::UiServices& ui, int command) {
  bool confirm;
  {
    ProjectLockGuard lock;
    TFB* fb = ResolveMenuFB();
    if (!fb) return;
    // The confirm bit of command n is bit n-1 of SureMenuMask. The mask is read under the lock,
    // but the question is asked after the lock is released, so the modal box never holds the
    // project.
    confirm = command >= 1 && command <= 16 && ((fb->SureMenuMask >> (command - 1)) & 1) != 0;
  }
  if (confirm && ui.Ask(pel::MsgKind::Confirmation, "Вы уверены?", pel::mbYes | pel::mbNo) != pel::mbYes)
    return;
  const int32_t value = command;
  if (auto& hook = kolt::Hooks().RemoteCommandHook) {
    // The hook waits for the MASTER's echo: never under the lock.
    TFB* fb;
    {
      ProjectLockGuard lock;
      // The block is looked up again after the question, because it may have gone while the box
      // was open.
      fb = ResolveMenuFB();
      if (!fb) return;
      ZUL_ASSERT(fb->CommandFieldInfo() != nullptr);
    }
    hook(fb, &value);
    return;
  }
  ProjectLockGuard lock;
  TFB* fb = ResolveMenuFB();
  if (!fb) return;
  const kolt::TFieldInfoFull* cmd = fb->CommandFieldInfo();
  ZUL_ASSERT(cmd != nullptr);
  // The command number is narrowed to the field's width: a 1-byte field gets the low byte, a
  // 2-byte field the low word, and any other size the full 32-bit value. For example, command 3
  // written into a byte field stores 0x03.
  const int size = kolt::DataTypeSize(cmd->DataType);
  const uint8_t b = uint8_t(value);
  const uint16_t w = uint16_t(value);
  fb->SetFieldValue(cmd->FldInd, size == 1   ? static_cast<const void*>(&b)
                                 : size == 2 ? static_cast<const void*>(&w)
                                             : static_cast<const void*>(&value));
}

std::vector<BehaviourItem> BehaviourItems(TFB* fb) {
  std::vector<BehaviourItem> items(14);
  for (int i = 0; i < 14; ++i) {
    items[size_t(i)].text = kolt::kFBFlagTexts[i];
    items[size_t(i)].checked = ((fb->Flags >> i) & 1) != 0;
    items[size_t(i)].enabled = i == 0 || i == 2 || i == 3;
  }
  // Item 3's text depends on the block kind. I/O boards of subtype 2, 4 or 6, controllers and
  // complex blocks each get their own wording; other blocks keep the default text.
  if (fb->BaseType == kolt::catIoBoard && (fb->SubType == 2 || fb->SubType == 4 || fb->SubType == 6))
    items[3].text = "Выходы формируются на НУ";
  else if (fb->BaseType == kolt::catController)
    items[3].text = "Контроллер ВСЕГДА выполняется на НУ";
  else if (fb->Flags & kolt::fbComplex)
    items[3].text = "ФБ выполняется на НУ ";
  return items;
}

void StoreBehaviours(TFB* fb, const std::vector<BehaviourItem>& items) {
  // Bit i is set or cleared from item i; bits the list does not reach keep their value.
  for (size_t i = 0; i < items.size() && i < 16; ++i) {
    const uint16_t bit = uint16_t(1u << i);
    fb->Flags = items[i].checked ? uint16_t(fb->Flags | bit) : uint16_t(fb->Flags & ~bit);
  }
}

void ShowBehavioursForm(pel::UiServices& ui) {
  TFB* fb = kolt::DetailFB;
  ZUL_ASSERT(fb != nullptr);
  std::vector<BehaviourItem> items;
  {
    ProjectLockGuard lock;
    items = BehaviourItems(fb);
  }
  props::TPropsForm form;
  form.setWindowTitle("BehavioursForm");
  auto* lay = new QVBoxLayout(&form);
  auto* box = new QGroupBox("Флаги ФБ");
  auto* boxLay = new QVBoxLayout(box);
  auto* list = new QListWidget;
  list->setObjectName("clbBehaviors");
  boxLay->addWidget(list);
  lay->addWidget(box);
  auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok);
  QObject::connect(bb, &QDialogButtonBox::accepted, &form, &QDialog::accept);
  lay->addWidget(bb);
  for (const BehaviourItem& it : items) {
    auto* w = new QListWidgetItem(QString::fromStdString(it.text), list);
    // Items that may not change lack ItemIsEnabled and show greyed.
    w->setFlags(it.enabled ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable);
    w->setCheckState(it.checked ? Qt::Checked : Qt::Unchecked);
  }
  // The store step copies every check back into items and writes all of them, unchanged ones
  // included, to the block in a fresh hold of the lock on each call.
  auto store = [&] {
    for (int i = 0; i < list->count(); ++i)
      items[size_t(i)].checked = list->item(i)->checkState() == Qt::Checked;
    ProjectLockGuard lock;
    StoreBehaviours(fb, items);
  };
  QObject::connect(list, &QListWidget::itemChanged, &form, [&](QListWidgetItem*) {
    store();
    props::CheckDesignerFlags(ui, fb);
  });
  form.resize(360, 380);
  props::ShowModalKeepOnTop(&form);
  // Stored once more after the modal form closes, so the block ends with the list's final state.
  store();
}

}  // namespace forms
