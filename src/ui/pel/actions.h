// The shared actions of the grid windows and their binding to the active page: actions carry no logic
// of their own; the helper chain of the focused page gives them their handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pel {

enum ActionId : int {
  ActClosePage,
  ActCancelSort,
  ActClearMarks,
  ActGotoNextMark,
  ActClonePage,
  ActCancelFilters,
  ActLoadMarked,
  ActSaveMarked,
  ActMarkVisible,
  ActUnmarkVisible,
  ActShowMarked,
  ActCopyVisibleRows,
  ActCopyVisibleRowsToFile,
  ActCopyVisibleRowsToExcel,
  ActPasteAllCells,
  ActPasteFromFile,
  ActSaveSettings,
  ActClearSettings,
  ActHideMarked,
  ActLoadSettings,
  ActCancelMarkFilter,
  ActInvertMarked,
  ActLoadFilters,
  ActSaveFilters,
  ActUndo,
  ActRedo,
  kActionCount,
  ActEditGridFont = kActionCount,  // of the extra list: never bound by pages
  kAllActionCount
};

struct ActionInfo {
  const char* name;
  const char* category;
  const char* caption;
  const char* shortcut;  // portable text ("Shift+Ctrl+S"), empty for none
  const char* hint;
};
const ActionInfo& ActionInfoOf(int id);

class TAction;
using ExecuteFn = std::function<void()>;
using UpdateFn = std::function<void(TAction& action)>;

// Told whenever an action's look changes (the toolkit's action follows).
class ActionSink {
public:
  virtual ~ActionSink() = default;
  virtual void ActionChanged(TAction& action) = 0;
};

class TAction {
public:
  TAction(int id, ActionSink* sink);
  int Id() const { return id_; }
  const ActionInfo& Info() const { return ActionInfoOf(id_); }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& c);
  bool Visible() const { return visible_; }
  void SetVisible(bool on);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  const ExecuteFn& OnExecute() const { return execute_; }
  const UpdateFn& OnUpdate() const { return update_; }
  void SetOnExecute(ExecuteFn f) { execute_ = std::move(f); }
  void SetOnUpdate(UpdateFn f) { update_ = std::move(f); }
  // Runs the update handler, if any.
  void Update();
  // Updates, then runs the handler when the action is visible and enabled; false when it did not run
  // (a shortcut then goes on to others).
  bool Execute();

private:
  void Changed();
  int id_;
  ActionSink* sink_;
  std::string caption_;
  bool visible_ = false, enabled_ = false;
  ExecuteFn execute_;
  UpdateFn update_;
};

class TActionModule;

enum class LinkVisible { Default, Show, Hide };

struct TPageActionLink {
  int action = -1;
  LinkVisible visible = LinkVisible::Show;
  ExecuteFn onExecute;
  UpdateFn onUpdate;
};

// The actions a form offers; helpers chain to the helper of the enclosing form.
class TActionHelper {
public:
  TActionHelper();
  virtual ~TActionHelper();
  TActionHelper(const TActionHelper&) = delete;
  TActionHelper& operator=(const TActionHelper&) = delete;

  std::vector<TPageActionLink> ActionLinks;
  TActionHelper* ParentHelper = nullptr;
  std::function<void()> OnChange;
  std::function<void()> OnSetDynamicAction;

  virtual void BindActions() {}
  virtual void Changed();
  virtual void SetDynamicAction();
  // Binds this helper again (not the whole chain): file lists cleared, BindActions, Changed,
  // SetDynamicAction.
  virtual void Rebind();
};

// The one action module of a program.
class TActionModule {
public:
  explicit TActionModule(ActionSink* sink = nullptr);
  virtual ~TActionModule();
  TActionModule(const TActionModule&) = delete;
  TActionModule& operator=(const TActionModule&) = delete;
  static TActionModule* Instance();  // null until a module exists

  TAction& Action(int id);
  int ActionCount() const { return static_cast<int>(actions_.size()); }

  // Configuration read by the page helpers: history location (0 none, 1 under the page's section,
  // 2 shared), settings mask, view after loading marks (0 as it is, 1 marked only, 2 marked hidden).
  int HistoryMode = 0;
  int SettingsMask = 1;
  int MarkView = 0;

  // Makes the chain from this helper outward current; binds when it changed or a rebind was requested.
  void ActivateHelpers(TActionHelper* innermost);
  void RequestRebind() { rebindRequested_ = true; }
  bool RebindRequested() const { return rebindRequested_; }
  const std::vector<TActionHelper*>& Chain() const { return chain_; }
  void BindAllActions();
  // For a shared action the pending binding changes (applied when binding ends); another action
  // changes at once.
  void SetDynamicAction(TAction& action, UpdateFn update, ExecuteFn execute);
  // Runs every bound update handler (a timer and the opening of menus call it).
  void UpdateActions();
  // A helper going away leaves the chain.
  void HelperDestroyed(TActionHelper* helper);
  // Resets the file-list menu items (the menu layer sets it).
  std::function<void()> OnClearFileListItems;
  void ClearFileListItems();

  virtual void GridAttached(TActionHelper*) {}
  virtual void GridDetached(TActionHelper*) {}

private:
  struct StateLink {
    bool visible = false;
    ExecuteFn execute;
    UpdateFn update;
  };
  std::vector<TAction> actions_;
  std::vector<StateLink> links_;
  std::vector<TActionHelper*> chain_;
  bool rebindRequested_ = false;
};

}  // namespace pel
