/*
 * Keeps a fixed table describing every action and one program-wide TActionModule that owns a
 * TAction for each table entry. A page exposes a TActionHelper, and each helper's ParentHelper
 * links it into a chain. ActivateHelpers collects the chain from the focused helper outward. When
 * the chain changed or a rebind was requested, BindAllActions rebuilds each shared action's
 * visibility and its execute and update handlers. It does this first from the helpers' static
 * ActionLinks and then from their dynamic BindActions calls. TAction reports each real change of
 * its look to the ActionSink, and a helper tells the module when it is destroyed so that the chain
 * drops it.
 */
#include "ui/pel/actions.h"

#include <algorithm>

#include "vante/exceptions.h"

namespace pel {

namespace {

// Indexed by ActionId, so the rows must stay in enum order. Each row is name, category, caption,
// shortcut and hint. The last row, past kActionCount, belongs to the extra list that pages never
// bind.
const ActionInfo kActions[kAllActionCount] = {
    {"ActClosePage", "Page", "Закрыть страницу", "Shift+F4", "Закрыть текущую страницу."},
    {"ActCancelSort", "ListGrid", "Отменить сортировку", "Shift+Ctrl+S",
     "Вернуться к изначальной сортировке."},
    {"ActClearMarks", "ListGridMark", "Сбросить &всю маркировку", "Ctrl+U",
     "Снять маркировку со всех строк."},
    {"ActGotoNextMark", "ListGridMark", "К следующему маркированному", "F6",
     "Перейти к следующей маркированной строке."},
    {"ActClonePage", "Page", "Копировать страницу", "", "Открыть копию текущей страницы."},
    {"ActCancelFilters", "ListGrid", "Показать все", "Shift+Ctrl+R", "Снять все фильтры."},
    {"ActLoadMarked", "ListGridMark", "Прочитать маркированные...", "",
     "Прочитать список маркированных из файла."},
    {"ActSaveMarked", "ListGridMark", "Записать маркированные...", "",
     "Записать список маркированных в файл."},
    {"ActMarkVisible", "ListGridMark", "Маркировать видимые", "Ctrl+A", "Маркировать все видимые строки."},
    {"ActUnmarkVisible", "ListGridMark", "Снять маркировку с видимых", "Shift+Ctrl+A",
     "Снять маркировку с видимых строк."},
    {"ActShowMarked", "ListGridMark", "Показать маркированные", "Ctrl+Q",
     "Показать только маркированные строки."},
    {"ActCopyVisibleRows", "Page", "Cкопировать в клипбоард", "", "Скопировать видимые строки в клипбоард."},
    {"ActCopyVisibleRowsToFile", "Page", "Cкопировать в файл", "", "Записать видимые строки в файл."},
    {"ActCopyVisibleRowsToExcel", "Page", "Cкопировать в Excel", "",
     "Скопировать видимые строки в книгу Excel."},
    {"ActPasteAllCells", "Page", "Вставить из клипбоарда", "", "Вставить строки из клипбоарда."},
    {"ActPasteFromFile", "Page", "Вставить из файла", "", "Вставить строки из файла."},
    {"ActSaveSettings", "Page", "Сохранить настройки страницы", "",
     "Сохранить ширины, порядок колонок и сортировку."},
    {"ActClearSettings", "Page", "Стереть настройки страницы", "", "Стереть сохраненные настройки страницы."},
    {"ActHideMarked", "ListGridMark", "Скрыть маркированные", "Shift+Ctrl+Q", "Скрыть маркированные строки."},
    {"ActLoadSettings", "Page", "Восстановить настройки страницы", "", "Восстановить сохраненные настройки."},
    {"ActCancelMarkFilter", "ListGridMark", "Снять фильтр по маркированным", "Shift+Alt+Q",
     "Показать и маркированные, и немаркированные строки."},
    {"ActInvertMarked", "ListGridMark", "Инвертировать маркированные", "Ctrl+Alt+Q",
     "Маркировать немаркированные строки и снять маркировку с маркированных."},
    {"ActLoadFilters", "ListGrid", "Загрузить фильтр...", "Shift+Ctrl+F",
     "Загрузить условия фильтрации из файла"},
    {"ActSaveFilters", "ListGrid", "Сохранить фильтр...", "", "Сохранить условия фильтрации в файл"},
    {"ActUndo", "ListGrid", "Отменить", "Ctrl+Z", "Отменить последнюю правку."},
    {"ActRedo", "ListGrid", "Повторить", "Shift+Ctrl+Z", "Повторить отмененную правку."},
    {"ActEditGridFont", "", "Шрифт таблиц...", "", "Выбрать шрифт всех таблиц."},
};

// Set by the module constructor and cleared by its destructor; Instance returns it, so it stays
// null while no module exists.
TActionModule* gModule = nullptr;

}  // namespace

const ActionInfo& ActionInfoOf(int id) {
  // The range covers the extra list too, so ActEditGridFont is valid here even though links_ has
  // no entry for it.
  ZUL_ASSERT(id >= 0 && id < kAllActionCount);
  return kActions[id];
}

// ---- actions ----

TAction::TAction(int id, ActionSink* sink) : id_(id), sink_(sink), caption_(ActionInfoOf(id).caption) {}

void TAction::Changed() {
  // The module's sink defaults to nullptr, so actions may have nobody to tell.
  if (sink_) sink_->ActionChanged(*this);
}

void TAction::SetCaption(const std::string& c) {
  // Equal values return early, so the sink hears only real changes; the handler setters never
  // notify at all.
  if (c == caption_) return;
  caption_ = c;
  Changed();
}

void TAction::SetVisible(bool on) {
  if (on == visible_) return;
  visible_ = on;
  Changed();
}

void TAction::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  Changed();
}

void TAction::Update() {
  if (update_) update_(*this);
}

bool TAction::Execute() {
  Update();
  // The update handler runs first so that it can hide or disable the action before the check. An
  // action without an execute handler never runs.
  if (!visible_ || !enabled_ || !execute_) return false;
  // Rebinding calls SetOnExecute on this action, which would replace execute_ while it is
  // executing; the local copy keeps the running function alive.
  const ExecuteFn run = execute_;  // the handler may rebind the actions
  run();
  return true;
}

// ---- helpers ----

TActionHelper::TActionHelper() = default;

TActionHelper::~TActionHelper() {
  // The module may already be gone, which Instance reports as null.
  if (TActionModule* m = TActionModule::Instance()) m->HelperDestroyed(this);
}

void TActionHelper::Changed() {
  if (OnChange) OnChange();
}

void TActionHelper::SetDynamicAction() {
  if (OnSetDynamicAction) OnSetDynamicAction();
}

// Only this helper binds again. links_ is not reset and the final state is not reapplied, as
// BindAllActions would do. File lists are cleared first so that BindActions can refill them.
void TActionHelper::Rebind() {
  if (TActionModule* m = TActionModule::Instance()) m->ClearFileListItems();
  BindActions();
  Changed();
  SetDynamicAction();
}

// ---- the module ----

TActionModule::TActionModule(ActionSink* sink) {
  ZUL_ASSERT_MSG(gModule == nullptr, "A second action module");
  gModule = this;
  actions_.reserve(kAllActionCount);
  // actions_ gets kAllActionCount entries, but links_ gets only kActionCount, so the extra-list
  // actions are never driven by BindAllActions.
  for (int i = 0; i < kAllActionCount; ++i) actions_.emplace_back(i, sink);
  links_.resize(kActionCount);
}

TActionModule::~TActionModule() {
  ZUL_ASSERT_MSG(gModule == this, "Destroying an action module that is not the registered one");
  gModule = nullptr;
}

TActionModule* TActionModule::Instance() { return gModule; }

TAction& TActionModule::Action(int id) {
  ZUL_ASSERT(id >= 0 && id < static_cast<int>(actions_.size()));
  return actions_[static_cast<size_t>(id)];
}

void TActionModule::ActivateHelpers(TActionHelper* innermost) {
  std::vector<TActionHelper*> chain;
  // The walk stops at a null parent or at a helper already collected, so the cycle A→B→A yields
  // the chain [A, B].
  for (TActionHelper* h = innermost; h && std::find(chain.begin(), chain.end(), h) == chain.end();
       h = h->ParentHelper)
    chain.push_back(h);
  // The same helpers in a new order, with the same count, count as unchanged and cause no rebind.
  bool changed = chain.size() != chain_.size();
  for (TActionHelper* h : chain)
    if (std::find(chain_.begin(), chain_.end(), h) == chain_.end()) changed = true;
  // The request is consumed on every call, even when nothing else forces a bind.
  const bool requested = rebindRequested_;
  rebindRequested_ = false;
  if (!changed && !requested) return;
  chain_ = std::move(chain);
  BindAllActions();
}

void TActionModule::ClearFileListItems() {
  if (OnClearFileListItems) OnClearFileListItems();
}

void TActionModule::BindAllActions() {
  // Every shared action starts hidden and without handlers, so anything that no helper in the
  // chain links ends up hidden and disabled.
  for (StateLink& l : links_) l = StateLink{};
  // Innermost to outermost: an outer helper's link wins over an inner one.
  for (TActionHelper* h : chain_) {
    for (const TPageActionLink& link : h->ActionLinks) {
      // Ids past kActionCount, such as the extra list, and unset links with -1 are ignored.
      if (link.action < 0 || link.action >= kActionCount) continue;
      StateLink& s = links_[static_cast<size_t>(link.action)];
      // LinkVisible::Default leaves the visibility an earlier helper chose.
      if (link.visible == LinkVisible::Show) s.visible = true;
      if (link.visible == LinkVisible::Hide) s.visible = false;
      // An empty handler does not erase one bound by an earlier helper.
      if (link.onExecute) s.execute = link.onExecute;
      if (link.onUpdate) s.update = link.onUpdate;
    }
  }
  ClearFileListItems();
  // Outermost to innermost: the innermost dynamic binding wins.
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) (*it)->BindActions();
  for (int i = 0; i < kActionCount; ++i) {
    TAction& a = actions_[static_cast<size_t>(i)];
    StateLink& s = links_[static_cast<size_t>(i)];
    a.SetVisible(s.visible);
    a.SetOnExecute(s.execute);
    // Enabled means only "has an execute handler"; the update handler runs right after and may
    // change it.
    a.SetEnabled(static_cast<bool>(s.execute));
    a.SetOnUpdate(s.update);
    if (s.update) a.Update();
  }
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    (*it)->Changed();
    (*it)->SetDynamicAction();
  }
}

void TActionModule::SetDynamicAction(TAction& action, UpdateFn update, ExecuteFn execute) {
  const int id = action.Id();
  // The address check makes sure the action is this module's own shared action and not merely one
  // with the same id.
  if (id < kActionCount && &action == &actions_[static_cast<size_t>(id)]) {
    StateLink& s = links_[static_cast<size_t>(id)];
    // Only the pending link changes; the action itself follows in the apply loop of the next
    // BindAllActions.
    s.visible = true;
    s.execute = std::move(execute);
    s.update = std::move(update);
    return;
  }
  action.SetVisible(true);
  // The enabled flag is computed before execute is moved into the action on the next line.
  action.SetEnabled(static_cast<bool>(execute));
  action.SetOnExecute(std::move(execute));
  action.SetOnUpdate(std::move(update));
}

void TActionModule::UpdateActions() {
  for (TAction& a : actions_) a.Update();
}

void TActionModule::HelperDestroyed(TActionHelper* helper) {
  // A helper outside the current chain affects no binding.
  if (std::find(chain_.begin(), chain_.end(), helper) == chain_.end()) return;
  // The bindings of a chain with a helper gone would call into it: the chain is dropped.
  chain_.clear();
  // With an empty chain every shared action ends up hidden and unbound. The next ActivateHelpers
  // always finds the chain changed and binds it again.
  BindAllActions();
}

}  // namespace pel
